// Fuzz target: the MP4/QuickTime box walker and the movie header reader, over the whole
// input and over a byte range inside it.
#include "fuzz_input.hpp"
#include "sportscode/media.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = ferry::fuzz::scratch().write(ferry::fuzz::bytes(data, size));
    ferry::FileHandle file = ferry::FileHandle::openForReading(path);
    auto boxes = ferry::boxes(file, 0, size);
    if (boxes.size() > size / 8) std::abort();
    ferry::mediaDuration(path);
    if (size > 4) ferry::mediaDuration(path, data[0] % size, data[1] * 256u + data[2]);
    return 0;
}
