/*
 * Translates the parameters of a database request into a Query and supplies the comparisons that
 * evaluate it. parseQuery sends "select", "order" and the other reserved names to their own
 * parsers and treats the remaining names as column filters. Parsing is strict: malformed text
 * throws a DbError with status 400 that quotes the text. For evaluation, passes follows a filter's
 * JSON path with followPath and compares the result with the filter's text, while compareValues
 * orders two stored values.
 */
#include "query.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace gfs {

// All four members are present in the body, in each error built here, so a client can read them
// without checking; details and hint may be null.
DbError dbError(int status, std::string code, std::string message, Json details, Json hint) {
    Json body = Json::object();
    body["code"] = std::move(code);
    body["details"] = std::move(details);
    body["hint"] = std::move(hint);
    body["message"] = std::move(message);
    return DbError{status, std::move(body)};
}

namespace {

// Removes spaces and tabs only, not line breaks, and returns a copy that does not depend on the
// viewed text.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// Builds the error without throwing it, so the throw stays visible at the place that found the
// fault.
DbError parseFailure(std::string_view what, std::string_view text) {
    return dbError(400, "PGRST100",
                   "\"failed to parse " + std::string(what) + " (" + std::string(text) + ")\"");
}

// Splits at top-level commas, keeping parenthesised lists together.
std::vector<std::string> splitTopLevel(std::string_view text, std::string_view whole) {
    // Commas split only at depth zero: "id,teams(name,slug)" gives "id" and "teams(name,slug)".
    // Empty parts are kept, so an empty text gives one empty part and a trailing comma adds one;
    // the callers refuse them.
    std::vector<std::string> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        // A closing parenthesis without an opening one fails at once, since a later "(" could
        // bring the depth back to zero and hide it.
        if (text[i] == ')' && --depth < 0) throw parseFailure("select", whole);
        if (text[i] == ',' && depth == 0) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (depth != 0) throw parseFailure("select", whole);
    parts.push_back(trim(text.substr(start)));
    return parts;
}

// "name->a->>b" into its name and steps; only the last step may be "->>".
std::pair<std::string, std::vector<PathStep>> parsePath(std::string_view text,
                                                        std::string_view what,
                                                        std::string_view whole) {
    // For "data->a->>b" the name is "data" and the steps are "a" as JSON and "b" as text. Without
    // an arrow the whole text is the name and the steps stay empty.
    std::vector<PathStep> steps;
    std::size_t arrow = text.find("->");
    std::string name = trim(text.substr(0, arrow));
    while (arrow != std::string_view::npos) {
        bool asText = arrow + 2 < text.size() && text[arrow + 2] == '>';
        std::size_t keyStart = arrow + (asText ? 3 : 2);
        std::size_t next = text.find("->", keyStart);
        std::string key = trim(text.substr(
            keyStart, next == std::string_view::npos ? std::string_view::npos : next - keyStart));
        // A text result has no members to step into, so a step after "->>" is refused, as is an
        // empty key such as the one in "data->".
        if (key.empty() || (!steps.empty() && steps.back().asText)) throw parseFailure(what, whole);
        steps.push_back(PathStep{asText, key});
        arrow = next;
    }
    if (name.empty()) throw parseFailure(what, whole);
    // Only the column or relation name is restricted to letters, digits and underscores; the keys
    // of the steps may hold other characters. The cast is needed because std::isalnum is undefined
    // for negative char values.
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            throw parseFailure(what, whole);
        }
    }
    return {name, steps};
}

