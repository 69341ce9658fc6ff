// Teams, online games, publishing and the live endpoints, against the stand-in service,
// and the client's tolerance of malformed rows, against a scripted one.
#include "scripted_server.hpp"
#include "service_fixture.hpp"

namespace ferry::test {
namespace {

// Drives the client through listing teams, publishing games and running a live game, and checks
// three things: what it returns, which requests it made and what the service stored. The fixture
// signs in, picks one team and clears the request log, so a test's log starts with its own calls.
// Tests clear it again between steps to pin the requests of a single call. The last test does
// without the fixture and feeds the client odd rows from a scripted server.
Json gameDocument(const std::string& id, const std::string& title) {
    // The id here becomes the slug that onlineGames keys its result by. The second angle has no
    // number, yet its folder is still read back.
    return Json{{"id", id},
                {"title", title},
                {"date", ""},
                {"opponent", "Reds"},
                {"kind", "scouting"},
                {"teams", {"Blues", "Reds"}},
                {"timelineSig", "0123456789abcdef01234567"},
                {"angles", {{{"folder", "Angle1"}, {"number", 1}}, {{"folder", "Wide"}}}},
                {"rowOrder", {"Blues Carry", "Reds Carry"}},
                {"instances", {{{"id", "i1"}, {"row", "Blues Carry"}, {"start", 1.5}}}}};
}

class GamesTest : public ServiceTest {
  protected:
    // Signing in comes first because the team list is asked for as that user. The log is cleared
    // last, so neither request counts in the tests.
    void SetUp() override {
        client().signIn(kEmail, kPassword);
        team = teamWithSlug(client().teams(), "blues-1xv");
        resetLog();
    }
    Team team;
};

TEST_F(GamesTest, TeamsAreTheEditableOnesSortedByOrganisationThenName) {
    resetLog();
    auto teams = client().teams();
    ASSERT_EQ(teams.size(), 3u);
    EXPECT_EQ(teams[0], (Team{"t2", "org-a", "alpha-b", "B", "Alpha B", "Alpha RFC"}));
    EXPECT_EQ(teams[1].slug, "blues-a");
    EXPECT_EQ(teams[2], (Team{"t1", "org-b", "blues-1xv", "Blues", "First XV", "Blues RFC"}));
    auto lines = requestLines();
    // Calling front on an empty list would be undefined, so the test ends here instead, showing
    // the service's state.
    ASSERT_FALSE(lines.empty()) << service.state();
    EXPECT_EQ(lines.front(), "GET /rest/v1/teams");
    // Four teams were asked about and three came back: the one the user may not edit is left out.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /rest/v1/rpc/can_edit_team"), 4);
}

TEST_F(GamesTest, PublishedGameReadsBackWithTheRenamedMembers) {
    client().publish(team, gameDocument("nz240315-v-aus", "NZ240315 v AUS"));
    auto log = requestLog();
    ASSERT_EQ(log.size(), 1u);
    // The conflict target names the pair that identifies a row, and merge-duplicates turns a clash
    // into an update. Publishing therefore needs one request and no lookup before it.
    EXPECT_EQ(log[0]["query"], "on_conflict=team_id,slug");
    EXPECT_EQ(log[0]["prefer"], "resolution=merge-duplicates,return=minimal");

    auto games = client().onlineGames(team);
    ASSERT_EQ(games.size(), 1u);
    const OnlineGame& game = games.at("nz240315-v-aus");
    EXPECT_EQ(game.title, "NZ240315 v AUS");
    EXPECT_EQ(game.kind, "scouting");
    EXPECT_EQ(game.signature, "0123456789abcdef01234567");
    EXPECT_FALSE(game.date.has_value());  // "" is stored as null
    EXPECT_EQ(game.angleFolders, (std::vector<std::string>{"Angle1", "Wide"}));
    EXPECT_EQ(game.teams, (std::vector<std::string>{"Blues", "Reds"}));
    EXPECT_TRUE(game.hasRowOrder);

    // The game belongs to the first team, so a second team's list must stay empty.
    Team other = teamWithSlug(client().teams(), "blues-a");
    EXPECT_TRUE(client().onlineGames(other).empty());
}

TEST_F(GamesTest, PublishingTwiceLeavesOneRow) {
    Json first = gameDocument("g1", "First title");
    client().publish(team, first);
    Json second = gameDocument("g1", "Second title");
    second["date"] = "2024-03-15";
    // Leaving rowOrder out must clear what the first publish stored. If the old value survived the
    // merge, hasRowOrder would still be true below.
    second.erase("rowOrder");
    client().publish(team, second);
    auto games = client().onlineGames(team);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games.at("g1").title, "Second title");
    EXPECT_EQ(games.at("g1").date, "2024-03-15");
    EXPECT_FALSE(games.at("g1").hasRowOrder);
}

TEST_F(GamesTest, PublishingForATeamOneMayNotEditFails) {
    // Built by hand because teams() leaves out teams the user may not edit.
    Team viewing{"t4", "org-a", "alpha-view", "Viewing", "V", "Alpha RFC"};
    try {
        client().publish(viewing, gameDocument("g1", "x"));
        FAIL() << "published for a team the user may not edit";
    } catch (const CloudError& e) {
        // A status of 400 or more shows that the refusal was an answer to the request, since a
        // failure without an answer has no such status.
        EXPECT_GE(e.status(), 400);
        EXPECT_STRNE(e.what(), "");
    }
}

TEST_F(GamesTest, LiveGameIsCreatedThenReopenedWithTheirRequestSequences) {
    Json game = gameDocument("live-game", "Live game");
    // No game has this slug yet, so the lookup finds nothing and a row is inserted. The service
    // must return that row, hence return=representation, because the new id is read from it.
    std::string id = client().startLive(team, game);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"GET /rest/v1/games", "POST /rest/v1/games"}));
    EXPECT_EQ(requestLog()[1]["prefer"], "return=representation");

    resetLog();
    // An empty list of changes makes no request.
    client().sendLive(team, id, {});
    EXPECT_TRUE(requestLines().empty());
    // Each change holds its operation, its instance and its sequence number. The three travel in
    // one request.
    std::vector<CodeChange> changes{{"put", Json{{"id", "a"}, {"row", "R1"}}, 1},
                                    {"delete", Json{{"id", "b"}}, 2},
                                    {"put", Json{{"id", "c"}, {"row", "R2"}}, 3}};
    client().sendLive(team, id, changes);
    auto log = requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/rest/v1/live_codes");
    EXPECT_EQ(log[0]["prefer"], "return=minimal");
    Json stored = state()["tables"]["live_codes"];
    ASSERT_EQ(stored.size(), 3u);
    // The sequence numbers 1 to 3 match the positions 0 to 2 plus one, so this also checks that
    // the order was kept. Each row is stamped with its game and team.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i]["seq"], i + 1);
        EXPECT_EQ(stored[i]["op"], changes[i].op);
        EXPECT_EQ(stored[i]["instance"], changes[i].instance);
        EXPECT_EQ(stored[i]["game_id"], id);
        EXPECT_EQ(stored[i]["team_id"], "t1");
    }

    resetLog();
    Json instances = Json::array({Json{{"id", "a"}, {"row", "R1"}}});
    client().saveLiveCodes(id, instances);
    // Saving writes the instances into the game row and deletes no live codes.
    EXPECT_EQ(requestLines(), std::vector<std::string>{"PATCH /rest/v1/games"});

    resetLog();
    // The same slug now finds the row, so it is patched and keeps its id, and the live codes of
    // the earlier session are deleted.
    EXPECT_EQ(client().startLive(team, game), id);  // already online: reopened
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"GET /rest/v1/games", "PATCH /rest/v1/games",
                                        "DELETE /rest/v1/live_codes"}));
    resetLog();
    client().endLive(id, instances);
    // The final instances are stored before the live codes are deleted. In the other order, a
    // failed patch would lose the changes.
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"PATCH /rest/v1/games", "DELETE /rest/v1/live_codes"}));
    Json after = state()["tables"];
    EXPECT_TRUE(after["live_codes"].empty());
    ASSERT_EQ(after["games"].size(), 1u);
    EXPECT_EQ(after["games"][0]["live"], false);
    EXPECT_EQ(after["games"][0]["instances"], instances);
}

