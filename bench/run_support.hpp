// What the whole-run benchmarks share: the stand-in service with one signed-in client, a
// one-row timeline, sources made with the ffmpeg command line and packages whose angles are
// links to one source.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "cloud/http.hpp"
#include "pipeline/pipeline.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::bench {

inline constexpr const char* kKey = "sb_publishable_bench_key_000000000000000000000";

inline double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the ffmpeg command line quietly; a failure ends the benchmark with its words.
inline void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto r = ferry::test::run("ffmpeg", all);
    if (r.status != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
        std::exit(1);
    }
}

// A package at `package` with angles 1…`angles`, each one file that is a link to `source`,
// as a plan for all of them.
inline GamePlan linkedGame(const std::filesystem::path& package,
                           const std::filesystem::path& source, int angles) {
    std::filesystem::remove_all(package);
    ferry::test::writeFile(package / "Game.SCTimeline", R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})");
    GamePlan plan;
    for (int a = 1; a <= angles; ++a) {
        const std::filesystem::path angle = package / "Video" / ("Stream" + std::to_string(a));
        ferry::test::writeFile(angle / "stream.json", R"({"segments":[{"fileName":"v.mp4"}]})");
        std::filesystem::create_hard_link(source, angle / "v.mp4");
        plan.angles.push_back(a);
    }
    plan.package = Package::load(package);
    plan.date = plan.package.date;
    return plan;
}

// One service and one signed-in client for one run, from an empty store; the service's read
// rate capped at `bitsPerSecond` when it is not 0.
struct Service {
    ferry::test::StandInService service{ferry::test::oneTeamSeed, {"--key", kKey}};
    ferry::test::TempDir home;
    Cloud cloud{service.url(), kKey, service.url(), home.path()};
    Team team;

    explicit Service(std::uint64_t bitsPerSecond) {
        cloud.signIn("coach@example.com", "coach-pass-1");
        team = cloud.teams().at(0);
        if (bitsPerSecond) {
            service.control("{\"read_rate\":" + std::to_string(bitsPerSecond / 8) + "}");
        }
    }
    ~Service() { closeIdleConnections(); }
};

}  // namespace ferry::bench
