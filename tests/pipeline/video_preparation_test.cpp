/*
 * Checks how a game's video is made ready for upload: copied out of an archive where needed,
 * compressed by a child process, and accepted only when its length fits. The compress tests follow
 * that path from end to end: an archive member becomes a temporary unpacked copy, the child writes
 * a .part.mp4 file, and the final name appears only on success. The other tests take the steps one
 * at a time: range copying, progress parsing, running the child and measuring a finished file. In
 * most of them a shell script plays the child and leaves its evidence in files beside itself,
 * which the test reads once the call has returned; the tests that need real video run the program
 * itself.
 */
#include "pipeline/video_preparation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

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
    // The child is called with "--compress" as $1, the input as $2 and the output as $3, so bodies
    // use "$2" and "$3" for the files. They find this folder again through dirname "$0". The file
    // has to be made executable, because it is started directly through its #! line.
    fs::path path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A function rather than a constant, because compress takes something it can call for the speed
// and asks it again at each step.
Speed kFull() {
    return Speed::full;
}

// Collects what compress reports, in order. The function from fn() holds a pointer to this object,
// so the object must outlive the call it is given to. Additions are made under the lock; the tests
// read items without it, after compress has returned.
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

// A chunk is whatever one read of the child's output gave, so it may hold several lines or part of
// one. The last number followed by a percent sign counts, wherever it stands: "x99%y" gives 0.99.
// A lone "%" or a lone "12" gives nothing, and a number too long for an integer type still ends at
// 1.0 instead of overflowing.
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
    // Ten bytes over 16 MiB, so that the copy takes two chunks and the second one is short. The
    // marked first and last bytes, with HEAD and TAIL around the member, show up an offset or
    // length that is wrong by even one byte.
    std::string bytes(16 * 1024 * 1024 + 10, 'v');
    bytes[0] = 'A';
    bytes[bytes.size() - 1] = 'Z';
    writeFile(dir / "game.sczip", "HEAD" + bytes + "TAIL");
    std::vector<double> progress;
    ferry::copyRange(dir / "game.sczip", 4, bytes.size(), dir / "out.mp4",
                     [&](double f) { progress.push_back(f); }, Speed::gentle, {});
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), bytes);
    // One report for each chunk, made with the share copied so far; only the last reaches 1.0.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_LT(progress[0], 1.0);
    EXPECT_DOUBLE_EQ(progress[1], 1.0);
}

TEST(CopyRange, AShortArchiveEndsEarlyAfterCopyingWhatThereWas) {
    TempDir dir;
    // The archive has 10 bytes and the member claims 100 from offset 4, so only the 6 bytes
    // "456789" are there to copy.
    writeFile(dir / "game.sczip", "0123456789");
    try {
        ferry::copyRange(dir / "game.sczip", 4, 100, dir / "out.mp4", {}, Speed::full, {});
        FAIL();
    } catch (const ferry::ImportError& e) {
        EXPECT_STREQ(e.what(), "The .sczip ended early.");
    }
    // copyRange leaves the partial output where it is when it fails. Removing it falls to
    // compress, as the test of a stop or failure during the unpack shows.
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), "456789");
}

TEST(CopyRange, EmptyMemberGivesEmptyFileWithoutProgressAndMissingArchiveFails) {
    TempDir dir;
    writeFile(dir / "game.sczip", "abc");
    // Old content at the target must go even when there is nothing to copy, or an empty member
    // would appear to hold the earlier file.
    writeFile(dir / "out.mp4", "old content");
    int calls = 0;
    ferry::copyRange(dir / "game.sczip", 1, 0, dir / "out.mp4", [&](double) { ++calls; },
                     Speed::full, {});
    EXPECT_EQ(ferry::test::readFile(dir / "out.mp4"), "");
    // With no bytes there is no chunk and so no report: a caller can't count on a closing 1.0.
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(ferry::copyRange(dir / "none.sczip", 0, 1, dir / "o", {}, Speed::full, {}),
                 ferry::FileError);
}

// What the child wrote to its error output wins over its exit status, with the spaces around it
// trimmed; the status is named only when the child wrote nothing. In the third case the shell's
// printf turns three octal escapes into the UTF-8 bytes of one curly apostrophe, which must come
// through whole.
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