// Calls itself for the list inside an embedded relation. whole remains the complete text, so an
// error deep inside still quotes everything the client sent. For
// "org:organisations!inner(id,name)" the alias is "org", the name "organisations", and the
// children are "id" and "name".
std::vector<SelectItem> parseSelectList(std::string_view text, std::string_view whole) {
    std::vector<SelectItem> items;
    for (const std::string& part : splitTopLevel(text, whole)) {
        if (part.empty()) throw parseFailure("select", whole);
        SelectItem item;
        if (part == "*") {
            item.star = true;
            items.push_back(item);
            continue;
        }
        std::string_view rest = part;
        // An alias ends at the first single ":" (a "::" would be a cast, not supported).
        std::size_t colon = rest.find(':');
        std::size_t paren = rest.find('(');
        // A colon after the first parenthesis belongs to an item inside it and is left for the
        // recursive call.
        if (colon != std::string_view::npos && (paren == std::string_view::npos || colon < paren)) {
            if (colon + 1 < rest.size() && rest[colon + 1] == ':')
                throw parseFailure("select", whole);
            item.alias = trim(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
            // The text has lost its alias, so the earlier position of the parenthesis no longer
            // applies.
            paren = rest.find('(');
            if (item.alias.empty()) throw parseFailure("select", whole);
        }
        if (paren != std::string_view::npos) {
            if (rest.back() != ')') throw parseFailure("select", whole);
            std::string name = trim(rest.substr(0, paren));
            // Join hints such as "organisations!inner" do not change what is embedded here.
            name = name.substr(0, name.find('!'));
            auto [relation, steps] = parsePath(name, "select", whole);
            // A relation is embedded as a whole, so a JSON path in front of the parenthesis is
            // refused.
            if (!steps.empty()) throw parseFailure("select", whole);
            item.embed = true;
            item.name = relation;
            // Drops both parentheses: "teams(id)" has 9 characters with "(" at 5, which leaves 9 -
            // 5 - 2 = 2 characters, "id". Empty parentheses are allowed and give no children.
            std::string_view inner = rest.substr(paren + 1, rest.size() - paren - 2);
            if (!trim(inner).empty()) item.children = parseSelectList(inner, whole);
        } else {
            auto [name, steps] = parsePath(rest, "select", whole);
            item.name = name;
            item.path = steps;
        }
        // Without an alias the result is named after the last step of the path, so "data->>score"
        // appears as "score" and a plain column keeps its own name.
        if (item.alias.empty()) item.alias = item.path.empty() ? item.name : item.path.back().key;
        items.push_back(item);
    }
    return items;
}

// Reads the list of an "in" filter in one pass. Quotes protect commas and parentheses, so
// ("a,b",c) gives the two values "a,b" and "c".
std::vector<std::string> parseInList(std::string_view list, std::string_view whole) {
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') {
        throw parseFailure("filter", whole);
    }
    std::vector<std::string> values;
    std::string current;
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 1; i + 1 < list.size(); ++i) {
        char c = list[i];
        if (quoted) {
            // A backslash takes the next character literally, which allows a quote inside quotes.
            // The bound keeps the list's closing parenthesis from being taken as that character.
            if (c == '\\' && i + 2 < list.size())
                current += list[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            // Unquoted values lose their surrounding blanks; quoted ones keep them, as they may be
            // meant.
            values.push_back(wasQuoted ? current : trim(current));
            current.clear();
            wasQuoted = false;
        } else {
            current += c;
        }
    }
    if (quoted) throw parseFailure("filter", whole);
    // The last value has no comma after it and is added here. "()" gives no values, but ("") gives
    // one empty value and "(a,)" gives "a" and an empty one.
    if (!current.empty() || wasQuoted || !values.empty()) {
        values.push_back(wasQuoted ? current : trim(current));
    }
    return values;
}

