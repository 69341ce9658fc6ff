// The compressor is a program of its own: it shares only its protocol header with the
// parent, so that either side can change without the other noticing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
    fs::path file;
    std::string header;
};

// Every `#include "…"` of the sources under `folder`.
std::vector<Include> quotedIncludes(const fs::path& folder) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, include)) found.push_back({entry.path(), m[1]});
        }
    }
    return found;
}

const fs::path kSource = fs::path(FERRY_SOURCE_DIR) / "src";

TEST(CompressorLayout, IncludesNothingOfTheParentButThePlatform) {
    const auto includes = quotedIncludes(kSource / "compressor");
    ASSERT_FALSE(includes.empty());
    for (const auto& i : includes) {
        EXPECT_TRUE(i.header.starts_with("compressor/") || i.header.starts_with("platform/"))
            << i.file << " includes " << i.header;
        if (i.file.stem() == "protocol") {
            EXPECT_EQ(i.header, "compressor/protocol.hpp") << i.file << " includes " << i.header;
        }
    }
}

TEST(CompressorLayout, TheParentIncludesOnlyTheProtocolHeader) {
    std::size_t protocolUsers = 0;
    for (const auto& folder : fs::directory_iterator(kSource)) {
        // The entry point starts the child's program; it is the one place that may.
        const auto name = folder.path().filename();
        if (!folder.is_directory() || name == "compressor" || name == "entry") continue;
        for (const auto& i : quotedIncludes(folder.path())) {
            if (!i.header.starts_with("compressor/")) continue;
            EXPECT_EQ(i.header, "compressor/protocol.hpp") << i.file << " includes " << i.header;
            ++protocolUsers;
        }
    }
    EXPECT_GT(protocolUsers, 0u) << "the parent reads the child's output by the protocol";
}

}  // namespace
