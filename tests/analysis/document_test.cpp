/*
 * Checks the rounding helpers, the score read from a title and the whole game document. The
 * GameData tests start from the package that sample() builds and change only what their case is
 * about, such as the teams, the title or the rows. The first compares the complete JSON text,
 * which also pins the order of the keys, and the others look at single fields.
 */
#include "analysis/document.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ferry;

namespace {

// The expected documents depend on details of this data. The second period is listed before the
// first, the Blues Carry row comes twice (the second time empty), and the title ends in a score.
// Changing a value here changes the results of several tests.
Package sample() {
    Package package;
    package.url = "/games/Blues v Reds 24-17.SCVideo";
    package.title = "Blues v Reds 24-17";
    package.id = "blues-v-reds-24-17";
    package.timelineName = "Game";
    package.date = "2024-03-15";
    package.signature = "0123456789abcdef01234567";
    package.teams = {"Blues", "Reds"};
    package.rows = {
        {"Periods", {{"p2", 2400, 4800, {}, ""}, {"p1", 12.345, 2350, {}, ""}}},
        {"Blues Carry", {{"c1", 100, 104.5, {{"Outcome", "Gain line"}}, ""}}},
        {"Smith", {{"s1", 50, 2350, {{"Minutes Played", "80"}}, ""}}},
        {"Reds Tackle", {{"t1", 2430, 2431, {}, "missed"}}},
        {"Blues Carry", {}},
    };
    // The end has five decimals so that rounding shows: the scouting test expects 12.346, which is
    // three places, while instance and period times get two.
    Segment one{std::filesystem::path("/v/a.mp4"), 0, 12.34567, 0};
    Segment first{std::filesystem::path("/v/b1.mp4"), 0, 600, 0};
    // Starts 2.5 s after the segment before it ends. The document must keep that gap and not close
    // it up.
    Segment second{std::filesystem::path("/v/b2.mp4"), 602.5, 1202.5, 1};
    package.streams = {{1, "Stream1", "Wide", {one}, std::nullopt},
                       {2, "Stream2", "Tight", {first, second}, std::nullopt}};
    return package;
}

}  // namespace

// The halves used here, such as 0.125 and 0.0625, are exact in binary, so they are true ties:
// 0.125 gives 0.13 and -0.125 gives -0.13. EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so the
// last case doesn't check the sign of zero.
TEST(Rounding, HalvesGoAwayFromZero) {
    struct Case {
        double x, two, three;
    } cases[] = {
        {0.125, 0.13, 0.125},     {-0.125, -0.13, -0.125},   {0.0625, 0.06, 0.063},
        {-0.0625, -0.06, -0.063}, {12.34567, 12.35, 12.346}, {2.5, 2.5, 2.5},
        {1.005, 1.0, 1.005},  // 1.005 is stored just below, so 100.49999… rounds down
        {-0.004, -0.0, -0.004},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(round2(c.x), c.two) << c.x;
        EXPECT_DOUBLE_EQ(round3(c.x), c.three) << c.x;
    }
}

