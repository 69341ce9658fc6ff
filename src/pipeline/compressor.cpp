#include "pipeline/compressor.hpp"

#include <cstdio>
#include <cstdlib>

namespace ferry {

void compressMain(const std::string& input, const std::string& output, std::int64_t kbps) {
    (void)input;
    (void)output;
    (void)kbps;
    std::fputs("Couldn't read the video: this build has no compressor yet\n", stderr);
    std::exit(1);
}

}  // namespace ferry
