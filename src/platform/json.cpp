#include "platform/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/utf8.hpp"

namespace ferry {

namespace {

// The text is written through a raw cursor into a string that grows by doubling: a call
// per byte (std::string::push_back) cost more than the rest of the writer together.
class Output {
  public:
    Output() { grow(4096); }

    // Room for at least `n` more bytes at cursor(), for writing through it directly.
    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cursor_) < n) grow(n);
    }
    void put(char c) {
        if (cursor_ == end_) grow(1);
        *cursor_++ = c;
    }
    void put(std::string_view s) {
        reserve(s.size());
        std::memcpy(cursor_, s.data(), s.size());
        cursor_ += s.size();
    }
    char*& cursor() { return cursor_; }

    std::string finish() {
        text_.resize(static_cast<std::size_t>(cursor_ - text_.data()));
        return std::move(text_);
    }

  private:
    void grow(std::size_t n) {
        const std::size_t used =
            text_.empty() ? 0 : static_cast<std::size_t>(cursor_ - text_.data());
        text_.resize(std::max(text_.size() * 2, used + n));
        cursor_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    std::string text_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
};

// Bytes that are written as they are: printable ASCII other than the escaped three.
constexpr bool plainByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

constexpr auto kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = plainByte(static_cast<unsigned char>(c));
    return table;
}();

// The escape after a backslash for the bytes that have a short one; 0 for the others.
constexpr char shortEscape(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

void writeString(Output& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.put('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of plain text (valid UTF-8 included) are copied in one piece.
        std::size_t run = i;
        while (run < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[run]);
            if (kPlain[c]) {
                ++run;
            } else if (c >= 0x80) {
                const std::size_t n = utf8SequenceLength(s, run);
                if (n == 0) break;
                run += n;
            } else {
                break;
            }
        }
        out.put(s.substr(i, run - i));
        i = run;
        if (i >= s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out.reserve(6);  // the longest escape, \u00XX
        char*& p = out.cursor();
        if (const char escape = shortEscape(c)) {
            *p++ = '\\';
            *p++ = escape;
        } else if (c < 0x20) {
            std::memcpy(p, "\\u00", 4);
            p[4] = hex[c >> 4];
            p[5] = hex[c & 15];
            p += 6;
        } else {
            std::memcpy(p, "\xEF\xBF\xBD", 3);  // U+FFFD: a byte that starts no valid sequence
            p += 3;
        }
        ++i;
    }
    out.put('"');
}

void writeDouble(Output& out, double d) {
    if (!std::isfinite(d)) throw JsonError("Couldn't write JSON: a number is not finite.");
    if (d == 0) {
        out.put("0");  // -0 reads as the integer 0
        return;
    }
    // Fixed notation with the fewest digits that read back as the same double: the
    // shortest round-trip form, written without an exponent (1e-05 -> 0.00001). The
    // longest such form of a double has 309 integral digits or 324 decimals.
    constexpr std::size_t kLongest = 400;
    out.reserve(kLongest);
    char*& p = out.cursor();
    auto result = std::to_chars(p, p + kLongest, d, std::chars_format::fixed);
    if (result.ec != std::errc()) throw JsonError("Couldn't write JSON: a number is out of range.");
    p = result.ptr;
}

template <typename T>
void writeInteger(Output& out, T value) {
    out.reserve(24);
    char*& p = out.cursor();
    p = std::to_chars(p, p + 24, value).ptr;
}

void write(Output& out, const Json& v, bool sorted) {
    switch (v.type()) {
        case Json::value_t::null:
            out.put("null");
            break;
        case Json::value_t::boolean:
            out.put(v.get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_integer:
            writeInteger(out, v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            writeInteger(out, v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            writeDouble(out, v.get<double>());
            break;
        case Json::value_t::string:
            writeString(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            const auto& array = v.get_ref<const Json::array_t&>();
            out.put('[');
            for (std::size_t k = 0; k < array.size(); ++k) {
                if (k) out.put(',');
                write(out, array[k], sorted);
            }
            out.put(']');
            break;
        }
        case Json::value_t::object: {
            const auto& object = v.get_ref<const Json::object_t&>();
            using Item = const std::pair<const std::string, Json>*;
            auto member = [&](std::size_t k, Item item) {
                if (k) out.put(',');
                writeString(out, item->first);
                out.put(':');
                write(out, item->second, sorted);
            };
            out.put('{');
            if (!sorted) {
                for (std::size_t k = 0; k < object.size(); ++k) member(k, object.data() + k);
            } else {
                // Records have a dozen keys: their order is found on the stack.
                Item small[32];
                std::vector<Item> large;
                Item* items = small;
                if (object.size() > std::size(small)) {
                    large.resize(object.size());
                    items = large.data();
                }
                const std::size_t count = object.size();
                for (std::size_t k = 0; k < count; ++k) items[k] = object.data() + k;
                std::stable_sort(items, items + count,
                                 [](Item a, Item b) { return a->first < b->first; });
                for (std::size_t k = 0; k < count; ++k) member(k, items[k]);
            }
            out.put('}');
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
    Output out;
    write(out, value, sorted);
    return out.finish();
}

bool nestedTooDeeply(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonDepthLimit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<Json> tryParseJson(std::string_view text) {
    if (nestedTooDeeply(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Json parseJson(std::string_view text, const std::string& what) {
    if (nestedTooDeeply(text))
        throw JsonError(what + " isn't valid JSON: it is nested too deeply.");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // nlohmann's what() starts with "[json.exception.parse_error.101] "; keep only the
        // plain part after "parse error at ...: ".
        std::string message = e.what();
        if (auto pos = message.find("] "); pos != std::string::npos)
            message = message.substr(pos + 2);
        if (message.rfind("parse error ", 0) == 0) message = message.substr(12);
        if (!message.empty()) message[0] = static_cast<char>(std::toupper(message[0]));
        throw JsonError(what + " isn't valid JSON: " + message);
    }
}

}  // namespace ferry
