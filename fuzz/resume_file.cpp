// Fuzz target: an upload's resume file, read back on the next run of the same file.
#include <string>

#include "cloud/answers.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string key = "blues-1xv/game/Stream1.mp4";
    const ferry::Json state = ferry::resumeFrom(ferry::fuzz::bytes(data, size), key, 123456);
    if (!state.is_object()) std::abort();
    if (state.empty()) return 0;
    // A record is only ever taken for this key and size.
    if (state.at("key") != key || state.at("size") != 123456u) std::abort();
    // The members the upload goes on with, read as it reads them.
    auto id = state.find("uploadId");
    if (id != state.end() && id->is_string()) (void)id->get<std::string>().size();
    auto parts = state.find("parts");
    if (parts != state.end() && parts->is_array()) {
        for (const ferry::Json& part : *parts) {
            if (part.is_object()) (void)ferry::confirmsPart(part);
        }
    }
    return 0;
}
