// The time a run has left, told only when it means something: a table of runs played as
// counts of bytes on a made-up clock (no event loop, no waiting), each checked at every count
// against the time the run really had left.
#include "model/time_left.hpp"
#include "model/upload_run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ferry {
namespace {

using std::chrono::seconds;

// One count of a run: when it was taken (seconds from the start) and what it said.
struct Count {
    double at;
    RunAmount amount;
};

// A run of one file of `bytes`: compressed at `compressSpeed` bytes a second (a count every
// `compressEvery` seconds, as the compressor prints whole percents), then uploaded at
// `sendSpeed` (a count every 0.2 s). Each side's counts as the pipeline gives them.
std::vector<Count> oneFile(double bytes, double compressSpeed, double compressEvery,
                           double sendSpeed) {
    std::vector<Count> counts;
    const auto total = static_cast<std::uint64_t>(bytes);
    RunAmount a{0, total, 0, total};
    double t = 0;
    counts.push_back({t, a});
    while (a.compressed < total) {
        t += compressEvery;
        a.compressed = std::min<std::uint64_t>(
            total, a.compressed + static_cast<std::uint64_t>(compressSpeed * compressEvery));
        counts.push_back({t, a});
    }
    while (a.sent < total) {
        t += 0.2;
        a.sent =
            std::min<std::uint64_t>(total, a.sent + static_cast<std::uint64_t>(sendSpeed * 0.2));
        counts.push_back({t, a});
    }
    return counts;
}

// Ten files, each compressed then sent while the next one compresses; the upload is twice as
// fast, so it waits for each next file.
std::vector<Count> tenFiles() {
    std::vector<Count> counts;
    const std::uint64_t file = 30'000'000;
    RunAmount a{0, 10 * file, 0, 10 * file};
    double t = 0;
    counts.push_back({t, a});
    std::uint64_t sendable = 0;
    // One count a second from compression (100 kB/s... 1 MB/s here), five from the upload.
    while (a.sent < a.toSend) {
        for (int tick = 0; tick < 5; ++tick) {
            t += 0.2;
            if (tick == 0 && a.compressed < a.toCompress) {
                a.compressed += 1'000'000;
                if (a.compressed % file == 0) sendable = a.compressed;
                counts.push_back({t, a});
            } else if (a.sent < sendable) {
                a.sent = std::min(sendable, a.sent + 400'000);
                counts.push_back({t, a});
            }
        }
    }
    return counts;
}

struct PlayedRun {
    const char* name;
    std::vector<Count> counts;
    // Until this many seconds into the run nothing is shown.
    double quietUntil;
    // Some estimate is shown by this many seconds into the run (negative: never).
    double shownBy;
    // How far a shown figure may be from the time really left: a share, and at least seconds.
    double share;
    double slack;
};

TEST(TimeLeftTable, ShownOnlyOnceItHoldsAndNeverWildlyOff) {
    const std::vector<PlayedRun> runs = {
        // A five-minute compression and a fast upload: nothing at first, then about the
        // compression's time, never hours; the 20-s upload is too short to be timed.
        {"a compression followed by a fast upload", oneFile(30e6, 100e3, 3, 1.5e6), 39, 60, 0.25,
         30},
        // Steady work: shown from about 40 s on and close.
        {"steady", tenFiles(), 39, 60, 0.2, 30},
        // A run of half a minute is over before any estimate could hold.
        {"early", oneFile(3e6, 100e3, 3, 1e6), 1e9, -1, 0, 0},
    };
    for (const PlayedRun& run : runs) {
        SCOPED_TRACE(run.name);
        TimeLeft left;
        const Clock::TimePoint start{};
        const double end = run.counts.back().at;
        std::optional<double> firstShown;
        for (const Count& count : run.counts) {
            left.add(count.amount, start + std::chrono::duration_cast<Clock::Duration>(
                                               std::chrono::duration<double>(count.at)));
            const auto shown = left.left();
            if (!shown) continue;
            if (!firstShown) firstShown = count.at;
            EXPECT_GE(count.at, run.quietUntil) << "shown too early";
            const double really = end - count.at;
            EXPECT_LE(std::abs(static_cast<double>(shown->count()) - really),
                      std::max(run.share * really, run.slack))
                << "at " << count.at << " s: " << shown->count() << " s shown, " << really
                << " s really left";
        }
        if (run.shownBy < 0) {
            EXPECT_FALSE(firstShown) << "shown at " << firstShown.value_or(0) << " s";
        } else {
            ASSERT_TRUE(firstShown) << "never shown";
            EXPECT_LE(*firstShown, run.shownBy);
        }
        EXPECT_FALSE(left.left()) << "nothing once everything is done";
    }
}

// A side timed over a few slow seconds must not promise hours: the run's whole pace bounds it.
TEST(TimeLeftTable, NeverMoreThanTwiceTheWholeRunsPace) {
    TimeLeft left;
    const Clock::TimePoint start{};
    RunAmount a{0, 1'000'000, 0, 1'000'000};
    const auto at = [&](double s) {
        return start +
               std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
    };
    left.add(a, at(0));
    // Compressed in 100 s; then the upload crawls at 1 kB/s (its first seconds).
    double t = 0;
    while (a.compressed < a.toCompress) {
        t += 1;
        a.compressed += 10'000;
        left.add(a, at(t));
    }
    // At its own pace the upload has about 16 min left, and that holds steady; the run's
    // whole pace says under 2 min (half done in 100-odd s), and at most twice that is shown.
    for (int i = 0; i < 600; ++i) {
        t += 0.2;
        a.sent += 200;
        left.add(a, at(t));
        if (!left.left()) continue;
        const double done = static_cast<double>(a.done());
        const double total = static_cast<double>(a.total());
        EXPECT_LE(static_cast<double>(left.left()->count()), 2 * t * (total - done) / done + 1)
            << "at " << t << " s";
    }
}

// How a time left reads: minutes up to ten, then rounded to five.
TEST(TimeLeftTable, RoundedAsSaid) {
    const struct {
        long long seconds;
        const char* words;
    } cases[] = {
        {59, "less than a minute left"}, {61, "about 2 min left"},
        {600, "about 10 min left"},      {1490, "about 25 min left"},
        {1330, "about 20 min left"},     {3900, "about 1 h 5 min left"},
    };
    for (const auto& c : cases) {
        RunProgress progress{1, 1, 0.5, seconds(c.seconds)};
        EXPECT_EQ(runProgressText(progress), std::string("Game 1 of 1 · 50 % · ") + c.words)
            << c.seconds;
    }
}

}  // namespace
}  // namespace ferry
