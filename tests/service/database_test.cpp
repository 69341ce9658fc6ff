// The stand-in's database interface: the client's queries, upserts, row rules and errors.
#include "service_support.hpp"

namespace ferry::test {
namespace {

// organisations(name) embeds the related row as a nested object, so a team reads
// {"name":"Blues",...,"organisations":{"name":"Blues RFC"}}. The order by name fixes the positions
// that the test below indexes.
const char* kTeamsQuery =
    "teams?select=id,org_id,slug,name,team_name,organisations(name)&order=name";
// Each "alias:column->path" item returns a piece of the stored summary under a short name: "->"
// keeps the piece as JSON, "->>" turns it into text, and rowOrder->>0 takes the first entry. The
// string stops at "eq." so that the caller can append a team id.
const char* kGamesQuery =
    "games?select=slug,title,kind,date,teams,sig:summary->>timelineSig,angles:summary->angles,"
    "ro:summary->rowOrder->>0&team_id=eq.";
// on_conflict names the pair of columns that identifies a game, so with kMerge a row whose pair
// already exists is updated instead of refused.
const char* kUpsert = "games?on_conflict=team_id,slug";
const char* kMerge = "resolution=merge-duplicates,return=minimal";

// Every test gets its own fixture object, and with it a newly started service, so rows stored by
// one test are not there in the next.
class DatabaseTest : public ServiceTest {
  protected:
    // The base constructor has already started the service when this runs. The defaults of signIn
    // pick the demo user, so token stands for that user in all the tests below.
    void SetUp() override { token = signIn()["access_token"]; }
    std::string token;
};

TEST_F(DatabaseTest, TeamsGiveTheVisibleTeamsWithTheirOrganisation) {
    Reply r = rest("GET", kTeamsQuery, token);
    ASSERT_EQ(r.status, 200) << r.body;
    Json rows = r.json();
    ASSERT_EQ(rows.size(), 3u);  // not the Reds, whose organisation the demo user is not in
    EXPECT_EQ(rows[0], Json::parse(R"({"id":"0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e01",
        "org_id":"5b0f6a52-2c1e-4d8a-9f0e-6b1c7d2e3a41","slug":"blues-1xv","name":"Blues",
        "team_name":"First XV","organisations":{"name":"Blues RFC"}})"));
    EXPECT_EQ(rows[1]["name"], "Blues Sample Squad");
    EXPECT_EQ(rows[2]["name"], "Blues U18");

    // Anonymous requests see nothing.
    Reply anonymous = rest("GET", kTeamsQuery, "");
    EXPECT_EQ(anonymous.status, 200);
    EXPECT_EQ(anonymous.json(), Json::array());
}

TEST_F(DatabaseTest, CanEditTeamAnswersForEachTeam) {
    // The table separates seeing from editing: the U18 team is among the rows the teams query
    // returns, yet the answer for it is false. An unknown id is also answered with false and
    // status 200, not with an error.
    struct Case {
        const char* team;
        bool editable;
    };
    for (Case c : {Case{kFirstXv, true}, Case{kSample, true}, Case{kU18, false}, Case{kReds, false},
                   Case{"no-such-team", false}}) {
        Reply r = rest("POST", "rpc/can_edit_team", token, {{"team", c.team}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.editable ? "true" : "false") << c.team;
    }
    // Without a token the call still succeeds and says false. A wrong argument name gives 404,
    // because a function is looked up by its name together with the names of its arguments.
    EXPECT_EQ(rest("POST", "rpc/can_edit_team", "", {{"team", kFirstXv}}).body, "false");
    EXPECT_EQ(rest("POST", "rpc/can_edit_team", token, {{"group", kFirstXv}}).status, 404);
}

TEST_F(DatabaseTest, GamesQueryRenamesMembersOfTheStoredSummary) {
    // The two angles differ in having "n", which shows that "->" returns the array unchanged. Two
    // entries in rowOrder make it visible that only the first one is picked.
    Json full{{"timelineSig", "0123456789abcdef01234567"},
              {"angles", {{{"folder", "Stream1"}, {"n", 1}}, {{"folder", "Stream2"}}}},
              {"rowOrder", {"Blues Carry", "Reds Carry"}}};
    // The signature is a number here, and angles and rowOrder are absent, to exercise the text
    // conversion and the null results checked at the end.
    Json bare{{"timelineSig", 42}};
    Json rows = Json::array(
        {gameRow(kFirstXv, "g1", "Blues v Reds", full), gameRow(kFirstXv, "g2", "Second", bare)});
    ASSERT_EQ(rest("POST", kUpsert, token, rows, kMerge).status, 201);

    Reply r = rest("GET", std::string(kGamesQuery) + kFirstXv, token);
    ASSERT_EQ(r.status, 200) << r.body;
    Json got = r.json();
    // kGamesQuery asks for no order, so the index checks below rely on g1 and g2 coming back in
    // the order they were sent.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Json::parse(R"({"slug":"g1","title":"Blues v Reds","kind":"own","date":null,
        "teams":["Blues","Reds"],"sig":"0123456789abcdef01234567",
        "angles":[{"folder":"Stream1","n":1},{"folder":"Stream2"}],"ro":"Blues Carry"})"));
    // "->>" gives text whatever the stored type; missing members give null.
    EXPECT_EQ(got[1]["sig"], "42");
    EXPECT_TRUE(got[1]["angles"].is_null());
    EXPECT_TRUE(got[1]["ro"].is_null());

