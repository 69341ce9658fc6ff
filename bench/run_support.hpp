// What the whole-run benchmarks share: the stand-in service with one signed-in client, a
// one-row timeline, sources made with the ffmpeg command line and packages whose angles are
// links to one source.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Encodes `seconds` of moving test pattern with grain at 1920 × 1080, 25 fps and 8 Mbit/s,
// with 48 kHz sound, into `out`; `extra` goes before the output (a key-frame interval, say).
inline void encodeCameraLike(const std::filesystem::path& out, int seconds,
                             const std::vector<std::string>& extra = {}) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> arguments{
        "-f",       "lavfi",
        "-i",       "testsrc2=size=1920x1080:rate=25:duration=" + d + ",noise=alls=6:allf=t",
        "-f",       "lavfi",
        "-i",       "sine=frequency=440:sample_rate=48000:duration=" + d,
        "-c:v",     "libx264",
        "-preset",  "veryfast",
        "-b:v",     "8000k",
        "-pix_fmt", "yuv420p",
        "-c:a",     "aac",
        "-ac",      "2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(out.string());
    ffmpeg(arguments);
}

// The source of `seconds` in `folder`, made by `make` into a temporary file the first time and
// kept for the next runs.
inline std::filesystem::path sourceOnce(
    const std::filesystem::path& folder, int seconds,
    const std::function<void(const std::filesystem::path& temp)>& make) {
    const std::filesystem::path source = folder / ("source-" + std::to_string(seconds) + "s.mp4");
    if (std::filesystem::exists(source)) return source;
    std::filesystem::create_directories(folder);
    std::printf("making the %d s 1080p25 source ...\n", seconds);
    std::fflush(stdout);
    const std::filesystem::path temp = folder / "source.part.mp4";
    make(temp);
    std::filesystem::rename(temp, source);
    return source;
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
