// Fuzz target: an angle's "stream.json". File names from the input are checked against
// the angle folder before anything is measured.
#include <string>

#include "fuzz_input.hpp"
#include "sportscode/media.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = "/fuzz/Video/Stream1";
    auto stream =
        ferry::streamFromJson(ferry::fuzz::bytes(data, size), folder, 1,
                              [&](const std::filesystem::path& file) -> std::optional<double> {
                                  if (file.parent_path() != folder)
                                      std::abort();  // escaped its angle folder
                                  std::string name = file.filename().string();
                                  if (name.size() % 3 == 0) return std::nullopt;
                                  return static_cast<double>(name.size());
                              });
    if (stream && stream->segments.empty()) std::abort();
    return 0;
}
