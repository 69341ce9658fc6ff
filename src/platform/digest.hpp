// SHA-256 and the timeline signature derived from it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ferry {

std::array<unsigned char, 32> sha256(std::string_view data);

// The first 12 bytes of SHA-256 over `data`, as 24 lowercase hexadecimal digits: tells
// whether a game's timeline changed since it was uploaded.
std::string timelineSignature(std::string_view data);

}  // namespace ferry
