/*
 * Follows a package's timeline file and turns its rewrites into numbered puts and deletes.
 * changed() notices a rewrite, read() loads the document, and changes() compares it with the bytes
 * last sent for each id. That memory and the running number carry over from call to call, so the
 * steps within a test depend on their order. Where the file itself doesn't matter, tests pass
 * hand-made documents straight to changes().
 */
#include "live/follower.hpp"

#include <gtest/gtest.h>

#include "timeline_fixture.hpp"

namespace fs = std::filesystem;
using namespace ferry;
using ferry::test::Code;
using ferry::test::TempDir;
using ferry::test::writeTimeline;

namespace {

const auto kCreated =
    std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
// The creation time cut to a whole millisecond but still counted in microseconds: the final
// 123'456 becomes 123'000. Numbering starts above it, so the first change is kSeed + 1.
const std::int64_t kSeed = 1'700'000'000'123'000;

// Listed out of time order: the starts are 30, 10 and 20, and the document read back holds r1, b1,
// c1.
const std::vector<Code> kFirst = {
    {"Blues Carry", "c1", 30, 35, ""},
    {"Reds Carry", "r1", 10, 12, "Won"},
    {"Blues Ruck", "b1", 20, 22, ""},
};

struct Summary {
    std::string op;
    std::string id;
    std::int64_t seq;
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> summary(const std::vector<CodeChange>& changes) {
    std::vector<Summary> out;
    // Both kinds of change have an id to read: a put carries the whole record, a delete just the
    // id.
    for (const auto& c : changes) out.push_back({c.op, c.instance["id"], c.seq});
    return out;
}

// Members are initialised in declaration order and before the constructor's body runs, so the
// follower is built while the package folder does not exist yet. It therefore has to look for the
// timeline when asked, not when constructed.
class Follower : public ::testing::Test {
  protected:
    Follower() {
        fs::create_directories(package);
        writeTimeline(timeline, kFirst);
    }
    TempDir dir;
    fs::path package = dir / "Blues v Reds.SCVideo";
    fs::path timeline = package / "Game.SCTimeline";
    ManualClock clock{kCreated};
    LiveFollower follower{package, GameKind::own, "Blues", clock};
};

}  // namespace

// changed() also remembers what it saw, so a second call with no write in between returns false.
// The first call returns true because nothing was seen before.
TEST_F(Follower, ChangedOnceForEachRewriteOfTheTimeline) {
    EXPECT_TRUE(follower.changed());
    EXPECT_FALSE(follower.changed());
    writeTimeline(timeline, kFirst);  // same size, new modification time
    EXPECT_TRUE(follower.changed());
    EXPECT_FALSE(follower.changed());
    test::writeFile(package / "Other.SCTimeline", "{}");  // smaller: not the watched file
    EXPECT_FALSE(follower.changed());
}

// The extension is matched by case, so the 10000-byte "Big.sctimeline" loses to the smaller
// "Game.SCTimeline". The choice is made anew on later calls: once "Bigger.SCTimeline" appears, it
// takes over.
TEST_F(Follower, WatchesTheLargestTimelineWithTheExactExtension) {
    test::writeFile(package / "Big.sctimeline", std::string(10000, ' '));
    test::writeFile(package / "Small.SCTimeline", "{}");
    EXPECT_EQ(follower.timelineFile(), timeline);
    test::writeFile(package / "Bigger.SCTimeline", std::string(10000, ' '));
    EXPECT_EQ(follower.timelineFile(), package / "Bigger.SCTimeline");
    EXPECT_TRUE(follower.changed());
}

// With no timeline, or no folder at all, changed() quietly says no, so a caller can keep asking;
// read() throws.
TEST(FollowerWithoutTimeline, NeverChangesAndCannotRead) {
    TempDir dir;
    fs::create_directories(dir / "Empty.SCVideo");
    LiveFollower follower(dir / "Empty.SCVideo", GameKind::own, "Blues");
    EXPECT_FALSE(follower.timelineFile());
    EXPECT_FALSE(follower.changed());
    EXPECT_THROW(follower.read(), ImportError);
    LiveFollower missing(dir / "Missing.SCVideo", GameKind::own, "Blues");
    EXPECT_FALSE(missing.changed());
}

TEST_F(Follower, FirstChangesPutEveryRecordInDocumentOrder) {
    ASSERT_TRUE(follower.changed());
    Json document = follower.read();
    auto changes = follower.changes(document);
    EXPECT_EQ(summary(changes), (std::vector<Summary>{
                                    {"put", "r1", kSeed + 1},
                                    {"put", "b1", kSeed + 2},
                                    {"put", "c1", kSeed + 3},
                                }));
    EXPECT_EQ(changes[0].instance, document["instances"][0]) << "a put carries the whole record";
    // The bytes kept for an id are the record as jsonData writes it with true as second argument.
    // That form is what later documents are compared with.
    EXPECT_EQ(*follower.sentBytes("r1"), jsonData(document["instances"][0], true));
    EXPECT_EQ(follower.instances().size(), 3u);

    EXPECT_TRUE(follower.changes(document).empty()) << "the same document again";
}

TEST_F(Follower, RewritesGivePutsThenDeletesWithGrowingNumbers) {
    follower.changed();
    follower.changes(follower.read());

    writeTimeline(timeline, {
                                {"Blues Carry", "c1", 30, 35, ""},
                                {"Reds Carry", "r1", 10, 12, "Lost"},  // label changed
                                {"Blues Carry", "n1", 5, 6, ""},       // added
                            });                                        // b1 removed
    ASSERT_TRUE(follower.changed());
    auto changes = follower.changes(follower.read());
    // The unchanged c1 gives nothing. Puts come first in document order, n1 at 5 before r1 at 10,
    // then the delete, and the numbers go on from the three used by the first read.
    EXPECT_EQ(summary(changes), (std::vector<Summary>{
                                    {"put", "n1", kSeed + 4},
                                    {"put", "r1", kSeed + 5},
                                    {"delete", "b1", kSeed + 6},
                                }));
    EXPECT_EQ(changes[1].instance["labels"], (Json{{"Outcome", {"Lost"}}}));
    EXPECT_EQ(changes[2].instance, (Json{{"id", "b1"}}));
    // A delete also forgets the sent bytes, which is why b1 is put again below although its
    // content is the same as at first.
    EXPECT_EQ(follower.sentBytes("b1"), nullptr);

    writeTimeline(timeline, kFirst);  // b1 back, n1 gone, r1 as at first
    ASSERT_TRUE(follower.changed());
    // r1 is compared with what was sent last, "Lost", so going back to "Won" is a change too.
    EXPECT_EQ(summary(follower.changes(follower.read())), (std::vector<Summary>{
                                                              {"put", "r1", kSeed + 7},
                                                              {"put", "b1", kSeed + 8},
                                                              {"delete", "n1", kSeed + 9},
                                                          }));
}

TEST_F(Follower, ReorderedMembersAreNoChange) {
    Json document = follower.read();
    follower.changes(document);
    Json reordered = document;
    for (auto& record : reordered["instances"]) {
        Json reversed = Json::object();
        std::vector<std::pair<std::string, Json>> members;
        for (const auto& item : record.items()) members.emplace_back(item.key(), item.value());
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            reversed[it->first] = it->second;
        }
        record = reversed;
    }
    // The plain written forms must differ, or the empty result below would prove nothing about
    // member order.
    ASSERT_NE(jsonData(reordered), jsonData(document));
    EXPECT_TRUE(follower.changes(reordered).empty());
}

