/*
 * Keeps games and live codes in memory as JSON rows and answers selects, inserts, updates, deletes
 * and one function call on them, with teams and organisations read from directory_. A table
 * request first finds its Schema, which gives column types, not-null marks, write permission and
 * unique keys; an unknown table ends there with 404. Inserts and updates build their new rows
 * beside the table, check permissions, constraints and unique keys, and assign them last, so a
 * refused request leaves the stored rows unchanged. Rows go back through project(), which hides
 * embedded rows the viewer may not see.
 */
#include "database.hpp"

#include "util.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace gfs {

namespace {

// Selects the conversion in coerce() and the name in its error text. Json columns accept a value
// of any shape, while Text and Time are both stored as strings.
enum class Type { Text, Json, Bool, Int, Time };

struct Column {
    const char* name;
    Type type;
    // Tested by checkRow() after completeRow() has filled the defaults, so a client may leave out
    // "id" or "created_at" but may not send null for them.
    bool notNull;
};

struct Schema {
    std::string name;
    std::vector<Column> columns;
    // False makes post(), patch() and remove() refuse the table before reading the body. It must
    // stay false for teams and organisations, because the non-const rows() returns nullptr for
    // them.
    bool writable;
    // Each inner list is one key. They serve both as the constraints checked on writes and as the
    // conflict targets post() accepts. Games have two, so two teams may use the same slug but one
    // team may not use it twice.
    std::vector<std::vector<std::string>> uniqueKeys;
};

// Built once on first use and never changed, so the Schema references and Column pointers handed
// out stay valid while the program runs.
const std::vector<Schema>& schemas() {
    static const std::vector<Schema> all{
        {"organisations", {{"id", Type::Text, true}, {"name", Type::Text, true}}, false, {{"id"}}},
        {"teams",
         {{"id", Type::Text, true},
          {"org_id", Type::Text, true},
          {"slug", Type::Text, true},
          {"name", Type::Text, true},
          {"team_name", Type::Text, false}},
         false,
         {{"id"}}},
        {"games",
         {{"id", Type::Text, true},
          {"team_id", Type::Text, true},
          {"org_id", Type::Text, false},
          {"slug", Type::Text, true},
          {"title", Type::Text, false},
          {"date", Type::Text, false},
          {"opponent", Type::Text, false},
          {"kind", Type::Text, false},
          {"teams", Type::Json, false},
          {"summary", Type::Json, false},
          {"instances", Type::Json, false},
          {"live", Type::Bool, true},
          {"created_at", Type::Time, true},
          {"updated_at", Type::Time, true}},
         true,
         {{"id"}, {"team_id", "slug"}}},
        {"live_codes",
         {{"id", Type::Int, true},
          {"team_id", Type::Text, true},
          {"game_id", Type::Text, true},
          {"seq", Type::Int, true},
          {"op", Type::Text, true},
          {"instance", Type::Json, false},
          {"created_at", Type::Time, true}},
         true,
         {{"id"}}},
    };
    return all;
}

// Many-to-one relations that a select may embed: (table, embedded table) → foreign key.
const std::map<std::pair<std::string, std::string>, std::string>& relations() {
    static const std::map<std::pair<std::string, std::string>, std::string> all{
        {{"teams", "organisations"}, "org_id"}, {{"games", "organisations"}, "org_id"},
        {{"games", "teams"}, "team_id"},        {{"live_codes", "teams"}, "team_id"},
        {{"live_codes", "games"}, "game_id"},
    };
    return all;
}

// Each table found here is also known to the const rows(), which is why callers dereference that
// result without testing it once this has returned.
const Schema& schemaOf(const std::string& table) {
    for (const Schema& s : schemas()) {
        if (s.name == table) return s;
    }
    throw dbError(404, "PGRST205",
                  "Could not find the table 'public." + table + "' in the schema cache");
}

const Column* columnOf(const Schema& schema, const std::string& name) {
    for (const Column& c : schema.columns) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

void requireColumn(const Schema& schema, const std::string& name) {
    if (!columnOf(schema, name)) {
        throw dbError(400, "42703", "column " + schema.name + "." + name + " does not exist");
    }
}

// The same SQLSTATE goes out either way; only the HTTP status tells a viewer without a user (401)
// from a known user who lacks the right (403).
DbError refused(Viewer viewer, const std::string& message) {
    return dbError(viewer.user ? 403 : 401, "42501", message);
}

// The USING variant is for an existing row the viewer may not change; the plain one is for a new
// or changed row that would land where the viewer may not write.
DbError rowPolicy(Viewer viewer, const std::string& table, bool usingClause = false) {
    return refused(viewer, std::string("new row violates row-level security policy") +
                               (usingClause ? " (USING expression)" : "") + " for table \"" +
                               table + "\"");
}

std::string typeName(Type type) {
    switch (type) {
        case Type::Bool:
            return "boolean";
        case Type::Int:
            return "bigint";
        case Type::Time:
            return "timestamp with time zone";
        default:
            return "text";
    }
}

// Converts a value given for a column the way the database casts JSON input to the
// column's type; throws the database's input syntax error when it cannot.
Json coerce(const Column& column, const Json& value) {
    // Null passes for every type, so refusing it is left to checkRow(), which knows the not-null
    // marks.
    if (value.is_null() || column.type == Type::Json) return value;
    auto syntax = [&] {
        std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        return dbError(
            400, "22P02",
            "invalid input syntax for type " + typeName(column.type) + ": \"" + shown + "\"");
    };
    switch (column.type) {
        case Type::Text:
        case Type::Time:
            // Other JSON values become their JSON text: the number 12 is stored as "12" and true
            // as "true". Time text is not parsed here.
            return value.is_string() ? value : Json(value.dump());
        case Type::Bool:
            if (value.is_boolean()) return value;
            if (value.is_string()) {
                // Letter case is ignored, so "TRUE" and "T" both give true. Other words, and
                // numbers such as 1, end in the syntax error.
                std::string s = lowercase(value.get<std::string>());
                if (s == "true" || s == "t") return true;
                if (s == "false" || s == "f") return false;
            }
            throw syntax();
        case Type::Int:
            if (value.is_number_integer()) return value;
            if (value.is_number_float()) {
                double d = value.get<double>();
                // 3.0 becomes 3 while 3.5 fails. The bound lies just under 2^53, up to which a
                // double holds every whole number exactly, and it also keeps infinities away from
                // the cast; a NaN fails the floor comparison.
                if (std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<long long>(d);
            }
            if (value.is_string()) {
                const std::string& s = value.get_ref<const std::string&>();
                long long n = 0;
                auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                // The whole text must be consumed: "12" gives 12, while "12a" stops early and "
                // 12" or "+12" fails at the first character. A number too large for long long sets
                // ec and fails as well.
                if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return n;
            }
            throw syntax();
        default:
            return value;
    }
}

std::string keyText(const Json& row, const std::vector<std::string>& key) {
    std::string out;
    for (const std::string& column : key) {
        out += row[column].is_string() ? row[column].get<std::string>() : row[column].dump();
        // The separator keeps neighbouring columns apart; without it the pairs ("a", "bc") and
        // ("ab", "c") would give the same key text.
        out += '\x1f';
    }
    return out;
}

bool sameKey(const Json& a, const Json& b, const std::vector<std::string>& key) {
    for (const std::string& column : key) {
        // Null matches nothing, not even another null, as in SQL unique keys. An upserted row with
        // a null key column is therefore treated as new.
        if (a[column].is_null() || a[column] != b[column]) return false;
    }
    return true;
}

// Follows PostgreSQL's naming of constraints: the key "id" of games gives "games_pkey", and its
// key of team_id and slug gives "games_team_id_slug_key".
DbError duplicate(const Schema& schema, const std::vector<std::string>& key, const Json& row) {
    std::string columns, values;
    for (const std::string& c : key) {
        columns += (columns.empty() ? "" : ", ") + c;
        values += (values.empty() ? "" : ", ") +
                  (row[c].is_string() ? row[c].get<std::string>() : row[c].dump());
    }
    std::string name = schema.name + "_" + (key.size() == 1 && key[0] == "id" ? "pkey" : "");
    if (key.size() > 1 || key[0] != "id") {
        name = schema.name;
        for (const std::string& c : key) name += "_" + c;
        name += "_key";
    }
    return dbError(409, "23505", "duplicate key value violates unique constraint \"" + name + "\"",
                   "Key (" + columns + ")=(" + values + ") already exists.");
}

// An object counts as one row. A list is accepted only where allowList is set, and an empty one
// gives no rows, so a caller that takes front() must pass false.
std::vector<Json> bodyRows(const Json& body, bool allowList) {
    std::vector<Json> rows;
    if (body.is_object()) {
        rows.push_back(body);
    } else if (body.is_array() && allowList) {
        for (const Json& r : body) {
            if (!r.is_object()) throw dbError(400, "PGRST102", "All object keys must match");
            rows.push_back(r);
        }
    } else {
        throw dbError(400, "PGRST102", "Empty or invalid json");
    }
    if (!rows.empty()) {
        // Sets make the order of members irrelevant: {a, b} and {b, a} agree, while {a} next to
        // {a, b} is refused.
        std::set<std::string> first;
        for (const auto& [k, v] : rows.front().items()) first.insert(k);
        for (const Json& r : rows) {
            std::set<std::string> keys;
            for (const auto& [k, v] : r.items()) keys.insert(k);
            if (keys != first) throw dbError(400, "PGRST102", "All object keys must match");
        }
    }
    return rows;
}

// The body's members with the column types applied; unknown members are refused.
Json typedMembers(const Schema& schema, const Json& given) {
    // Holds only the members that were given. Callers merge it over a stored row, so an absent
    // column keeps its value while an explicit null overwrites it.
    Json out = Json::object();
    for (const auto& [key, value] : given.items()) {
        const Column* column = columnOf(schema, key);
        if (!column) {
            throw dbError(400, "PGRST204",
                          "Could not find the '" + key + "' column of '" + schema.name +
                              "' in the schema cache");
        }
        out[key] = coerce(*column, value);
    }
    return out;
}

}  // namespace

// Always UTC, with zero-padded fields and six digits of microseconds, so these texts sort in time
// order. A clock value of 1.5 gives 1970-01-01T00:00:01.500000+00:00.
std::string timestamp() {
    double t = now();
    std::time_t seconds = static_cast<std::time_t>(std::floor(t));
    long micros = static_cast<long>((t - std::floor(t)) * 1e6);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  micros);
    return buffer;
}

// Covers just the tables this class owns and may change. Writers call it after the schema's
// writable check, so they do not meet the nullptr.
std::vector<Json>* Database::rows(const std::string& table) {
    if (table == "games") return &games_;
    if (table == "live_codes") return &liveCodes_;
    return nullptr;
}

// Const methods get this overload, which adds the two directory tables; selects and embeds can
// read them although writes cannot reach them.
const std::vector<Json>* Database::rows(const std::string& table) const {
    if (table == "games") return &games_;
    if (table == "live_codes") return &liveCodes_;
    if (table == "teams") return &directory_.teams;
    if (table == "organisations") return &directory_.organisations;
    return nullptr;
}

// A game or live code has no visibility of its own: it follows its team. A column that is not a
// string reaches directory_ as empty text.
bool Database::visible(const std::string& table, const Json& row, Viewer viewer) const {
    auto text = [&](const char* column) {
        return row[column].is_string() ? row[column].get<std::string>() : std::string();
    };
    if (table == "organisations") return directory_.maySeeOrganisation(viewer.user, text("id"));
    if (table == "teams") return directory_.maySee(viewer.user, text("id"));
    return directory_.maySee(viewer.user, text("team_id"));
}

// Looks only at the row's team, so callers test the stored row and the changed row separately.
// Moving a game to another team needs edit rights on both.
bool Database::writable(const std::string& table, const Json& row, Viewer viewer) const {
    if (table != "games" && table != "live_codes") return false;
    return row["team_id"].is_string() &&
           directory_.mayEdit(viewer.user, row["team_id"].get<std::string>());
}

// Runs before any row is read, so a wrong column or relation is an error even when nothing
// matches. project() depends on this having passed.
void Database::checkSelect(const std::string& table, const std::vector<SelectItem>& items) const {
    const Schema& schema = schemaOf(table);
    for (const SelectItem& item : items) {
        if (item.star) continue;
        if (item.embed) {
            auto it = relations().find({table, item.name});
            if (it == relations().end()) {
                throw dbError(400, "PGRST200",
                              "Could not find a relationship between '" + table + "' and '" +
                                  item.name + "' in the schema cache");
            }
            // Nested items are checked against the embedded table's own schema and relations, to
            // whatever depth the select goes.
            checkSelect(item.name, item.children);
        } else {
            requireColumn(schema, item.name);
        }
    }
}

Json Database::project(const std::string& table, const Json& row,
                       const std::vector<SelectItem>& items, Viewer viewer) const {
    // Without a select list the row is returned whole, with no embedded rows.
    if (items.empty()) return row;
    Json out = Json::object();
    for (const SelectItem& item : items) {
        if (item.star) {
            for (const auto& [k, v] : row.items()) out[k] = v;
        } else if (item.embed) {
            // at() would throw for an unknown pair; checkSelect() has already refused those.
            const std::string& key = relations().at({table, item.name});
            Json related = nullptr;
            if (row[key].is_string()) {
                for (const Json& candidate : *rows(item.name)) {
                    // The embedded row is tested for visibility in its own right. One that is
                    // hidden or not found leaves null under the alias instead of failing the
                    // request.
                    if (candidate["id"] == row[key] && visible(item.name, candidate, viewer)) {
                        related = project(item.name, candidate, item.children, viewer);
                        break;
                    }
                }
            }
            out[item.alias] = related;
        } else {
            out[item.alias] = followPath(row[item.name], item.path);
        }
    }
    return out;
}

// Gives positions in the table, in ascending order, for rows that are visible and pass every
// filter. The positions hold only until the table changes, and remove() relies on their order.
std::vector<std::size_t> Database::matching(const std::string& table, const Query& query,
                                            Viewer viewer) const {
    const Schema& schema = schemaOf(table);
    for (const Filter& f : query.filters) requireColumn(schema, f.column);
    std::vector<std::size_t> out;
    const std::vector<Json>& all = *rows(table);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!visible(table, all[i], viewer)) continue;
        bool ok = std::all_of(query.filters.begin(), query.filters.end(),
                              [&](const Filter& f) { return passes(all[i][f.column], f); });
        if (ok) out.push_back(i);
    }
    return out;
}

