/*
 * Counts and cuts UTF-8 text by scalars and reads numbers strictly, with no part of the text left
 * over. The numbers go through std::from_chars, which ignores the locale, so a decimal comma is
 * refused everywhere.
 */
#include "sportscode/text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>


namespace ferry::detail {

std::string firstScalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
        // Takes the lead byte, then its continuation bytes (10xxxxxx), so a character is never
        // split.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

std::size_t scalarCount(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::optional<std::int64_t> plainInteger(std::string_view text) {
    // from_chars refuses a leading "+", so it is taken off first.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return std::nullopt;  // "+-5" is not a number
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range values set `error`; "12a" stops short of the end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> plainNumber(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // from_chars would also take "inf", "nan" and a second sign; none of them is a
    // number as a coder writes one.
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    // text[0] exists because `body` isn't empty. A "-" is left for from_chars to read.
    const char* first = text[0] == '+' ? text.data() + 1 : text.data();
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace ferry::detail