// Without its id the record can't be matched to r1, so r1 counts as gone from the document.
TEST_F(Follower, ARecordThatLosesItsIdIsDeleted) {
    follower.changes(follower.read());
    writeTimeline(timeline, {
                                {"Blues Carry", "c1", 30, 35, ""},
                                {"Reds Carry", "", 10, 12, "Won"},
                                {"Blues Ruck", "b1", 20, 22, ""},
                            });
    auto changes = follower.changes(follower.read());
    EXPECT_EQ(summary(changes), (std::vector<Summary>{{"delete", "r1", kSeed + 4}}));
    EXPECT_EQ(follower.instances().size(), 3u) << "skipped records are still held";
}

// A numeric id, a missing id and an infinite value, which JSON can't express, each skip just that
// record and use up no number. An entry that is no object makes the whole list unusable, so even
// the unchanged "a" is deleted.
TEST_F(Follower, UnusableRecordsAndDocumentsAreSkipped) {
    Json document = {{"instances",
                      {{{"id", "a"}, {"v", 1}},
                       {{"id", 7}, {"v", 2}},
                       {{"v", 3}},
                       {{"id", "bad"}, {"v", std::numeric_limits<double>::infinity()}}}}};
    EXPECT_EQ(summary(follower.changes(document)), (std::vector<Summary>{{"put", "a", kSeed + 1}}));
    EXPECT_EQ(follower.instances().size(), 4u);

    Json mixed = {{"instances", {{{"id", "a"}, {"v", 1}}, "not a record"}}};
    EXPECT_EQ(summary(follower.changes(mixed)), (std::vector<Summary>{{"delete", "a", kSeed + 2}}));
    EXPECT_TRUE(follower.instances().empty());
}

