// A whole upload run of three games of two angles each (60 s 1080p25 sources made here with
// the ffmpeg command line) against the stand-in service with its read rate capped at 5, 20
// and 100 Mbit/s: the run as the program does it (compression and upload side by side) and,
// for comparison, every step one after another as the run used to go (this benchmark's own
// loop over the same steps). Each is printed against the ideal: all compression or all
// upload, whichever is longer, plus what cannot overlap with it (the last upload after the
// last compression, or the first compression before the first upload), from the step times
// of the one-after-another run. Then uploads under the client's upload limit: the rate
// reached and the longest wait between two progress reports. And the time of small requests
// on one reused connection (TCP_NODELAY on the service's sockets).
//
//   bench_whole_run [short] [Mbit/s...]
//     60 s sources (about 12 minutes on 8 cores), or 20 s ones when "short" (about 4
//     minutes); at 5, 20 and 100 Mbit/s unless rates are given
//   bench_whole_run limit    only the uploads under the limit and the small requests
//
// Goals: the overlapped run within 1.1 times the ideal at each rate and within 0.8 times the
// one-after-another run at 20 Mbit/s; a limited upload within 5 % of its limit, with progress
// at least every 250 ms.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/document.hpp"
#include "cloud/cloud.hpp"
#include "cloud/http.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/app_home.hpp"
#include "platform/files.hpp"
#include "run_support.hpp"
#include "sportscode/loader.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ferry::Cloud;
using ferry::GamePlan;
using ferry::Json;
using ferry::Team;
using ferry::bench::ffmpeg;
using ferry::bench::kKey;
using ferry::bench::Service;
using ferry::bench::since;

fs::path makeSource(const fs::path& folder, int seconds) {
    return ferry::bench::sourceOnce(folder, seconds, [&](const fs::path& temp) {
        ferry::bench::encodeCameraLike(temp, seconds);
    });
}

// Three games of two angles, each angle a link to the source.
std::vector<GamePlan> makeGames(const fs::path& folder, const fs::path& source) {
    std::vector<GamePlan> plans;
    for (int g = 1; g <= 3; ++g) {
        plans.push_back(ferry::bench::linkedGame(
            folder / ("Bench Game " + std::to_string(g) + ".SCVideo"), source, 2));
    }
    return plans;
}

struct Outcome {
    double wall = 0;
    std::vector<double> compress, upload;  // each file's steps, in the run's order
    int failed = 0;
};

// Every step one after another, as the run went before it overlapped them.
Outcome oneAfterAnother(Service& s, const std::vector<GamePlan>& plans) {
    Outcome o;
    const auto t0 = Clock::now();
    const ferry::Report quiet = [](const std::string&, std::optional<double>) {};
    for (const GamePlan& plan : plans) {
        ferry::Package package = plan.package;
        package.date = plan.date;
        const std::string prefix = s.team.slug + "/" + package.id;
        const Json game = ferry::gameData(package, plan.kind, s.team.teamName, plan.angles, prefix);
        const fs::path work = ferry::appHome() / "Uploads" / s.team.slug / package.id;
        ferry::createFolders(work);
        for (const ferry::Stream& stream : package.streams) {
            for (const ferry::Segment& segment : stream.segments) {
                const std::string name = stream.fileName(segment), key = prefix + "/" + name;
                if (s.cloud.remoteSize(s.team, key)) continue;
                auto t = Clock::now();
                ferry::compress(
                    segment.source, work / name, segment.end - segment.start,
                    ferry::angleLabel(stream, segment), quiet, [] { return ferry::Speed::full; },
                    {}, FERRY_PROGRAM);
                o.compress.push_back(since(t));
                t = Clock::now();
                s.cloud.put(s.team, key, work / name, {}, true);
                o.upload.push_back(since(t));
                fs::remove(work / name);
            }
        }
        s.cloud.publish(s.team, game);
        fs::remove_all(work);
    }
    o.wall = since(t0);
    return o;
}

// The run as the program does it, with each step's time taken from its reports: from its
// first report to its report of 1.
Outcome overlapped(Service& s, const std::vector<GamePlan>& plans) {
    Outcome o;
    ferry::Pipeline pipeline(s.cloud, s.team, ferry::Speed::full, {.compressor = FERRY_PROGRAM});
    ferry::GameReports reports;
    std::map<std::pair<std::size_t, std::string>, Clock::time_point> began;
    reports.progress = [&](std::size_t game, const std::string& label,
                           std::optional<double> fraction) {
        const bool compressing = label.rfind("Compressing ", 0) == 0;
        if (!compressing && label.rfind("Uploading ", 0) != 0) return;
        const auto key = std::make_pair(game, label);
        if (!began.contains(key)) began[key] = Clock::now();
        if (fraction == 1.0) {
            const double took = std::chrono::duration<double>(Clock::now() - began[key]).count();
            (compressing ? o.compress : o.upload).push_back(took);
        }
    };
    reports.ended = [&](std::size_t, std::exception_ptr failure) { o.failed += failure ? 1 : 0; };
    const auto t0 = Clock::now();
    pipeline.runGames(plans, reports);
    o.wall = since(t0);
    return o;
}

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// All compression or all upload, whichever is longer, plus what cannot overlap with it.
double ideal(const Outcome& steps) {
    if (steps.compress.empty()) return 0;
    return std::max(sum(steps.compress) + steps.upload.back(),
                    steps.compress.front() + sum(steps.upload));
}