TEST_F(GamesTest, EndLiveWhosePatchFailsKeepsTheChanges) {
    std::string id = client().startLive(team, gameDocument("g2", "G2"));
    resetLog();
    service.control(
        R"({"faults": [{"method": "PATCH", "path": "/rest/v1/games", "status": 500,
             "body": {"message": "database down"}}]})");
    try {
        client().endLive(id, Json::array());
        FAIL() << "endLive passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "database down");
        EXPECT_EQ(e.status(), 500);
    }
    // No DELETE follows the failed PATCH, so the live codes are still there for another try.
    EXPECT_EQ(requestLines(), std::vector<std::string>{"PATCH /rest/v1/games"});
}

// Rows the stand-in never produces: the client skips or fills them in as documented.
TEST(CloudRows, MalformedRowsAreSkippedOrTakeDefaults) {
    ScriptedServer server([](const SeenRequest& r) {
        // Matched by prefix, since the address may go on with a query.
        if (r.target.rfind("/auth/v1/token", 0) == 0) {
            return Reply{200, {}, R"({"access_token":"a","refresh_token":"r"})"};
        }
        if (r.target.rfind("/rest/v1/teams", 0) == 0) {
            // The first row has no id and is dropped before any question about it. The second has
            // a number for a team name and no organisation, and both become empty text.
            return Reply{200, {}, R"([{"slug":"no-id"},
                {"id":"x","slug":"x","name":"Z","team_name":7},
                {"id":"y","slug":"y","name":"Y","organisations":{"name":"Org"}},
                {"id":"n","slug":"n","name":"N"}])"};
        }
        if (r.target == "/rest/v1/rpc/can_edit_team") {
            // The quotes in the search keep it from matching an n inside another word. The answer
            // null doesn't count as permission, so team n is dropped.
            return Reply{200, {}, r.body.find("\"n\"") != std::string::npos ? "null" : "true"};
        }
        if (r.target.rfind("/rest/v1/games", 0) == 0) {
            return Reply{200, {}, R"([{"slug":"a","ro":null,"angles":[{"folder":"F"},3]},
                {"title":"no slug"},
                {"slug":"b","title":"first b"},
                {"slug":"b","title":5,"kind":"scouting","sig":"s","date":"2024-01-02",
                 "teams":["T",1,"U"],"ro":"Row","angles":[{"folder":"A"},{"name":"x"}]}])"};
        }
        return Reply{404, {}, ""};
    });
    TempDir home;
    Cloud cloud(server.url(), "k", server.url(), home.path());
    cloud.signIn("e", "p");
    auto teams = cloud.teams();
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_EQ(teams[0], (Team{"x", "", "x", "Z", "", ""}));  // no organisation sorts first
    EXPECT_EQ(teams[1].orgName, "Org");
    int asked = 0;
    for (const auto& r : server.requests()) asked += r.target == "/rest/v1/rpc/can_edit_team";
    EXPECT_EQ(asked, 3);  // none for the row without an id

    auto games = cloud.onlineGames(teams[0]);
    // Four rows give two games: the one without a slug is skipped, and the two named b share a
    // key.
    ASSERT_EQ(games.size(), 2u);
    const OnlineGame& a = games.at("a");
    // Without a title the slug stands in, and without a kind the game is "own".
    EXPECT_EQ(a.title, "a");
    EXPECT_EQ(a.kind, "own");
    EXPECT_FALSE(a.hasRowOrder);
    EXPECT_TRUE(a.angleFolders.empty());  // not a list of objects
    const OnlineGame& b = games.at("b");  // the later row wins
    // The later title is a number, so the slug is used. It isn't "first b", which shows that the
    // later row replaces the earlier one whole instead of filling its gaps.
    EXPECT_EQ(b.title, "b");
    EXPECT_EQ(b.kind, "scouting");
    EXPECT_EQ(b.signature, "s");
    EXPECT_EQ(b.date, "2024-01-02");
    // The number between the two names is dropped and the rest kept.
    EXPECT_EQ(b.teams, (std::vector<std::string>{"T", "U"}));
    EXPECT_TRUE(b.hasRowOrder);
    // An object without a folder is skipped by itself, whereas the 3 among the angles of game a
    // emptied its whole list.
    EXPECT_EQ(b.angleFolders, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace ferry::test
