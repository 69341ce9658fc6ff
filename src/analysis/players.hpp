// Players and side A of a loaded game, derived from its row names and labels. These rules
// are heuristics; their constants ("Minutes Played", "Team") decide the results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sportscode/model.hpp"

namespace ferry {

// A player row: its name and the most minutes any of its "Minutes Played" labels gives,
// absent when one of those labels is not a number.
struct PlayerEntry {
    std::string name;
    std::optional<double> minutes;
    bool operator==(const PlayerEntry&) const = default;
};

// Rows with at least one "Minutes Played" label, in row order. Never fails.
std::vector<PlayerEntry> findPlayers(const std::vector<Row>& rows);

// True when a row that does not begin with one of the package's teams (and a space) has an
// instance labelled in group "Team" or "Minutes Played".
bool hasPlayerRows(const Package& package);

// The team the document is written for. A scouting game takes its first team and needs two;
// an own game takes `ourTeam`, which must be one of the package's teams. Throws ImportError
// with the words the games list shows as the game's problem.
std::string sideA(const Package& package, GameKind kind, const std::string& ourTeam);
// The same from the package's teams alone (a games list keeps no rows).
std::string sideA(const std::vector<std::string>& teams, GameKind kind, const std::string& ourTeam);

}  // namespace ferry
