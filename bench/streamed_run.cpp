// One game of one and of two 1080p25 angles (8-minute sources made here with the ffmpeg
// command line, three parts each) uploaded against the stand-in service with its read rate
// capped at 5, 20 and 100 Mbit/s, twice in the same run: with each file's parts sent while it
// is compressed (the program's way), and with every file sent once its compression has
// finished (streaming off, the run's way before). For each: the time from the run's start
// to the game being online, the compression time alone and the upload time alone (each
// file's steps from its first report to its report of 1, added up).
//
//   bench_streamed_run [seconds] [angles ...] [-- Mbit/s ...]
//     480 s sources (three parts each once compressed), one then two angles, at 5, 20 and 100
//     Mbit/s unless told
//
// Goal with streaming: online within 1.05 × max(compression, upload) + one part's upload
// at the rate, where the upload time is the streaming-off run's (the same bytes at the
// same rate, not overlapped with anything of its own file).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "cloud/http.hpp"
#include "pipeline/pipeline.hpp"
#include "run_support.hpp"
#include "sportscode/loader.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ferry::Cloud;
using ferry::GamePlan;
using ferry::Team;
using ferry::bench::ffmpeg;
using ferry::bench::Service;
using ferry::bench::since;

// A camera-like source: 20 s of moving test pattern with grain at 8 Mbit/s and sound,
// repeated (copied, not encoded again) to `seconds`.
fs::path makeSource(const fs::path& folder, int seconds) {
    return ferry::bench::sourceOnce(folder, seconds, [&](const fs::path& temp) {
        const fs::path clip = folder / "clip.mp4";
        ferry::bench::encodeCameraLike(clip, 20, {"-g", "50"});
        ffmpeg({"-stream_loop", std::to_string(seconds / 20 + 1), "-i", clip.string(), "-c", "copy",
                "-t", std::to_string(seconds), temp.string()});
        fs::remove(clip);
    });
}

GamePlan makeGame(const fs::path& folder, const fs::path& source, int angles, int n) {
    return ferry::bench::linkedGame(folder / ("Streamed Game " + std::to_string(n) + ".SCVideo"),
                                    source, angles);
}

struct Outcome {
    double online = 0, compress = 0, upload = 0;
    bool failed = false;
};

Outcome runOnce(const GamePlan& plan, std::uint64_t megabits, bool stream) {
    Service s(megabits * 1000000);
    ferry::Pipeline pipeline(s.cloud, s.team, ferry::Speed::full,
                             {.compressor = FERRY_PROGRAM, .streamWhileCompressing = stream});
    Outcome o;
    std::map<std::string, Clock::time_point> began;
    ferry::GameReports reports;
    reports.progress = [&](std::size_t, const std::string& label, std::optional<double> fraction) {
        const bool compressing = label.rfind("Compressing ", 0) == 0;
        if (!compressing && label.rfind("Uploading ", 0) != 0) return;
        // "Compressing Angle 1 · 2 parts sent" is the same step as "Compressing Angle 1".
        const std::string step = label.substr(0, label.find(" \xC2\xB7 "));
        if (!began.contains(step)) began[step] = Clock::now();
        if (fraction == 1.0) (compressing ? o.compress : o.upload) += since(began[step]);
    };
    reports.ended = [&](std::size_t, std::exception_ptr failure) {
        if (!failure) return;
        o.failed = true;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::printf("  the run failed: %s\n", e.what());
        }
    };
    const auto t0 = Clock::now();
    pipeline.runGames({plan}, reports);
    o.online = since(t0);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 480;
    std::vector<int> angles;
    std::vector<std::uint64_t> rates;
    bool ratesFollow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ratesFollow = true;
        } else if (ratesFollow) {
            rates.push_back(std::stoull(a));
        } else if (i == 1) {
            seconds = std::stoi(a);
        } else {
            angles.push_back(std::stoi(a));
        }
    }
    if (angles.empty()) angles = {1, 2};
    if (rates.empty()) rates = {5, 20, 100};
    const fs::path data = fs::path(FERRY_BINARY_DIR) / "bench-data" / "streamed-run";
    const fs::path source = makeSource(data, seconds);
    ferry::test::TempDir home;
    ::setenv("GAME_FERRY_HOME", home.path().c_str(), 1);

    std::printf("one game of 1080p25 angles of %d s, compressed at full speed\n", seconds);
    std::printf(
        "  angles  rate        streaming off: online (C, U)   streaming: online (C, U)   "
        "goal 1.05*max(C,U)+part   streaming/goal  streaming/off\n");
    int n = 0;
    for (int count : angles) {
        const GamePlan plan = makeGame(home.path(), source, count, ++n);
        for (std::uint64_t megabits : rates) {
            const Outcome off = runOnce(plan, megabits, false);
            fs::remove_all(home.path() / "Uploads");
            const Outcome on = runOnce(plan, megabits, true);
            fs::remove_all(home.path() / "Uploads");
            const double part =
                static_cast<double>(Cloud::partSize) * 8 / (static_cast<double>(megabits) * 1e6);
            const double goal = 1.05 * std::max(on.compress, off.upload) + part;
            std::printf(
                "  %d       %3llu Mbit/s  %7.1f s (%5.1f, %5.1f)       %7.1f s (%5.1f, %5.1f)    "
                "%7.1f s                 %5.3f           %5.3f%s\n",
                count, static_cast<unsigned long long>(megabits), off.online, off.compress,
                off.upload, on.online, on.compress, on.upload, goal, on.online / goal,
                on.online / off.online, off.failed || on.failed ? "  (a run failed)" : "");
            std::fflush(stdout);
        }
    }
    return 0;
}
