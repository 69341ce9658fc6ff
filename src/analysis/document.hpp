// The game document: what the service stores and shows for one game, built from a loaded
// Package as ordered JSON (identity, kind, teams, score, periods, players, angles with
// their upload keys, row order and every instance record). The upload publishes it, the
// live follower diffs its records and the command line prints it.
//
// Of the calls here and in players.hpp, periods.hpp and instances.hpp only sideA fails
// (ImportError), and gameData passes that failure on; everything else always gives a
// result, possibly empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// x × 100 (or × 1000) rounded to the nearest integer, halves away from zero, then divided
// back. The float product may already sit below a half (12.345 × 100 = 1234.4999…).
double round2(double x);
double round3(double x);

// [first, second] of the first "<digits>-<digits>" anywhere in the title, or nothing when
// there is none or a number does not fit a 64-bit integer.
std::optional<std::pair<std::int64_t, std::int64_t>> scoreInTitle(const std::string& title);

// The document, keys in this order: "id", "title", "date", "timeline", "kind", "team",
// "opponent", "teams", "score", "periods", "players", "angles", "timelineSig", "rowOrder",
// "instances". `angles` picks streams by number (order and unknown numbers play no part);
// each segment's "file" is keyPrefix + "/" + its upload file name. Throws the ImportError of
// sideA when the game has no side A for `kind` and `ourTeam`.
Json gameData(const Package& package, GameKind kind, const std::string& ourTeam,
              const std::vector<int>& angles, const std::string& keyPrefix);

}  // namespace ferry