DbResult Database::get(const std::string& table, const Query& query, Viewer viewer) const {
    const Schema& schema = schemaOf(table);
    checkSelect(table, query.select);
    // The comparison below looks these columns up in const rows, where a missing member cannot be
    // added, so unknown names must be refused first.
    for (const OrderKey& key : query.order) requireColumn(schema, key.column);
    std::vector<std::size_t> found = matching(table, query, viewer);
    const std::vector<Json>& all = *rows(table);
    // The stable sort leaves rows that tie on every order key, or have no order key at all, in
    // table order.
    std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
        for (const OrderKey& key : query.order) {
            const Json& x = all[a][key.column];
            const Json& y = all[b][key.column];
            // Placing nulls is decided before the direction is looked at, so a descending key does
            // not move them to the other end.
            if (x.is_null() != y.is_null()) return x.is_null() == key.nullsFirst;
            int c = compareValues(x, y);
            if (c != 0) return key.descending ? c > 0 : c < 0;
        }
        return false;
    });
    // The limit is applied after sorting, so it keeps the first rows of the requested order. A
    // limit of 0 gives an empty list.
    if (query.limit && found.size() > *query.limit) found.resize(*query.limit);
    Json out = Json::array();
    for (std::size_t i : found) out.push_back(project(table, all[i], query.select, viewer));
    return DbResult{200, out};
}

