/*
 * Checks how players and their minutes are read from row labels, and how the side a game is about
 * is chosen. A Minutes Played label makes its row a player's row. For sideA the exact error texts
 * matter too, as they are shown to the user.
 */
#include "analysis/players.hpp"

#include <gtest/gtest.h>

using namespace ferry;

namespace {

// Only labels matter to these functions, so the other fields keep their defaults.
Instance labelled(std::vector<Label> labels) {
    Instance instance;
    instance.labels = std::move(labels);
    return instance;
}

}  // namespace

// One bad value makes the row's minutes unknown, whatever else it holds: Grey's 10 doesn't make up
// for "+-1". Signs and exponents are read, so Brown has 12.5 and 10 and gets 12.5, but "nan" and a
// leading space are refused. Such rows stay in the list without minutes. Carry and Black are left
// out, since the group name must match exactly, case included.
TEST(FindPlayers, MinutesAreTheLargestNumberAndUnknownWhenOneIsNotANumber) {
    std::vector<Row> rows = {
        {"Smith", {labelled({{"Minutes Played", "65"}}), labelled({{"Minutes Played", "80"}})}},
        {"Jones", {labelled({{"Minutes Played", "80"}, {"Minutes Played", "full"}})}},
        {"Blues Carry", {labelled({{"Outcome", "80"}})}},
        {"Brown", {labelled({{"Minutes Played", "+12.5"}}), labelled({{"Minutes Played", "1e1"}})}},
        {"Green", {labelled({{"Minutes Played", "nan"}})}},
        {"White", {labelled({{"Minutes Played", " 40"}})}},
        {"Grey", {labelled({{"Minutes Played", "+-1"}, {"Minutes Played", "10"}})}},
        {"Black", {labelled({{"minutes played", "40"}})}},
    };
    std::vector<PlayerEntry> expected = {
        {"Smith", 80.0},         {"Jones", std::nullopt}, {"Brown", 12.5},
        {"Green", std::nullopt}, {"White", std::nullopt}, {"Grey", std::nullopt},
    };
    EXPECT_EQ(findPlayers(rows), expected);
}

// A row counts if it begins with no team and has a Team or Minutes Played label. Smith's Outcome
// label isn't enough, while Jones's Team label is. Blues Carry and Reds Minutes have such labels
// but begin with a team.
TEST(HasPlayerRows, LooksOnlyAtRowsThatBeginWithNoTeam) {
    Package package;
    package.teams = {"Blues", "Reds"};
    package.rows = {{"Blues Carry", {labelled({{"Team", "Blues"}})}},
                    {"Reds Minutes", {labelled({{"Minutes Played", "80"}})}}};
    EXPECT_FALSE(hasPlayerRows(package));

    package.rows.push_back({"Smith", {labelled({{"Outcome", "Won"}})}});
    EXPECT_FALSE(hasPlayerRows(package));
    package.rows.push_back({"Jones", {labelled({{"Team", "Blues"}})}});
    EXPECT_TRUE(hasPlayerRows(package));

    package.rows.back() = {"Bluesy", {labelled({{"Minutes Played", "80"}})}};
    EXPECT_TRUE(hasPlayerRows(package)) << "a team name must be followed by a space";
    EXPECT_FALSE(hasPlayerRows(Package{}));
}

TEST(SideA, ScoutingTakesTheFirstTeamAndOwnTakesOurs) {
    Package package;
    package.teams = {"Reds", "Blues"};
    EXPECT_EQ(sideA(package, GameKind::scouting, "Blues"), "Reds");
    // Our team is found by name, so it doesn't have to come first in the list.
    EXPECT_EQ(sideA(package, GameKind::own, "Blues"), "Blues");
}

// The two messages treat an empty list differently: the scout message says "none", the own-game
// one leaves the place blank. Names are compared by case, so blues isn't Blues, and an empty team
// name still takes its place before the comma.
TEST(SideA, FailsWithTheWordsTheGamesListShows) {
    struct Case {
        std::vector<std::string> teams;
        GameKind kind;
        const char* ourTeam;
        const char* message;
    } cases[] = {
        {{"Blues"},
         GameKind::scouting,
         "Blues",
         "A scout game needs two teams in the row names. Teams found: Blues"},
        {{},
         GameKind::scouting,
         "Blues",
         "A scout game needs two teams in the row names. Teams found: none"},
        {{"Reds", "Greens"},
         GameKind::own,
         "Blues",
         "Blues isn't in this game's row names (teams found: Reds, Greens). Mark it as a scout "
         "game instead."},
        {{},
         GameKind::own,
         "Blues",
         "Blues isn't in this game's row names (teams found: ). Mark it as a scout game "
         "instead."},
        {{"blues"},
         GameKind::own,
         "Blues",
         "Blues isn't in this game's row names (teams found: blues). Mark it as a scout game "
         "instead."},
        {{"", "Reds"},
         GameKind::own,
         "Blues",
         "Blues isn't in this game's row names (teams found: , Reds). Mark it as a scout game "
         "instead."},
    };
    for (const auto& c : cases) {
        Package package;
        package.teams = c.teams;
        try {
            sideA(package, c.kind, c.ourTeam);
            // Reached only when sideA returns. Without it a case that throws nothing would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ImportError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
