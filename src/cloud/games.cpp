// Teams, online games, publishing and the live endpoints of Cloud: database rows read and
// written through rest().
#include <algorithm>

#include "cloud/cloud.hpp"

namespace ferry {

namespace {

// The answer's rows when it is a list of objects; any other answer counts as no rows.
std::vector<Json> objectRows(const std::optional<Json>& answer) {
    std::vector<Json> rows;
    if (!answer || !answer->is_array()) return rows;
    for (const auto& row : *answer) {
        if (!row.is_object()) return {};
        rows.push_back(row);
    }
    return rows;
}

std::optional<std::string> textMember(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string textOr(const Json& object, const char* name, const std::string& fallback = "") {
    return textMember(object, name).value_or(fallback);
}

// Values put into a query of the database interface are encoded, so an id or slug can
// never add a filter of its own.
std::string q(const std::string& value) {
    return percentEncode(value);
}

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
    row["date"] = date.is_string() && !date.get<std::string>().empty() ? date : Json(nullptr);
    row["opponent"] = member(game, "opponent");
    row["kind"] = member(game, "kind");
    row["teams"] = member(game, "teams");
    row["summary"] = std::move(summary);
    row["instances"] = member(game, "instances");
    return row;
}

}  // namespace

std::vector<Team> Cloud::teams(std::stop_token stop) {
    auto rows = objectRows(
        rest("GET", "teams?select=id,org_id,slug,name,team_name,organisations(name)&order=name",
             std::nullopt, std::nullopt, stop));
    std::vector<Team> teams;
    for (const Json& row : rows) {
        auto id = textMember(row, "id");
        if (!id) continue;
        auto answer = rest("POST", "rpc/can_edit_team", Json{{"team", *id}}, std::nullopt, stop);
        if (!answer || !answer->is_boolean() || !answer->get<bool>()) continue;
        Team team;
        team.id = *id;
        team.orgId = textOr(row, "org_id");
        team.slug = textOr(row, "slug");
        team.name = textOr(row, "name");
        team.teamName = textOr(row, "team_name");
        auto org = row.find("organisations");
        if (org != row.end() && org->is_object()) team.orgName = textOr(*org, "name");
        teams.push_back(std::move(team));
    }
    // Byte order of UTF-8 is the order of Unicode scalar values.
    std::stable_sort(teams.begin(), teams.end(), [](const Team& a, const Team& b) {
        if (a.orgName != b.orgName) return a.orgName < b.orgName;
        return a.name < b.name;
    });
    return teams;
}

std::map<std::string, OnlineGame> Cloud::onlineGames(const Team& team, std::stop_token stop) {
    auto rows = objectRows(rest("GET",
                                "games?select=slug,title,kind,date,teams,sig:summary->>timelineSig,"
                                "angles:summary->angles,ro:summary->rowOrder->>0&team_id=eq." +
                                    q(team.id),
                                std::nullopt, std::nullopt, stop));
    std::map<std::string, OnlineGame> games;
    for (const Json& row : rows) {
        auto slug = textMember(row, "slug");
        if (!slug) continue;
        OnlineGame game;
        game.slug = *slug;
        game.title = textOr(row, "title", *slug);
        game.kind = textOr(row, "kind", "own");
        game.signature = textMember(row, "sig");
        game.date = textMember(row, "date");
        auto angles = row.find("angles");
        if (angles != row.end() && angles->is_array() &&
            std::all_of(angles->begin(), angles->end(),
                        [](const Json& a) { return a.is_object(); })) {
            for (const Json& angle : *angles) {
                if (auto folder = textMember(angle, "folder")) game.angleFolders.push_back(*folder);
            }
        }
        auto teams = row.find("teams");
        if (teams != row.end() && teams->is_array()) {
            for (const Json& name : *teams) {
                if (name.is_string()) game.teams.push_back(name.get<std::string>());
            }
        }
        game.hasRowOrder = textMember(row, "ro").has_value();
        games[*slug] = std::move(game);
    }
    return games;
}

void Cloud::publish(const Team& team, const Json& game, std::stop_token stop) {
    rest("POST", "games?on_conflict=team_id,slug", Json::array({gameRow(team, game)}),
         "resolution=merge-duplicates,return=minimal", stop);
}

std::string Cloud::startLive(const Team& team, const Json& game, std::stop_token stop) {
    const Json& id = member(game, "id");
    std::string slug = id.is_string() ? id.get<std::string>() : "";
    auto rows =
        objectRows(rest("GET", "games?select=id&team_id=eq." + q(team.id) + "&slug=eq." + q(slug),
                        std::nullopt, std::nullopt, stop));
    if (!rows.empty()) {
        if (auto existing = textMember(rows.front(), "id")) {
            Json patch = {{"live", true}, {"instances", member(game, "instances")}};
            rest("PATCH", "games?id=eq." + q(*existing), patch, "return=minimal", stop);
            rest("DELETE", "live_codes?game_id=eq." + q(*existing), std::nullopt, "return=minimal",
                 stop);
            return *existing;
        }
    }
    Json row = gameRow(team, game);
    row["slug"] = slug;
    row["live"] = true;
    auto answer =
        rest("POST", "games?select=id", Json::array({row}), "return=representation", stop);
    if (answer && answer->is_array() && !answer->empty() && answer->front().is_object()) {
        if (auto created = textMember(answer->front(), "id")) return *created;
    }
    throw CloudError("Couldn't add the game online.", 0);
}

void Cloud::sendLive(const Team& team, const std::string& game,
                     const std::vector<CodeChange>& changes, std::stop_token stop) {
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
    rest("PATCH", "games?id=eq." + q(game), Json{{"live", false}, {"instances", instances}},
         "return=minimal", stop);
    rest("DELETE", "live_codes?game_id=eq." + q(game), std::nullopt, "return=minimal", stop);
}

}  // namespace ferry
