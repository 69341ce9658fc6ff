// Teams and players derived from row names and labels. The rules are heuristics whose
// constants (thresholds, suffix lists and their order) decide the results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sportscode/model.hpp"

namespace ferry {

// The game's team names: the two most used "Team" labels (at least 5 uses each), else
// the names before a team event suffix in the row names ("Blues Carry" -> "Blues").
std::vector<std::string> findTeams(const std::vector<Row>& rows);

struct SplitName {
    std::optional<std::string> team;  // absent when the name begins with no team
    std::string rest;                 // the name after the team and a space, or all of it
};

// Splits a row name at the longest team name that begins it followed by a space.
SplitName splitRowName(const std::string& name, const std::vector<std::string>& teams);

// Who a game is written for: side A (sideA, players.hpp) and its first opponent, the first
// of `teams` that is not side A (absent when there is none). The document, the games list's
// status and a run's published record all name the match this way.
struct MatchSides {
    std::string sideA;
    std::optional<std::string> opponent;
    bool operator==(const MatchSides&) const = default;
};
// Throws sideA's ImportError when the game has no side A for `kind` and `ourTeam`.
MatchSides matchSides(const std::vector<std::string>& teams, GameKind kind,
                      const std::string& ourTeam);

}  // namespace ferry
