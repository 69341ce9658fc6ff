/*
 * Turns JSON from the service and from local files into values the client can use, checking the
 * type of a member before reading it. The readers build on textMember, which makes a missing
 * member and one of the wrong type look the same. Upload answers pass through two stages:
 * uploadAnswer reduces the text to a few known members, then sizeFrom, confirmsPart and
 * confirmsCompletion judge what those prove. No state is shared, so the functions depend on their
 * arguments alone.
 */
#include "cloud/answers.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace ferry {

namespace {

// A member of another type counts as missing, so a number or a null gives the fallback too.
std::string textOr(const Json& object, const char* name, const std::string& fallback = "") {
    return textMember(object, name).value_or(fallback);
}

}  // namespace

std::optional<std::string> textMember(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<Json> objectRows(const std::optional<Json>& answer) {
    std::vector<Json> rows;
    if (!answer || !answer->is_array()) return rows;
    for (const auto& row : *answer) {
        // One row that isn't an object also discards the rows gathered so far, so a caller never
        // works on part of an answer.
        if (!row.is_object()) return {};
        rows.push_back(row);
    }
    return rows;
}

std::optional<Team> teamFromRow(const Json& row) {
    auto id = textMember(row, "id");
    if (!id) return std::nullopt;
    Team team;
    team.id = *id;
    team.orgId = textOr(row, "org_id");
    team.slug = textOr(row, "slug");
    team.name = textOr(row, "name");
    team.teamName = textOr(row, "team_name");
    // The row is known to be an object here, because textMember found an id in it.
    auto org = row.find("organisations");
    if (org != row.end() && org->is_object()) team.orgName = textOr(*org, "name");
    return team;
}

std::string canonicalText(std::string_view text) {
    // utf8proc reads up to a NUL; a text holding one is left as it is.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    // utf8proc_NFC needs a terminated string, which a string_view doesn't promise. Its result is
    // allocated with malloc, hence std::free as the deleter.
    const std::string copy(text);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(copy.c_str())), &std::free);
    if (!composed) return copy;  // not valid UTF-8
    return std::string(reinterpret_cast<const char*>(composed.get()));
}

void sortTeams(std::vector<Team>& teams) {
    struct Keyed {
        std::string org, name;
        Team team;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(teams.size());
    for (Team& team : teams) {
        // Both keys are made before the team is moved from, and once per team rather than at each
        // comparison.
        std::string org = canonicalText(team.orgName), name = canonicalText(team.name);
        keyed.push_back({std::move(org), std::move(name), std::move(team)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.org != b.org) return a.org < b.org;
        return a.name < b.name;
    });
    for (std::size_t i = 0; i < teams.size(); ++i) teams[i] = std::move(keyed[i].team);
}

std::map<std::string, OnlineGame> onlineGamesFrom(const std::vector<Json>& rows) {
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
        // One angle that isn't an object leaves angleFolders empty, whereas the teams below lose
        // just the entries that aren't texts.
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

Json uploadAnswer(std::string_view text) {
    std::optional<Json> value = tryParseJson(text);
    Json kept = Json::object();
    if (!value || !value->is_object()) return kept;
    // Only the members the client reads, and only as plain values: nothing the service
    // sent is copied or written back as it came.
    for (const char* name : {"uploadId", "etag", "key"}) {
        if (auto text = textMember(*value, name)) kept[name] = *text;
    }
    // A fraction is kept here as well; sizeFrom decides later whether the number is whole.
    if (auto size = value->find("size"); size != value->end() && size->is_number())
        kept["size"] = *size;
    // A part number of another type can't be sent back with the completion: the answer
    // keeps a null in its place, which confirms no part.
    if (auto number = value->find("partNumber"); number != value->end())
        kept["partNumber"] = number->is_number_integer() ? *number : Json();
    return kept;
}

std::optional<std::int64_t> sizeFrom(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto size = answer.find("size");
    if (size == answer.end()) return std::nullopt;
    // is_number_integer is also true for unsigned values, so the range has to be checked before
    // the signed read: 2^63 would not fit.
    if (size->is_number_integer()) {
        // An unsigned beyond the signed range is no size of a stored object.
        if (size->is_number_unsigned() &&
            size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return size->get<std::int64_t>();
    }
    if (size->is_number_float()) {
        double value = size->get<double>();
        // Accepts 1024.0 as 1024 and refuses 10.5. The bound of 9e18 lies below 2^63, about
        // 9.22e18, so the cast stays in range.
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

bool confirmsPart(const Json& answer) {
    auto etag = textMember(answer, "etag");
    if (!etag || etag->empty()) return false;
    auto number = answer.find("partNumber");
    // The null that uploadAnswer leaves for a part number of another type is present but no
    // integer, so it fails here, while a missing number passes.
    return number == answer.end() || number->is_number_integer();
}

bool confirmsCompletion(const Json& answer, const std::string& key, std::uint64_t size) {
    // A missing or non-text "key" gives an empty optional, which never equals key.
    if (textMember(answer, "key") != key) return false;
    auto stored = sizeFrom(answer);
    // The sign is tested before the cast, since -1 would turn into a huge unsigned size.
    return stored && *stored >= 0 && static_cast<std::uint64_t>(*stored) == size;
}

std::map<std::string, std::string> sessionFrom(std::string_view text) {
    std::map<std::string, std::string> out;
    std::optional<Json> value = tryParseJson(text);
    if (!value || !value->is_object()) return out;
    for (const auto& [name, member] : value->items()) {
        // Returns a new empty map rather than out, which may already hold earlier members.
        if (!member.is_string()) return {};
        out[name] = member.get<std::string>();
    }
    return out;
}

Json resumeFrom(std::string_view text, const std::string& key, std::uint64_t size) {
    const Json none = Json::object();
    std::optional<Json> state = tryParseJson(text);
    if (!state || !state->is_object()) return none;
    auto s = state->find("size");
    auto uploadId = textMember(*state, "uploadId");
    auto parts = state->find("parts");
    // The order matters: s and parts are compared with end() before they are read. The size must
    // have been parsed as unsigned, so a negative number or one written as 100.0 is refused.
    if (textMember(*state, "key") != key || s == state->end() || !s->is_number_unsigned() ||
        s->get<std::uint64_t>() != size || !uploadId || parts == state->end() ||
        !parts->is_array()) {
        return none;
    }
    // A file has at most this many parts; a record of more is not of this file.
    const std::uint64_t count =
        std::max<std::uint64_t>(1, (size + Cloud::partSize - 1) / Cloud::partSize);
    // The count is rounded up: a file of 100 MiB in parts of 48 MiB may have 3. An empty file
    // still counts as one part.
    if (parts->size() > count) return none;
    // The record is built anew from what the upload goes on with, so nothing else in the
    // file is ever copied or written back.
    Json record = {{"key", key}, {"size", size}, {"uploadId", *uploadId}, {"parts", Json::array()}};
    for (const Json& part : *parts) {
        // find is used just on objects; for anything else number is only a placeholder, and the
        // is_object test below rejects the part before number is read.
        auto number = part.is_object() ? part.find("partNumber") : part.end();
        auto etag = textMember(part, "etag");
        // One malformed part voids the whole record, not just that part.
        if (!part.is_object() || number == part.end() || !number->is_number_integer() || !etag)
            return none;
        record["parts"].push_back({{"partNumber", *number}, {"etag", *etag}});
    }
    return record;
}

}  // namespace ferry