// Gives the row every column of its schema, null where none was given, so later lookups by column
// always find a member. Defaults replace absent members only; an explicit null stays and meets
// checkRow().
Json Database::completeRow(const std::string& table, const Json& given) {
    const Schema& schema = schemaOf(table);
    Json row = Json::object();
    for (const Column& c : schema.columns) {
        auto it = given.find(c.name);
        row[c.name] = it != given.end() ? *it : Json(nullptr);
    }
    if (!given.contains("id")) {
        // The live code counter advances as soon as a row is planned, even if the request is then
        // refused or the row merges into a stored one. Ids can therefore skip numbers but are not
        // handed out twice.
        if (table == "live_codes")
            row["id"] = nextLiveCodeId_++;
        else
            row["id"] = uuid4();
    }
    if (!given.contains("created_at")) row["created_at"] = timestamp();
    if (table == "games") {
        // Copied rather than taken from the clock again, so a new game starts with both times
        // equal.
        if (!given.contains("updated_at")) row["updated_at"] = row["created_at"];
        if (!given.contains("live")) row["live"] = false;
    }
    return row;
}

// Expects a complete row whose values have been through coerce(): it looks up every column, and
// the foreign key message reads the value as a string.
void Database::checkRow(const std::string& table, const Json& row) const {
    const Schema& schema = schemaOf(table);
    for (const Column& c : schema.columns) {
        if (c.notNull && row[c.name].is_null()) {
            throw dbError(400, "23502",
                          std::string("null value in column \"") + c.name + "\" of relation \"" +
                              table + "\" violates not-null constraint");
        }
    }
    auto foreign = [&](const char* column, const std::string& other, bool present) {
        // A null reference passes, as in SQL; for required columns the not-null loop above has
        // already refused it.
        if (row[column].is_null() || present) return;
        throw dbError(409, "23503",
                      "insert or update on table \"" + table +
                          "\" violates foreign key constraint \"" + table + "_" + column +
                          "_fkey\"",
                      std::string("Key (") + column + ")=(" + row[column].get<std::string>() +
                          ") is not present in table \"" + other + "\".");
    };
    auto text = [&](const char* column) {
        return row[column].is_string() ? row[column].get<std::string>() : std::string();
    };
    foreign("team_id", "teams", directory_.team(text("team_id")) != nullptr);
    if (table == "games") {
        foreign("org_id", "organisations", directory_.organisation(text("org_id")) != nullptr);
    }
    if (table == "live_codes") {
        bool found = std::any_of(games_.begin(), games_.end(),
                                 [&](const Json& g) { return g["id"] == row["game_id"]; });
        foreign("game_id", "games", found);
    }
}

