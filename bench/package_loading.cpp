// How fast games load: 300 generated packages (two angles of three files each, timelines
// of about 2,000 instances, videos whose movie header sits after a large media box), loaded
// one after another and on several workers (loadPackages), against reading and hashing their
// timelines alone; the loading the games list does (loadSummaries: on several workers,
// keeping each game's summary) and the memory each loaded game keeps then, against keeping
// whole packages; and the cost of measuring one video against one run of the ffprobe command
// line on the same files. Prints the figures; goals: the list's load within 1.5 times the
// reading and hashing, with a warm cache, at most 0.1 MiB kept per game, and one measurement
// under 1/100 of one ffprobe run.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "sportscode/loader.hpp"
#include "sportscode/media.hpp"
#include "model/package_summary.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The real file's first box (ftyp), then a "free" box of `gap` bytes left as a hole in the
// file, then the rest of the real file (media data, and the movie header last). The
// header's chunk offsets no longer point at the samples, which neither reader looks at.
void writeLargeVideo(const fs::path& out, const std::string& real, std::uint64_t gap) {
    std::uint32_t ftyp = be32(real, 0);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(real.data(), ftyp);
    std::string header(16, '\0');
    header[3] = 1;  // 32-bit size 1: a 64-bit size follows
    header.replace(4, 4, "free");
    std::uint64_t size = gap + 16;
    for (int i = 0; i < 8; ++i) header[8 + i] = char((size >> (56 - 8 * i)) & 0xff);
    f.write(header.data(), 16);
    f.seekp(static_cast<std::streamoff>(ftyp + size));
    f.write(real.data() + ftyp, static_cast<std::streamsize>(real.size() - ftyp));
}

