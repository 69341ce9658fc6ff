/*
 * Checks the records that buildInstances makes from a package's rows: their keys, team, half and
 * clock, zone, labels and order. Each test builds a small package with at() and blueAndRed() and
 * passes in the periods, both sides, the player names and whether it's an own game. Records come
 * back sorted by start, so tests with many instances find theirs by id.
 */
#include "analysis/instances.hpp"

#include <gtest/gtest.h>

using namespace ferry;

namespace {

Instance at(const std::string& id, double start, double end, std::vector<Label> labels = {},
            std::string notes = "") {
    return {id, start, end, std::move(labels), std::move(notes)};
}

Package blueAndRed(std::vector<Row> rows) {
    Package package;
    package.teams = {"Blues", "Reds"};
    package.rows = std::move(rows);
    return package;
}

// ADD_FAILURE marks the test as failed but lets it go on, so the rest of a table still runs.
// Without it a missing record could pass for one whose zone is null.
Json recordWithId(const Json& records, const std::string& id) {
    for (const auto& record : records) {
        if (record["id"] == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return nullptr;
}

// A null side becomes JSON null, because a string can't be built from a null pointer. That is the
// form of a zone whose side isn't known.
Json zone(const char* side, const char* area) {
    return Json{{"side", side ? Json(side) : Json(nullptr)}, {"area", area}};
}

}  // namespace

// Comparing text pins the key order as well as the values. half, clock and zone are there even
// when null, while notes and player appear only in the record that has them. 15.125 is an exact
// half and rounds up to 15.13.
TEST(BuildInstances, RecordHasItsKeysInOrderAndOptionalOnesOnlyWhenDue) {
    auto package = blueAndRed({{"Blues Carry", {at("a", 12.344, 15.125, {}, "dropped it")}},
                               {"Smith", {at("b", 20, 30)}}});
    Json records = buildInstances(package, {}, "Blues", "Reds", {"Smith"}, true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(jsonData(records[0]),
              R"({"id":"a","row":"Blues Carry","team":"Blues","event":"Carry","start":12.34,)"
              R"("end":15.13,"half":null,"clock":null,"zone":null,"labels":{},)"
              R"("notes":"dropped it"})");
    EXPECT_EQ(jsonData(records[1]),
              R"({"id":"b","row":"Smith","team":"Blues","event":"Player","start":20,"end":30,)"
              R"("half":null,"clock":null,"zone":null,"labels":{},"player":"Smith"})");
}

// The false at the end makes this a scouting game, so Smith is no player but what remains of the
// row name once the team is split off. Jones begins with no team and gets a null team.
TEST(BuildInstances, PlayerRowsOfAScoutingGameAreSplitByTeam) {
    auto package = blueAndRed({{"Reds Smith", {at("a", 1, 2)}}, {"Jones", {at("b", 3, 4)}}});
    Json records = buildInstances(package, {}, "Blues", "Reds", {}, false);
    EXPECT_EQ(records[0]["team"], "Reds");
    EXPECT_EQ(records[0]["event"], "Smith");
    EXPECT_FALSE(records[0].contains("player"));
    EXPECT_TRUE(records[1]["team"].is_null());
    EXPECT_EQ(records[1]["event"], "Jones");
}

// Ball in play does give a record, although matchPeriods can also read periods from such rows.
TEST(BuildInstances, PeriodsAndGameTimeRowsGiveNoRecords) {
    auto package = blueAndRed({{"Periods", {at("p", 0, 10)}},
                               {"Game Time", {at("g", 0, 10)}},
                               {"Ball in play", {at("x", 0, 10)}}});
    Json records = buildInstances(package, {{1, 0, 10}}, "Blues", "Reds", {}, true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], "x");
}

// The first period ends at 2400, so 2460 is the last second that still counts to it, with a clock
// of 41. 2470 falls in the break and goes to the second half, where the clock stops at 0 instead
// of going negative. 6000 is 600 s past the last period and still belongs to it: (6000 - 3000) /
// 60 = 50.
TEST(BuildInstances, HalfAndClockAllowSixtySecondsAfterAPeriod) {
    struct Case {
        double start;
        int half;
        double clock;
    } cases[] = {
        {100, 1, 1.67}, {2450, 1, 40.83}, {2460, 1, 41},
        {2470, 2, 0},   {3030, 2, 0.5},   {6000, 2, 50},
    };
    std::vector<Period> periods = {{1, 0, 2400}, {2, 3000, 5400}};
    for (const auto& c : cases) {
        auto package = blueAndRed({{"Blues Carry", {at("a", c.start, c.start + 5)}}});
        Json record = buildInstances(package, periods, "Blues", "Reds", {}, true)[0];
        EXPECT_EQ(record["half"], c.half) << c.start;
        EXPECT_DOUBLE_EQ(record["clock"].get<double>(), c.clock) << c.start;
    }
}

// Two moments of an instance are tried against the zone spans: half a second after its start, then
// its midpoint. A later row of the same name replaces the earlier spans, so Reds 50 covers 2000 to
// 2100 only and "replaced" at 170 finds nothing. z3 keeps its zone all the same, since its own row
// name gives it.
TEST(BuildInstances, ZonesComeFromZoneRowsTheRowItselfOrTerritoryLabels) {
    auto package = blueAndRed({
        {"Blues 22", {at("z1", 100, 160), at("z2", 900, 960)}},
        {"Reds 50", {at("z3", 158, 200)}},
        {"Blues Carry",
         {
             at("inside", 120, 125),
             at("probeAtHalfSecond", 159.8,
                300),                  // starts inside Blues 22; probes 160.3, 229.9 miss
             at("midpoint", 80, 130),  // 80.5 is in no zone, 105 in Blues 22
             at("nowhere", 400, 410),
             at("edge", 959.5, 1000),  // 960 is still inside: both ends count
             at("att22", 400, 410, {{"Territory", "Att 22"}, {"Territory", "Att 22"}}),
             at("def50", 400, 410, {{"Territory", "Def 50"}}),
             at("twoNames", 120, 125, {{"Territory", "Att 22"}, {"Territory", "Def 50"}}),
             at("unknownName", 120, 125, {{"Territory", "Half way"}}),
             at("otherGroup", 400, 410, {{"Where", "Att 22"}}),
         }},
        {"Reds 50", {at("z4", 2000, 2100)}},  // replaces the first Reds 50 spans
        {"Reds Tackle", {at("replaced", 170, 180), at("laterSpan", 2050, 2060)}},
    });
    Json records = buildInstances(package, {}, "Blues", "Reds", {}, true);
    // Att is the other side's area and Def our own, so Att 22 gives Reds 22 and Def 50 gives Blues
    // 50. The same label twice counts as one. At 120 the time alone places twoNames and
    // unknownName in Blues 22, whatever their labels say.
    struct Case {
        const char* id;
        Json zone;
    } cases[] = {
        {"z1", zone("Blues", "22")},
        {"z3", zone("Reds", "50")},
        {"inside", zone("Blues", "22")},
        {"probeAtHalfSecond", nullptr},
        {"midpoint", zone("Blues", "22")},
        {"nowhere", nullptr},
        {"edge", zone("Blues", "22")},
        {"att22", zone("Reds", "22")},
        {"def50", zone("Blues", "50")},
        {"twoNames", zone("Blues", "22")},
        {"unknownName", zone("Blues", "22")},
        {"otherGroup", nullptr},
        {"replaced", nullptr},
        {"laterSpan", zone("Reds", "50")},
    };
    for (const auto& c : cases) EXPECT_EQ(recordWithId(records, c.id)["zone"], c.zone) << c.id;
}

TEST(BuildInstances, TerritoryLabelsNeedAnOwnGameAndAnOpponentForTheAttackingSide) {
    auto package = blueAndRed({{"Blues Carry", {at("a", 1, 2, {{"Territory", "Att 50"}})}}});
    EXPECT_EQ(buildInstances(package, {}, "Blues", "Reds", {}, true)[0]["zone"],
              zone("Reds", "50"));
    // With no opponent the area is still known, so the zone stays and only its side is null.
    EXPECT_EQ(buildInstances(package, {}, "Blues", std::nullopt, {}, true)[0]["zone"],
              zone(nullptr, "50"));
    // In a scouting game the label sets no zone, but it isn't lost: it stays among the record's
    // labels.
    Json scouting = buildInstances(package, {}, "Blues", "Reds", {}, false)[0];
    EXPECT_TRUE(scouting["zone"].is_null());
    EXPECT_EQ(scouting["labels"], (Json{{"Territory", {"Att 50"}}}));
}

// Dropped are the empty group, the time and minutes groups, the text that starts with <flag> and
// the second Won. Group names are matched by case, so "period" stays while "Period" goes. Groups
// come out in byte order, with capitals before small letters, and the values within a group in the
// order they were first seen.
TEST(BuildInstances, LabelsAreGroupedWithoutSkippedGroupsFlagsOrRepeats) {
    auto package = blueAndRed({{"Blues Carry",
                                {at("a", 1, 2,
                                    {{"", "Good"},
                                     {"Outcome", "Won"},
                                     {"Outcome", "Won"},
                                     {"Period", "1"},
                                     {"Outcome", "<flag>x"},
                                     {"Minutes Played", "80"},
                                     {"Match Time", "1"},
                                     {"GameTime", "1"},
                                     {"Match Quarter", "1"},
                                     {"Other", "Good"},
                                     {"Other", "Bad"},
                                     {"Outcome", "Lost"},
                                     {"period", "kept"}})}}});
    Json labels = buildInstances(package, {}, "Blues", "Reds", {}, true)[0]["labels"];
    EXPECT_EQ(jsonData(labels),
              R"({"Other":["Good","Bad"],"Outcome":["Won","Lost"],"period":["kept"]})");
}

// 10.004, 10.001 and 9.996 all round to 10, so they tie and keep the order of their rows: a, b, c.
// Sorting by the raw times would give c, b, a.
TEST(BuildInstances, RecordsAreStablySortedByRoundedStart) {
    auto package = blueAndRed({{"Blues Carry", {at("late", 50, 60), at("a", 10.004, 11)}},
                               {"Reds Carry", {at("b", 10.001, 12), at("early", 5, 6)}},
                               {"Blues Ruck", {at("c", 9.996, 10)}}});
    Json records = buildInstances(package, {}, "Blues", "Reds", {}, true);
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "a", "b", "c", "late"}));
}
