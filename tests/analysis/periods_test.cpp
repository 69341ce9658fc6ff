/*
 * Checks how matchPeriods finds the periods of a match: from a Periods row that has instances, or
 * else from the pauses between Ball in play passages. Each case builds its rows with spans(),
 * which fills in nothing but times.
 */
#include "analysis/periods.hpp"

#include <gtest/gtest.h>

using namespace ferry;

namespace {

Row spans(const std::string& name, std::vector<std::pair<double, double>> times) {
    Row row{name, {}};
    for (auto [start, end] : times) row.instances.push_back({"", start, end, {}, ""});
    return row;
}

}  // namespace

// The Periods row wins although the play row has a long pause. Equal starts are ordered by end,
// and overlapping periods are kept, not merged.
TEST(MatchPeriods, ExplicitRowIsSortedAndNumbered) {
    auto periods = matchPeriods({spans("Ball in play", {{0, 10}, {1000, 2000}}),
                                 spans("Periods", {{2400, 4800}, {0, 2350}, {0, 2300}})});
    std::vector<Period> expected = {{1, 0, 2300}, {2, 0, 2350}, {3, 2400, 4800}};
    EXPECT_EQ(periods, expected);
}

// Ball in play is matched in any letter case, but Periods only as written.
TEST(MatchPeriods, EmptyPeriodsRowFallsBackToBallInPlay) {
    auto periods = matchPeriods({spans("Periods", {}), spans("Ball In Play", {{5, 50}})});
    EXPECT_EQ(periods, (std::vector<Period>{{1, 5, 50}}));
    EXPECT_TRUE(matchPeriods({spans("periods", {{0, 10}})}).empty()) << "name is case-sensitive";
}

// A pause has to last at least 180 s to split the match: 2480 - 2300 is just enough, and 179 s
// leaves one period. The other pauses are 30 s and 50 s.
TEST(MatchPeriods, LongestPauseInPlaySplitsHalves) {
    struct Case {
        const char* name;
        double breakEnd;  // the second half's first passage starts here, 2300 ends the first
        std::vector<Period> expected;
    } cases[] = {
        {"600 s", 2900, {{1, 10, 2300}, {2, 2900, 5000}}},
        {"180 s", 2480, {{1, 10, 2300}, {2, 2480, 5000}}},
        {"179 s", 2479, {{1, 10, 5000}}},
    };
    for (const auto& c : cases) {
        auto periods = matchPeriods({spans(
            "Ball In Play",
            {{10, 100}, {130, 2300}, {c.breakEnd, c.breakEnd + 100}, {c.breakEnd + 150, 5000}})});
        EXPECT_EQ(periods, c.expected) << c.name;
    }
}

// Sorted by start, the longest pause runs from 1400 to 3000.
TEST(MatchPeriods, BallInPlayRowsArePooledAndSortedByStart) {
    // The last passage by start ends before an earlier one; its end is taken as it is.
    auto periods = matchPeriods({spans("ball in play", {{3000, 5000}, {10, 1000}}),
                                 spans("Blues Carry", {{1100, 1200}}),
                                 spans("BALL IN PLAY", {{1050, 1400}, {3100, 3200}})});
    EXPECT_EQ(periods, (std::vector<Period>{{1, 10, 1400}, {2, 3000, 3200}}));
}

// Both pauses last 300 s. The split falls at the second, from 500 to 800.
TEST(MatchPeriods, EqualPausesSplitAtTheLaterBreak) {
    auto periods = matchPeriods({spans("Ball in play", {{0, 100}, {400, 500}, {800, 900}})});
    EXPECT_EQ(periods, (std::vector<Period>{{1, 0, 500}, {2, 800, 900}}));
}

// Each passage starts before the previous one ends, so there's no pause to split at.
TEST(MatchPeriods, OverlappingPlayGivesOnePeriodAndNoRowsGiveNone) {
    EXPECT_EQ(matchPeriods({spans("Ball in play", {{0, 500}, {100, 600}, {200, 300}})}),
              (std::vector<Period>{{1, 0, 300}}));
    EXPECT_TRUE(matchPeriods({spans("Blues Carry", {{0, 10}})}).empty());
    EXPECT_TRUE(matchPeriods({}).empty());
}
