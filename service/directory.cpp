/*
 * Turns the seed's JSON into a Directory and answers lookups and permission questions from it.
 * loadDirectory reads the file and hands the JSON to parseDirectory, which checks organisations,
 * then teams, then users, so that an entry can refer only to entries already accepted. The first
 * faulty entry throws, so a caller gets a complete directory or none. The permission methods rest
 * on the lookups and on the id sets held by each User, and take a null user as one who may do
 * nothing.
 */
#include "directory.hpp"

#include "util.hpp"

#include <algorithm>
#include <stdexcept>

namespace gfs {

// Changes only the ASCII letters, whatever the locale. Other bytes stay as they are, so addresses
// that differ in the case of an accented letter count as different.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

namespace {

// An absent member and a null are treated alike: an error if required, otherwise an empty string.
// A value of another type is an error even for an optional member, while an empty string is
// refused only for a required one.
std::string text(const Json& object, const char* member, const std::string& where,
                 bool required = true) {
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) {
        if (required) throw std::runtime_error(where + " has no \"" + member + "\"");
        return "";
    }
    if (!it->is_string()) throw std::runtime_error(where + ": \"" + member + "\" must be a text");
    std::string value = it->get<std::string>();
    if (required && value.empty())
        throw std::runtime_error(where + ": \"" + member + "\" is empty");
    return value;
}

// An absent member gives an empty set, but a null is refused because it is not a list. Repeated
// entries collapse into one without an error.
std::set<std::string> texts(const Json& object, const char* member, const std::string& where) {
    std::set<std::string> out;
    auto it = object.find(member);
    if (it == object.end()) return out;
    if (!it->is_array()) throw std::runtime_error(where + ": \"" + member + "\" must be a list");
    for (const Json& v : *it) {
        if (!v.is_string()) {
            throw std::runtime_error(where + ": \"" + member + "\" must hold texts");
        }
        out.insert(v.get<std::string>());
    }
    return out;
}

// The result refers into the seed, or to a static empty list when the member is absent, so it must
// not be used after the seed is gone.
const Json& list(const Json& seed, const char* member, const std::string& name) {
    static const Json empty = Json::array();
    auto it = seed.find(member);
    if (it == seed.end()) return empty;
    if (!it->is_array()) throw std::runtime_error(name + ": \"" + member + "\" must be a list");
    return *it;
}

// A team slug names a folder of the object store, so it must be a plain file name.
bool plainName(const std::string& slug) {
    if (slug.empty() || slug == "." || slug == ".." || slug.size() > 100) return false;
    return std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

}  // namespace

Directory parseDirectory(const Json& seed, const std::string& name) {
    if (!seed.is_object()) throw std::runtime_error(name + " is not a JSON object");
    Directory d;
    // One set serves all the uniqueness checks; the prefixes keep the kinds apart, so a team and
    // an organisation may share the id "a" as "t:a" and "o:a".
    std::set<std::string> seen;
    for (const Json& o : list(seed, "organisations", name)) {
        std::string where = name + ": an organisation";
        if (!o.is_object()) throw std::runtime_error(where + " is not an object");
        Json row = Json::object();
        row["id"] = text(o, "id", where);
        row["name"] = text(o, "name", where);
        if (!seen.insert("o:" + row["id"].get<std::string>()).second) {
            throw std::runtime_error(where + " repeats the id " + row["id"].get<std::string>());
        }
        d.organisations.push_back(row);
    }
    for (const Json& t : list(seed, "teams", name)) {
        std::string where = name + ": a team";
        if (!t.is_object()) throw std::runtime_error(where + " is not an object");
        Json row = Json::object();
        row["id"] = text(t, "id", where);
        where = name + ": team " + row["id"].get<std::string>();
        row["org_id"] = text(t, "org_id", where);
        row["slug"] = text(t, "slug", where);
        row["name"] = text(t, "name", where);
        row["team_name"] = text(t, "team_name", where, false);
        // This looks in the organisations gathered above, which is why they must be read before
        // the teams. maySee relies on "org_id" being present as a string in each team row.
        if (!d.organisation(row["org_id"].get<std::string>())) {
            throw std::runtime_error(where + " names an unknown organisation");
        }
        if (!plainName(row["slug"].get<std::string>())) {
            throw std::runtime_error(where +
                                     ": \"slug\" may hold only letters, digits, '-', '_' and '.'");
        }
        if (!seen.insert("t:" + row["id"].get<std::string>()).second ||
            !seen.insert("s:" + row["slug"].get<std::string>()).second) {
            throw std::runtime_error(where + " repeats an id or slug");
        }
        d.teams.push_back(row);
    }
    for (const Json& u : list(seed, "users", name)) {
        std::string where = name + ": a user";
        if (!u.is_object()) throw std::runtime_error(where + " is not an object");
        User user;
        user.email = text(u, "email", where);
        where = name + ": user " + user.email;
        user.password = text(u, "password", where);
        user.id = text(u, "id", where, false);
        // The id is derived from the address in lower case, so a user without an id in the seed
        // gets the same one at each start, however the address is capitalised. Changing the
        // prefix, the hash input or the length changes these ids.
        if (user.id.empty()) user.id = "user-" + sha256Hex(lowercase(user.email)).substr(0, 24);
        user.organisations = texts(u, "organisations", where);
        user.edits = texts(u, "edits", where);
        for (const std::string& org : user.organisations) {
            if (!d.organisation(org))
                throw std::runtime_error(where + " names an unknown organisation " + org);
        }
        // An unknown team id is refused here, so a mistyped entry stops the start instead of
        // silently granting nothing.
        for (const std::string& team : user.edits) {
            if (!d.team(team)) throw std::runtime_error(where + " names an unknown team " + team);
        }
        // Addresses are compared in lower case to match userByEmail, which would otherwise find
        // only the first of two users differing in case. Given and derived ids share the "i:"
        // prefix, so they cannot collide either.
        if (!seen.insert("u:" + lowercase(user.email)).second ||
            !seen.insert("i:" + user.id).second) {
            throw std::runtime_error(where + " repeats an address or id");
        }
        d.users.push_back(std::move(user));
    }
    return d;
}

Directory loadDirectory(const std::filesystem::path& seedFile) {
    std::string data = readWholeFile(seedFile);
    // With exceptions turned off, the parser reports bad input as a discarded value, which lets
    // the error below name the file.
    Json seed = Json::parse(data, nullptr, false);
    if (seed.is_discarded()) throw std::runtime_error(seedFile.string() + " is not valid JSON");
    return parseDirectory(seed, seedFile.string());
}

// The pointer leads into the users vector, as those of the other lookups lead into theirs; it
// holds only while that vector is not changed.
const User* Directory::userByEmail(const std::string& email) const {
    std::string wanted = lowercase(email);
    for (const User& u : users) {
        if (lowercase(u.email) == wanted) return &u;
    }
    return nullptr;
}

const User* Directory::userById(const std::string& id) const {
    for (const User& u : users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

// Reading "id" from a const row requires the member to exist, which parseDirectory ensures for the
// rows it builds.
const Json* Directory::team(const std::string& id) const {
    for (const Json& t : teams) {
        if (t["id"] == id) return &t;
    }
    return nullptr;
}

const Json* Directory::teamBySlug(const std::string& slug) const {
    for (const Json& t : teams) {
        if (t["slug"] == slug) return &t;
    }
    return nullptr;
}

const Json* Directory::organisation(const std::string& id) const {
    for (const Json& o : organisations) {
        if (o["id"] == id) return &o;
    }
    return nullptr;
}

// Membership of the team's organisation is not enough here: the id must be among the user's edits,
// and the team must exist.
bool Directory::mayEdit(const User* user, const std::string& teamId) const {
    return user && user->edits.count(teamId) > 0 && team(teamId);
}

// Either right is enough. A user with organisation "o1" and no edits sees each team whose "org_id"
// is "o1" but fails mayEdit for them; a user who only edits one of those teams sees that team and
// not its neighbours.
bool Directory::maySee(const User* user, const std::string& teamId) const {
    if (!user) return false;
    const Json* t = team(teamId);
    if (!t) return false;
    return user->edits.count(teamId) > 0 ||
           user->organisations.count((*t)["org_id"].get<std::string>()) > 0;
}

bool Directory::maySeeOrganisation(const User* user, const std::string& orgId) const {
    if (!user) return false;
    if (user->organisations.count(orgId)) return true;
    // Editing a team also reveals the organisation it belongs to, though not that organisation's
    // other teams.
    for (const std::string& teamId : user->edits) {
        const Json* t = team(teamId);
        if (t && (*t)["org_id"] == orgId) return true;
    }
    return false;
}

}  // namespace gfs
