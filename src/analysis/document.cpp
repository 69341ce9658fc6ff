/*
 * Assembles a game's JSON document from a loaded package. gameData() first works out the sides,
 * periods and players, since later parts depend on them, then fills in the members one after
 * another and leaves the instance records to buildInstances(). The same periods and player names
 * feed both the document's own lists and those records, which keeps the two in agreement. Nothing
 * is kept between calls.
 */
#include "analysis/document.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "analysis/instances.hpp"
#include "analysis/periods.hpp"
#include "analysis/players.hpp"
#include "analysis/teams.hpp"
#include "sportscode/text.hpp"

namespace ferry {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

Json angleObject(const Stream& stream, const std::string& keyPrefix) {
    Json angle = Json::object();
    // A stream without a label is named by its number, such as "Angle 2".
    angle["name"] = stream.label ? *stream.label : "Angle " + std::to_string(stream.number);
    angle["folder"] = stream.folder;
    Json segments = Json::array();
    for (const auto& segment : stream.segments) {
        Json object = Json::object();
        object["file"] = keyPrefix + "/" + stream.fileName(segment);
        // Segment times keep three decimals, while the periods below keep two.
        object["start"] = round3(segment.start);
        object["end"] = round3(segment.end);
        segments.push_back(std::move(object));
    }
    angle["segments"] = std::move(segments);
    return angle;
}

}  // namespace

double round2(double x) {
    return std::round(x * 100) / 100;
}
double round3(double x) {
    return std::round(x * 1000) / 1000;
}

// Walks the title one run of digits at a time. In "U18 Reds 24-17 Blues" the run "18" is followed
// by a space and passed over, then "24", "-" and "17" give 24 and 17. In "1-2-3" the first pair
// wins, giving 1 and 2.
std::optional<std::pair<std::int64_t, std::int64_t>> scoreInTitle(const std::string& title) {
    // The leftmost match starts a run of digits: a digit inside a run can only begin a match
    // when the run's own start does too, because "-" is not a digit.
    const std::size_t n = title.size();
    for (std::size_t i = 0; i < n;) {
        if (!isDigit(title[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && isDigit(title[j])) ++j;
        // The length test comes first so that a title ending in "7-" is not read past its end.
        if (j + 1 < n && title[j] == '-' && isDigit(title[j + 1])) {
            std::size_t k = j + 1;
            while (k < n && isDigit(title[k])) ++k;
            auto first = detail::plainInteger(std::string_view(title).substr(i, j - i));
            auto second = detail::plainInteger(std::string_view(title).substr(j + 1, k - j - 1));
            // A number that can't be converted ends the search; a later pair in the title is not
            // tried.
            if (!first || !second) return std::nullopt;
            return std::make_pair(*first, *second);
        }
        // The run was no match, so the search resumes behind it: "7-x 3-2" still gives 3 and 2.
        i = j;
    }
    return std::nullopt;
}

Json gameData(const Package& package, GameKind kind, const std::string& ourTeam,
              const std::vector<int>& angles, const std::string& keyPrefix) {
    // This comes first because it can throw, before any of the document is built. From here on
    // side, not ourTeam, stands for side A.
    const MatchSides sides = matchSides(package.teams, kind, ourTeam);
    const std::string& side = sides.sideA;
    const std::optional<std::string>& opponent = sides.opponent;
    const auto periods = matchPeriods(package.rows);
    // For other kinds the list stays empty, so "players" is an empty array and buildInstances()
    // treats no row as a player's.
    const auto players =
        kind == GameKind::own ? findPlayers(package.rows) : std::vector<PlayerEntry>{};

    // Members keep the order in which they are added, so moving an assignment changes the written
    // document.
    Json document = Json::object();
    document["id"] = package.id;
    document["title"] = package.title;
    document["date"] = package.date;
    document["timeline"] = package.timelineName;
    document["kind"] = rawText(kind);
    document["team"] = side;
    // An unknown opponent becomes null in both places, so "teams" has two entries either way.
    const Json opponentValue = opponent ? Json(*opponent) : Json(nullptr);
    document["opponent"] = opponentValue;
    document["teams"] = Json::array({side, opponentValue});

    if (auto score = scoreInTitle(package.title)) {
        document["score"] = Json::array({score->first, score->second});
    } else {
        // The key is written even without a score, so readers find null rather than a missing
        // member.
        document["score"] = nullptr;
    }

    Json periodList = Json::array();
    for (const auto& period : periods) {
        Json object = Json::object();
        object["half"] = period.number;
        // Rounding applies to the written copy alone; buildInstances() receives the periods
        // unrounded, so clocks are not worked out from rounded starts.
        object["start"] = round2(period.start);
        object["end"] = round2(period.end);
        periodList.push_back(std::move(object));
    }
    document["periods"] = std::move(periodList);

    Json playerList = Json::array();
    std::set<std::string> playerNames;
    for (const auto& player : players) {
        Json object = Json::object();
        object["name"] = player.name;
        object["minutes"] = player.minutes ? Json(*player.minutes) : Json(nullptr);
        playerList.push_back(std::move(object));
        // The names are also gathered in a set, which buildInstances() uses below to recognise
        // player rows.
        playerNames.insert(player.name);
    }
    document["players"] = std::move(playerList);

    Json angleList = Json::array();
    for (const auto& stream : package.streams) {
        // The loop runs over the streams, so angles come out in the package's order and a number
        // listed twice still gives one angle.
        if (std::find(angles.begin(), angles.end(), stream.number) == angles.end()) continue;
        angleList.push_back(angleObject(stream, keyPrefix));
    }
    document["angles"] = std::move(angleList);
    document["timelineSig"] = package.signature;

    Json rowOrder = Json::array();
    std::set<std::string> seen;
    for (const auto& row : package.rows) {
        // insert reports whether the name is new, so a repeated row name is listed once, at its
        // first position. The list itself keeps the package's order, which the sorted set would
        // lose.
        if (seen.insert(row.name).second) rowOrder.push_back(row.name);
    }
    document["rowOrder"] = std::move(rowOrder);
    // The last argument lets Territory labels decide an instance's zone, which is done for games
    // of kind own and no others.
    document["instances"] =
        buildInstances(package, periods, side, opponent, playerNames, kind == GameKind::own);
    return document;
}

}  // namespace ferry
