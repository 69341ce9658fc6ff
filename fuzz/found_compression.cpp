// Fuzz target: the check of a compression found in the work folder before it is sent, over
// the whole input as the file and against a source length taken from its first bytes.
#include <cmath>
#include <cstring>

#include "fuzz_input.hpp"
#include "pipeline/video_preparation.hpp"
#include "sportscode/media.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = ferry::fuzz::scratch().write(ferry::fuzz::bytes(data, size));
    ferry::FileHandle file = ferry::FileHandle::openForReading(path);
    const std::optional<double> length = ferry::wholeMp4Length(file);
    if (length && (!std::isfinite(*length) || *length < 0)) std::abort();
    if (size == 0 && length) std::abort();

    double sourceLength = 0;
    if (size >= sizeof sourceLength) std::memcpy(&sourceLength, data, sizeof sourceLength);
    const bool usable = ferry::usableCompression(path, sourceLength);
    // Usable only where the index reads and the lengths agree.
    if (usable && (!length || !(std::abs(*length - sourceLength) <= ferry::kLengthTolerance))) {
        std::abort();
    }
    if (length && ferry::usableCompression(path, *length) != true) std::abort();
    return 0;
}
