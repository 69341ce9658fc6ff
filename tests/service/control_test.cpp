// The stand-in's control interface (faults, counters, state) and its persistence.
#include "service_support.hpp"

#include <chrono>
#include <thread>

namespace ferry::test {
namespace {

// Gives each test a signed-in session and one open upload, so that a fault can be aimed at part
// requests straight away. These set-up requests reach the service before a test sets its rules.
class ControlTest : public ServiceTest {
  protected:
    void SetUp() override {
        session = signIn();
        token = session["access_token"];
        // The answer carries the uploadId that part() and the final "complete" request have to
        // quote.
        Reply r = upload("start", "team=blues-1xv&key=k.mp4", token);
        ASSERT_EQ(r.status, 200);
        uploadId = r.json()["uploadId"];
    }
    // Reads the token at the time of the call, so a test that puts a new one in the field sends
    // its next part with that.
    Reply part(int n, const std::string& bytes = "bytes") {
        return upload(
            "part", "team=blues-1xv&key=k.mp4&uploadId=" + uploadId + "&part=" + std::to_string(n),
            token, bytes, true);
    }

    Json session;
    // Kept apart from the session so that it can be replaced after a refresh, while the session
    // still holds the refresh token of the first sign-in.
    std::string token;
    std::string uploadId;
};

TEST_F(ControlTest, FailsTheNthPartWithTheChosenStatus) {
    // nth counts the requests that match the path, not part numbers. The two agree here only
    // because the parts are sent in order.
    service->control(R"({"faults":[{"path":"/api/upload/part","nth":2,"status":503}]})");
    EXPECT_EQ(part(1).status, 200);
    Reply failed = part(2);
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.json()["error"], "Service Unavailable");
    EXPECT_EQ(part(2).status, 200);  // the rule acted once and is gone
    Json state = stateJson();
    // The refused request counts as a request but not as a part received, hence 3 and 2.
    EXPECT_EQ(state["requests"]["/api/upload/part"], 3);
    EXPECT_EQ(state["parts_received"], 2);
    EXPECT_EQ(state["pending_faults"], 0);
}

TEST_F(ControlTest, FailsEveryMatchingRequestUntilReset) {
    service->control(
        R"({"faults":[{"path":"/api/upload/part","every":true,"status":500,"text":"<html>down</html>"}]})");
    for (int n = 1; n <= 3; ++n) {
        Reply r = part(n);
        EXPECT_EQ(r.status, 500);
        // A rule's "text" is sent as it stands, in place of the JSON error that a bare status
        // gives.
        EXPECT_EQ(r.body, "<html>down</html>");
    }
    // Other paths are untouched.
    EXPECT_EQ(upload("size", "team=blues-1xv&key=k.mp4", token).status, 200);
    service->control(R"({"reset":true})");
    EXPECT_EQ(part(1).status, 200);
    Json state = stateJson();
    // The reset cleared the counters and the log as well as the rule, so only the part sent after
    // it is counted. The sign-in and the open upload outlast it, or that part would have been
    // refused.
    EXPECT_EQ(state["requests"]["/api/upload/part"], 1);
    EXPECT_EQ(state["log"].size(), 1u);
}

TEST_F(ControlTest, RulesCanNarrowToAQueryMemberAndAnswerAnyBody) {
    service->control(R"({"faults":[{"path":"/api/upload/part","query":{"part":"3"},"status":200,
        "body":{"partNumber":3}}]})");
    // Part 1 matches the path but not the query, so it gets its real answer and leaves the rule
    // waiting for part 3.
    EXPECT_EQ(part(1).json()["partNumber"], 1);
    Reply three = part(3);
    EXPECT_EQ(three.status, 200);
    EXPECT_EQ(three.json(), Json::parse(R"({"partNumber":3})"));  // an answer without "etag"
}

TEST_F(ControlTest, StripsMembersFromARealAnswer) {
    // Unlike a rule with a status, this one lets the request be handled and then takes members out
    // of the real answer. The client sees a success without the etag it needs, although the part
    // is stored.
    service->control(R"({"faults":[{"path":"/api/upload/part","strip":["etag"]}]})");
    Reply stripped = part(1);
    EXPECT_EQ(stripped.status, 200);
    EXPECT_EQ(stripped.json(), Json::parse(R"({"partNumber":1})"));
    EXPECT_EQ(stateJson()["uploads"][0]["parts"], Json::array({1}));  // stored all the same
    EXPECT_TRUE(part(2).json()["etag"].is_string());
}

