/*
 * Turns JSON text into simdjson elements and reads single members out of them, with a fallback
 * where a lookup fails. A parse fills a parser, such as the calling thread's own, and the lookups
 * then read what it holds. Elements and arrays are views into that parser, while the strings and
 * numbers returned are copies that outlive its next parse.
 */
#include "sportscode/json_read.hpp"

#include "platform/errors.hpp"
#include "platform/json.hpp"

namespace ferry::detail {

namespace {

// The result is a bare clause, since parseJsonFile sets it in parentheses after the file's name. A
// code with no case here keeps simdjson's own wording.
std::string plainReason(simdjson::error_code code) {
    using simdjson::error_code;
    switch (code) {
        case error_code::EMPTY:
            return "the file is empty";
        case error_code::TAPE_ERROR:
        case error_code::INCOMPLETE_ARRAY_OR_OBJECT:
            return "a comma, brace or bracket is missing or out of place";
        case error_code::STRING_ERROR:
            return "a string holds a bad escape or control character";
        case error_code::UNCLOSED_STRING:
            return "a string isn't closed";
        case error_code::UNESCAPED_CHARS:
            return "a string holds an unescaped control character";
        case error_code::NUMBER_ERROR:
        case error_code::NUMBER_OUT_OF_RANGE:
            return "a number is malformed or out of range";
        case error_code::T_ATOM_ERROR:
        case error_code::F_ATOM_ERROR:
        case error_code::N_ATOM_ERROR:
            return "a word other than true, false or null stands in it";
        case error_code::UTF8_ERROR:
            return "it isn't valid UTF-8 text";
        case error_code::DEPTH_ERROR:
            return "it is nested too deeply";
        case error_code::CAPACITY:
            return "it is too large";
        case error_code::MEMALLOC:
            return "there isn't enough memory to read it";
        default:
            return simdjson::error_message(code);
    }
}

}  // namespace

// Every JSON the program reads has one bound on nesting.
static_assert(simdjson::DEFAULT_MAX_DEPTH == kJsonDepthLimit);

simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

simdjson::error_code parseJson(simdjson::dom::parser& parser, std::string_view data,
                               simdjson::dom::element& root) {
    // The view is passed by value, so the caller's text is left alone. Text that is only the mark
    // becomes empty and gives EMPTY.
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    // The padded copy dies with this statement; `root` stays usable because the DOM parser keeps
    // its own tape and string buffer.
    return parser.parse(simdjson::padded_string(data)).get(root);
}

simdjson::dom::element parseJsonFile(simdjson::dom::parser& parser, std::string_view data,
                                     const std::string& name) {
    simdjson::dom::element root;
    auto error = parseJson(parser, data, root);
    if (error)
        throw FileError("Couldn't read " + name + ": it isn't valid JSON (" + plainReason(error) +
                        ").");
    return root;
}

std::string stringMember(simdjson::dom::object object, std::string_view key,
                         std::string_view fallback) {
    std::string_view value;
    // A missing key and a value of another type both end here as an error code. An empty string is
    // no error, so it is returned and not replaced by the fallback.
    if (object[key].get_string().get(value)) return std::string(fallback);
    return std::string(value);
}

double numberMember(simdjson::dom::object object, std::string_view key, double fallback) {
    simdjson::dom::element element;
    if (object[key].get(element)) return fallback;
    switch (element.type()) {
        case simdjson::dom::element_type::INT64:
            // The cast rounds integers that a double can't hold: 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(int64_t(element));
        case simdjson::dom::element_type::UINT64:
            return static_cast<double>(uint64_t(element));
        case simdjson::dom::element_type::DOUBLE:
            return double(element);
        default:
            return fallback;
    }
}

namespace {

std::optional<simdjson::dom::array> arrayOf(simdjson::dom::object object, std::string_view key,
                                            simdjson::dom::element_type type) {
    simdjson::dom::array array;
    if (object[key].get_array().get(array)) return std::nullopt;
    // Checking every element first lets callers convert each one without a test, as streamFromJson
    // does with its segments. [{}, 1] gives nothing when objects are asked for; an empty array
    // passes.
    for (simdjson::dom::element element : array) {
        if (element.type() != type) return std::nullopt;
    }
    return array;
}

}  // namespace

std::optional<simdjson::dom::array> arrayOfObjects(simdjson::dom::object object,
                                                   std::string_view key) {
    return arrayOf(object, key, simdjson::dom::element_type::OBJECT);
}

std::optional<simdjson::dom::array> arrayOfStrings(simdjson::dom::object object,
                                                   std::string_view key) {
    return arrayOf(object, key, simdjson::dom::element_type::STRING);
}

}  // namespace ferry::detail
