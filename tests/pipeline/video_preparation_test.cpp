#include "pipeline/video_preparation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/errors.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ferry::Speed;
using ferry::test::TempDir;
using ferry::test::writeFile;
using Item = std::pair<std::string, std::optional<double>>;

namespace {

// A stand-in compressor: a shell script run in place of the program's own executable.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    fs::path path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

Speed kFull() {
    return Speed::full;
}

struct Reports {
    std::mutex lock;
    std::vector<Item> items;
    ferry::Report fn() {
        return [this](const std::string& label, std::optional<double> f) {
            std::lock_guard g(lock);
            items.emplace_back(label, f);
        };
    }
};

}  // namespace

TEST(CompressorProgress, TakesTheLastPercentInAChunkCappedAtOne) {
    struct Case {
        const char* chunk;
        std::optional<double> fraction;
    } cases[] = {
        {"37%\n41%\n", 0.41}, {"250%\n", 1.0},
        {"0%\n", 0.0},        {"no progress\n", std::nullopt},
        {"%", std::nullopt},  {"12", std::nullopt},
        {"x99%y", 0.99},      {"99999999999999999999999%", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(ferry::progressIn(c.chunk), c.fraction) << c.chunk;
}

TEST(CopyRange, CopiesTheMemberInChunksWithRisingProgress) {
    TempDir dir;
    std::string bytes(16 * 1024 * 1024 + 10, 'v');
    bytes[0] = 'A';
    bytes[bytes.size() - 1] = 'Z';
    writeFile(dir / "game.sczip", "HEAD" + bytes + "TAIL");
    std::vector<double> progress;
    ferry::copyRange(dir / "game.sczip", 4, bytes.size(), dir / "out.mp4",
                     [&](double f) { progress.push_back(f); }, Speed::gentle, {});
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), bytes);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_LT(progress[0], 1.0);
    EXPECT_DOUBLE_EQ(progress[1], 1.0);
}

TEST(CopyRange, AShortArchiveEndsEarlyAfterCopyingWhatThereWas) {
    TempDir dir;
    writeFile(dir / "game.sczip", "0123456789");
    try {
        ferry::copyRange(dir / "game.sczip", 4, 100, dir / "out.mp4", {}, Speed::full, {});
        FAIL();
    } catch (const ferry::ImportError& e) {
        EXPECT_STREQ(e.what(), "The .sczip ended early.");
    }
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), "456789");
}

TEST(CopyRange, EmptyMemberGivesEmptyFileWithoutProgressAndMissingArchiveFails) {
    TempDir dir;
    writeFile(dir / "game.sczip", "abc");
    writeFile(dir / "out.mp4", "old content");
    int calls = 0;
    ferry::copyRange(dir / "game.sczip", 1, 0, dir / "out.mp4", [&](double) { ++calls; },
                     Speed::full, {});
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), "");
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(ferry::copyRange(dir / "none.sczip", 0, 1, dir / "o", {}, Speed::full, {}),
                 ferry::FileError);
}