TEST_F(ControlTest, DropsTheConnectionInTheMiddleOfAPart) {
    service->control(R"({"faults":[{"path":"/api/upload/part","drop":true,"after_bytes":1000}]})");
    Reply dropped = part(1, std::string(200000, 'x'));
    // Status 0 is how Reply shows that no answer came.
    EXPECT_EQ(dropped.status, 0);
    Json state = stateJson();
    // The connection broke after about 1,000 of 200,000 bytes, and a part that didn't arrive whole
    // must leave no trace in the upload.
    EXPECT_EQ(state["parts_received"], 0);
    EXPECT_EQ(state["uploads"][0]["parts"], Json::array());
    EXPECT_EQ(state["log"].back()["status"], 0);
    // The service carries on, and the part can be sent again.
    EXPECT_EQ(part(1, std::string(200000, 'x')).status, 200);

    // A drop without "after_bytes" also works on a request that has no body.
    service->control(R"({"faults":[{"path":"/rest/v1/teams","drop":true}]})");
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 0);
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 200);
}

TEST_F(ControlTest, DelaysAnswers) {
    using Clock = std::chrono::steady_clock;
    service->control(R"({"faults":[{"path":"/rest/v1/teams","delay_ms":300}]})");
    auto begin = Clock::now();
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 200);
    // Only a lower limit is checked, as a busy machine may take longer. A steady clock can't be
    // set back during the measurement.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300));

    // With "after_bytes" the pause falls inside the body, after its first 10 bytes, and not before
    // the answer.
    service->control(R"({"faults":[{"path":"/api/upload/part","delay_ms":300,"after_bytes":10}]})");
    begin = Clock::now();
    EXPECT_EQ(part(1, std::string(5000, 'y')).status, 200);  // stalled, then read to the end
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_EQ(stateJson()["uploads"][0]["parts"], Json::array({1}));
}

// A slow line on the loopback: bodies are read no faster than the cap, a body held by a very
// low cap goes on as soon as the cap is lifted, and a reset lifts it too.
TEST_F(ControlTest, ReadsBodiesNoFasterThanTheCapUntilItIsLifted) {
    using Clock = std::chrono::steady_clock;
    service->control(R"({"read_rate":40000})");
    EXPECT_EQ(stateJson()["read_rate"], 40000);
    auto begin = Clock::now();
    // At 40,000 bytes a second this takes about 500 ms, and the check allows 50 ms less. The 4,000
    // bytes below take about 100 ms and are checked against 90.
    EXPECT_EQ(part(1, std::string(20000, 'z')).status, 200);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(450));  // 20,000 bytes at 40,000/s
    begin = Clock::now();
    EXPECT_EQ(upload("size", "team=blues-1xv&key=k.mp4", token, std::string(4000, ' ')).status,
              200);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(90));  // other bodies as well

    // At one byte a second the 100,000 bytes below would take more than a day, so the test can
    // only end if a body already being read notices that the cap has gone.
    service->control(R"({"read_rate":1})");
    // Runs in a thread of its own because the call doesn't return until the cap is lifted. Part 1
    // has already been counted, so a count of 2 means that this one has arrived.
    std::thread held([&] { EXPECT_EQ(part(2, std::string(100000, 'h')).status, 200); });
    // Once the part is being read, lifting the cap lets it through at once.
    while (stateJson()["requests"].value("/api/upload/part", 0) < 2) {
        std::this_thread::yield();
    }
    service->control(R"({"read_rate":0})");
    // The part is complete only once the thread has ended, so the state is read after this.
    held.join();
    EXPECT_EQ(stateJson()["uploads"][0]["parts"], Json::array({1, 2}));

    // A cap is set again first, so that the 0 read below comes from the reset and not from the
    // lifting above.
    service->control(R"({"read_rate":5})");
    service->control(R"({"reset":true})");
    EXPECT_EQ(stateJson()["read_rate"], 0);
    // A negative rate, text and a fraction are each refused.
    for (const char* body :
         {R"({"read_rate":-1})", R"({"read_rate":"fast"})", R"({"read_rate":1.5})"}) {
        EXPECT_THROW(service->control(body), std::runtime_error) << body;
    }
}

