// The bundled sample game that scripts/make-sample-game writes loads as a package.
#include <gtest/gtest.h>

#include "analysis/teams.hpp"
#include "sportscode/loader.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

// Runs the script into a temporary folder, takes the package path from the last line it prints and
// loads that package to check its title, date, teams, rows and video lengths. It then runs the
// script again on the same folder and compares write time and signature with those of the first
// run, so the first results have to be kept until the end.
TEST(SampleGame, ScriptWritesAPackageThatLoadsWithTwoAnglesAndTwoTeams) {
    ferry::test::TempDir dir;
    std::string script = (ferry::test::sourceDir() / "scripts/make-sample-game").string();
    auto made = ferry::test::run(script, {(dir / "games").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string out = made.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // When the output is a single line, rfind returns npos, and npos + 1 wraps to 0, so the whole
    // text is the path.
    fs::path package = out.substr(out.rfind('\n') + 1);
    EXPECT_EQ(package.parent_path(), dir / "games");

    ferry::Package game = ferry::Package::load(package);
    EXPECT_EQ(game.title, "NZ240315 Blues v Reds 24-17");
    EXPECT_EQ(game.date, "2024-03-15");
    EXPECT_EQ(game.teams, (std::vector<std::string>{"Blues", "Reds"}));
    EXPECT_EQ(game.timelineName, "Blues v Reds");
    ASSERT_EQ(game.streams.size(), 2u);
    EXPECT_EQ(game.streams[0].name, "Wide");
    ASSERT_EQ(game.streams[0].segments.size(), 1u);
    EXPECT_NEAR(game.streams[0].segments[0].end, 6.0, 0.1);
    ASSERT_EQ(game.streams[1].segments.size(), 2u);
    EXPECT_NEAR(game.streams[1].segments[1].start, 3.0, 0.1);
    // This end rests on the lengths of both files, so their errors add up.
    EXPECT_NEAR(game.streams[1].segments[1].end, 6.0, 0.2);
    auto periods = std::find_if(game.rows.begin(), game.rows.end(),
                                [](auto& r) { return r.name == "Periods"; });
    ASSERT_NE(periods, game.rows.end());
    EXPECT_EQ(periods->instances.size(), 2u);
    EXPECT_EQ(ferry::splitRowName("Reds Lineout", game.teams).rest, "Lineout");

    // A second run finds the package made and leaves it as it is.
    auto before = fs::last_write_time(package / "Blues v Reds.SCTimeline");
    auto again = ferry::test::run(script, {(dir / "games").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    // The second run has to print the path and nothing else, while the first may print other lines
    // before it.
    EXPECT_EQ(again.out, package.string() + "\n");
    EXPECT_EQ(fs::last_write_time(package / "Blues v Reds.SCTimeline"), before);
    EXPECT_EQ(ferry::Package::load(package).signature, game.signature);
}
