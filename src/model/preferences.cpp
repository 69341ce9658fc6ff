/*
 * Translates the window's settings to and from the text in the settings store. Getters turn that
 * text into typed values and fall back to a default, an empty list or nothing when it doesn't fit.
 * Simple settings are plain text, while lists and records are JSON. Setters write through
 * attempt(), which turns an exception into the returned failure. Nothing is cached here, so a
 * getter asks the store again on every call.
 */
#include "model/preferences.hpp"

#include "platform/json.hpp"

namespace ferry {

namespace {

// A missing value and unparsable text both give nothing. A caller that must tell them apart, as
// handAdded() does, tests the bytes first.
std::optional<Json> parsed(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return tryParseJson(*bytes);
}

// A missing key and a value of another type, such as a number, both read as empty, so callers test
// for empty text to find required fields that are absent.
std::string text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Catches what derives from std::exception. Setters that store JSON call jsonData() inside the
// lambda, so a failure to serialise is returned like a refused write.
template <typename Write>
Preferences::Failure Preferences::attempt(Write write) {
    try {
        write();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

Speed Preferences::speed() const {
    return speedFrom(store_.value("speed").value_or("")).value_or(Speed::gentle);
}

Preferences::Failure Preferences::setSpeed(Speed speed) {
    return attempt([&] { store_.setValue("speed", rawText(speed)); });
}

int Preferences::uploadLimit() const {
    const std::string text = store_.value("uploadLimit").value_or("");
    for (int limit : kUploadLimits) {
        // Compares text instead of parsing a number, so "5" gives 5 while "05" and "7" fall
        // through to 0, and no malformed or huge value can throw.
        if (text == std::to_string(limit)) return limit;
    }
    return 0;
}

Preferences::Failure Preferences::setUploadLimit(int megabytesPerSecond) {
    // Pass one of kUploadLimits: another number, such as 3, is stored as given but reads back as
    // 0.
    return attempt([&] { store_.setValue("uploadLimit", std::to_string(megabytesPerSecond)); });
}

std::optional<std::string> Preferences::team() const {
    return store_.value("team");
}

Preferences::Failure Preferences::setTeam(const std::string& slug) {
    return attempt([&] { store_.setValue("team", slug); });
}

std::optional<std::filesystem::path> Preferences::folder(const std::string& slug) const {
    auto folder = store_.value("folder." + slug);
    if (!folder) return std::nullopt;
    return std::filesystem::path(*folder);
}

Preferences::Failure Preferences::setFolder(const std::string& slug,
                                            const std::filesystem::path& folder) {
    return attempt([&] { store_.setValue("folder." + slug, folder.string()); });
}

std::optional<std::vector<std::filesystem::path>> Preferences::handAdded(
    const std::string& slug) const {
    const auto bytes = store_.value("dropped." + slug);
    if (!bytes) return std::nullopt;
    std::vector<std::filesystem::path> games;
    const auto list = parsed(bytes);
    // A setting that exists but can't be read gives an empty list, not an absent one.
    if (!list || !list->is_array()) return games;
    for (const auto& entry : *list) {
        // Entries that aren't strings are skipped singly, so one bad entry doesn't cost the
        // others.
        if (entry.is_string()) games.emplace_back(entry.get<std::string>());
    }
    return games;
}

Preferences::Failure Preferences::setHandAdded(const std::string& slug,
                                               const std::vector<std::filesystem::path>& games) {
    Json list = Json::array();
    for (const auto& game : games) list.push_back(game.string());
    return attempt([&] { store_.setValue("dropped." + slug, jsonData(list, false)); });
}

std::vector<XMLVideo> Preferences::xmlVideos(const std::filesystem::path& xml) const {
    return XMLGames::videos(xml, store_);
}

Preferences::Failure Preferences::setXmlVideos(const std::filesystem::path& xml,
                                               const std::vector<XMLVideo>& videos) {
    return attempt([&] { XMLGames::save(videos, xml, store_); });
}

namespace {

// Values are given in the order of Team's members. The keys must match those in teamJson(); both
// the team list and the live session depend on the pair.
Team teamFrom(const Json& entry) {
    return {text(entry, "id"),   text(entry, "org_id"),    text(entry, "slug"),
            text(entry, "name"), text(entry, "team_name"), text(entry, "org_name")};
}

Json teamJson(const Team& team) {
    return {{"id", team.id},     {"org_id", team.orgId},       {"slug", team.slug},
            {"name", team.name}, {"team_name", team.teamName}, {"org_name", team.orgName}};
}

}  // namespace

std::vector<Team> Preferences::teams() const {
    std::vector<Team> teams;
    const auto list = parsed(store_.value("teams"));
    if (!list || !list->is_array()) return teams;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        Team team = teamFrom(entry);
        // The id and slug are required, while the other fields may be empty. The slug is also what
        // the team, folder and hand-added settings are stored by.
        if (team.id.empty() || team.slug.empty()) continue;
        teams.push_back(std::move(team));
    }
    return teams;
}

Preferences::Failure Preferences::setTeams(const std::vector<Team>& teams) {
    Json list = Json::array();
    for (const auto& team : teams) list.push_back(teamJson(team));
    return attempt([&] { store_.setValue("teams", jsonData(list, false)); });
}

std::optional<LiveRecord> Preferences::liveSession() const {
    const auto value = parsed(store_.value("liveSession"));
    // Each test relies on the one before it: the key must be known to exist before the const
    // lookup.
    if (!value || !value->is_object() || !value->contains("team") || !(*value)["team"].is_object())
        return std::nullopt;
    LiveRecord record;
    record.package = text(*value, "package");
    // An unknown or missing kind falls back to own, so the rest of the record is still usable.
    record.kind = gameKindFrom(text(*value, "kind")).value_or(GameKind::own);
    record.team = teamFrom((*value)["team"]);
    if (std::string game = text(*value, "game"); !game.empty()) record.game = std::move(game);
    // Only the package and the team's id are required; unlike in teams(), an empty slug doesn't
    // discard the record.
    if (record.package.empty() || record.team.id.empty()) return std::nullopt;
    return record;
}

Preferences::Failure Preferences::setLiveSession(const LiveRecord& record) {
    Json value = {{"package", record.package.string()},
                  {"kind", rawText(record.kind)},
                  {"team", teamJson(record.team)}};
    if (record.game) value["game"] = *record.game;
    return attempt([&] { store_.setValue("liveSession", jsonData(value, false)); });
}

Preferences::Failure Preferences::clearLiveSession() {
    return attempt([&] { store_.remove("liveSession"); });
}

}  // namespace ferry
