// Fuzz target: the .SCTimeline JSON reader. Any input either gives rows or fails with
// the reader's own errors; nothing else may escape.
#include "fuzz_input.hpp"
#include "platform/errors.hpp"
#include "sportscode/timeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto rows = ferry::timelineRows(ferry::fuzz::bytes(data, size), "fuzz.SCTimeline");
        std::size_t instances = 0;
        for (const auto& row : rows) instances += row.instances.size();
        if (instances > size) std::abort();  // each instance takes at least "{}"
    } catch (const ferry::ImportError&) {
    } catch (const ferry::FileError&) {
    }
    return 0;
}
