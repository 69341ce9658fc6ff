/*
 * Checks how the program's arguments select the window, the compressor or the command line, and
 * how the compressor's bit rate is read. Two tables call the functions directly. The two Program
 * tests then run the built program as a child process and judge it by its exit status, its output
 * and the file it leaves.
 */
#include "entry/run_mode.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using ferry::RunMode;

// "--compress" needs three values after it, and a fourth does no harm; with two the window opens.
// The values are not judged here, so "x" as a bit rate still selects the compressor. "--cli" ahead
// of "--compress" wins.
TEST(RunMode, ChoosesByTheFirstMatchingRule) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
    } cases[] = {
        {{"gf"}, RunMode::window},
        {{"gf", "--other"}, RunMode::window},
        {{"gf", "--compress", "in", "out", "2000"}, RunMode::compressor},
        {{"gf", "--compress", "in", "out", "x", "extra"}, RunMode::compressor},
        {{"gf", "--compress", "in", "out"}, RunMode::window},
        {{"gf", "--cli"}, RunMode::commandLine},
        {{"gf", "--cli", "--compress", "a", "b", "c"}, RunMode::commandLine},
        {{"gf", "--CLI"}, RunMode::window},
    };
    for (const auto& c : cases) EXPECT_EQ(ferry::chooseRunMode(c.args), c.mode) << c.args.size();
}

// The whole text must be a signed 64-bit number, otherwise 2000 is used. One past INT64_MAX also
// falls back and is not clamped, while -5 passes through.
TEST(RunMode, CompressorBitRateParsesStrictlyWithFallback) {
    struct Case {
        const char* text;
        std::int64_t kbps;
    } cases[] = {
        {"1500", 1500}, {"+800", 800}, {"-5", -5}, {"abc", 2000}, {"", 2000}, {"12k", 2000},
        {" 12", 2000}, {"+", 2000}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 2000}, {"0x10", 2000},
    };
    for (const auto& c : cases) EXPECT_EQ(ferry::compressorKbps(c.text), c.kbps) << c.text;
}

TEST(Program, CompressWithTwoValuesOpensTheWindowAndItsSnapshots) {
    // The window runs until it is closed: `timeout` ends it after the first snapshot.
    ferry::test::TempDir dir;
    const auto snapshot = dir / "window.png";
    auto r = ferry::test::run("/usr/bin/timeout",
                              {"-s", "TERM", "10", ferry::test::programPath(), "--compress",
                               "a", "b"},
                              {{"QT_QPA_PLATFORM", "offscreen"},
                               {"GAME_FERRY_HOME", (dir / "home").string()},
                               {"XDG_CONFIG_HOME", (dir / "config").string()},
                               {"GAME_FERRY_SNAPSHOT", snapshot.string()}});
    EXPECT_EQ(r.status, 124) << r.err;  // still running when timeout ended it: no compressor
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    // Searching backwards from position 0 can match at the very start alone, where a PNG file has
    // its signature.
    EXPECT_EQ(ferry::test::readFile(snapshot).rfind("\x89PNG", 0), 0u);
}

TEST(Program, CliWithoutCommandPrintsUsage) {
    auto r = ferry::test::run(ferry::test::programPath(), {"--cli"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("commands: signin | teams | status <team> <pkg>… | parse", 0), 0u);
}
