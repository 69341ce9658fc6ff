// Runs a fuzz target without libFuzzer: every file of its seed corpus, then a fixed number
// of deterministic mutations of them (fixed seed, bounded by count and time), so that the
// normal build and CI exercise each target. Usage: replay <corpus-folder> [mutations].
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Feeds inputs straight to the entry point of the target it is linked with, in this same process.
// A target that aborts therefore ends the whole run, and main returns 0 only when every input came
// back. Seeds are read in sorted order and run unchanged, then one generator picks a seed and
// drives its mutations. Any added or removed draw changes all the inputs that follow it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// One of a few simple mutations: flip, overwrite with a boundary value, insert, erase,
// duplicate a slice, or splice in part of another seed.
std::string mutate(std::string input, const std::vector<std::string>& seeds,
                   std::mt19937_64& random) {
    // Gives 0 to bound - 1, and 0 for an empty range, where the modulo would divide by zero.
    auto pick = [&](std::size_t bound) {
        return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound);
    };
    // The explicit length keeps the NUL bytes; from a bare literal the string would stop at the
    // first one.
    static const std::vector<std::string> tokens{std::string("\xFF\xFF\xFF\xFF", 4),
                                                 std::string("\0\0\0\0", 4),
                                                 std::string("\0\0\0\x01", 4),
                                                 std::string("\x01\0\0\0", 4),
                                                 "PK\x01\x02",
                                                 "PK\x05\x06",
                                                 "PK\x06\x07",
                                                 "moov",
                                                 "mvhd",
                                                 "&",
                                                 "<",
                                                 "]]>",
                                                 "\"",
                                                 "{",
                                                 "[",
                                                 "}",
                                                 "]",
                                                 ",",
                                                 "1e999",
                                                 "-0",
                                                 "<instance>",
                                                 "<code>"};
    // One to four steps, each applied to the result of the one before.
    int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps; ++s) {
        // The extra 1 lets the position be the end of the input, so an insert can also append.
        std::size_t at = pick(input.size() + 1);
        switch (pick(6)) {
            case 0:
                if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1: {
                const std::string& token = tokens[pick(tokens.size())];
                // Replace clips at the end: a 4-byte token at position 8 of 10 bytes removes 2,
                // adds 4 and leaves 12.
                input.replace(std::min(at, input.size()), token.size(), token);
                break;
            }
            case 2:
                input.insert(at, tokens[pick(tokens.size())]);
                break;
            case 3:
                input.erase(at, pick(16));
                break;
            case 4: {
                std::size_t from = pick(input.size() + 1);
                // The slice of 0 to 31 bytes is copied out by substr first, so inserting it into
                // its own source is fine.
                input.insert(at, input.substr(from, pick(32)));
                break;
            }
            default: {
                // Needs at least one seed, which main ensures; the pick may be the very seed being
                // mutated.
                const std::string& other = seeds[pick(seeds.size())];
                std::size_t from = pick(other.size() + 1);
                input.insert(at, other.substr(from, pick(64)));
                break;
            }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus-folder> [mutations]\n", argv[0]);
        return 2;
    }
    long mutations = argc > 2 ? std::stol(argv[2]) : 3000;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory order is unspecified, and the fixed random seed repeats a run only if each index
    // means the same file.
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        seeds.push_back(text.str());
    }
    // Without this stop, the modulo by the number of seeds below would divide by zero.
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 1;
    }
    for (const auto& seed : seeds) runOne(seed);

    std::mt19937_64 random(20240315);
    // The clock starts after the plain seeds have run and is checked only between inputs, so a
    // slow input is never cut short.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long done = 0;
    for (; done < mutations && std::chrono::steady_clock::now() < deadline; ++done) {
        // The seed is drawn before mutate makes its own draws, and mutate works on a copy, so the
        // seeds stay unchanged.
        runOne(mutate(seeds[static_cast<std::size_t>(random() % seeds.size())], seeds, random));
    }
    // The count is lower than requested when the deadline came first.
    std::printf("%zu seeds and %ld mutations ran\n", seeds.size(), done);
    return 0;
}
