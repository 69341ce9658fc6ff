// Fuzz target: an upload's resume file, read back on the next run of the same file, and the
// record copied and written back as the upload does after every part.
#include <string>

#include "cloud/answers.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string key = "blues-1xv/game/Stream1.mp4";
    const std::uint64_t fileSize = 123456;
    const ferry::Json state = ferry::resumeFrom(ferry::fuzz::bytes(data, size), key, fileSize);
    if (!state.is_object()) std::abort();
    if (state.empty()) return 0;
    // A record is only ever taken for this key and size, and holds what the upload uses
    // and nothing else.
    if (state.size() != 4 || state.at("key") != key || state.at("size") != fileSize ||
        !state.at("uploadId").is_string() || !state.at("parts").is_array()) {
        std::abort();
    }
    for (const ferry::Json& part : state.at("parts")) {
        if (part.size() != 2 || !part.at("partNumber").is_number_integer() ||
            !part.at("etag").is_string()) {
            std::abort();
        }
    }
    // What the upload does with it: a copy grows by a part and is written whole, and the
    // next run reads back what was written.
    ferry::Json copy = state;
    ferry::Json parts = copy["parts"];
    copy["parts"] = parts;
    const std::string written = ferry::jsonData(copy, false);
    if (ferry::resumeFrom(written, key, fileSize) != state) std::abort();
    return 0;
}