TEST_F(ControlTest, TricklesAnAnswerOneByteAtATime) {
    service->control(
        R"({"faults":[{"path":"/rest/v1/teams","status":200,"text":"abcdef","content_type":"text/plain","trickle_ms":50},
                      {"path":"/api/upload/size","trickle_ms":50}]})");
    // A client of the test's own, because its content callback sees the body piece by piece as it
    // arrives.
    httplib::Client client("127.0.0.1", service->port());
    std::vector<std::string> pieces;
    auto result = client.Get("/rest/v1/teams?select=id", {{"apikey", kApiKey}},
                             [&](const char* data, std::size_t length) {
                                 pieces.emplace_back(data, length);
                                 // Returning false would make the client break off the download.
                                 return true;
                             });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    std::string whole;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), 2u);  // two at most, should the reader fall behind once
        whole += piece;
    }
    EXPECT_EQ(whole, "abcdef");
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
    // A real answer trickles too, and is whole.
    EXPECT_EQ(upload("size", "team=blues-1xv&key=k.mp4", token).json(), Json::object());
    EXPECT_EQ(stateJson()["log"].back()["status"], 200);
}

// A token revoked early, or a whole session ended, at the moment a chosen request arrives:
// that request is the first to be refused.
TEST_F(ControlTest, RevokesAccessTokensOrWholeSessionsAtAChosenRequest) {
    // The rule acts before the token is checked, so the second part is itself refused and not just
    // the requests after it.
    service->control(R"({"faults":[{"path":"/api/upload/part","nth":2,"revoke":"access"}]})");
    EXPECT_EQ(part(1).status, 200);
    Reply refused = part(2);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["error"], "Invalid token.");
    // The token is dead on the database side too, though the rule named an upload path. The
    // refresh token isn't touched and buys a new one below.
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 401);
    Reply fresh =
        auth("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    token = fresh.json()["access_token"];
    EXPECT_EQ(part(2).status, 200);

    // This ends the session as a whole, so the refresh token goes with the access token and the
    // client has to sign in again.
    service->control(R"({"faults":[{"path":"/rest/v1/teams","revoke":"sessions"}]})");
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 401);
    Reply ended =
        auth("token?grant_type=refresh_token", {{"refresh_token", fresh.json()["refresh_token"]}});
    EXPECT_EQ(ended.status, 400);
    // The words are those for an unknown token, not for a spent one.
    EXPECT_EQ(ended.json()["error_description"], "Invalid Refresh Token: Refresh Token Not Found");
    EXPECT_EQ(signIn()["user"]["email"], kDemoEmail);  // a new sign-in works
}

