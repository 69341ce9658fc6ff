// The live dry run's loop, with its clock and pauses injected so no test waits.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "entry/cli_package.hpp"
#include "timeline_fixture.hpp"

namespace fs = std::filesystem;
using namespace ferry;
using ferry::test::Code;
using ferry::test::TempDir;
using ferry::test::writeTimeline;

namespace {

// A clock that moves only when the loop pauses; `onPause[n]` runs at the n-th pause.
struct FakeTime {
    // Built in place and not to be moved or copied while in use, because the clock's callback
    // holds a pointer to it.
    ManualClock clock;
    int pauses = 0;
    std::map<int, std::function<void()>> onPause;
    FakeTime() {
        clock.onWait = [this](Clock::Duration pause) {
            EXPECT_EQ(pause, std::chrono::milliseconds(500));
            // The count goes up on every pause, with or without a step planned for it, and the
            // first pause is number 1. A step runs inside the pause, so the loop finds its effect
            // at its next look.
            if (auto it = onPause.find(++pauses); it != onPause.end()) it->second();
        };
    }
};

}  // namespace

// Four seconds in pauses of half a second make eight. The start line comes before the first pause,
// pause 2 leaves a half-written file, pause 3 changes three codes and pause 5 adds one without an
// id. That last rewrite has nothing to send but still gets its line of zeros.
TEST(LiveDry, PrintsStartThenEachChangeOfTheTimeline) {
    TempDir dir;
    fs::path package = dir / "Blues v Reds.SCVideo";
    fs::path timeline = package / "Game.SCTimeline";
    writeTimeline(timeline, {{"Blues Carry", "c1", 30, 35, ""},
                             {"Reds Carry", "r1", 10, 12, ""},
                             {"Blues Ruck", "b\"1", 20, 22, ""}});
    FakeTime time;
    time.onPause[2] = [&] { test::writeFile(timeline, "{\"timeline\":"); };
    time.onPause[3] = [&] {
        writeTimeline(timeline, {{"Blues Carry", "c1", 30, 35, "Won"},
                                 {"Reds Carry", "r1", 10, 12, ""},
                                 {"Reds Ruck", "n1", 40, 42, ""}});
    };
    time.onPause[5] = [&] {
        writeTimeline(timeline, {{"Blues Carry", "c1", 30, 35, "Won"},
                                 {"Reds Carry", "r1", 10, 12, ""},
                                 {"Reds Ruck", "n1", 40, 42, ""},
                                 {"Coach", "", 1, 2, ""}});
    };
    std::ostringstream out;
    liveDryCommand({"live-dry", package.string(), "own", "Blues", "4"}, out, time.clock);

    const std::string text = out.str();
    EXPECT_EQ(time.pauses, 8);
    // The parser's own message follows this prefix and is left unchecked, so just the two ends of
    // the output are compared. Puts are listed by code name, deletes by id.
    EXPECT_TRUE(text.starts_with("start: 3 codes\ncan't read yet: ")) << text;
    EXPECT_TRUE(
        text.ends_with("\nchanged: 2 put [\"Blues Carry\", \"Reds Ruck\"] · 1 delete "
                       "[\"b\\\"1\"]\nchanged: 0 put [] · 0 delete []\n"))
        << text;
}

TEST(LiveDry, UnreadablePackageKeepsWaitingForTheStart) {
    TempDir dir;
    fs::path package = dir / "Solo.SCVideo";
    fs::path timeline = package / "Game.SCTimeline";
    writeTimeline(timeline, {{"Blues Carry", "c1", 30, 35, ""}});  // "Blues" alone is no team
    FakeTime time;
    // The first look fails for want of a second team. The new row arrives during pause 1, and the
    // next look prints the start line, so a failed first read doesn't end the loop.
    time.onPause[1] = [&] {
        writeTimeline(timeline,
                      {{"Blues Carry", "c1", 30, 35, ""}, {"Reds Carry", "r1", 1, 2, ""}});
    };
    std::ostringstream out;
    liveDryCommand({"live-dry", package.string(), "scouting", "Blues", "1"}, out, time.clock);
    EXPECT_EQ(out.str(),
              "can't read yet: A scout game needs two teams in the row names. Teams found: "
              "none\nstart: 2 codes\n");
}

// The loop runs until the time is reached or passed: 1.2 seconds takes pauses to 0.5, 1.0 and 1.5,
// so three. Zero and negative numbers give none, and text that is no number, even an empty one,
// gives the default. The package doesn't exist, which prints nothing.
TEST(LiveDry, DurationIsThirtySecondsUnlessANumberIsGiven) {
    struct Case {
        std::vector<std::string> extra;
        int pauses;
    } cases[] = {
        {{}, 60}, {{"abc"}, 60}, {{"3"}, 6}, {{"1.2"}, 3}, {{"0"}, 0}, {{"-5"}, 0}, {{""}, 60},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"live-dry", (dir / "None.SCVideo").string(), "own",
                                              "Blues"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // Made anew for each row, since both the pause count and the clock's time add up.
        FakeTime time;
        std::ostringstream out;
        liveDryCommand(arguments, out, time.clock);
        EXPECT_EQ(time.pauses, c.pauses) << (c.extra.empty() ? "(none)" : c.extra[0]);
        EXPECT_EQ(out.str(), "");
    }
}

// The kind is matched by case, so "Own" is refused. Both errors come before the first pause.
TEST(LiveDry, MissingArgumentsOrAnUnknownKindGiveItsUsage) {
    FakeTime time;
    std::ostringstream out;
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"live-dry", "x.SCVideo", "own"},
          std::vector<std::string>{"live-dry", "x.SCVideo", "Own", "Blues"}}) {
        try {
            liveDryCommand(arguments, out, time.clock);
            ADD_FAILURE() << "no usage error";
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), "usage: live-dry <pkg> own|scouting <team> [seconds]");
        }
    }
    EXPECT_EQ(time.pauses, 0);
}

TEST(DebugList, QuotesAndEscapesEachText) {
    EXPECT_EQ(debugList({}), "[]");
    // In the raw string backslashes stand for themselves, so the line break in the third text must
    // come out as a backslash and an n.
    EXPECT_EQ(debugList({"a", "b \"c\" \\ d", "e\nf"}), R"(["a", "b \"c\" \\ d", "e\nf"])");
}
