// Instance records: one JSON object per coded instance of a game, with its row, team,
// event, times, period and game clock, pitch zone and grouped labels. The game document
// carries them in "instances" and the live follower sends them one by one.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/periods.hpp"
#include "platform/json.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// The records of every row but "Periods" and "Game Time", as a JSON array sorted by their
// rounded "start" (stable, so equal starts keep row and instance order). Keys in order:
// "id", "row", "team", "event", "start", "end", "half", "clock", "zone", "labels", then
// "player" for rows named in `players` and "notes" when the notes are not empty.
// `ourTeam` is side A; `territory` lets "Territory" labels set the zone (own games).
// Never fails.
Json buildInstances(const Package& package, const std::vector<Period>& periods,
                    const std::string& ourTeam, const std::optional<std::string>& opponent,
                    const std::set<std::string>& players, bool territory);

}  // namespace ferry