// Both records share one slot of sent bytes. On the second call the slot holds v 2, so v 1 differs
// and replaces it, and then v 2 differs again: two puts each time, with the last one kept.
TEST_F(Follower, DuplicateIdsWithDifferentContentArePutEveryTime) {
    Json document = {{"instances", {{{"id", "a"}, {"v", 1}}, {{"id", "a"}, {"v", 2}}}}};
    EXPECT_EQ(follower.changes(document).size(), 2u);
    EXPECT_EQ(follower.changes(document).size(), 2u);
    EXPECT_EQ(*follower.sentBytes("a"), R"({"id":"a","v":2})");
}

// The seed is taken at construction. One millisecond is 1000 microseconds, so the later follower's
// first number is kSeed + 1001, above the earlier one's unless that one has already made a
// thousand changes.
TEST(FollowerSeed, LaterFollowersStartHigher) {
    ManualClock clock{kCreated};
    LiveFollower early("/nowhere", GameKind::own, "Blues", clock);
    clock.advance(std::chrono::milliseconds(1));
    LiveFollower later("/nowhere", GameKind::own, "Blues", clock);
    Json document = {{"instances", {{{"id", "a"}}}}};
    EXPECT_EQ(early.changes(document)[0].seq, kSeed + 1);
    EXPECT_EQ(later.changes(document)[0].seq, kSeed + 1001);
}

TEST_F(Follower, OnlyTheWrittenBytesDecideWhatChanged) {
    // Each call is compared with the value of the call before, so the order of the checks below
    // matters.
    auto put = [&](Json value) {
        Json document = {{"instances", {{{"id", "a"}, {"v", std::move(value)}}}}};
        return follower.changes(document).size();
    };
    EXPECT_EQ(put(1), 1u);
    EXPECT_EQ(put(1.0), 0u) << "1.0 is written as 1";
    EXPECT_EQ(put(1), 0u);
    // This is 2^53 + 1, which a double can't hold: it rounds to the 9007199254740992.0 of the next
    // check. Comparing numbers as doubles would miss that change.
    EXPECT_EQ(put(std::int64_t{9007199254740993}), 1u);
    EXPECT_EQ(put(9007199254740992.0), 1u) << "equal as doubles, written differently";
    EXPECT_EQ(put(Json{{"x", 1}, {"y", 2}}), 1u);
    EXPECT_EQ(put(Json{{"y", 2}, {"x", 1}}), 0u);
    EXPECT_EQ(put(Json{{"y", 2}, {"x", 1}}), 0u);
    EXPECT_EQ(put(Json{{"y", 2}, {"x", 3}}), 1u);
}
