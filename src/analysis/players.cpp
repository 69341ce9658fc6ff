/*
 * Picks out the player rows of a loaded game and settles which team the game is written for. Both
 * row scans go by label groups: one gathers a figure per row, the other stops at the first hit.
 * Choosing the side needs the team names alone, so the form taking a package passes its teams on
 * and both forms give the same answer or error.
 */
#include "analysis/players.hpp"

#include <algorithm>

#include "analysis/teams.hpp"
#include "sportscode/text.hpp"

namespace ferry {

namespace {

const char* const kMinutesGroup = "Minutes Played";
const char* const kTeamGroup = "Team";

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";  // an empty name still takes its place
        out += names[i];
    }
    return out;
}

}  // namespace

std::vector<PlayerEntry> findPlayers(const std::vector<Row>& rows) {
    std::vector<PlayerEntry> players;
    for (const auto& row : rows) {
        bool found = false;
        bool allNumbers = true;
        double most = 0;
        for (const auto& instance : row.instances) {
            for (const auto& label : instance.labels) {
                if (label.group != kMinutesGroup) continue;
                auto minutes = detail::plainNumber(label.name);
                if (!minutes) {
                    allNumbers = false;
                } else if (!found || *minutes > most) {
                    // The first label's value is taken even when it isn't above the initial 0,
                    // because found is still false then; later ones must be larger. Labels 35 and
                    // 62 give 62.
                    most = *minutes;
                }
                found = true;
            }
        }
        if (!found) continue;
        // A label that is not a number makes the minutes unknown, not the largest of the rest.
        players.push_back({row.name, allNumbers ? std::optional<double>(most) : std::nullopt});
    }
    return players;
}

bool hasPlayerRows(const Package& package) {
    for (const auto& row : package.rows) {
        // Rows of a known team are passed over before their labels are read, so a "Team" label
        // there is no sign of player rows.
        if (splitRowName(row.name, package.teams).team) continue;
        for (const auto& instance : row.instances) {
            for (const auto& label : instance.labels) {
                if (label.group == kTeamGroup || label.group == kMinutesGroup) return true;
            }
        }
    }
    return false;
}

std::string sideA(const Package& package, GameKind kind, const std::string& ourTeam) {
    return sideA(package.teams, kind, ourTeam);
}

std::string sideA(const std::vector<std::string>& teams, GameKind kind,
                  const std::string& ourTeam) {
    if (kind == GameKind::scouting) {
        // The order of teams decides here, and ourTeam plays no part.
        if (teams.size() >= 2) return teams.front();
        throw ImportError("A scout game needs two teams in the row names. Teams found: " +
                          (teams.empty() ? std::string("none") : joined(teams)));
    }
    // The comparison is exact, so a name that differs only in letter case throws.
    if (std::find(teams.begin(), teams.end(), ourTeam) != teams.end()) return ourTeam;
    throw ImportError(ourTeam + " isn't in this game's row names (teams found: " + joined(teams) +
                      "). Mark it as a scout game instead.");
}

}  // namespace ferry
