// The team finder and the row-name split.
#include <gtest/gtest.h>

#include "analysis/teams.hpp"

using ferry::Row;

namespace {

using Names = std::vector<std::string>;

// Leaves the row without instances, so it has no labels and only its name can point to a team.
Row rowNamed(const std::string& name) {
    return Row{name, {}};
}

// One row holding `count` instances, each with one "Team" label of `team`.
Row teamLabels(const std::string& team, int count, const std::string& group = "Team") {
    // The name ends in no event, so these rows add teams through their labels alone.
    Row row{"Labels " + team, {}};
    for (int i = 0; i < count; ++i) row.instances.push_back({"", 0, 0, {{group, team}}, ""});
    return row;
}

std::vector<Row> rowsNamed(const Names& names) {
    std::vector<Row> rows;
    for (const auto& name : names) rows.push_back(rowNamed(name));
    return rows;
}

}  // namespace

// Three sources are tried in turn. Team labels come first and need two names with at least 5
// labels each: Blues with 5 counts, with 4 it doesn't. Next come row names ending in a team event
// such as Carry, Ruck, Tackle or Possession, if they give at least two teams. Last come the other
// events, such as Lineout or Scrum, whose result stands even with one team or none.
TEST(FindTeams, TableOfCases) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        Names teams;
    };
    // Label teams are ordered by count and then by name, and at most two are taken, while row-name
    // teams keep the order they were found in. A name that extends another by a space and more is
    // dropped, even if it came first: Blues A gives way to Blues. Redshirts stays, because no
    // space follows Reds in it.
    const std::vector<Case> cases{
        {"two most used team labels, ties by name",
         {teamLabels("Reds", 12), teamLabels("Greens", 5), teamLabels("Blues", 12),
          rowNamed("Hawks Carry"), rowNamed("Owls Carry")},
         {"Blues", "Reds"}},
        {"more labels first", {teamLabels("Blues", 5), teamLabels("Reds", 30)}, {"Reds", "Blues"}},
        {"one label name at the threshold is not used",
         {teamLabels("Blues", 4), teamLabels("Reds", 30), rowNamed("Hawks Carry"),
          rowNamed("Owls Ruck")},
         {"Hawks", "Owls"}},
        {"labels of another group don't count",
         {teamLabels("Blues", 9, "team"), teamLabels("Reds", 9, "Teams"), rowNamed("A Carry"),
          rowNamed("B Carry")},
         {"A", "B"}},
        {"team events in any letter case",
         rowsNamed({"Blues Carry", "Reds carry", "Blues Ruck", "Blues TACKLE"}),
         {"Blues", "Reds"}},
        {"team events may give more than two",
         rowsNamed({"Blues Possession", "Reds Ruck", "Greens Tackle"}),
         {"Blues", "Reds", "Greens"}},
        {"other events when team events give fewer than two",
         rowsNamed({"Blues Carry", "Blues Lineout", "Blues A Lineout", "Reds Scrum",
                    "Reds Kick in Play"}),
         {"Blues", "Reds"}},
        {"other events, whatever they give",
         rowsNamed({"Blues Try", "Blues Penalty Conceded"}),
         {"Blues"}},
        {"a suffix alone is no team", rowsNamed({"Carry", "Lineout"}), {}},
        {"an empty name before a suffix is a name",
         rowsNamed({" Lineout", "Reds Scrum"}),
         {"", "Reds"}},
        {"the suffix must follow a space",
         rowsNamed({"BluesCarry", "Reds-Carry", "Reds Carrying"}),
         {}},
        {"names extending another name go, in first-found order",
         rowsNamed({"Blues A Carry", "Reds Carry", "Blues Carry", "Reds Academy Tackle",
                    "Redshirts Ruck"}),
         {"Reds", "Blues", "Redshirts"}},
        {"no rows", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ferry::findTeams(c.rows), c.teams) << c.what;
}

// Three instances with two labels each make 6 for Blues, which puts it ahead of the 5 for Reds.
// Counted once per instance, Blues would have 3, too few to be used.
TEST(FindTeams, InstanceWithTwoTeamLabelsCountsTwice) {
    Row row{"r", {}};
    for (int i = 0; i < 3; ++i)
        row.instances.push_back({"", 0, 0, {{"Team", "Blues"}, {"Team", "Blues"}}, ""});
    Row reds = teamLabels("Reds", 5);
    EXPECT_EQ(ferry::findTeams({row, reds}), (Names{"Blues", "Reds"}));
}

// Teams are tried from the longest name down, whatever their order in the list, or Blues Academy
// Carry would split into Blues and "Academy Carry".
TEST(SplitRowName, LongestTeamFirstThenTheRest) {
    struct Case {
        std::string name;
        Names teams;
        std::optional<std::string> team;
        std::string rest;
    };
    // The team must be followed by a space and match in letter case. So "Blues" alone is no team
    // and stays whole as the rest, while "Blues " is the team with an empty rest. When the longest
    // name doesn't fit, as with Ōtāhuhuu, the next one is tried.
    const std::vector<Case> cases{
        {"Blues Academy Carry", {"Blues", "Blues Academy"}, "Blues Academy", "Carry"},
        {"Blues Carry", {"Blues", "Blues Academy"}, "Blues", "Carry"},
        {"Blues Kick in Play", {"Reds", "Blues"}, "Blues", "Kick in Play"},
        {"Blues", {"Blues"}, std::nullopt, "Blues"},
        {"Blues ", {"Blues"}, "Blues", ""},
        {"BluesCarry", {"Blues"}, std::nullopt, "BluesCarry"},
        {"blues Carry", {"Blues"}, std::nullopt, "blues Carry"},
        {"Ōtāhuhu Carry", {"Ōtāhuhu", "Ōtāhuhuu"}, "Ōtāhuhu", "Carry"},
        {"Player 7", {}, std::nullopt, "Player 7"},
    };
    for (const Case& c : cases) {
        auto split = ferry::splitRowName(c.name, c.teams);
        EXPECT_EQ(split.team, c.team) << c.name;
        EXPECT_EQ(split.rest, c.rest) << c.name;
    }
}
