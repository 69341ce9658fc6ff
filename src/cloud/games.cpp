// Teams, online games, publishing and the live endpoints of Cloud: database rows read and
// written through rest().
#include <algorithm>

#include "cloud/answers.hpp"
#include "cloud/cloud.hpp"

namespace ferry {

namespace {

// Values put into a query of the database interface are encoded, so an id or slug can
// never add a filter of its own.
std::string q(const std::string& value) {
    // For example "a&b=c" becomes "a%26b%3Dc", so it stays one value; letters, digits and "-._~/"
    // pass unchanged.
    return percentEncode(value);
}

// A missing member yields a reference to one shared null, so callers need no check. A found one is
// a reference into game, which must outlive it.
const Json& member(const Json& game, const char* name) {
    static const Json null;
    auto it = game.find(name);
    return it == game.end() ? null : *it;
}

// The "games" row of a document: its instances in their own column, the rest as summary.
Json gameRow(const Team& team, const Json& game) {
    Json summary = game;
    summary.erase("instances");
    const Json& date = member(game, "date");
    Json row = Json::object();
    row["team_id"] = team.id;
    row["org_id"] = team.orgId;
    row["slug"] = member(game, "id");
    row["title"] = member(game, "title");
    // A missing, non-string or empty date is sent as null; is_string() comes first so that get()
    // only runs on a string.
    row["date"] = date.is_string() && !date.get<std::string>().empty() ? date : Json(nullptr);
    row["opponent"] = member(game, "opponent");
    row["kind"] = member(game, "kind");
    row["teams"] = member(game, "teams");
    row["summary"] = std::move(summary);
    row["instances"] = member(game, "instances");
    return row;
}

}  // namespace

// Asks the service once per readable row whether the user may edit that team, so ten teams cost
// eleven requests.
std::vector<Team> Cloud::teams(std::stop_token stop) {
    auto rows = objectRows(
        rest("GET", "teams?select=id,org_id,slug,name,team_name,organisations(name)&order=name",
             std::nullopt, std::nullopt, stop));
    std::vector<Team> teams;
    for (const Json& row : rows) {
        auto team = teamFromRow(row);
        if (!team) continue;
        auto answer =
            rest("POST", "rpc/can_edit_team", Json{{"team", team->id}}, std::nullopt, stop);
        // Only a plain true keeps the team; no answer, or one of another type, counts as no.
        if (!answer || !answer->is_boolean() || !answer->get<bool>()) continue;
        teams.push_back(std::move(*team));
    }
    sortTeams(teams);
    return teams;
}

std::map<std::string, OnlineGame> Cloud::onlineGames(const Team& team, std::stop_token stop) {
    // The select picks single fields out of summary under short names (sig, angles, ro), so
    // neither the whole summary nor the instances are downloaded for a list.
    return onlineGamesFrom(objectRows(rest("GET",
                                           "games?select=slug,title,kind,date,teams,sig:summary->>"
                                           "timelineSig,angles:summary->angles,ro:summary->"
                                           "rowOrder->>0&team_id=eq." +
                                               q(team.id),
                                           std::nullopt, std::nullopt, stop)));
}

void Cloud::publish(const Team& team, const Json& game, std::stop_token stop) {
    // The conflict key is team and slug, so publishing the same game again updates its row instead
    // of adding a second. The row has no "live" key, so this request says nothing about the live
    // state.
    rest("POST", "games?on_conflict=team_id,slug", Json::array({gameRow(team, game)}),
         "resolution=merge-duplicates,return=minimal", stop);
}

// Returns the row id that the other live calls take as game. A row already stored for this team
// and slug is reused; otherwise a new one is inserted.
std::string Cloud::startLive(const Team& team, const Json& game, std::stop_token stop) {
    const Json& id = member(game, "id");
    std::string slug = id.is_string() ? id.get<std::string>() : "";
    auto rows =
        objectRows(rest("GET", "games?select=id&team_id=eq." + q(team.id) + "&slug=eq." + q(slug),
                        std::nullopt, std::nullopt, stop));
    if (!rows.empty()) {
        if (auto existing = textMember(rows.front(), "id")) {
            // Only these two columns are sent, so the title, summary and the rest of the stored
            // row stay as they were.
            Json patch = {{"live", true}, {"instances", member(game, "instances")}};
            rest("PATCH", "games?id=eq." + q(*existing), patch, "return=minimal", stop);
            // Clears changes still stored under this game before new ones arrive through
            // sendLive().
            rest("DELETE", "live_codes?game_id=eq." + q(*existing), std::nullopt, "return=minimal",
                 stop);
            return *existing;
        }
    }
    Json row = gameRow(team, game);
    // Replaces the raw id from gameRow() with the string used in the lookup, so both name the same
    // slug.
    row["slug"] = slug;
    row["live"] = true;
    // Asks for the new row back, cut down to its id, where the other writes ask for no content.
    auto answer =
        rest("POST", "games?select=id", Json::array({row}), "return=representation", stop);
    if (answer && answer->is_array() && !answer->empty() && answer->front().is_object()) {
        if (auto created = textMember(answer->front(), "id")) return *created;
    }
    // Status 0 gives causeOf() no cause, so classify() files this under other and not outOfReach.
    throw CloudError("Couldn't add the game online.", 0);
}

void Cloud::sendLive(const Team& team, const std::string& game,
                     const std::vector<CodeChange>& changes, std::stop_token stop) {
    // All changes go out in one request, and an empty list sends none.
    if (changes.empty()) return;
    Json rows = Json::array();
    for (const CodeChange& change : changes) {
        rows.push_back(Json{{"team_id", team.id},
                            {"game_id", game},
                            {"seq", change.seq},
                            {"op", change.op},
                            {"instance", change.instance}});
    }
    rest("POST", "live_codes", rows, "return=minimal", stop);
}

void Cloud::saveLiveCodes(const std::string& game, const Json& instances, std::stop_token stop) {
    rest("PATCH", "games?id=eq." + q(game), Json{{"instances", instances}}, "return=minimal", stop);
}

void Cloud::endLive(const std::string& game, const Json& instances, std::stop_token stop) {
    // The final instances and the end of live mode travel in one request, ahead of the DELETE. In
    // the reverse order, a failure between the two would leave the game live with its changes
    // gone.
    rest("PATCH", "games?id=eq." + q(game), Json{{"live", false}, {"instances", instances}},
         "return=minimal", stop);
    rest("DELETE", "live_codes?game_id=eq." + q(game), std::nullopt, "return=minimal", stop);
}

void Cloud::stopLive(const std::string& game, std::stop_token stop) {
    // Unlike endLive(), this sends no instances: the column keeps what was last written to it,
    // while the stored changes are still deleted.
    rest("PATCH", "games?id=eq." + q(game), Json{{"live", false}}, "return=minimal", stop);
    rest("DELETE", "live_codes?game_id=eq." + q(game), std::nullopt, "return=minimal", stop);
}

}  // namespace ferry