DbResult Database::answer(const std::string& table, const Query& query, const Prefer& prefer,
                          const std::vector<Json>& changed, int minimalStatus, int fullStatus,
                          Viewer viewer) const {
    // Without a request for the rows, only the status is sent. An insert answers 201 either way,
    // while updates and deletes answer 204 without rows and 200 with them.
    if (prefer.returns != "representation") return DbResult{minimalStatus, std::nullopt};
    Json out = Json::array();
    for (const Json& row : changed) out.push_back(project(table, row, query.select, viewer));
    return DbResult{fullStatus, out};
}

DbResult Database::post(const std::string& table, const Query& query, const Prefer& prefer,
                        const Json& body, Viewer viewer) {
    const Schema& schema = schemaOf(table);
    checkSelect(table, query.select);
    if (!schema.writable) throw refused(viewer, "permission denied for table " + table);
    std::vector<Json> given = bodyRows(body, true);

    std::vector<std::string> conflictKey = query.onConflict;
    bool upsert =
        prefer.resolution == "merge-duplicates" || prefer.resolution == "ignore-duplicates";
    // An upsert that names no conflict columns matches on the primary key.
    if (upsert && conflictKey.empty()) conflictKey = {"id"};
    if (!conflictKey.empty()) {
        for (const std::string& c : conflictKey) requireColumn(schema, c);
        // Compared as sets, so "slug, team_id" finds the games key listed as team_id, slug. A part
        // of a key, such as slug alone, does not match.
        std::set<std::string> wanted(conflictKey.begin(), conflictKey.end());
        bool known = std::any_of(schema.uniqueKeys.begin(), schema.uniqueKeys.end(),
                                 [&](const std::vector<std::string>& k) {
                                     return std::set<std::string>(k.begin(), k.end()) == wanted;
                                 });
        if (!known) {
            throw dbError(400, "42P10",
                          "there is no unique or exclusion constraint matching the ON CONFLICT "
                          "specification");
        }
    }

    // Plan every row first, so a refused row leaves the table as it was.
    struct Step {
        // Position of the stored row to overwrite; empty means the row is appended.
        std::optional<std::size_t> replaces;
        Json row;
    };
    std::vector<Step> plan;
    std::vector<Json>& table_rows = *rows(table);
    std::set<std::size_t> touched;
    for (const Json& g : given) {
        Json members = typedMembers(schema, g);
        Json fresh = completeRow(table, members);
        std::optional<std::size_t> existing;
        if (upsert) {
            // Only stored rows are searched. Two new rows in one body that share a key both reach
            // the plan and are caught by the unique key check below.
            for (std::size_t i = 0; i < table_rows.size(); ++i) {
                if (sameKey(fresh, table_rows[i], conflictKey)) existing = i;
            }
        }
        if (existing) {
            // The skipped row is left out of the plan and so also out of the returned rows.
            if (prefer.resolution == "ignore-duplicates") continue;
            // The insertion fails when an earlier row of this body already targets the same stored
            // row; the result would otherwise depend on their order.
            if (!touched.insert(*existing).second) {
                throw dbError(400, "21000",
                              "ON CONFLICT DO UPDATE command cannot affect row a second time");
            }
            if (!writable(table, table_rows[*existing], viewer)) {
                throw rowPolicy(viewer, table, true);
            }
            Json updated = table_rows[*existing];
            // Merges the given members, not the completed row, whose nulls and defaults would wipe
            // columns the client did not mention.
            for (const auto& [k, v] : members.items()) updated[k] = v;
            if (table == "games" && !members.contains("updated_at"))
                updated["updated_at"] = timestamp();
            if (!writable(table, updated, viewer)) throw rowPolicy(viewer, table);
            checkRow(table, updated);
            plan.push_back(Step{existing, updated});
        } else {
            if (!writable(table, fresh, viewer)) throw rowPolicy(viewer, table);
            checkRow(table, fresh);
            plan.push_back(Step{std::nullopt, fresh});
        }
    }
    // Unique keys over the table as it will be.
    for (const std::vector<std::string>& key : schema.uniqueKeys) {
        std::map<std::string, const Json*> seen;
        for (std::size_t i = 0; i < table_rows.size(); ++i) {
            bool replaced = std::any_of(plan.begin(), plan.end(),
                                        [&](const Step& s) { return s.replaces == i; });
            // Rows about to be replaced are left out, so an update does not collide with its own
            // old version. The planned rows are then added one by one, which also finds clashes
            // among themselves.
            if (!replaced) seen[keyText(table_rows[i], key)] = &table_rows[i];
        }
        for (const Step& s : plan) {
            if (!seen.emplace(keyText(s.row, key), &s.row).second)
                throw duplicate(schema, key, s.row);
        }
    }
    // Every check has passed by now. Replacements keep their positions and new rows go to the end,
    // so the planned positions stay right throughout the loop.
    std::vector<Json> changed;
    for (Step& s : plan) {
        if (s.replaces)
            table_rows[*s.replaces] = s.row;
        else
            table_rows.push_back(s.row);
        changed.push_back(s.row);
    }
    return answer(table, query, prefer, changed, 201, 201, viewer);
}