void limitedUploads() {
    Service s(0);
    ferry::test::TempDir dir;
    std::printf(
        "\nuploads under the client's limit (a file of 4 s at the limit; no cap on the "
        "service):\n");
    std::printf(
        "  limit     bytes      wall    rate/limit  longest wait between reports   "
        "curl --limit-rate: rate/limit\n");
    int n = 0;
    for (double megabytes : {1.0, 2.0, 5.0, 10.0}) {
        const auto limit = static_cast<std::uint64_t>(megabytes * 1e6);
        const std::uint64_t size = limit * 4;
        const fs::path file = dir / ("limited" + std::to_string(++n) + ".mp4");
        ferry::test::writeFile(file, std::string(size, 'L'));
        s.cloud.setUploadLimit(limit);
        std::vector<Clock::time_point> reports;
        const auto t0 = Clock::now();
        s.cloud.put(
            s.team, "blues-1xv/limited/" + file.filename().string(), file,
            [&](double) { reports.push_back(Clock::now()); }, true);
        const double wall = since(t0);
        double longest = 0;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            longest = std::max(longest,
                               std::chrono::duration<double>(reports[i] - reports[i - 1]).count());
        }
        // The same bytes sent by the curl command line under its own limit (the library's
        // CURLOPT_MAX_SEND_SPEED_LARGE), as the other way to pace a part.
        const auto c0 = Clock::now();
        auto curl = ferry::test::run(
            "curl", {"-s", "-o", "/dev/null", "--limit-rate", std::to_string(limit), "-H",
                     "Content-Type: application/octet-stream", "--data-binary", "@" + file.string(),
                     s.service.url() + "/api/upload/size?team=x&key=y"});
        const double curlWall = since(c0);
        std::printf(
            "  %4.0f MB/s %9llu %7.2f s    %5.3f      %3.0f ms (%zu reports)              "
            "%5.3f%s\n",
            megabytes, static_cast<unsigned long long>(size), wall,
            static_cast<double>(size) / wall / static_cast<double>(limit), longest * 1000,
            reports.size(), static_cast<double>(size) / curlWall / static_cast<double>(limit),
            curl.status == 0 ? "" : " (curl failed)");
    }
    s.cloud.setUploadLimit(0);
}

// Seven small requests on one reused connection.
void smallRequests() {
    Service s(0);
    s.cloud.remoteSize(s.team, "blues-1xv/warm/up.mp4");
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 7; ++i) s.cloud.remoteSize(s.team, "blues-1xv/none/x.mp4");
        best = std::min(best, since(t0));
    }
    std::printf("7 size requests on one connection: %.1f ms (best of 5)\n\n", best * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "limit") {
        smallRequests();
        limitedUploads();
        return 0;
    }
    const bool quick = mode == "short";
    std::vector<std::uint64_t> rates;
    for (int i = quick ? 2 : 1; i < argc; ++i) rates.push_back(std::stoull(argv[i]));
    if (rates.empty()) rates = {5, 20, 100};
    const int seconds = quick ? 20 : 60;
    const fs::path data = fs::path(FERRY_BINARY_DIR) / "bench-data" / "whole-run";
    const fs::path source = makeSource(data, seconds);
    ferry::test::TempDir home;
    ::setenv("GAME_FERRY_HOME", home.path().c_str(), 1);
    const std::vector<GamePlan> plans = makeGames(home.path(), source);

    smallRequests();
    std::printf("3 games x 2 angles of a %d s 1080p25 source, compressed at full speed:\n",
                seconds);
    std::printf(
        "(the ideal from the steps of the one-after-another run, and in brackets from "
        "the overlapped run's own steps)\n");
    std::printf(
        "  rate        one after another   overlapped (C+U)  ideal (own steps)   "
        "overlapped/ideal        overlapped/one-after-another\n");
    for (std::uint64_t megabits : rates) {
        Outcome before, now;
        {
            Service s(megabits * 1000000);
            before = oneAfterAnother(s, plans);
        }
        fs::remove_all(home.path() / "Uploads");
        {
            Service s(megabits * 1000000);
            now = overlapped(s, plans);
        }
        fs::remove_all(home.path() / "Uploads");
        const double best = ideal(before), own = ideal(now);
        std::printf(
            "  %3llu Mbit/s  %6.1f s (%.0f+%.0f)  %6.1f s (%.0f+%.0f)  %6.1f s (%6.1f s)  "
            "%5.3f (%5.3f) <= 1.1  %5.3f%s\n",
            static_cast<unsigned long long>(megabits), before.wall, sum(before.compress),
            sum(before.upload), now.wall, sum(now.compress), sum(now.upload), best, own,
            now.wall / best, now.wall / own, now.wall / before.wall,
            megabits == 20 ? " (<= 0.8)" : "");
        if (now.failed) std::printf("  %d games failed\n", now.failed);
        std::fflush(stdout);
    }
    limitedUploads();
    return 0;
}