    // The team filter leaves nothing for a team without games, and that is an empty array, not
    // null.
    EXPECT_EQ(rest("GET", std::string(kGamesQuery) + kSample, token).json(), Json::array());
}

TEST_F(DatabaseTest, PublishingTwiceLeavesOneRowWithTheLaterValues) {
    Json first = gameRow(kFirstXv, "g1", "Old", {{"timelineSig", "a"}});
    Json second = gameRow(kFirstXv, "g1", "New", {{"timelineSig", "b"}});
    ASSERT_EQ(rest("POST", kUpsert, token, Json::array({first}), kMerge).status, 201);
    // The id is read before the second upsert. Finding the same id afterwards proves that the row
    // was updated in place and not deleted and inserted anew, which would break live codes that
    // refer to it.
    std::string id =
        rest("GET", std::string("games?select=id&team_id=eq.") + kFirstXv + "&slug=eq.g1", token)
            .json()[0]["id"];
    Reply again = rest("POST", kUpsert, token, Json::array({second}), kMerge);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, "");

    // stateJson reads the service's own state instead of asking through the REST interface, so
    // neither row rules nor a select list can hide a second row.
    Json games = stateJson()["tables"]["games"];
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["id"], id);
    EXPECT_EQ(games[0]["title"], "New");
    EXPECT_EQ(games[0]["summary"]["timelineSig"], "b");
    // gameRow sends no "live" member, so this false is the value the column gets by default.
    EXPECT_EQ(games[0]["live"], false);

    // The same slug in another team is another game.
    ASSERT_EQ(
        rest("POST", kUpsert, token, Json::array({gameRow(kSample, "g1", "Other", {})}), kMerge)
            .status,
        201);
    EXPECT_EQ(stateJson()["tables"]["games"].size(), 2u);
}

TEST_F(DatabaseTest, InsertWithRepresentationReturnsTheNewId) {
    Json row = gameRow(kFirstXv, "live-1", "Live", {});
    row["live"] = true;
    Reply r = rest("POST", "games?select=id", token, Json::array({row}), "return=representation");
    ASSERT_EQ(r.status, 201) << r.body;
    Json rows = r.json();
    ASSERT_EQ(rows.size(), 1u);
    // select=id also applies to the returned representation, so the row holds the id and nothing
    // else.
    ASSERT_EQ(rows[0].size(), 1u);
    ASSERT_TRUE(rows[0]["id"].is_string());

    Reply found = rest(
        "GET", std::string("games?select=id&team_id=eq.") + kFirstXv + "&slug=eq.live-1", token);
    EXPECT_EQ(found.json(), rows);

    // The same row is sent again without on_conflict, so the repeated team and slug are an error:
    // 409 with 23505, the PostgreSQL code for a unique violation.
    Reply duplicate =
        rest("POST", "games?select=id", token, Json::array({row}), "return=representation");
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_EQ(duplicate.json()["code"], "23505");
    EXPECT_TRUE(duplicate.json()["message"].is_string());
}

