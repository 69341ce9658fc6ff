// Writes .SCTimeline files for tests that follow a package on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "test_support.hpp"

namespace ferry::test {

struct Code {
    std::string row;
    std::string id;
    double start;
    double end;
    std::string outcome;  // an "Outcome" label when not empty
};

inline std::string timelineJson(const std::vector<Code>& codes) {
    Json rows = Json::array();
    for (const auto& code : codes) {
        Json instance = {{"uniqueId", code.id}, {"startTime", code.start}, {"endTime", code.end}};
        instance["labels"] = Json::array();
        if (!code.outcome.empty()) {
            instance["labels"].push_back({{"group", "Outcome"}, {"name", code.outcome}});
        }
        rows.push_back({{"name", code.row}, {"instances", Json::array({instance})}});
    }
    return Json{{"timeline", {{"rows", rows}}}}.dump();
}

// Rewrites the timeline and moves its modification time on by a second each time, so a
// rewrite is seen even when it keeps the size and lands in the same clock tick.
inline void writeTimeline(const std::filesystem::path& file, const std::vector<Code>& codes) {
    static auto stamp = std::filesystem::file_time_type::clock::now();
    stamp += std::chrono::seconds(1);
    writeFile(file, timelineJson(codes));
    std::filesystem::last_write_time(file, stamp);
}

}  // namespace ferry::test
