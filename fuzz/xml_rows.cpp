// Fuzz target: the Sportscode XML rows reader, stray "&" handling included.
#include "fuzz_input.hpp"
#include "platform/errors.hpp"
#include "sportscode/timeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto rows = ferry::xmlRows(ferry::fuzz::bytes(data, size), "fuzz.xml");
        for (const auto& row : rows) {
            if (row.name.empty() || row.instances.empty()) std::abort();
        }
    } catch (const ferry::FileError&) {
    }
    return 0;
}
