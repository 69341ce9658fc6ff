// UTF-8 checks for text from outside: names in archives, box types, a child's error line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferry {

// Length of the valid UTF-8 sequence that starts at s[i] (overlong forms, surrogates and
// values past U+10FFFF are invalid), or 0 when none does.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// Whether all of the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// The bytes with every byte that starts no valid sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace ferry
