// The compressor child process: re-encodes one video to a small H.264/AAC MP4.
#pragma once

#include <cstdint>
#include <string>

namespace ferry {

// Compresses `input` to `output` at `kbps` kbit/s and ends the process as protocol.hpp
// says: progress lines "N%" on standard output, one error line on standard error and
// status 1 on failure, status 0 when the file is finished. With `reserveIndex`
// (kReserveIndexArgument) the index goes into room reserved at the start, and an index
// that would not fit ends with kCompressIndexWouldNotFit.
[[noreturn]] void compressMain(const std::string& input, const std::string& output,
                               std::int64_t kbps, bool reserveIndex = false);

}  // namespace ferry
