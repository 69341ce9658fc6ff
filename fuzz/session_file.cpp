// Fuzz target: the stored session file, which any program of the user may have written.
#include <string>

#include "cloud/answers.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto session = ferry::sessionFrom(ferry::fuzz::bytes(data, size));
    // What is kept is what a refresh would send and a store would write back.
    ferry::Json again = ferry::Json::object();
    for (const auto& [name, value] : session) again[name] = value;
    if (ferry::sessionFrom(again.dump()) != session) std::abort();
    return 0;
}