std::string timeline(int instances, int rows) {
    std::string out = "{\"timeline\":{\"rows\":[";
    int perRow = instances / rows;
    for (int r = 0; r < rows; ++r) {
        if (r) out += ',';
        out += "{\"name\":\"" + std::string(r % 2 ? "Reds " : "Blues ") + "Event " +
               std::to_string(r) + "\",\"instances\":[";
        for (int i = 0; i < perRow; ++i) {
            if (i) out += ',';
            double start = r * 3.1 + i * 2.7;
            out += "{\"uniqueId\":\"" + std::to_string(r) + "-" + std::to_string(i) +
                   "\",\"startTime\":" + std::to_string(start) +
                   ",\"endTime\":" + std::to_string(start + 4.25) +
                   ",\"labels\":[{\"group\":\"Outcome\",\"name\":\"Won\"},{\"group\":\"Team\","
                   "\"name\":\"" +
                   (r % 2 ? "Reds" : "Blues") + "\"}],\"notes\":\"\"}";
        }
        out += "]}";
    }
    return out + "]}}";
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Bytes the allocator has handed out and not had back, over every thread's arena.
double heapInUse() {
    malloc_trim(0);
    return static_cast<double>(mallinfo2().uordblks);
}

// What keeping `load()`'s result costs per game: the heap in use with it held, less before.
template <typename Load>
double keptPerGame(Load load, std::size_t games) {
    const double before = heapInUse();
    auto kept = load();
    const double after = heapInUse();
    return (after - before) / static_cast<double>(games) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    ferry::test::TempDir dir;
    fs::path real = dir / "real.mp4";
    ferry::test::makeVideo(real, 2.0, 160, 90);  // moov at the end
    const std::string realBytes = ferry::test::readFile(real);
    const std::string tl = timeline(2000, 40);
    const std::uint64_t gap = 2ull << 30;  // 2 GiB of media before each movie header

    constexpr int kPackages = 300;
    std::vector<fs::path> packages, videos, timelines;
    for (int p = 0; p < kPackages; ++p) {
        fs::path pkg = dir / ("Game " + std::to_string(p) + ".SCVideo");
        ferry::test::writeFile(pkg / "Game.SCTimeline", tl);
        timelines.push_back(pkg / "Game.SCTimeline");
        for (int s = 1; s <= 2; ++s) {
            fs::path angle = pkg / "Video" / ("Stream" + std::to_string(s));
            fs::create_directories(angle);
            std::string json = "{\"name\":\"Angle\",\"segments\":[";
            for (int k = 1; k <= 3; ++k) {
                std::string name = "part" + std::to_string(k) + ".mp4";
                writeLargeVideo(angle / name, realBytes, gap);
                videos.push_back(angle / name);
                json +=
                    std::string(k > 1 ? "," : "") + "{\"fileName\":\"" + name + "\",\"offset\":0}";
            }
            ferry::test::writeFile(angle / "stream.json", json + "]}");
        }
        packages.push_back(pkg);
    }

    // Warm the cache, then take the best of five rounds of each, taken in turn.
    for (const auto& p : packages) ferry::Package::load(p);
    double oneWorker = 1e9, workers = 1e9, hashing = 1e9, summaries = 1e9;
    std::size_t instances = 0, hashed = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        hashed = 0;
        for (const auto& t : timelines)
            hashed += ferry::timelineSignature(ferry::readFile(t)).size();
        hashing = std::min(hashing, seconds(Clock::now() - t0));

        t0 = Clock::now();
        instances = 0;
        for (const auto& p : packages) {
            auto pkg = ferry::Package::load(p);
            for (const auto& row : pkg.rows) instances += row.instances.size();
        }
        oneWorker = std::min(oneWorker, seconds(Clock::now() - t0));

        t0 = Clock::now();
        std::size_t loaded = 0;
        for (const auto& result : ferry::loadPackages(packages))
            loaded += result.package.has_value();
        workers = std::min(workers, seconds(Clock::now() - t0));
        if (loaded != packages.size()) std::fprintf(stderr, "only %zu packages loaded\n", loaded);

        t0 = Clock::now();
        loaded = 0;
        for (const auto& result : ferry::loadSummaries(packages))
            loaded += result.summary.has_value();
        summaries = std::min(summaries, seconds(Clock::now() - t0));
        if (loaded != packages.size()) std::fprintf(stderr, "only %zu summaries loaded\n", loaded);
    }
    const double keptWhole =
        keptPerGame([&] { return ferry::loadPackages(packages); }, packages.size());
    const double keptSummary =
        keptPerGame([&] { return ferry::loadSummaries(packages); }, packages.size());

    auto t0 = Clock::now();
    int measured = 0;
    for (int round = 0; round < 5; ++round) {
        for (const auto& v : videos) measured += ferry::mediaDuration(v).has_value();
    }
    double perMeasure = seconds(Clock::now() - t0) / (5.0 * static_cast<double>(videos.size()));

    const int probes = 30;
    t0 = Clock::now();
    for (int i = 0; i < probes; ++i) {
        auto r = ferry::test::run(
            "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                        "default=nw=1:nk=1", videos[static_cast<std::size_t>(i)].string()});
        if (r.status != 0) std::fprintf(stderr, "ffprobe failed: %s\n", r.err.c_str());
    }
    double perProbe = seconds(Clock::now() - t0) / probes;

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf(
        "%d packages (%zu instances each, 6 videos of %.1f GiB each), warm cache, best of 5:\n",
        kPackages, instances / packages.size(), double(gap) / (1 << 30));
    std::printf("  reading and hashing the timelines: %.1f ms (%zu digits)\n", hashing * 1000,
                hashed);
    std::printf("  loading on one worker:             %.1f ms = %.2f x the hashing\n",
                oneWorker * 1000, oneWorker / hashing);
    std::printf(
        "  loading on %u workers:              %.1f ms = %.2f x the hashing (goal <= 1.5)\n",
        std::min(cores ? cores : 1u, 8u), workers * 1000, workers / hashing);
    std::printf(
        "  the games list's load (summaries):  %.1f ms = %.2f x the hashing (goal <= 1.5)\n",
        summaries * 1000, summaries / hashing);
    std::printf(
        "memory kept per loaded game: whole package %.3f MiB, summary %.3f MiB (goal <= 0.1)\n",
        keptWhole, keptSummary);
    std::printf("measuring one video: %.1f us (%d/%zu measured)\n", perMeasure * 1e6, measured / 5,
                videos.size());
    std::printf("one ffprobe run:     %.1f ms\n", perProbe * 1000);
    std::printf("ratio measure/ffprobe: 1/%.0f (goal better than 1/100)\n", perProbe / perMeasure);
    return 0;
}