DbResult Database::patch(const std::string& table, const Query& query, const Prefer& prefer,
                         const Json& body, Viewer viewer) {
    const Schema& schema = schemaOf(table);
    checkSelect(table, query.select);
    if (!schema.writable) throw refused(viewer, "permission denied for table " + table);
    Json members = typedMembers(schema, bodyRows(body, false).front());
    std::vector<Json>& table_rows = *rows(table);
    std::vector<std::size_t> found;
    for (std::size_t i : matching(table, query, viewer)) {
        // Rows the viewer can see but not edit are skipped without an error, so a request that
        // matches only such rows succeeds and changes nothing.
        if (writable(table, table_rows[i], viewer)) found.push_back(i);
    }
    std::vector<Json> updated;
    for (std::size_t i : found) {
        Json row = table_rows[i];
        for (const auto& [k, v] : members.items()) row[k] = v;
        if (table == "games" && !members.contains("updated_at")) row["updated_at"] = timestamp();
        // The stored row was editable; this refuses a change of team_id to a team the viewer may
        // not edit.
        if (!writable(table, row, viewer)) throw rowPolicy(viewer, table);
        checkRow(table, row);
        updated.push_back(row);
    }
    for (const std::vector<std::string>& key : schema.uniqueKeys) {
        std::map<std::string, bool> seen;
        for (std::size_t i = 0; i < table_rows.size(); ++i) {
            auto at = std::find(found.begin(), found.end(), i);
            // found and updated run in parallel. With found = {2, 5}, table row 5 is judged by
            // updated[1]. Giving two games of one team the same slug therefore fails before
            // anything is written.
            const Json& row = at == found.end() ? table_rows[i] : updated[at - found.begin()];
            if (!seen.emplace(keyText(row, key), true).second) throw duplicate(schema, key, row);
        }
    }
    for (std::size_t n = 0; n < found.size(); ++n) table_rows[found[n]] = updated[n];
    return answer(table, query, prefer, updated, 204, 200, viewer);
}