// The column comes from the parameter's name and may carry a JSON path; the operator and value
// come from its text. "not.eq.5" becomes a negated "eq" with the value "5".
Filter parseFilter(const std::string& column, const std::string& text) {
    Filter filter;
    auto [name, steps] = parsePath(column, "filter", text);
    filter.column = name;
    filter.path = steps;
    std::string_view rest = text;
    if (rest.substr(0, 4) == "not.") {
        filter.negate = true;
        rest = rest.substr(4);
    }
    // Only the first dot separates operator and value, so "eq.1.5" keeps "1.5" whole.
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) throw parseFailure("filter", text);
    filter.op = std::string(rest.substr(0, dot));
    std::string_view value = rest.substr(dot + 1);
    // passes has a branch for each of these names. A name added only here would be accepted but
    // give a false result there.
    static const std::vector<std::string> ops{"eq", "neq", "gt", "gte", "lt", "lte", "is", "in"};
    if (std::find(ops.begin(), ops.end(), filter.op) == ops.end()) {
        throw parseFailure("filter", text);
    }
    if (filter.op == "in") {
        filter.values = parseInList(value, text);
    } else if (filter.op == "is") {
        if (value != "null" && value != "true" && value != "false") {
            throw parseFailure("filter", text);
        }
        filter.value = std::string(value);
    } else {
        filter.value = std::string(value);
    }
    return filter;
}

// Strings come without JSON quotes; other values use their JSON form, such as true or {"a":1}.
std::string textOf(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace

std::vector<SelectItem> parseSelect(std::string_view text) {
    return parseSelectList(text, text);
}

// A repeated "select" or "limit" replaces the earlier one, while "order", "on_conflict" and
// filters add up, so a column can be filtered twice to form a range.
Query parseQuery(const Params& params) {
    Query query;
    for (const auto& [name, value] : params) {
        if (name == "select") {
            query.select = parseSelect(value);
        } else if (name == "order") {
            for (const std::string& part : splitTopLevel(value, value)) {
                OrderKey key;
                std::size_t dot = part.find('.');
                key.column = part.substr(0, dot);
                std::string_view modifiers = dot == std::string::npos
                                                 ? std::string_view()
                                                 : std::string_view(part).substr(dot);
                while (!modifiers.empty()) {
                    // Each round takes one modifier, and modifiers keeps its leading dot. From
                    // ".desc.nullslast" the next dot is at 5, so the 4 characters "desc" are read
                    // and ".nullslast" remains. If modifiers contradict each other, the last one
                    // counts.
                    std::size_t next = modifiers.find('.', 1);
                    std::string_view m = modifiers.substr(
                        1, next == std::string_view::npos ? std::string_view::npos : next - 1);
                    if (m == "desc")
                        key.descending = true;
                    else if (m == "asc")
                        key.descending = false;
                    else if (m == "nullsfirst")
                        key.nullsFirst = true;
                    else if (m == "nullslast")
                        key.nullsFirst = false;
                    else
                        throw parseFailure("order", value);
                    modifiers = next == std::string_view::npos ? std::string_view()
                                                               : modifiers.substr(next);
                }
                if (key.column.empty()) throw parseFailure("order", value);
                query.order.push_back(key);
            }
        } else if (name == "on_conflict") {
            for (const std::string& part : splitTopLevel(value, value)) {
                if (part.empty()) throw parseFailure("on_conflict", value);
                query.onConflict.push_back(part);
            }
        } else if (name == "limit") {
            // The whole text must be an unsigned number: from_chars takes no sign here, and
            // checking the end refuses trailing characters such as in "10x". A number too large
            // for size_t sets the error code and is refused too.
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size()) {
                throw parseFailure("limit", value);
            }
            query.limit = n;
        } else if (name == "columns" || name == "offset") {
            // Accepted and ignored: every column of the body is used, and no paging is needed.
        } else {
            // A mistyped reserved name ends up here as a column filter and usually fails because
            // its text has no operator.
            query.filters.push_back(parseFilter(name, value));
        }
    }
    return query;
}

