// Text helpers that every layer uses on names and paths: ASCII lower case, trimming, the
// last path component, a path's extension and its trailing separators.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ferry {

// ASCII letters lower-cased; other bytes kept.
std::string asciiLower(std::string_view text);

// Without the ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) at either end.
std::string trimmedAscii(std::string_view text);

// Without Unicode white space and line breaks at either end: general category Z (U+0020,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), U+0009-U+000D and
// U+0085. `text` is valid UTF-8.
std::string trimmedUnicode(std::string_view text);

// The text without trailing "/" ("a/b.SCVideo/" -> "a/b.SCVideo"); "/" alone stays.
std::string withoutTrailingSlashes(std::string_view text);

// The last path component, ignoring trailing separators ("a/b.SCVideo/" -> "b.SCVideo").
std::string lastComponent(const std::filesystem::path& path);

// The text after the last "." of the last component, without the dot; "" when there is
// none or the name starts with its only dot (".hidden").
std::string extensionOf(const std::filesystem::path& path);

}  // namespace ferry
