// Fixtures shared by the game-reading tests: short real videos made once per test program
// with the ffmpeg command line, and a small Sportscode XML export.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "test_support.hpp"

namespace ferry::test {

// A video of `seconds` (moov at the end, as ffmpeg writes by default), made once.
inline const std::filesystem::path& sampleVideo(double seconds = 1.0, bool moovFirst = false) {
    static TempDir dir;
    static std::map<std::pair<double, bool>, std::filesystem::path> made;
    auto& path = made[{seconds, moovFirst}];
    if (path.empty()) {
        std::filesystem::path out =
            dir / ("v" + std::to_string(made.size()) + (moovFirst ? "-first" : "-last") + ".mp4");
        makeVideo(out, seconds, 64, 36,
                  moovFirst ? std::vector<std::string>{"-movflags", "+faststart"}
                            : std::vector<std::string>{});
        path = out;
    }
    return path;
}

inline std::string sampleVideoBytes(double seconds = 1.0) {
    return readFile(sampleVideo(seconds));
}

inline const char* kXmlTimeline = R"(<?xml version="1.0" encoding="UTF-8"?>
<file><ALL_INSTANCES>
<instance><ID>1</ID><start>1.5</start><end>4</end><code>Blues Carry</code>
  <label><group>Territory</group><text>Own 22</text></label></instance>
<instance><ID>2</ID><start>5</start><end>7</end><code>Reds Tackle</code></instance>
</ALL_INSTANCES></file>)";

}  // namespace ferry::test
