#include "platform/text.hpp"

#include "platform/utf8.hpp"

namespace ferry {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The scalar value of the valid sequence of `length` bytes at text[i].
char32_t scalarAt(std::string_view text, std::size_t i, std::size_t length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1) return byte(0);
    char32_t value = byte(0) & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) value = value << 6 | (byte(k) & 0x3F);
    return value;
}

// The set is fixed by the Unicode standard's category Z plus the C0 and C1 line breaks;
// it has not changed since U+180E left it in Unicode 6.3.
bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trimmedAscii(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && isAsciiSpace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && isAsciiSpace(static_cast<unsigned char>(text[last - 1]))) --last;
    return std::string(text.substr(first, last - first));
}

std::string trimmedUnicode(std::string_view text) {
    // Scalars are walked forwards once; the end is the end of the last one that isn't space.
    std::size_t first = text.size(), last = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) length = 1;  // not valid UTF-8: a byte that is never space
        if (!isUnicodeSpace(length == 1 ? static_cast<unsigned char>(text[i])
                                        : scalarAt(text, i, length))) {
            if (first == text.size()) first = i;
            last = i + length;
        }
        i += length;
    }
    if (first == text.size()) return "";
    return std::string(text.substr(first, last - first));
}

std::string withoutTrailingSlashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string lastComponent(const std::filesystem::path& path) {
    std::string s = withoutTrailingSlashes(path.string());
    auto slash = s.rfind('/');
    return slash == std::string::npos || s.size() == 1 ? s : s.substr(slash + 1);
}

std::string extensionOf(const std::filesystem::path& path) {
    std::string name = lastComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace ferry