// A child that crashed, or that something other than the run killed, failed: it is no stop,
// and the run says how it ended (with the last line it wrote, when it wrote one).
TEST(RunCompressor, AChildEndedByASignalNobodyAskedForFailsInWords) {
    TempDir dir;
    // Keeps the children that crash on purpose from leaving core files. The limit is set on the
    // test process, inherited by its children, and stays in force for the tests that run after
    // this one.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // In a script $$ is the shell's own process id, so each body kills the very process that
    // runCompressor started and waits for. The third case shows which line is quoted: blank lines
    // at the end are passed over and the last line with text is trimmed, which gives "SUMMARY:
    // overflow".
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"kill -SEGV $$\n",
         "Compressing failed: the compressor ended with signal 11 (Segmentation fault)."},
        {"echo 'free(): invalid pointer' >&2\nkill -ABRT $$\n",
         "Compressing failed: the compressor ended with signal 6 (Aborted). free(): invalid "
         "pointer"},
        {"printf 'report\\n  SUMMARY: overflow  \\n\\n' >&2\nkill -BUS $$\n",
         "Compressing failed: the compressor ended with signal 7 (Bus error). SUMMARY: overflow"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path child = script(dir, "child" + std::to_string(i++), c.body);
        try {
            ferry::runCompressor(dir / "in.mp4", dir / "out.mp4", {}, Speed::full, {}, child);
            ADD_FAILURE() << c.body;
        } catch (const ferry::ImportError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.body << ": " << e.what();
        }
    }

    // Killed from outside while it works.
    fs::path child =
        script(dir, "waiting", "echo $$ > \"$(dirname \"$0\")/pid\"\necho 5%\nexec sleep 30\n");
    // Waits up to 30 seconds (3000 looks, 10 ms apart) for the child to name itself. Because the
    // script ends in exec, sleep takes over the shell's process id, and the signal reaches the
    // direct child without leaving a sleep behind.
    std::thread killer([&] {
        for (int n = 0; n < 3000 && !fs::exists(dir / "pid"); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The shell creates the file before echo fills it, so its existence is not enough. The
        // closing newline shows that the number is complete; half a number could name another
        // process.
        std::string pid;
        while (pid.empty() || pid.back() != '\n') pid = ferry::test::readFile(dir / "pid");
        ::kill(std::stoi(pid), SIGKILL);
    });
    // Both kinds of exception are caught here so that the join below is reached: destroying a
    // thread that has not been joined ends the whole test program.
    try {
        ferry::runCompressor(dir / "in.mp4", dir / "out.mp4", {}, Speed::full, {}, child);
        ADD_FAILURE() << "a killed child passed";
    } catch (const ferry::ImportError& e) {
        EXPECT_STREQ(e.what(), "Compressing failed: the compressor ended with signal 9 (Killed).");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    killer.join();
}

TEST(RunCompressor, PassesItsArgumentsAndReportsProgress) {
    TempDir dir;
    fs::path child = script(
        dir, "child", "echo \"$@\" > \"$(dirname \"$0\")/args\"\necho 0%\necho 50%\necho 100%\n");
    // Only the last value is checked further down. The three lines may arrive in one read, and a
    // chunk yields just its last percentage, so the number of reports varies from run to run.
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
    // Guards against a race: the child's end may be noticed while its last output still waits in
    // the pipe. Stopping to read at that moment would lose the 100%, though not on every run,
    // hence the five rounds. The x's have no newline after them, so the number directly follows
    // the last x.
    for (int round = 0; round < 5; ++round) {
        std::optional<double> last;
        ferry::runCompressor(
            dir / "in", dir / "out", [&](double f) { last = f; }, Speed::full, {}, child);
        ASSERT_EQ(last, 1.0) << round;
    }
}

TEST(RunCompressor, GentleChildRunsAtNiceNineteenInTheIdleClasses) {
    TempDir dir;
    // Field 19 of /proc/<pid>/stat is the nice value. Cutting at spaces finds it only while the
    // process name, field 2, has no space in it, so the script's name must not have one. The
    // status of the second pipeline is that of its last command, so a system without the sched
    // file does not make the child fail.
    fs::path child = script(
        dir, "child",
        "cut -d' ' -f19 /proc/$$/stat > \"$(dirname \"$0\")/nice\"\n"
        "grep '^policy' /proc/$$/sched 2>/dev/null | tr -d ' ' > \"$(dirname \"$0\")/policy\"\n");
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::gentle, {}, child);
    EXPECT_EQ(ferry::test::readFile(dir / "nice"), "19\n");
    // Not every Linux kernel offers this file, so the scheduling policy is checked only where it
    // exists.
    if (fs::exists("/proc/self/sched")) {
        EXPECT_EQ(ferry::test::readFile(dir / "policy"), "policy:5\n");  // SCHED_IDLE
    }
    // At full speed the child keeps the priority of its parent. It is compared with this process's
    // own value and not with 0, since the tests may themselves have been started at a lower
    // priority.
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, {}, child);
    EXPECT_EQ(ferry::test::readFile(dir / "nice"),
              std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

TEST(RunCompressor, AStopTerminatesTheChildAndCancels) {
    TempDir dir;
    fs::path child =
        script(dir, "child", "echo $$ > \"$(dirname \"$0\")/pid\"\necho 5%\nexec sleep 30\n");
    std::stop_source stop;
    // Asks for the stop once the child is known to run, or after 5 seconds at the latest, so that
    // a child that never starts can't hang the test.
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
    // The child sleeps for 30 seconds, so returning within 20 means it was ended and not waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    pid_t pid = std::stoi(ferry::test::readFile(dir / "pid"));
    // Signal 0 only asks whether the process exists. An ended child that nobody has waited for
    // still counts as existing, so a failure here shows that runCompressor collected it too.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
    // Already stopped: the child is never started.
    fs::remove(dir / "pid");
    // The token of a stopped source stays stopped, so this second call meets the stop before it
    // has done anything. The pid file, removed just above, would come back if the script ran.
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
    // Offset 2 and size 10 pick VIDEOBYTES out of the archive. The name comes from the archive and
    // may hold folders; only its last part, Wide.mp4, goes into the name of the unpacked copy, so
    // the member can't choose where it is written.
    ferry::ZipMember member{dir / "g.sczip", 2, 10, "../../evil/Wide.mp4"};
    // No length is stated for the segment, so the result isn't measured. That is what lets plain
    // text pass for a video in the tests that give std::nullopt here.
    ferry::compress(member, work / "Stream1.mp4", std::nullopt, "Angle 1", reports.fn(), kFull, {},
                    child);
    EXPECT_EQ(ferry::test::readFile(work / "Stream1.mp4"), "VIDEOBYTES");
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));
    EXPECT_FALSE(fs::exists(work / "Stream1.part.mp4"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    // The unpack reports 0.0 before its first chunk and 1.0 after its only one. How many reports
    // the compression makes depends on how the child's lines arrive, so only its first label and
    // its last item are fixed.
    ASSERT_GE(reports.items.size(), 4u);
    EXPECT_EQ(reports.items[0], (Item{"Unpacking Angle 1", 0.0}));
    EXPECT_EQ(reports.items[1], (Item{"Unpacking Angle 1", 1.0}));
    EXPECT_EQ(reports.items[2].first, "Compressing Angle 1");
    EXPECT_EQ(reports.items.back(), (Item{"Compressing Angle 1", 1.0}));
}

TEST(Compress, PlainFileIsUsedInPlaceAndAFailureLeavesNoFinalFile) {
    TempDir dir;
    writeFile(dir / "in.mp4", "SOURCE");
    // Writes part of an output before it fails, to show that the half-made file never gets the
    // final name.
    fs::path failing =
        script(dir, "failing", "echo partial > \"$3\"\necho 'Write failed: disk' >&2\nexit 1\n");
    Reports reports;
    EXPECT_THROW(ferry::compress(fs::path(dir / "in.mp4"), dir / "Stream2_1.mp4", std::nullopt,
                                 "Angle 2 part 1", reports.fn(), kFull, {}, failing),
                 ferry::ImportError);
    // The child was given the .part.mp4 path, and that file takes the final name only after a
    // success. After a failing child it stays behind under its own name.
    EXPECT_FALSE(fs::exists(dir / "Stream2_1.mp4"));
    EXPECT_TRUE(fs::exists(dir / "Stream2_1.part.mp4"));
    for (const auto& item : reports.items)
        EXPECT_EQ(item.first.rfind("Unpacking", 0), std::string::npos);
}

// A game moved away during its run: the failure names the file it no longer finds, and the
// compressor is never started on it.
TEST(Compress, AVideoMovedAwayIsNamed) {
    TempDir dir;
    fs::path child = script(dir, "child", "touch \"$(dirname \"$0\")/ran\"\n");
    const fs::path gone = dir / "Game.SCVideo" / "Video" / "Stream1" / "wide.mp4";
    const ferry::ZipMember member{dir / "Moved.sczip", 0, 10, "Wide.mp4"};
    // For a plain file the missing video itself is named; for a member it is the archive, since
    // that is the file the user would have to look for.
    const ferry::VideoSource sources[] = {gone, member};
    const std::string names[] = {gone.string(), (dir / "Moved.sczip").string()};
    for (int i = 0; i < 2; ++i) {
        try {
            ferry::compress(
                sources[i], dir / "Stream1.mp4", std::nullopt, "Angle 1", [](auto&&...) {}, kFull,
                {}, child);
            ADD_FAILURE() << "no failure for " << names[i];
        } catch (const ferry::ImportError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Couldn't find the video " + names[i] + ": it was moved or deleted.");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(Compress, AStopOrAFailureDuringTheUnpackLeavesNoPartialCopy) {
    TempDir dir;
    // Large enough for several chunks, so that the stop asked for at 0.3 falls in the middle of
    // the copy with part of it already on disk.
    writeFile(dir / "g.sczip", std::string(40u << 20, 'v'));
    fs::path work = dir / "work";
    fs::create_directories(work);
    fs::path child = script(dir, "child", "touch \"$(dirname \"$0\")/ran\"\n");
    std::stop_source stop;
    auto report = [&](const std::string& label, std::optional<double> f) {
        if (label == "Unpacking Angle 1" && f && *f >= 0.3) stop.request_stop();
    };
    ferry::ZipMember member{dir / "g.sczip", 0, 40u << 20, "Wide.mp4"};
    EXPECT_THROW(ferry::compress(member, work / "Stream1.mp4", std::nullopt, "Angle 1", report,
                                 kFull, stop.get_token(), child),
                 ferry::Cancelled);
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));

    // An archive shorter than its member: the copy fails after what there was.
    ferry::ZipMember beyond{dir / "g.sczip", 1u << 20, 40u << 20, "Wide.mp4"};
    EXPECT_THROW(ferry::compress(
                     beyond, work / "Stream1.mp4", std::nullopt, "Angle 1", [](auto&&...) {}, kFull,
                     {}, child),
                 ferry::ImportError);
    EXPECT_FALSE(fs::exists(work / "unpacked-Wide.mp4"));
    // Neither run got past its unpack, so the compressor was never started on an incomplete copy.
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
    // Notes each time compress asks for the speed. The list checked below shows one question
    // before the unpack and one before the compression.
    auto current = [&] {
        asked.push_back(speed.load());
        return speed.load();
    };
    auto report = [&](const std::string& label, std::optional<double> f) {
        // The opening report of 0.0 is left out, so the change comes after the unpack has begun
        // and can only show in the second answer.
        if (label == "Unpacking Angle 1" && f && *f > 0) speed = Speed::full;
    };
    ferry::ZipMember member{dir / "g.sczip", 0, 20u << 20, "Wide.mp4"};
    ferry::compress(member, work / "Stream1.mp4", std::nullopt, "Angle 1", report, current, {},
                    child);
    EXPECT_EQ(asked, (std::vector<Speed>{Speed::gentle, Speed::full}));
    // A child started with the first answer, gentle, would run at nice 19.
    EXPECT_EQ(ferry::test::readFile(dir / "nice"),
              std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

// The child gets the variables it needs by name; everything else, whatever it is called,
// stays in this process.
TEST(RunCompressor, TheChildGetsOnlyTheEnvironmentItNeeds) {
    TempDir dir;
    fs::path child = script(dir, "child", "env > \"$(dirname \"$0\")/env\"\n");
    // False marks the variables that must not reach the child. The program's own GAME_FERRY_HOME
    // is among them, and so is FERRY_TEST_PLAIN, whose name gives no hint of a secret: what is let
    // through is a list of wanted names, not whatever is left after filtering out suspicious ones.
    const std::vector<std::pair<const char*, bool>> variables = {
        {"FERRY_EMAIL", false},
        {"FERRY_PASSWORD", false},
        {"GITHUB_TOKEN", false},
        {"AWS_SECRET_ACCESS_KEY", false},
        {"SOME_API_KEY", false},
        {"MYSQL_PWD", false},
        {"HTTPS_PROXY", false},
        {"DATABASE_URL", false},
        {"DEPLOY_PEM", false},
        {"SLACK_WEBHOOK_URL", false},
        {"GAME_FERRY_HOME", false},
        {"FERRY_TEST_PLAIN", false},
        {"HOME", true},
        {"TMPDIR", true},
        {"LANG", true},
        {"LC_TIME", true},
        {"LD_LIBRARY_PATH", true},
    };
    // setenv changes the environment of the whole test process, so the old values are kept and put
    // back before anything is checked. A variable that was not set before is removed again, not
    // left empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
    for (const auto& [name, kept] : variables) {
        const char* old = std::getenv(name);
        before.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, "value-of-the-test", 1);
    }
    ferry::runCompressor(dir / "in", dir / "out", {}, Speed::full, {}, child);
    for (const auto& [name, old] : before) {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    const std::string env = ferry::test::readFile(dir / "env");
    for (const auto& [name, kept] : variables) {
        // A name counts only at the start of a line, or of the whole output:
        // "HOME=value-of-the-test" is also the tail of a line for GAME_FERRY_HOME.
        EXPECT_EQ(env.find("\n" + std::string(name) + "=value-of-the-test") != std::string::npos ||
                      env.rfind(std::string(name) + "=value-of-the-test", 0) == 0,
                  kept)
            << name;
    }
    EXPECT_NE(env.find("PATH="), std::string::npos);
}

namespace {

TEST(Compress, ALinkPlantedAtTheUnpackedCopyIsReplacedNotWrittenThrough) {
    TempDir dir;
    writeFile(dir / "g.sczip", "xxVIDEOBYTESyy");
    writeFile(dir / "precious", "the user's own file");
    fs::path work = dir / "work";
    fs::create_directories(work);
    // Opening this path for writing would follow the link and overwrite the file it points to. The
    // link itself has to be removed before the copy is made.
    fs::create_symlink(dir / "precious", work / "unpacked-Wide.mp4");
    fs::path child = script(dir, "child", "cp \"$2\" \"$3\"\n");
    ferry::ZipMember member{dir / "g.sczip", 2, 10, "Wide.mp4"};
    ferry::compress(
        member, work / "Stream1.mp4", std::nullopt, "Angle 1", [](auto&&...) {}, kFull, {}, child);
    EXPECT_EQ(ferry::test::readFile(work / "Stream1.mp4"), "VIDEOBYTES");
    EXPECT_EQ(ferry::test::readFile(dir / "precious"), "the user's own file");
    // symlink_status looks at the link itself. Plain exists() would follow a link left behind and
    // answer for the file it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "unpacked-Wide.mp4")));
}

TEST(VideoLength, ClockTimesAndTheWordsForASourceCutShort) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Parts of a second are dropped, never rounded up: 3599.9 stays 59:59. Hours appear only when
    // there are some, as 3723 = 3600 + 2 * 60 + 3 gives 1:02:03. Negative values and NaN read as
    // 0:00.
    const std::pair<double, const char*> clocks[] = {
        {0, "0:00"},       {76.7, "1:16"}, {230, "3:50"}, {3599.9, "59:59"},
        {3723, "1:02:03"}, {-4, "0:00"},   {nan, "0:00"}, {-inf, "0:00"},
    };
    for (const auto& [seconds, text] : clocks)
        EXPECT_EQ(ferry::clockText(seconds), text) << seconds;

    // Against 230 seconds, a video that ends 2 seconds early still passes and one that ends 2.1
    // seconds early does not. Running longer than stated is no fault here, unlike in
    // usableCompression. A length that is zero, negative, NaN or infinite leaves nothing to
    // compare with.
    const std::tuple<double, double, std::optional<std::string>> cases[] = {
        {76.7, 230, "The video ends at 1:16 of 3:50: the file is incomplete."},
        {0, 230, "The video ends at 0:00 of 3:50: the file is incomplete."},
        {nan, 230, "The video ends at 0:00 of 3:50: the file is incomplete."},
        {227.9, 230, "The video ends at 3:47 of 3:50: the file is incomplete."},
        {228, 230, std::nullopt},  // within the tolerance: the rounding of a frame or two
        {230, 230, std::nullopt},
        {240, 230, std::nullopt},
        {10, 0, std::nullopt},  // a length of nothing promises nothing
        {10, -1, std::nullopt},
        {10, nan, std::nullopt},
        {10, inf, std::nullopt},
    };
    for (const auto& [endsAt, length, words] : cases) {
        EXPECT_EQ(ferry::incompleteVideo(endsAt, length), words) << endsAt << " of " << length;
    }
}

// A compression found in the work folder is uploaded as it is only when it is whole and as
// long as its source; the forms a crash, a full disk or a planted file leave are not.
TEST(FoundCompression, OnlyAWholeMp4AsLongAsItsSourceIsUsable) {
    TempDir dir;
    // Both layouts are tried because a cut at the end hurts them differently: with the index last
    // it damages the index, with the index first the index stays intact and picture data is
    // missing.
    for (bool moovFirst : {false, true}) {
        SCOPED_TRACE(moovFirst ? "index first" : "index last");
        const fs::path whole = dir / (moovFirst ? "first.mp4" : "last.mp4");
        ferry::test::makeVideo(whole, 3, 160, 90,
                               moovFirst ? std::vector<std::string>{"-movflags", "+faststart"}
                                         : std::vector<std::string>{});
        const std::string bytes = ferry::test::readFile(whole);
        std::string padded = bytes;
        // An MP4 box starts with its size, header included, as four big-endian bytes and then its
        // type. Here 8 + 4096 = 4104, written as the bytes 00 00 10 08.
        const std::uint32_t freeSize = 8 + 4096;
        padded += std::string{char(freeSize >> 24), char(freeSize >> 16 & 0xff),
                              char(freeSize >> 8 & 0xff), char(freeSize & 0xff)} +
                  "free" + std::string(4096, 'p');
        writeFile(dir / "padded.mp4", padded);
        writeFile(dir / "empty.mp4", "");
        writeFile(dir / "half.mp4", bytes.substr(0, bytes.size() / 2));
        writeFile(dir / "short.mp4", bytes.substr(0, bytes.size() - 1));
        writeFile(dir / "junk-after.mp4", bytes + "junk");
        writeFile(dir / "zeros.mp4", std::string(4096, '\0'));
        // The second pass of the loop finds the link and the pipe of the first, and neither can be
        // created over an existing name.
        fs::remove(dir / "link.mp4");
        fs::create_symlink(whole, dir / "link.mp4");
        fs::remove(dir / "fifo.mp4");
        // Opening a pipe for reading waits until something opens it for writing, so the check has
        // to turn it down without waiting.
        ferry::test::makeFifo(dir / "fifo.mp4");
        // What the compressor itself leaves when a run ends between compressing and sending.
        const fs::path compressed = dir / "compressed.mp4";
        fs::remove(compressed);
        ferry::runCompressor(whole, compressed, {}, Speed::full, {}, ferry::test::programPath());

        // The length has to fit in both directions: 3 seconds pass against a source of 4.5, but
        // neither against 5.5 nor against 0.5. The link is refused although it leads to the whole
        // file, since the entry itself must be a regular file.
        const std::tuple<fs::path, double, bool> cases[] = {
            {compressed, 3.0, true},
            {whole, 3.0, true},
            {whole, 4.5, true},  // within the tolerance of its source
            {whole, 5.5, false},
            {whole, 0.5, false},
            {dir / "padded.mp4", 3.0, true},  // a free box is part of a whole file
            {dir / "empty.mp4", 3.0, false},
            {dir / "half.mp4", 3.0, false},
            {dir / "short.mp4", 3.0, false},
            {dir / "junk-after.mp4", 3.0, false},
            {dir / "zeros.mp4", 3.0, false},
            {dir / "link.mp4", 3.0, false},
            {dir / "fifo.mp4", 3.0, false},
            {dir / "missing.mp4", 3.0, false},
        };
        for (const auto& [file, sourceLength, usable] : cases) {
            EXPECT_EQ(ferry::usableCompression(file, sourceLength), usable)
                << file.filename() << " against " << sourceLength << " s";
        }
    }
}

// A fresh compression is held to the length the game's document gives its segment, as a
// found one is: a source whose movie header claims 10 hours while its track holds 3 seconds
// would otherwise be published as a 10-hour segment with a 3-second video.
TEST(Compress, ACompressionOfAnotherLengthThanItsSegmentsFailsAndIsNotKept) {
    TempDir dir;
    const fs::path source = dir / "source.mp4";
    ferry::test::makeVideo(source, 3, 160, 90);
    std::string patched = ferry::test::readFile(source);
    // Offsets count from the type name: the version is at +4, the timescale at +16 and the
    // duration at +20. They hold only for version 0 of this box, because version 1 stores its
    // times in 64 bits and moves the later fields; hence the check below.
    const std::size_t mvhd = patched.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    ASSERT_EQ(patched[mvhd + 4], 0) << "a version 0 movie header";
    const auto scale = static_cast<std::uint32_t>(
        std::uint8_t(patched[mvhd + 16]) << 24 | std::uint8_t(patched[mvhd + 17]) << 16 |
        std::uint8_t(patched[mvhd + 18]) << 8 | std::uint8_t(patched[mvhd + 19]));
    // The header counts time in units of 1/scale second: with a scale of 1000, ten hours are
    // 36,000,000. The value is written back in big-endian order, highest byte first, and the
    // track's own length is left alone.
    const std::uint32_t tenHours = 36000 * scale;
    for (int k = 0; k < 4; ++k)
        patched[mvhd + 20 + k] = static_cast<char>(tenHours >> (24 - 8 * k));
    writeFile(dir / "lying.mp4", patched);

    // The stand-in copies its source: the compression is as long as the source's track.
    fs::path child = script(dir, "child", "cp \"$2\" \"$3\"\n");
    // What counts is the length of the track, not the header's claim: lying.mp4 fails against
    // 36000 seconds and passes against 3. A stated length of 0.5 fails as well, since here a video
    // that is too long is as wrong as one too short; its text reads "0:00" because half a second
    // is dropped.
    struct Case {
        fs::path source;
        double stated;
        std::optional<std::string> failure;
    } cases[] = {
        {dir / "lying.mp4", 36000,
         "Compressing failed: The video ends at 0:03 of 10:00:00: the file is incomplete."},
        {source, 0.5,
         "Compressing failed: The video ends at 0:03 of 0:00: the file is incomplete."},
        {source, 4.5, std::nullopt},  // within the tolerance
        {dir / "lying.mp4", 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        const fs::path out = dir / "Stream1.mp4";
        // A result kept by an earlier case would otherwise look like this one's.
        fs::remove(out);
        std::optional<std::string> failure;
        try {
            ferry::compress(
                c.source, out, c.stated, "Angle 1", [](auto&&...) {}, kFull, {}, child);
        } catch (const ferry::ImportError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(fs::exists(out), !c.failure) << "only a compression of the stated length is kept";
        // On success the file was renamed, and on a wrong length it is deleted, unlike the partial
        // output of a child that fails by itself.
        EXPECT_FALSE(fs::exists(dir / "Stream1.part.mp4"));
    }
    // The same file found in the work folder is measured the same way.
    EXPECT_FALSE(ferry::usableCompression(dir / "lying.mp4", 36000));
    // The same 3 seconds are accepted here and in the cases above, so a compression that was kept
    // is not turned down when a later run finds it.
    EXPECT_TRUE(ferry::usableCompression(dir / "lying.mp4", 3));
}

// The source is cut to a third while the compressor reads it (a copy still being made, a
// card pulled): the run fails with where the video ended instead of sending the start of
// the game as the whole of it. The cut comes with the first progress line, when the child
// has read only the first pictures of 40 seconds.
TEST(RunCompressor, ASourceCutShortWhileItIsCompressedFailsWithWhereItEnds) {
    TempDir dir;
    const fs::path in = dir / "game.mp4", out = dir / "out.mp4";
    // With the index at the front, the shortened file can still be opened and still promises 40
    // seconds, so only the missing pictures give the cut away.
    ferry::test::makeVideo(in, 40, 640, 360, {"-movflags", "+faststart"});
    const std::uintmax_t third = fs::file_size(in) / 3;
    bool cut = false;
    const std::string message = ferry::test::messageOf<ferry::ImportError>([&] {
        ferry::runCompressor(
            in, out,
            [&](double) {
                // Cuts once, at the first report. The child is still reading the same file, so it
                // meets the new end partway through.
                if (!cut) fs::resize_file(in, third);
                cut = true;
            },
            Speed::full, {}, ferry::test::programPath());
    });
    EXPECT_TRUE(cut);
    // A third of the bytes is about 13 of the 40 seconds, but bytes are not spread evenly over
    // time, so any end from 0:05 to 0:19 is accepted.
    EXPECT_TRUE(std::regex_match(
        message, std::regex("Compressing failed: The video ends at 0:(0[5-9]|1[0-9]) of 0:40: "
                            "the file is incomplete\\.")))
        << message;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
