// The readers of the service's answers that need no service: team order and part answers.
#include "cloud/answers.hpp"

#include <gtest/gtest.h>

#include "platform/json.hpp"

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

// 50,000 levels in 100 KB: parsing it is no trouble, but a copy or a write of the value
// recurses once per level, which no thread's stack holds.
std::string deeplyNested() {
    return std::string(50000, '[') + std::string(50000, ']');
}

TEST(DeepNesting, EveryReaderRefusesTextNestedPastTheLimit) {
    const std::string deep = deeplyNested();
    const std::string key = "blues-1xv/g/Stream1.mp4";
    EXPECT_TRUE(nestedTooDeeply(deep));
    EXPECT_FALSE(
        nestedTooDeeply(std::string(kJsonDepthLimit, '[') + std::string(kJsonDepthLimit, ']')));
    EXPECT_TRUE(nestedTooDeeply(std::string(kJsonDepthLimit + 1, '{')));
    EXPECT_FALSE(nestedTooDeeply("[\"" + std::string(5000, '[') + "\\\"\"]"))
        << "brackets in a string are text";
    EXPECT_EQ(tryParseJson(deep), std::nullopt);
    try {
        (void)parseJson(deep, "The service's answer");
        ADD_FAILURE() << "parsed";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "The service's answer isn't valid JSON: it is nested too deeply.");
    }

    // Each reader as the client uses it: what it gives back is copied and written again.
    const std::string record = R"({"key":")" + key + R"(","size":4000,"uploadId":"u1",)" +
                               R"("parts":[{"partNumber":1,"etag":"e1","note":)" + deep + "}]}";
    const std::string part = R"({"etag":"e2","partNumber":)" + deep + "}";
    const std::string session = R"({"access_token":"a","refresh_token":)" + deep + "}";
    const Json resumed = resumeFrom(record, key, 4000);
    EXPECT_EQ(resumed, Json::object());
    const Json answer = uploadAnswer(part);
    EXPECT_EQ(answer, Json::object());
    EXPECT_FALSE(confirmsPart(answer));
    EXPECT_EQ(uploadAnswer("{\"etag\":\"e\",\"x\":" + deep + "}"), Json::object());
    EXPECT_EQ(sessionFrom(session), (std::map<std::string, std::string>{}));
    for (const Json& value : {resumed, answer}) {
        const Json copy = value;
        EXPECT_EQ(jsonData(copy), "{}");
    }
}

// A resume record is rebuilt of what the upload goes on with; anything of another shape is
// no record, and the upload starts afresh instead of sending it back to the service.
TEST(ResumeRecord, KeepsOnlyWhatTheUploadUsesAndAnythingElseIsNoRecord) {
    const std::string key = "blues-1xv/g/Stream1.mp4";
    const std::uint64_t size = Cloud::partSize + 1;  // two parts
    auto text = [&](const std::string& members) {
        return R"({"key":")" + key + R"(","size":)" + std::to_string(size) + "," + members + "}";
    };
    const Json kept = resumeFrom(
        text(
            R"("uploadId":"u1","extra":{"a":[1,2]},"parts":[{"partNumber":1,"etag":"e1","x":[]}])"),
        key, size);
    EXPECT_EQ(jsonData(kept),
              R"({"key":"blues-1xv\/g\/Stream1.mp4","size":50331649,"uploadId":"u1",)"
              R"("parts":[{"partNumber":1,"etag":"e1"}]})");
    EXPECT_EQ(resumeFrom(text(R"("uploadId":"","parts":[])"), key, size)["parts"], Json::array());

    for (const char* members : {
             R"("parts":[])",                               // no upload id
             R"("uploadId":7,"parts":[])",                  // not a text
             R"("uploadId":"u1")",                          // no parts
             R"("uploadId":"u1","parts":{})",               // not a list
             R"("uploadId":"u1","parts":[7])",              // not an object
             R"("uploadId":"u1","parts":[{"etag":"e1"}])",  // no number
             R"("uploadId":"u1","parts":[{"partNumber":"1","etag":"e1"}])",
             R"("uploadId":"u1","parts":[{"partNumber":1.5,"etag":"e1"}])",
             R"("uploadId":"u1","parts":[{"partNumber":[1],"etag":"e1"}])",
             R"("uploadId":"u1","parts":[{"partNumber":1}])",  // no etag
             R"("uploadId":"u1","parts":[{"partNumber":1,"etag":{}}])",
             R"("uploadId":"u1","parts":[{"partNumber":1,"etag":"a"},{"partNumber":2,"etag":"b"},)"
             R"({"partNumber":3,"etag":"c"}])",  // more parts than the file has
         }) {
        EXPECT_EQ(resumeFrom(text(members), key, size), Json::object()) << members;
    }
    EXPECT_EQ(resumeFrom(text(R"("uploadId":"u1","parts":[])"), "other", size), Json::object());
    EXPECT_EQ(resumeFrom(text(R"("uploadId":"u1","parts":[])"), key, size + 1), Json::object());
}

TEST(UploadAnswers, KeepOnlyTheMembersTheClientReadsAndAPartNumberMustBeAnInteger) {
    EXPECT_EQ(jsonData(uploadAnswer(
                  R"({"etag":"e1","partNumber":2,"server":{"region":["eu"]},"uploadId":[1]})")),
              R"({"etag":"e1","partNumber":2})");
    EXPECT_EQ(jsonData(uploadAnswer(R"({"uploadId":"u1","key":"k","size":12,"more":null})")),
              R"({"uploadId":"u1","key":"k","size":12})");
    for (const char* text :
         {R"({"etag":"e1","partNumber":"2"})", R"({"etag":"e1","partNumber":2.5})",
          R"({"etag":"e1","partNumber":{"n":2}})", R"({"etag":"e1","partNumber":null})"}) {
        EXPECT_FALSE(confirmsPart(uploadAnswer(text))) << text;
    }
}

}  // namespace
}  // namespace ferry