DbResult Database::remove(const std::string& table, const Query& query, const Prefer& prefer,
                          Viewer viewer) {
    const Schema& schema = schemaOf(table);
    checkSelect(table, query.select);
    if (!schema.writable) throw refused(viewer, "permission denied for table " + table);
    std::vector<Json>& table_rows = *rows(table);
    std::vector<std::size_t> found;
    for (std::size_t i : matching(table, query, viewer)) {
        if (writable(table, table_rows[i], viewer)) found.push_back(i);
    }
    std::vector<Json> removed;
    std::set<std::string> removedGames;
    // Erasing from the back keeps the remaining positions right: for {1, 3}, removing 3 first
    // leaves row 1 in place. Inserting each row at the front of removed restores table order for
    // the answer.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        removed.insert(removed.begin(), table_rows[*it]);
        if (table == "games") removedGames.insert(table_rows[*it]["id"].get<std::string>());
        table_rows.erase(table_rows.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // Live codes belong to their game and go with it.
    if (!removedGames.empty()) {
        // These codes are not added to removed, so the answer lists only the games.
        std::erase_if(liveCodes_, [&](const Json& code) {
            return code["game_id"].is_string() &&
                   removedGames.count(code["game_id"].get<std::string>()) > 0;
        });
    }
    return answer(table, query, prefer, removed, 204, 200, viewer);
}

// Knows one function, called with exactly one argument named "team". A team that is not a string
// answers false with status 200; any other name or argument set is a 404 that lists the argument
// names.
DbResult Database::rpc(const std::string& function, const Json& arguments, Viewer viewer) const {
    if (function == "can_edit_team" && arguments.is_object() && arguments.size() == 1 &&
        arguments.contains("team")) {
        const Json& team = arguments["team"];
        return DbResult{
            200, team.is_string() && directory_.mayEdit(viewer.user, team.get<std::string>())};
    }
    std::string names;
    if (arguments.is_object()) {
        for (const auto& [k, v] : arguments.items()) names += (names.empty() ? "" : ", ") + k;
    }
    throw dbError(
        404, "PGRST202",
        "Could not find the function public." + function + "(" + names + ") in the schema cache");
}

// Stores the counter along with the rows. Teams and organisations are left out, as they belong to
// directory_.
Json Database::save() const {
    return Json{
        {"games", games_}, {"live_codes", liveCodes_}, {"next_live_code_id", nextLiveCodeId_}};
}

// Replaces both tables; a section that is absent or not a list leaves its table empty. Rows are
// taken as they stand, without completeRow() or checkRow(), so they must already hold every
// column.
void Database::load(const Json& saved) {
    games_.clear();
    liveCodes_.clear();
    if (saved.contains("games") && saved["games"].is_array()) {
        for (const Json& r : saved["games"]) games_.push_back(r);
    }
    if (saved.contains("live_codes") && saved["live_codes"].is_array()) {
        for (const Json& r : saved["live_codes"]) liveCodes_.push_back(r);
    }
    // The counter has to come back with the rows, or new live codes could repeat stored ids. When
    // it is absent, the current value stays.
    if (saved.contains("next_live_code_id") && saved["next_live_code_id"].is_number_integer()) {
        nextLiveCodeId_ = saved["next_live_code_id"].get<long long>();
    }
}

// Shows all four tables without applying a viewer's visibility. Unlike save(), it includes the
// directory's rows and omits the id counter.
Json Database::dump() const {
    return Json{{"organisations", directory_.organisations},
                {"teams", directory_.teams},
                {"games", games_},
                {"live_codes", liveCodes_}};
}

}  // namespace gfs
