// The program's JSON value type and its one JSON writer, used for documents, records,
// request bodies and command output alike.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferry {

// Insertion order is kept, so a document built in order is written in that order.
using Json = nlohmann::ordered_json;

// A JSON value that cannot be written, or text that is not JSON.
class JsonError : public std::runtime_error {
  public:
    explicit JsonError(const std::string& message) : std::runtime_error(message) {}
};

// Writes `value` compactly as UTF-8. Floats take their shortest round-trip decimal form in
// plain notation (12.35, 0.00001) and integral floats are written as integers (3.0 -> 3);
// every "/" is escaped as "\/"; non-ASCII text is written as itself (invalid UTF-8 becomes
// U+FFFD). With `sorted`, every object's keys are written in ascending byte order at every
// depth, which makes equal values give equal bytes. Throws JsonError for a non-finite
// number or a top level that is neither an object nor an array.
std::string jsonData(const Json& value, bool sorted = false);

// How deeply arrays and objects may nest in any JSON the program reads: the limit the
// package files' reader (simdjson's default) has. A value read within it can be copied,
// written and compared, which all recurse, without running out of stack on any thread.
inline constexpr std::size_t kJsonDepthLimit = 1024;

// Whether arrays and objects in `text` nest deeper than kJsonDepthLimit; brackets inside
// strings don't count. One pass, no recursion, whatever the text.
bool nestedTooDeeply(std::string_view text);

// Parses small JSON texts (service answers, settings). Throws JsonError naming `what`
// and the place of the fault in plain words; "<what> isn't valid JSON: it is nested too
// deeply." past kJsonDepthLimit.
Json parseJson(std::string_view text, const std::string& what);

// The same without words: nothing when `text` isn't JSON or nests too deeply.
std::optional<Json> tryParseJson(std::string_view text);

}  // namespace ferry
