// The readers of the service's answers that need no service: team order and part answers.
#include "cloud/answers.hpp"

#include <gtest/gtest.h>

namespace ferry {
namespace {

Team team(std::string org, std::string name) {
    Team t;
    t.orgName = std::move(org);
    t.name = std::move(name);
    return t;
}

TEST(SortTeams, NamesCompareInCanonicalFormThenByScalarValues) {
    const std::string composed = "Caf\xC3\xA9 RFC";     // é as one scalar
    const std::string decomposed = "Cafe\xCC\x81 RFC";  // e and a combining acute
    std::vector<Team> teams{team(decomposed, "B"), team(composed, "A"), team("Cafe RFC", "Z"),
                            team(composed, "A"), team("caf", "a")};
    teams[3].id = "second A";
    sortTeams(teams);
    std::vector<std::string> order;
    for (const Team& t : teams) order.push_back(t.name + t.id);
    // Upper case sorts first; the two spellings of Café are one organisation, ordered by
    // name, and equal teams keep their order.
    EXPECT_EQ(order, (std::vector<std::string>{"Z", "A", "Asecond A", "B", "a"}));
    EXPECT_EQ(teams[3].orgName, decomposed) << "a team keeps its name as the service gave it";
    EXPECT_EQ(canonicalText(decomposed), composed);
    EXPECT_EQ(canonicalText("\xFF not UTF-8"), "\xFF not UTF-8");
}

TEST(UploadAnswers, OnlyATextEtagConfirmsAPartAndOnlyAWholeNumberIsASize) {
    EXPECT_TRUE(confirmsPart(uploadAnswer(R"({"etag":"e1","partNumber":1})")));
    for (const char* text :
         {R"({"etag":""})", R"({"etag":7})", R"({"partNumber":1})", "[]", "stored", ""}) {
        EXPECT_FALSE(confirmsPart(uploadAnswer(text))) << text;
    }
    EXPECT_EQ(sizeFrom(uploadAnswer(R"({"size":4000})")), 4000);
    EXPECT_EQ(sizeFrom(uploadAnswer(R"({"size":4000.0})")), 4000);
    for (const char* text :
         {R"({"size":1.5})", R"({"size":"4000"})", R"({"size":18446744073709551615})",
          R"({"size":1e300})", R"({})", "null"}) {
        EXPECT_FALSE(sizeFrom(uploadAnswer(text)).has_value()) << text;
    }
}

// "complete" counts only when it names what it stored: anything else may have stored
// nothing, and the game would be published without its video.
TEST(UploadAnswers, ACompletionCountsOnlyWhenItNamesTheKeyAndTheSize) {
    const std::string key = "blues-1xv/g/Stream1.mp4";
    EXPECT_TRUE(confirmsCompletion(uploadAnswer(R"({"key":"blues-1xv/g/Stream1.mp4","size":4000})"),
                                   key, 4000));
    EXPECT_TRUE(confirmsCompletion(
        uploadAnswer(R"({"size":4000.0,"key":"blues-1xv/g/Stream1.mp4","etag":"x"})"), key, 4000));
    EXPECT_TRUE(
        confirmsCompletion(uploadAnswer(R"({"key":"blues-1xv/g/Stream1.mp4","size":0})"), key, 0));
    for (const char* text : {
             R"({})",
             R"({"key":"blues-1xv/g/Stream1.mp4"})",
             R"({"size":4000})",
             R"({"key":"blues-1xv/g/Stream2.mp4","size":4000})",
             R"({"key":"blues-1xv/g/Stream1.mp4","size":3999})",
             R"({"key":"blues-1xv/g/Stream1.mp4","size":"4000"})",
             R"({"key":"blues-1xv/g/Stream1.mp4","size":-4000})",
             R"({"key":["blues-1xv/g/Stream1.mp4"],"size":4000})",
             R"([{"key":"blues-1xv/g/Stream1.mp4","size":4000}])",
             "done",
             "",
         }) {
        EXPECT_FALSE(confirmsCompletion(uploadAnswer(text), key, 4000)) << text;
    }
}

}  // namespace
}  // namespace ferry