TEST_F(DatabaseTest, LiveGameIsPatchedAndItsCodesAddedAndRemoved) {
    Json row = gameRow(kFirstXv, "live-1", "Live", {{"timelineSig", "x"}});
    std::string id =
        rest("POST", "games?select=id", token, Json::array({row}), "return=representation")
            .json()[0]["id"];

    // Only the two columns in the body may change. The reply is 204 because return=minimal asks
    // for no rows back.
    Reply patched =
        rest("PATCH", "games?id=eq." + id, token,
             {{"live", true}, {"instances", {{{"id", "a"}}, {{"id", "b"}}}}}, "return=minimal");
    EXPECT_EQ(patched.status, 204);
    Json game = stateJson()["tables"]["games"][0];
    EXPECT_EQ(game["live"], true);
    EXPECT_EQ(game["instances"].size(), 2u);
    EXPECT_EQ(game["title"], "Live");  // untouched columns keep their values

    Json codes = Json::array();
    // The codes are numbered 1 to 3 and the middle one is a delete, so a row stored out of order
    // or with the wrong operation shows up below: stored[1] must have seq 2 and op "delete".
    for (int seq = 1; seq <= 3; ++seq) {
        codes.push_back({{"team_id", kFirstXv},
                         {"game_id", id},
                         {"seq", seq},
                         {"op", seq == 2 ? "delete" : "put"},
                         {"instance", {{"id", "i" + std::to_string(seq)}}}});
    }
    EXPECT_EQ(rest("POST", "live_codes", token, codes, "return=minimal").status, 201);
    Json stored = stateJson()["tables"]["live_codes"];
    ASSERT_EQ(stored.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i]["seq"], i + 1);
        EXPECT_EQ(stored[i]["instance"], codes[i]["instance"]);
    }
    EXPECT_EQ(stored[1]["op"], "delete");

    // The filter on game_id removes all three codes in one request. The nullptr body makes rest
    // send an empty one.
    EXPECT_EQ(
        rest("DELETE", "live_codes?game_id=eq." + id, token, nullptr, "return=minimal").status,
        204);
    EXPECT_EQ(stateJson()["tables"]["live_codes"], Json::array());

    // Codes of a game that does not exist are refused.
    codes[0]["game_id"] = "no-such-game";
    Reply orphan = rest("POST", "live_codes", token, Json::array({codes[0]}), "return=minimal");
    EXPECT_EQ(orphan.status, 409);
    // 23503 is the PostgreSQL code for a foreign key violation.
    EXPECT_EQ(orphan.json()["code"], "23503");
}

TEST_F(DatabaseTest, OnlyEditedTeamsAreWritable) {
    // Another user's game, in a team the demo user cannot even see.
    std::string coach = signIn("coach@example.com", "coach-password")["access_token"];
    Json theirs = gameRow(kReds, "r1", "Reds game", {});
    // gameRow fills in the Blues organisation, which does not fit a team of the Reds, so it is
    // cleared.
    theirs["org_id"] = nullptr;
    ASSERT_EQ(rest("POST", kUpsert, coach, Json::array({theirs}), kMerge).status, 201);
    std::string theirId = stateJson()["tables"]["games"][0]["id"];

    Reply insert =
        rest("POST", kUpsert, token, Json::array({gameRow(kReds, "x", "x", {})}), kMerge);
    EXPECT_EQ(insert.status, 403);
    EXPECT_EQ(insert.json()["message"],
              "new row violates row-level security policy for table \"games\"");
    // Seeing a team is not enough to write to it: U18 is refused like the Reds. Without a token
    // the answer is 401 instead of 403.
    EXPECT_EQ(
        rest("POST", kUpsert, token, Json::array({gameRow(kU18, "x", "x", {})}), kMerge).status,
        403);
    EXPECT_EQ(
        rest("POST", kUpsert, "", Json::array({gameRow(kFirstXv, "x", "x", {})}), kMerge).status,
        401);

    // Rows the user may not write are filtered out, not changed, as the row rules do.
    EXPECT_EQ(
        rest("PATCH", "games?id=eq." + theirId, token, {{"live", true}}, "return=minimal").status,
        204);
    EXPECT_EQ(rest("DELETE", "games?id=eq." + theirId, token, nullptr, "return=minimal").status,
              204);
    Json games = stateJson()["tables"]["games"];
    // Both requests above answered 204, so the status alone does not tell whether anything
    // changed. The row still being there with live false does.
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(rest("GET", "games?select=id", token).json(), Json::array());
    EXPECT_EQ(rest("GET", "games?select=id", coach).json().size(), 1u);

    // Moving one's own game into a team one does not edit is refused too.
    ASSERT_EQ(
        rest("POST", kUpsert, token, Json::array({gameRow(kFirstXv, "mine", "m", {})}), kMerge)
            .status,
        201);
    // The filter matches the user's own row, so the request gets past the check on the old row and
    // is refused for the new one. That is why it is 403 here and 204 above.
    EXPECT_EQ(
        rest("PATCH", "games?slug=eq.mine", token, {{"team_id", kReds}}, "return=minimal").status,
        403);

    // This refusal concerns the whole table and not single rows, so its message differs from the
    // row-level one above.
    Reply teams = rest("POST", "teams", token, {{"id", "t"}}, "return=minimal");
    EXPECT_EQ(teams.status, 403);
    EXPECT_EQ(teams.json()["message"], "permission denied for table teams");
}