// The first match wins even when it's part of a date, so 2024-03-15 gives 2024 and 3. A space
// after the hyphen or a missing second number is no match, and 07 reads as 7. A number one above
// the 64-bit maximum gives no score at all: the later 3-1 isn't tried.
TEST(ScoreInTitle, TakesTheFirstDigitsHyphenDigits) {
    using Score = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* title;
        Score score;
    } cases[] = {
        {"Blues v Reds 24-17", std::pair<std::int64_t, std::int64_t>{24, 17}},
        {"Blues v Reds", std::nullopt},
        {"2024-03-15 Blues v Reds 24-17", std::pair<std::int64_t, std::int64_t>{2024, 3}},
        {"U20 Blues-Reds 7-07", std::pair<std::int64_t, std::int64_t>{7, 7}},
        {"Blues 24- 17 v 3-", std::nullopt},
        {"Blues 9223372036854775807-0",
         std::pair<std::int64_t, std::int64_t>{std::numeric_limits<std::int64_t>::max(), 0}},
        {"Blues 9223372036854775808-0 3-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scoreInTitle(c.title), c.score) << c.title;
}

// Angle 9 has no stream and leaves no trace. Stream 2 has two segments, so its files are numbered
// _1 and _2. Periods come out sorted and numbered, and rowOrder names Blues Carry once. Clocks are
// minutes from the start of the half: c1 starts at 100 and the half at 12.35, so 87.65 / 60 gives
// 1.46.
TEST(GameData, OwnGameDocumentInOrderOfConstruction) {
    Json document = gameData(sample(), GameKind::own, "Blues", {2, 9}, "games/g/video");
    EXPECT_EQ(
        jsonData(document),
        R"({"id":"blues-v-reds-24-17","title":"Blues v Reds 24-17","date":"2024-03-15",)"
        R"("timeline":"Game","kind":"own","team":"Blues","opponent":"Reds",)"
        R"("teams":["Blues","Reds"],"score":[24,17],)"
        R"("periods":[{"half":1,"start":12.35,"end":2350},{"half":2,"start":2400,"end":4800}],)"
        R"("players":[{"name":"Smith","minutes":80}],)"
        R"("angles":[{"name":"Angle 2","folder":"Stream2","segments":[)"
        R"({"file":"games\/g\/video\/Stream2_1.mp4","start":0,"end":600},)"
        R"({"file":"games\/g\/video\/Stream2_2.mp4","start":602.5,"end":1202.5}]}],)"
        R"("timelineSig":"0123456789abcdef01234567",)"
        R"("rowOrder":["Periods","Blues Carry","Smith","Reds Tackle"],)"
        R"("instances":[)"
        R"({"id":"s1","row":"Smith","team":"Blues","event":"Player","start":50,"end":2350,)"
        R"("half":1,"clock":0.63,"zone":null,"labels":{},"player":"Smith"},)"
        R"({"id":"c1","row":"Blues Carry","team":"Blues","event":"Carry","start":100,)"
        R"("end":104.5,"half":1,"clock":1.46,"zone":null,"labels":{"Outcome":["Gain line"]}},)"
        R"({"id":"t1","row":"Reds Tackle","team":"Reds","event":"Tackle","start":2430,)"
        R"("end":2431,"half":2,"clock":0.5,"zone":null,"labels":{},"notes":"missed"}]})");
}

// Our team, Greens, isn't in the package and plays no part: the first team listed becomes the team
// and the second the opponent. Smith starts at 50, before the other instances, and so is record 0.
// A stream with a single segment gets a file name without a number.
TEST(GameData, ScoutingGameTakesTheFirstTeamAndNoPlayers) {
    Package package = sample();
    package.teams = {"Reds", "Blues"};
    Json document = gameData(package, GameKind::scouting, "Greens", {1}, "k");
    EXPECT_EQ(document["kind"], "scouting");
    EXPECT_EQ(document["team"], "Reds");
    EXPECT_EQ(document["opponent"], "Blues");
    EXPECT_EQ(document["players"], Json::array());
    EXPECT_EQ(document["instances"][0]["event"], "Smith") << "a player row only in own games";
    EXPECT_EQ(jsonData(document["angles"]),
              R"([{"name":"Angle 1","folder":"Stream1","segments":[)"
              R"({"file":"k\/Stream1.mp4","start":0,"end":12.346}]}])");
}

TEST(GameData, LabelNamesTheAngleAndALoneTeamHasNoOpponent) {
    Package package = sample();
    package.teams = {"Blues"};
    package.title = "Blues training";
    package.streams[0].label = "Wide";
    Json document = gameData(package, GameKind::own, "Blues", {1}, "k");
    EXPECT_TRUE(document["opponent"].is_null());
    // The list keeps two places, with null for the missing opponent.
    EXPECT_EQ(document["teams"], (Json{"Blues", nullptr}));
    EXPECT_TRUE(document["score"].is_null());
    EXPECT_EQ(document["angles"][0]["name"], "Wide");
}

// An own game needs our team among the teams found, and a scouting game needs two teams. Either
// failure throws, so no partly filled document comes back.
TEST(GameData, NoSideAEndsTheDocument) {
    EXPECT_THROW(gameData(sample(), GameKind::own, "Greens", {}, "k"), ImportError);
    Package package = sample();
    package.teams = {"Blues"};
    EXPECT_THROW(gameData(package, GameKind::scouting, "Blues", {}, "k"), ImportError);
}

// Without the Periods row the sample has no Ball in play row to fall back on, so no periods are
// found. The instances still get records, with null in both fields.
TEST(GameData, NoPeriodsGiveNullHalfAndClock) {
    Package package = sample();
    package.rows.erase(package.rows.begin());
    Json document = gameData(package, GameKind::own, "Blues", {}, "k");
    EXPECT_EQ(document["periods"], Json::array());
    EXPECT_EQ(document["angles"], Json::array());
    for (const auto& record : document["instances"]) {
        EXPECT_TRUE(record["half"].is_null());
        EXPECT_TRUE(record["clock"].is_null());
    }
}
