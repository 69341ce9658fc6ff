// The client's readers of outside bytes, apart from the requests that bring them: the
// service's answers (team rows, online game rows, upload answers), the session file and
// the resume file of an upload. Each takes whatever it is given and never fails: anything
// malformed gives the defaults said below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.hpp"

namespace ferry {

// The member `name` of an object when it is a text.
std::optional<std::string> textMember(const Json& object, const char* name);
// The answer's rows when it is a list of objects; any other answer counts as no rows.
std::vector<Json> objectRows(const std::optional<Json>& answer);

// A team row's fields (texts, else ""), or nothing when it has no text "id".
std::optional<Team> teamFromRow(const Json& row);
// Stable, by organisation name, then name, each compared in canonical form (NFC), so the
// same accented name typed two ways sorts as equal; then by Unicode scalar values, which
// is the byte order of UTF-8. Invalid UTF-8 is compared as it is.
void sortTeams(std::vector<Team>& teams);
// The text in canonical composition (NFC); invalid UTF-8 comes back unchanged.
std::string canonicalText(std::string_view text);

// The online games of these rows by slug; rows without a text "slug" are skipped, a later
// row with a slug replaces an earlier one, missing members take their defaults.
std::map<std::string, OnlineGame> onlineGamesFrom(const std::vector<Json>& rows);

// An upload answer as a JSON object of the members the client reads and nothing else:
// "uploadId", "etag" and "key" when texts, "size" when a number, "partNumber" when an
// integer (null when of another type). An empty object for anything else, text nested
// deeper than kJsonDepthLimit included.
Json uploadAnswer(std::string_view text);
// The "size" of a size answer when it is a whole number.
std::optional<std::int64_t> sizeFrom(const Json& answer);
// A part answer counts only when it names the stored part by a non-empty text "etag" and
// its "partNumber", when it gives one, is an integer.
bool confirmsPart(const Json& answer);
// A "complete" answer counts only when it names the object: its "key" is `key` and its
// "size" the whole number `size`.
bool confirmsCompletion(const Json& answer, const std::string& key, std::uint64_t size);

// The session file's members, all texts; empty when the text is not a JSON object or holds
// any member that is not a text.
std::map<std::string, std::string> sessionFrom(std::string_view text);

// The resume record when it is a JSON object whose "key" is `key`, whose "size" is
// `size`, whose "uploadId" is a text and whose "parts" (no more than the file has) are
// objects of an integer "partNumber" and a text "etag": built anew of those members alone.
// Anything else, text nested deeper than kJsonDepthLimit included, is no record: an empty
// object.
Json resumeFrom(std::string_view text, const std::string& key, std::uint64_t size);

}  // namespace ferry
