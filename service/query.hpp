// The part of the database interface's query language that the stand-in understands:
// select lists with aliases, embedded relations and JSON paths (-> and ->>), filters
// (eq, neq, gt, gte, lt, lte, is, in, each optionally negated with not.), order and
// on_conflict. Anything else is answered the way the real database interface answers
// a query it cannot parse: status 400 with a "message".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gfs {

using Json = nlohmann::ordered_json;

// An error of the database interface: its status and its JSON body, which always holds
// "code", "details", "hint" and "message".
struct DbError {
    int status;
    Json body;
};
DbError dbError(int status, std::string code, std::string message, Json details = nullptr,
                Json hint = nullptr);

// One step of a JSON path: "->" keeps JSON, "->>" (only last) gives text.
struct PathStep {
    bool asText = false;
    std::string key;
};

struct SelectItem {
    std::string alias;  // the member name in the answer
    std::string name;   // column, or the embedded relation's table
    std::vector<PathStep> path;
    bool star = false;
    bool embed = false;
    std::vector<SelectItem> children;  // of an embed; empty means every column
};

struct Filter {
    std::string column;
    std::vector<PathStep> path;
    bool negate = false;
    std::string op;
    std::string value;                // for everything but "in"
    std::vector<std::string> values;  // for "in"
};

struct OrderKey {
    std::string column;
    bool descending = false;
    bool nullsFirst = false;
};

struct Query {
    std::vector<SelectItem> select;  // empty: every column
    std::vector<Filter> filters;
    std::vector<OrderKey> order;
    std::vector<std::string> onConflict;
    std::optional<std::size_t> limit;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Parses decoded query members. Throws DbError.
Query parseQuery(const Params& params);
std::vector<SelectItem> parseSelect(std::string_view text);

// Follows a JSON path from a column value; a missing member or index gives null, and a
// final "->>" turns the value into text (null stays null).
Json followPath(const Json& value, const std::vector<PathStep>& path);
// Whether a row's value passes the filter.
bool passes(const Json& value, const Filter& filter);
// Orders JSON values as the database orders a column: numbers by value, everything else by
// its text; nulls after all values unless asked otherwise.
int compareValues(const Json& a, const Json& b);

// The "Prefer" header: "return=minimal|representation", "resolution=merge-duplicates|
// ignore-duplicates"; unknown preferences are ignored, as the real interface does.
struct Prefer {
    std::string returns = "minimal";
    std::string resolution;
};
Prefer parsePrefer(std::string_view header);

}  // namespace gfs
