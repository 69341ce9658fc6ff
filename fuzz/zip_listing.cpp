// Fuzz target: the .sczip reader, from the central directory listing to the game load
// (metadata JSON, XML timeline and video members measured in place).
#include "fuzz_input.hpp"
#include "platform/errors.hpp"
#include "sportscode/sczip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = ferry::fuzz::scratch().write(ferry::fuzz::bytes(data, size));
    try {
        auto entries = ferry::zipEntries(path);
        if (entries.size() > size / 46) std::abort();
        for (const auto& entry : entries) {
            try {
                std::string member = ferry::zipRead(path, entry);
                if (member.size() != entry.size) std::abort();
            } catch (const ferry::ImportError&) {
            }
        }
        ferry::loadSczip(path);
    } catch (const ferry::ImportError&) {
    } catch (const ferry::FileError&) {
    }
    return 0;
}