// Walks into nested JSON without throwing: a missing member, an index out of range or a step into
// a plain value gives null, and further steps stay null. An empty path returns a copy of the value
// itself.
Json followPath(const Json& value, const std::vector<PathStep>& path) {
    const Json* current = &value;
    // Static because current may point to it after the loop round that chose it has ended.
    static const Json null = nullptr;
    for (const PathStep& step : path) {
        const Json* next = &null;
        if (current->is_object()) {
            auto it = current->find(step.key);
            if (it != current->end()) next = &*it;
        } else if (current->is_array()) {
            long long index = 0;
            auto [end, ec] =
                std::from_chars(step.key.data(), step.key.data() + step.key.size(), index);
            if (ec == std::errc() && end == step.key.data() + step.key.size()) {
                long long size = static_cast<long long>(current->size());
                // Negative indexes count from the end: in a list of 3, -1 becomes 2, the last
                // element, while -4 becomes -1 and gives null.
                if (index < 0) index += size;
                if (index >= 0 && index < size) next = &(*current)[static_cast<std::size_t>(index)];
            }
        }
        current = next;
    }
    // Null is not turned into text, so a missing value stays null for filters such as "is.null"
    // instead of becoming the word "null".
    if (!path.empty() && path.back().asText && !current->is_null()) return textOf(*current);
    return *current;
}

// Returns -1, 0 or 1. Null counts as greater than any other value, and two nulls are equal, so the
// order stays consistent.
int compareValues(const Json& a, const Json& b) {
    if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? 1 : -1);
    if (a.is_number() && b.is_number()) {
        double x = a.get<double>(), y = b.get<double>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Values that are not both numbers are compared as text, byte by byte, so the strings "10" and
    // "9" sort with "10" first although the numbers would not.
    std::string x = textOf(a), y = textOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Compares a stored value with the text of a filter, as the database casts the text to the
// column's type: numbers by value, booleans by name, everything else as text.
std::optional<int> compareWithText(const Json& value, const std::string& text) {
    // An empty result means that no comparison is possible, which passes must keep apart from "not
    // equal".
    if (value.is_null()) return std::nullopt;
    // A stored 10 against "9" gives 1 by value, where text order would give -1, and a stored 5
    // equals "5.0". A text that is not wholly a number gives no result.
    if (value.is_number()) {
        double parsed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        double v = value.get<double>();
        return v < parsed ? -1 : (v > parsed ? 1 : 0);
    }
    std::string own = textOf(value);
    return own < text ? -1 : (own > text ? 1 : 0);
}

}  // namespace

// stored must already be the value of the filter's column: only the path is followed here, and
// filter.column is not read.
bool passes(const Json& stored, const Filter& filter) {
    Json value = followPath(stored, filter.path);
    bool result = false;
    // "is" gives a definite answer for null as well, so it can be negated: "not.is.null" accepts
    // every value but null.
    if (filter.op == "is") {
        if (filter.value == "null")
            result = value.is_null();
        else
            result = value.is_boolean() && value.get<bool>() == (filter.value == "true");
    } else if (filter.op == "in") {
        // Each candidate is compared as "eq" would compare it, so a stored 5 matches the list
        // (4,5.0).
        for (const std::string& candidate : filter.values) {
            auto c = compareWithText(value, candidate);
            if (c && *c == 0) result = true;
        }
    } else {
        auto c = compareWithText(value, filter.value);
        if (!c) return false;  // comparisons with null are never true, negated or not
        if (filter.op == "eq")
            result = *c == 0;
        else if (filter.op == "neq")
            result = *c != 0;
        else if (filter.op == "gt")
            result = *c > 0;
        else if (filter.op == "gte")
            result = *c >= 0;
        else if (filter.op == "lt")
            result = *c < 0;
        else if (filter.op == "lte")
            result = *c <= 0;
    }
    // Negation turns the finished result round: for a stored 5, "not.gt.3" first gives true and
    // then false.
    return filter.negate ? !result : result;
}

// Reads a comma-separated header such as "return=minimal, resolution=merge-duplicates". Other
// names and items without "=" are skipped, since a preference need not be honoured. The values are
// stored unchecked, and a repeated name keeps its last value.
Prefer parsePrefer(std::string_view header) {
    Prefer prefer;
    while (!header.empty()) {
        std::size_t comma = header.find(',');
        std::string item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        if (name == "return")
            prefer.returns = value;
        else if (name == "resolution")
            prefer.resolution = value;
    }
    return prefer;
}

}  // namespace gfs