TEST_F(DatabaseTest, MalformedRequestsGetTheDatabasesErrors) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* code;
    };
    // The codes tell apart errors that look alike. "organisations(" is never closed and fails to
    // parse (PGRST100), while "clubs(name)" parses but names no known relation (PGRST200). An
    // unknown column is 42703 in a query but PGRST204 in a body. Two rows with different members
    // are refused as a malformed body (PGRST102), and a missing slug is 23502, a null in a
    // required column.
    std::vector<Case> cases{
        {"GET", "nowhere?select=id", "", 404, "PGRST205"},
        {"GET", "games?select=nope", "", 400, "42703"},
        {"GET", "games?select=id&team_id=like", "", 400, "PGRST100"},
        {"GET", "games?select=id&team_id=zz.1", "", 400, "PGRST100"},
        {"GET", "games?select=id,organisations(", "", 400, "PGRST100"},
        {"GET", "teams?select=id,clubs(name)", "", 400, "PGRST200"},
        {"GET", "games?select=id&order=nope", "", 400, "42703"},
        {"POST", "games", "{not json", 400, "PGRST102"},
        {"POST", "games", R"([{"slug":"a","team_id":"x"},{"slug":"b"}])", 400, "PGRST102"},
        {"POST", "games", R"({"colour":"red"})", 400, "PGRST204"},
        {"POST", "games",
         R"({"team_id":"0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e01","slug":"a","live":"maybe"})", 400,
         "22P02"},
        {"POST", "games", R"({"team_id":"0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e01"})", 400, "23502"},
        {"POST", "games?on_conflict=title", R"({"slug":"a"})", 400, "42P10"},
        {"POST", "rpc/no_such_function", "{}", 404, "PGRST202"},
    };
    for (const Case& c : cases) {
        // The request is put together by hand because rest takes parsed JSON and could not send a
        // body such as "{not json".
        httplib::Headers headers{{"apikey", kApiKey}, {"Authorization", "Bearer " + token}};
        Reply r = send(c.method, std::string("/rest/v1/") + c.path, c.body, headers);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.body;
        Json error = r.json();
        EXPECT_EQ(error["code"], c.code) << c.path << " " << c.body;
        EXPECT_TRUE(error["message"].is_string()) << r.body;
    }
    // None of the refused inserts may leave a row behind.
    EXPECT_EQ(stateJson()["tables"]["games"], Json::array());

    // A token that is not valid is an error, whereas a missing one counts as anonymous and gets
    // 200 with no rows.
    Reply badToken = rest("GET", "teams?select=id", "forged");
    EXPECT_EQ(badToken.status, 401);
    EXPECT_TRUE(badToken.json()["message"].is_string());
}

TEST_F(DatabaseTest, FiltersAndOrderWorkOnAnyColumn) {
    Json rows = Json::array();
    // The slugs go in as c, a, b, which is neither ascending nor descending, so insertion order
    // cannot pass for a sorted result.
    for (const char* slug : {"c", "a", "b"})
        rows.push_back(gameRow(kFirstXv, slug, std::string("T") + slug, {}));
    ASSERT_EQ(rest("POST", kUpsert, token, rows, kMerge).status, 201);
    // Returns the slugs in the order of the reply, so a comparison checks both which rows match
    // and how they are sorted.
    auto slugs = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const Json& r : rest("GET", "games?select=slug&" + query, token).json())
            out.push_back(r["slug"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(slugs("order=slug"), (V{"a", "b", "c"}));
    EXPECT_EQ(slugs("order=slug.desc"), (V{"c", "b", "a"}));
    EXPECT_EQ(slugs("slug=neq.b&order=slug"), (V{"a", "c"}));
    EXPECT_EQ(slugs("slug=in.(a,c)&order=slug"), (V{"a", "c"}));
    EXPECT_EQ(slugs("slug=not.in.(a,c)"), (V{"b"}));
    // gameRow leaves every date null, so is.null keeps all three rows, gt.a leaves b and c, and
    // the limit applied after sorting keeps b.
    EXPECT_EQ(slugs("date=is.null&slug=gt.a&order=slug&limit=1"), (V{"b"}));
}

}  // namespace
}  // namespace ferry::test
