#include "analysis/teams.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>

#include "analysis/players.hpp"
#include "sportscode/text.hpp"

namespace ferry {

namespace {

constexpr std::string_view kTeamGroup = "Team";
constexpr std::size_t kMinimumTeamLabels = 5;
const std::vector<std::string> teamMarkerEvents{"Carry", "Ruck", "Tackle", "Possession"};
const std::vector<std::string> otherMarkerEvents{"Breakdown",    "Lineout",          "Scrum",
                                                 "Kick in Play", "Penalty Conceded", "Try"};

// Names that stand before " <suffix>" at the end of a row name, in order of first finding;
// a name that is another name plus a space and more ("Blues A" beside "Blues") is dropped.
std::vector<std::string> teamsEnding(const std::vector<Row>& rows,
                                     const std::vector<std::string>& suffixes) {
    std::vector<std::string> found;
    std::unordered_set<std::string> seen;
    for (const Row& row : rows) {
        std::string lower = asciiLower(row.name);
        for (const std::string& suffix : suffixes) {
            std::string ending = " " + asciiLower(suffix);
            if (!lower.ends_with(ending)) continue;
            std::string candidate = row.name.substr(0, row.name.size() - ending.size());
            if (seen.insert(candidate).second) found.push_back(candidate);
        }
    }
    // Looking up each prefix that ends before a space keeps this linear in the names'
    // length, however many rows a timeline holds.
    std::unordered_set<std::string_view> names(found.begin(), found.end());
    std::vector<std::string> kept;
    for (const std::string& name : found) {
        bool extendsAnother = false;
        for (std::size_t space = name.find(' '); space != std::string::npos && !extendsAnother;
             space = name.find(' ', space + 1)) {
            extendsAnother = names.contains(std::string_view(name).substr(0, space));
        }
        if (!extendsAnother) kept.push_back(name);
    }
    return kept;
}

}  // namespace

std::vector<std::string> findTeams(const std::vector<Row>& rows) {
    std::map<std::string, std::size_t> counts;
    for (const Row& row : rows) {
        for (const Instance& instance : row.instances) {
            for (const Label& label : instance.labels) {
                if (label.group == kTeamGroup) ++counts[label.name];
            }
        }
    }
    std::vector<std::pair<std::string, std::size_t>> kept;
    for (const auto& [name, count] : counts) {
        if (count >= kMinimumTeamLabels) kept.emplace_back(name, count);
    }
    if (kept.size() >= 2) {
        // The map gave names in ascending order; a stable sort by count keeps it for ties.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return {kept[0].first, kept[1].first};
    }
    std::vector<std::string> byEvents = teamsEnding(rows, teamMarkerEvents);
    if (byEvents.size() >= 2) return byEvents;
    return teamsEnding(rows, otherMarkerEvents);
}

SplitName splitRowName(const std::string& name, const std::vector<std::string>& teams) {
    std::vector<const std::string*> ordered;
    for (const std::string& team : teams) ordered.push_back(&team);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string* a, const std::string* b) {
                         return detail::scalarCount(*a) > detail::scalarCount(*b);
                     });
    for (const std::string* team : ordered) {
        if (name.size() > team->size() && name.starts_with(*team) && name[team->size()] == ' ') {
            return {*team, name.substr(team->size() + 1)};
        }
    }
    return {std::nullopt, name};
}

MatchSides matchSides(const std::vector<std::string>& teams, GameKind kind,
                      const std::string& ourTeam) {
    MatchSides sides{sideA(teams, kind, ourTeam), std::nullopt};
    for (const auto& team : teams) {
        if (team != sides.sideA) {
            sides.opponent = team;
            break;
        }
    }
    return sides;
}

}  // namespace ferry