TEST(RunCompressor, FailuresCarryTheChildsLineOrItsStatus) {
    TempDir dir;
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"exit 1\n", "Compressing failed: error 1"},
        {"echo '  No video track  ' >&2\nexit 1\n", "Compressing failed: No video track"},
        {"printf 'Couldn\\342\\200\\231t read\\n' >&2\nexit 3\n",
         "Compressing failed: Couldn’t read"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path child = script(dir, "child" + std::to_string(i++), c.body);
        try {
            ferry::runCompressor(dir / "in.mp4", dir / "out.mp4", {}, Speed::full, {}, child);
            ADD_FAILURE() << c.body;
        } catch (const ferry::ImportError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RunCompressor, PassesItsArgumentsAndReportsProgress) {
    TempDir dir;
    fs::path child = script(
        dir, "child", "echo \"$@\" > \"$(dirname \"$0\")/args\"\necho 0%\necho 50%\necho 100%\n");
    std::vector<double> progress;
    ferry::runCompressor(
        dir / "in.mp4", dir / "out.part.mp4", [&](double f) { progress.push_back(f); }, Speed::full,
        {}, child);
    EXPECT_EQ(ferry::test::readFile(dir / "args"), "--compress " + (dir / "in.mp4").string() + " " +
                                                       (dir / "out.part.mp4").string() + " 2000\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST(RunCompressor, OutputWrittenJustBeforeTheChildEndsIsRead) {
    TempDir dir;
    // Far more than one pipe buffer, then the last line, then the end at once.
    fs::path child =
        script(dir, "child", "head -c 3000000 /dev/zero | tr '\\0' 'x'\necho 100%\nexit 0\n");
    for (int round = 0; round < 5; ++round) {
        std::optional<double> last;
        ferry::runCompressor(
            dir / "in", dir / "out", [&](double f) { last = f; }, Speed::full, {}, child);
        ASSERT_EQ(last, 1.0) << round;
    }
}

TEST(RunCompressor, GentleChildRunsAtNiceNineteenInTheIdleClasses) {
    TempDir dir;
    fs::path child = script(
        dir, "child",
        "cut -d' ' -f19 /proc/$$/stat > \"$(dirname \"$0\")/nice\"\n"
        "grep '^policy' /proc/$$/sched 2>/dev/null | tr -d ' ' > \"$(dirname \"$0\")/policy\"\n");
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::gentle, {}, child);
    EXPECT_EQ(ferry::test::readFile(dir / "nice"), "19\n");
    if (fs::exists("/proc/self/sched")) {
        EXPECT_EQ(ferry::test::readFile(dir / "policy"), "policy:5\n");  // SCHED_IDLE
    }
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, {}, child);
    EXPECT_EQ(ferry::test::readFile(dir / "nice"),
              std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

TEST(RunCompressor, AStopTerminatesTheChildAndCancels) {
    TempDir dir;
    fs::path child =
        script(dir, "child", "echo $$ > \"$(dirname \"$0\")/pid\"\necho 5%\nexec sleep 30\n");
    std::stop_source stop;
    std::thread stopper([&] {
        for (int i = 0; i < 500 && !fs::exists(dir / "pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(
        ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, stop.get_token(), child),
        ferry::Cancelled);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    pid_t pid = std::stoi(ferry::test::readFile(dir / "pid"));
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
    // Already stopped: the child is never started.
    fs::remove(dir / "pid");
    EXPECT_THROW(
        ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, stop.get_token(), child),
        ferry::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "pid"));
}

TEST(Compress, ArchiveMemberIsUnpackedThenCompressedAndTheCopyRemoved) {
    TempDir dir;
    writeFile(dir / "g.sczip", "xxVIDEOBYTESyy");
    fs::path work = dir / "work";
    fs::create_directories(work);
    // The stand-in copies its input to its output, so the final file shows what it was given.
    fs::path child = script(dir, "child", "echo 0%\ncp \"$2\" \"$3\"\necho 100%\n");
    Reports reports;
    ferry::ZipMember member{dir / "g.sczip", 2, 10, "../../evil/Wide.mp4"};
    ferry::compress(member, work / "Stream1.mp4", "Angle 1", reports.fn(), kFull, {}, child);
    EXPECT_EQ(ferry::test::readFile(work / "Stream1.mp4"), "VIDEOBYTES");
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));
    EXPECT_FALSE(fs::exists(work / "Stream1.part.mp4"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    ASSERT_GE(reports.items.size(), 4u);
    EXPECT_EQ(reports.items[0], (Item{"Unpacking Angle 1", 0.0}));
    EXPECT_EQ(reports.items[1], (Item{"Unpacking Angle 1", 1.0}));
    EXPECT_EQ(reports.items[2].first, "Compressing Angle 1");
    EXPECT_EQ(reports.items.back(), (Item{"Compressing Angle 1", 1.0}));
}

TEST(Compress, PlainFileIsUsedInPlaceAndAFailureLeavesNoFinalFile) {
    TempDir dir;
    writeFile(dir / "in.mp4", "SOURCE");
    fs::path failing =
        script(dir, "failing", "echo partial > \"$3\"\necho 'Write failed: disk' >&2\nexit 1\n");
    Reports reports;
    EXPECT_THROW(ferry::compress(fs::path(dir / "in.mp4"), dir / "Stream2_1.mp4", "Angle 2 part 1",
                                 reports.fn(), kFull, {}, failing),
                 ferry::ImportError);
    EXPECT_FALSE(fs::exists(dir / "Stream2_1.mp4"));
    EXPECT_TRUE(fs::exists(dir / "Stream2_1.part.mp4"));
    for (const auto& item : reports.items)
        EXPECT_EQ(item.first.rfind("Unpacking", 0), std::string::npos);
}

TEST(Compress, AStopOrAFailureDuringTheUnpackLeavesNoPartialCopy) {
    TempDir dir;
    writeFile(dir / "g.sczip", std::string(40u << 20, 'v'));
    fs::path work = dir / "work";
    fs::create_directories(work);
    fs::path child = script(dir, "child", "touch \"$(dirname \"$0\")/ran\"\n");
    std::stop_source stop;
    auto report = [&](const std::string& label, std::optional<double> f) {
        if (label == "Unpacking Angle 1" && f && *f >= 0.3) stop.request_stop();
    };
    ferry::ZipMember member{dir / "g.sczip", 0, 40u << 20, "Wide.mp4"};
    EXPECT_THROW(ferry::compress(member, work / "Stream1.mp4", "Angle 1", report, kFull,
                                 stop.get_token(), child),
                 ferry::Cancelled);
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));

    // An archive shorter than its member: the copy fails after what there was.
    ferry::ZipMember beyond{dir / "g.sczip", 1u << 20, 40u << 20, "Wide.mp4"};
    EXPECT_THROW(ferry::compress(
                     beyond, work / "Stream1.mp4", "Angle 1", [](auto&&...) {}, kFull, {}, child),
                 ferry::ImportError);
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(Compress, ASpeedChosenDuringTheUnpackIsTheCompressorsSpeed) {
    TempDir dir;
    writeFile(dir / "g.sczip", std::string(20u << 20, 'v'));
    fs::path work = dir / "work";
    fs::create_directories(work);
    fs::path child = script(dir, "child",
                            "cut -d' ' -f19 /proc/$$/stat > \"$(dirname \"$0\")/nice\"\n"
                            "cp \"$2\" \"$3\"\n");
    std::atomic<Speed> speed = Speed::gentle;
    std::vector<Speed> asked;
    auto current = [&] {
        asked.push_back(speed.load());
        return speed.load();
    };
    auto report = [&](const std::string& label, std::optional<double> f) {
        if (label == "Unpacking Angle 1" && f && *f > 0) speed = Speed::full;
    };
    ferry::ZipMember member{dir / "g.sczip", 0, 20u << 20, "Wide.mp4"};
    ferry::compress(member, work / "Stream1.mp4", "Angle 1", report, current, {}, child);
    EXPECT_EQ(asked, (std::vector<Speed>{Speed::gentle, Speed::full}));
    EXPECT_EQ(ferry::test::readFile(dir / "nice"),
              std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

TEST(RunCompressor, TheChildGetsNoSecretsOfTheEnvironment) {
    TempDir dir;
    fs::path child = script(dir, "child", "env > \"$(dirname \"$0\")/env\"\n");
    const std::vector<std::pair<const char*, bool>> variables = {
        {"FERRY_EMAIL", false},           {"FERRY_PASSWORD", false}, {"GITHUB_TOKEN", false},
        {"AWS_SECRET_ACCESS_KEY", false}, {"SOME_API_KEY", false},   {"GAME_FERRY_HOME", true},
        {"FERRY_TEST_PLAIN", true},
    };
    for (const auto& [name, kept] : variables) ::setenv(name, "value-of-the-test", 1);
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, {}, child);
    for (const auto& [name, kept] : variables) ::unsetenv(name);
    const std::string env = ferry::test::readFile(dir / "env");
    for (const auto& [name, kept] : variables) {
        EXPECT_EQ(env.find(std::string(name) + "=value-of-the-test") != std::string::npos, kept)
            << name;
    }
    EXPECT_NE(env.find("PATH="), std::string::npos);
}
