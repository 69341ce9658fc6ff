// Fuzz target: the compressor's check of where a source's pictures end against the length
// its index states, and the clock times of its words, over any pair of 64-bit floats
// (infinities, NaNs and extremes included) and of decimal texts.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compressor/protocol.hpp"
#include "fuzz_input.hpp"

namespace {

// "M:SS" or "H:MM:SS", digits only around the colons.
bool isClock(const std::string& text) {
    std::size_t colons = 0;
    for (char c : text) {
        if (c == ':') {
            ++colons;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return (colons == 1 || colons == 2) && text.front() != ':' && text.back() != ':';
}

void check(double endsAt, double length) {
    const std::optional<std::string> words = ferry::incompleteVideo(endsAt, length);
    const bool promised = std::isfinite(length) && length > 0;
    const double ends = std::isfinite(endsAt) && endsAt >= 0 ? endsAt : 0;
    if (words.has_value() != (promised && ends < length - ferry::kLengthTolerance)) std::abort();
    if (!words) return;
    const std::string head = "The video ends at ", tail = ": the file is incomplete.";
    if (words->rfind(head, 0) != 0 || words->size() < head.size() + tail.size() ||
        words->compare(words->size() - tail.size(), tail.size(), tail) != 0) {
        std::abort();
    }
    const std::string middle =
        words->substr(head.size(), words->size() - head.size() - tail.size());
    const std::size_t of = middle.find(" of ");
    if (of == std::string::npos || !isClock(middle.substr(0, of)) ||
        !isClock(middle.substr(of + 4))) {
        std::abort();
    }
    if (middle.substr(0, of) != ferry::clockText(ends) ||
        middle.substr(of + 4) != ferry::clockText(length)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 16) {
        double endsAt = 0, length = 0;
        std::memcpy(&endsAt, data, 8);
        std::memcpy(&length, data + 8, 8);
        check(endsAt, length);
    }
    // The same as two decimal texts separated by a space.
    const std::string text(ferry::fuzz::bytes(data, size));
    const std::size_t space = text.find(' ');
    if (space != std::string::npos) {
        const std::string first = text.substr(0, space), second = text.substr(space + 1);
        check(std::strtod(first.c_str(), nullptr), std::strtod(second.c_str(), nullptr));
    }
    double seconds = 0;
    if (size >= 8) std::memcpy(&seconds, data, 8);
    if (!isClock(ferry::clockText(seconds))) std::abort();
    return 0;
}