TEST_F(ControlTest, RefusesTheNextRefreshWithoutUsingTheTokenUp) {
    // Pairs each status with the member that holds its words: the 400 uses "error_description",
    // the others "msg".
    struct Case {
        int status;
        const char* member;
    };
    for (Case c :
         {Case{503, "msg"}, Case{429, "msg"}, Case{408, "msg"}, Case{400, "error_description"}}) {
        // Set again for each case, since a refusal serves one refresh only. The sign-in that
        // follows must leave it waiting for the refresh.
        service->control(Json{{"refuse_refresh", {{"status", c.status}}}}.dump());
        // A password sign-in goes through the same path and is not refused.
        EXPECT_EQ(signIn()["user"]["email"], kDemoEmail);
        Reply refused =
            auth("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
        EXPECT_EQ(refused.status, c.status);
        EXPECT_TRUE(refused.json()[c.member].is_string()) << refused.body;
    }
    Reply after =
        auth("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
    // The same refresh token has now been refused four times and can still be traded, so a refusal
    // comes before the token is spent.
    EXPECT_EQ(after.status, 200) << after.body;
}

TEST_F(ControlTest, StateLogsTheRequestsTheClientMade) {
    rest("GET", "teams?select=id&order=name", token);
    rest("POST", "games?on_conflict=team_id,slug", token,
         Json::array({gameRow(kFirstXv, "g", "G", {})}),
         "resolution=merge-duplicates,return=minimal");
    Json log = stateJson()["log"];
    ASSERT_GE(log.size(), 2u);
    // The set-up's requests may be in the log as well, so the two made here are taken from its
    // end. Reading the state adds no entry of its own.
    Json get = log[log.size() - 2], post = log[log.size() - 1];
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["path"], "/rest/v1/teams");
    EXPECT_EQ(get["query"], "select=id&order=name");
    EXPECT_EQ(get["status"], 200);
    EXPECT_EQ(post["prefer"], "resolution=merge-duplicates,return=minimal");
    EXPECT_EQ(post["status"], 201);
    EXPECT_EQ(post["content_type"], "application/json");
    // The log lists header names, and they are looked up here in lower case.
    EXPECT_NE(std::find(post["headers"].begin(), post["headers"].end(), "apikey"),
              post["headers"].end());
}

TEST_F(ControlTest, MalformedControlRequestsAreRefused) {
    // In turn: not an object, a rule without a path, a rule with nothing to do, a status given as
    // text, a clock step that isn't a number, an unknown thing to revoke and a negative delay.
    for (const char* body :
         {R"([])", R"({"faults":[{"status":500}]})", R"({"faults":[{"path":"/x"}]})",
          R"({"faults":[{"path":"/x","status":"500"}]})", R"({"advance_clock":"soon"})",
          R"({"faults":[{"path":"/x","revoke":"everything"}]})",
          R"({"faults":[{"path":"/x","trickle_ms":-1}]})"}) {
        EXPECT_THROW(service->control(body), std::runtime_error) << body;
    }
}

TEST_F(ControlTest, EverythingStoredSurvivesARestart) {
    ASSERT_EQ(rest("POST", "games?on_conflict=team_id,slug", token,
                   Json::array({gameRow(kFirstXv, "g1", "Kept", {})}),
                   "resolution=merge-duplicates,return=minimal")
                  .status,
              201);
    // Six bytes here and six in "second" after the restart give the size of 12 checked at the end.
    Reply p1 = part(1, "first ");
    ASSERT_EQ(p1.status, 200);
    // Noted before the restart, because a client set up with the old address must still find the
    // service.
    int port = service->port();

    service->restart();
    EXPECT_EQ(service->port(), port);
    Json state = stateJson();
    ASSERT_EQ(state["tables"]["games"].size(), 1u);
    EXPECT_EQ(state["tables"]["games"][0]["title"], "Kept");
    // The access token still works and the refresh token can still be traded.
    EXPECT_EQ(rest("GET", "games?select=title", token).json()[0]["title"], "Kept");
    Reply fresh =
        auth("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    // The upload carries on where it was.
    Reply p2 = part(2, "second");
    ASSERT_EQ(p2.status, 200);
    // Completing the upload takes the etag of each part. One was given before the restart and one
    // after it, so both have to be known to the running service.
    Reply done = upload("complete", "team=blues-1xv&key=k.mp4&uploadId=" + uploadId, token,
                        Json{{"parts",
                              {{{"partNumber", 1}, {"etag", p1.json()["etag"]}},
                               {{"partNumber", 2}, {"etag", p2.json()["etag"]}}}}}
                            .dump());
    ASSERT_EQ(done.status, 200) << done.body;

    // A second restart, now with the upload complete and the refresh token traded, checks that
    // these later changes are stored as well.
    service->restart();
    EXPECT_EQ(upload("size", "team=blues-1xv&key=k.mp4", token).json(),
              Json::parse(R"({"size":12})"));
    // The token was traded before this restart. Had that been forgotten, the token would be
    // accepted again.
    EXPECT_EQ(auth("token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}})
                  .status,
              400);
}

TEST(StandInServiceStart, ABadSeedIsReportedWithTheServicesWords) {
    try {
        // The seed is valid JSON, but its team belongs to an organisation that isn't in it, so it
        // is the check of its contents that must fail. The constructor passes the service's own
        // words on in the exception.
        StandInService service(
            R"({"teams":[{"id":"t","org_id":"nowhere","slug":"s","name":"n"}]})");
        FAIL() << "the service started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("unknown organisation"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace ferry::test
