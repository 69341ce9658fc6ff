#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/utf8.hpp"

namespace ferry {

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


// Bytes that are written as they are: printable ASCII other than the escaped three.
constexpr bool plainByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

void writeString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of plain text (valid UTF-8 included) are appended in one piece.
        std::size_t run = i;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (plainByte(c)) {
                ++run;
            } else if (c >= 0x80) {
                std::size_t n = utf8SequenceLength(s, run);
                if (n == 0) break;
                run += n;
            } else {
                break;
            }
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    appendUtf8(out, 0xFFFD);  // a byte that starts no valid UTF-8 sequence
                }
        }
        ++i;
    }
    out += '"';
}

void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) throw JsonError("Couldn't write JSON: a number is not finite.");
    if (d == 0) {
        out += '0';  // -0 reads as the integer 0
        return;
    }
    // Fixed notation with the fewest digits that read back as the same double: the
    // shortest round-trip form, written without an exponent (1e-05 -> 0.00001).
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    if (result.ec != std::errc()) throw JsonError("Couldn't write JSON: a number is out of range.");
    out.append(buffer, result.ptr);
}

template <typename T>
void appendInteger(std::string& out, T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write(std::string& out, const Json& v, bool sorted) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: appendInteger(out, v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: appendInteger(out, v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: writeDouble(out, v.get<double>()); break;
        case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                write(out, item, sorted);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            const auto& object = v.get_ref<const Json::object_t&>();
            using Item = const std::pair<const std::string, Json>*;
            // Records have a dozen keys: their order is found on the stack.
            Item small[32];
            std::vector<Item> large;
            Item* items = small;
            if (object.size() > std::size(small)) {
                large.resize(object.size());
                items = large.data();
            }
            std::size_t count = 0;
            for (const auto& item : object) items[count++] = &item;
            if (sorted) {
                std::stable_sort(items, items + count, [](Item a, Item b) { return a->first < b->first; });
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (k) out += ',';
                writeString(out, items[k]->first);
                out += ':';
                write(out, items[k]->second, sorted);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw JsonError("Couldn't write JSON: the value has no JSON form.");
    }
}

}  // namespace

std::string jsonData(const Json& value, bool sorted) {
    if (!value.is_object() && !value.is_array()) {
        throw JsonError("Couldn't write JSON: the top level must be an object or an array.");
    }
    std::string out;
    out.reserve(256);
    write(out, value, sorted);
    return out;
}

Json parseJson(std::string_view text, const std::string& what) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // nlohmann's what() starts with "[json.exception.parse_error.101] "; keep only the
        // plain part after "parse error at ...: ".
        std::string message = e.what();
        if (auto pos = message.find("] "); pos != std::string::npos) message = message.substr(pos + 2);
        if (message.rfind("parse error ", 0) == 0) message = message.substr(12);
        if (!message.empty()) message[0] = static_cast<char>(std::toupper(message[0]));
        throw JsonError(what + " isn't valid JSON: " + message);
    }
}

}  // namespace ferry
