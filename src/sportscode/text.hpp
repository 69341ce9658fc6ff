// Small helpers for reading outside bytes: little- and big-endian numbers from a byte
// string, counting scalars, and the plain-number rule shared by the readers. The text
// helpers for names and paths are in platform/text.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace ferry::detail {

// The caller has checked that `at` + the width fits in `bytes`.
inline std::uint32_t le16(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) | b(1) << 8;
}
inline std::uint32_t le32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline std::uint64_t le64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(le32(bytes, at)) |
           static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}
inline std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
inline std::uint64_t be64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(be32(bytes, at)) << 32 | be32(bytes, at + 4);
}


// The first `count` Unicode scalars of valid UTF-8 text (all of it when shorter).
std::string firstScalars(std::string_view text, std::size_t count);

// Number of Unicode scalars in valid UTF-8 text.
std::size_t scalarCount(std::string_view text);

// The whole text read as one decimal floating-point number ("12.5", "-3", "1e3", ".5"); no
// white space, no other characters, no "inf" or "nan", nothing out of range.
std::optional<double> plainNumber(std::string_view text);

// The whole text read as one base-10 integer: an optional "+" or "-", then digits only,
// within the 64-bit signed range.
std::optional<std::int64_t> plainInteger(std::string_view text);

}  // namespace ferry::detail
