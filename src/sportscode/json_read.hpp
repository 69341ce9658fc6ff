// Reading JSON files from outside with simdjson straight into our types: parse errors in
// plain words naming the file, and member lookups that fall back to a default when a
// member is missing or of another type.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace ferry::detail {

// Parses `data` (copied into simdjson's padded buffer), skipping a UTF-8 byte-order mark
// at its start, which editors on the original platform write. Gives simdjson's error.
simdjson::error_code parseJson(simdjson::dom::parser& parser, std::string_view data,
                               simdjson::dom::element& root);

// parseJson that throws FileError
// "Couldn't read <name>: it isn't valid JSON (<reason>)." The element lives as long as
// `parser` and is invalidated by its next parse.
simdjson::dom::element parseJsonFile(simdjson::dom::parser& parser, std::string_view data,
                                     const std::string& name);

// A parser kept per thread: a fresh one allocates and zero-fills its buffers on every
// parse, which costs more than parsing a timeline. Callers must be done with one parse's
// elements before they start another on the same thread.
simdjson::dom::parser& threadParser();

// The member as text; `fallback` when missing or not a string.
std::string stringMember(simdjson::dom::object object, std::string_view key,
                         std::string_view fallback = "");
// The member as a number (integers included, booleans not); `fallback` otherwise.
double numberMember(simdjson::dom::object object, std::string_view key, double fallback = 0);
// The member when it is an array whose elements are all objects (or all strings);
// nothing when it is missing, of another type or any one element is not of that type.
std::optional<simdjson::dom::array> arrayOfObjects(simdjson::dom::object object,
                                                   std::string_view key);
std::optional<simdjson::dom::array> arrayOfStrings(simdjson::dom::object object,
                                                   std::string_view key);

}  // namespace ferry::detail
