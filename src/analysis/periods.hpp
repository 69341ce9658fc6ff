// Match periods (halves) of a game: from an explicit "Periods" row, or from the longest
// pause between the passages of a "ball in play" row.
#pragma once

#include <vector>

#include "sportscode/model.hpp"

namespace ferry {

// One period, numbered from 1, with its start and end on the recording's timeline.
struct Period {
    int number = 0;
    double start = 0;
    double end = 0;
    bool operator==(const Period&) const = default;
};

// A pause in play at least this long (seconds) splits the game into two periods.
inline constexpr double halfTimeMinGap = 180;

// The game's periods in time order. The first "Periods" row with instances gives one period
// per instance (sorted by start, then end); otherwise all rows named "ball in play" (any
// letter case) together give one period, or two when their longest pause reaches
// halfTimeMinGap. Empty when neither kind of row exists. Never fails.
std::vector<Period> matchPeriods(const std::vector<Row>& rows);

}  // namespace ferry
