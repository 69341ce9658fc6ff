/*
 * Pins down, mostly by exact string, how jsonData turns a Json value into text: numbers, escapes,
 * invalid UTF-8, key order and the values it refuses. Long output is parsed back instead and
 * compared with the value it came from. The last test covers the way in, where parseJson must fail
 * with a JsonError that names its text. The tests share no state and can run in any order.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ferry::Json;
using ferry::jsonData;

TEST(JsonData, WritesNumbersInShortestPlainForm) {
    struct Case {
        // Numbers sit inside an array because jsonData refuses a bare number at the top level. A
        // whole double such as 3.0 must read like the integer 3, small and large values must come
        // out without an exponent, and minus zero loses its sign.
        Json value;
        const char* expected;
    } cases[] = {
        {Json::array({3}), "[3]"},
        {Json::array({3.0}), "[3]"},
        {Json::array({12.35}), "[12.35]"},
        {Json::array({0.1}), "[0.1]"},
        {Json::array({1e-05}), "[0.00001]"},
        {Json::array({-2.5}), "[-2.5]"},
        {Json::array({-0.0}), "[0]"},
        {Json::array({std::round(12.345 * 100) / 100}), "[12.35]"},
        {Json::array({1e20}), "[100000000000000000000]"},
        {Json::array({std::numeric_limits<std::int64_t>::min()}), "[-9223372036854775808]"},
        {Json::array({true, false, nullptr}), "[true,false,null]"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonData(c.value), c.expected) << c.value.dump();
}

TEST(JsonData, EscapesSlashesControlsAndKeepsUnicode) {
    Json v = {{"file", "games/x/video/Stream1.mp4"}, {"q", "a\"b\\c\n\t\x01"}, {"u", "Ångström ✓"}};
    EXPECT_EQ(
        jsonData(v),
        R"({"file":"games\/x\/video\/Stream1.mp4","q":"a\"b\\c\n\t\u0001","u":"Ångström ✓"})");
}

TEST(JsonData, LongTextAndExtremeNumbersReadBackAsWritten) {
    // Long enough that the output grows many times, with every kind of escape and the
    // longest numbers (a denormal's 324 decimals, the largest double's 309 digits) falling
    // at every offset of its growth points.
    std::string unit = "plain /\"\\\n\x01 \xC3\x85\xE2\x9C\x93 ";
    std::string text;
    for (int i = 0; i < 3000; ++i) text += unit;
    Json v = Json::array();
    // The 18 bytes of the unit become 27 once escaped, so 40 shifts put each byte of it at each
    // position relative to a growth point.
    for (int shift = 0; shift < 40; ++shift) {
        v.push_back(std::string(static_cast<std::size_t>(shift), 'x') + text);
        v.push_back(std::numeric_limits<double>::denorm_min());
        v.push_back(-std::numeric_limits<double>::max());
    }
    EXPECT_EQ(Json::parse(jsonData(v)), v);
}

TEST(JsonData, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split because a hex escape takes in as many hex digits as follow it, and "b"
    // is one: unsplit, it would read as \xffb.
    Json v =
        Json::array({std::string("a\xff"
                                 "b")});
    // The one bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and its neighbours stay.
    EXPECT_EQ(jsonData(v),
              "[\"a\xEF\xBF\xBD"
              "b\"]");
}

TEST(JsonData, SortedWritesKeysInOrderAtEveryDepthAndUnsortedKeepsInsertion) {
    Json a;
    a["zone"] = Json{{"side", "Blues"}, {"area", "22"}};
    a["id"] = "1";
    a["labels"] = Json{{"b", Json::array({"x"})}, {"a", Json::array()}};
    Json b;
    b["labels"] = Json{{"a", Json::array()}, {"b", Json::array({"x"})}};
    b["id"] = "1";
    b["zone"] = Json{{"area", "22"}, {"side", "Blues"}};
    // Both values hold the same members, added in opposite orders at both depths, so only sorting
    // can make the two texts equal.
    EXPECT_EQ(jsonData(a, true), jsonData(b, true));
    EXPECT_EQ(jsonData(a, true),
              R"({"id":"1","labels":{"a":[],"b":["x"]},"zone":{"area":"22","side":"Blues"}})");
    // The first eight characters are just enough to show the first key, and "zone" was the first
    // one added to a.
    EXPECT_EQ(jsonData(a, false).substr(0, 8), R"({"zone":)");
}

TEST(JsonData, RefusesWhatHasNoJsonForm) {
    EXPECT_THROW(jsonData(Json::array({std::nan("")})), ferry::JsonError);
    EXPECT_THROW(jsonData(Json::array({std::numeric_limits<double>::infinity()})),
                 ferry::JsonError);
    // Only an array or an object may be the whole text.
    EXPECT_THROW(jsonData(Json("top-level text")), ferry::JsonError);
    EXPECT_THROW(jsonData(Json(3)), ferry::JsonError);
}

TEST(ParseJson, ErrorsNameTheTextAndHaveNoLibraryPrefix) {
    try {
        ferry::parseJson("{\"a\": ", "The answer");
        FAIL();
    } catch (const ferry::JsonError& e) {
        std::string what = e.what();
        // rfind with position 0 can only match at the start, so this asks whether the message
        // begins with the name that was passed in.
        EXPECT_EQ(what.rfind("The answer isn't valid JSON: ", 0), 0u) << what;
        EXPECT_EQ(what.find("[json.exception"), std::string::npos) << what;
    }
}
