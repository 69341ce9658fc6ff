// Signing in, the stored session and keeping the access token fresh, against the stand-in
// service.
#include <sys/stat.h>

#include <barrier>
#include <thread>

#include "scripted_server.hpp"
#include "service_fixture.hpp"

namespace ferry::test {
namespace {

using namespace std::chrono_literals;

// A path that can't be read gives 0, which fails the mode checks below. The mask drops the file
// type bits, leaving only the permissions.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Reads the file itself rather than asking the client, so the tests see what another process would
// find.
Json sessionOf(const Cloud& cloud) {
    return Json::parse(readFile(cloud.sessionFile()));
}

using SessionTest = ServiceTest;

TEST_F(SessionTest, SignInStoresOnlyEmailAndRefreshTokenOwnerOnly) {
    Cloud& cloud = client();
    EXPECT_FALSE(cloud.signedIn());
    cloud.signIn(kEmail, kPassword);
    EXPECT_TRUE(cloud.signedIn());
    EXPECT_EQ(cloud.email(), kEmail);
    Json session = sessionOf(cloud);
    // Exactly two members, so nothing else about the session, such as an expiry time, reaches the
    // disk.
    ASSERT_EQ(session.size(), 2u);
    EXPECT_EQ(session["email"], kEmail);
    EXPECT_TRUE(session["refresh_token"].is_string());
    std::string token = cloud.token();
    // Searches the raw text as well, which would also catch the access token inside another
    // member.
    EXPECT_EQ(readFile(cloud.sessionFile()).find(token), std::string::npos);
    EXPECT_EQ(modeOf(cloud.sessionFile()), 0600u);
    EXPECT_EQ(modeOf(cloud.sessionFile().parent_path()), 0700u);

    // A new client, as in another process, finds the session.
    auto other = makeCloud(service.url(), service.url());
    // The email is known from the file alone; the teams call further down needs an access token,
    // which this client must first obtain with the stored refresh token.
    EXPECT_EQ(other->email(), kEmail);
    EXPECT_TRUE(other->signedIn());
    EXPECT_FALSE(other->teams().empty());
}

TEST_F(SessionTest, RefusedSignInShowsTheServicesWordsAndChangesNothing) {
    Cloud& cloud = client();
    try {
        cloud.signIn(kEmail, "wrong");
        FAIL() << "signed in with a wrong password";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_STRNE(e.what(), "");
        // A brace would mean that the raw JSON answer had been shown instead of the message taken
        // out of it.
        EXPECT_EQ(std::string(e.what()).find('{'), std::string::npos) << e.what();
    }
    EXPECT_FALSE(cloud.signedIn());
    EXPECT_FALSE(std::filesystem::exists(cloud.sessionFile()));

    // Uses its own data directory, so this client and the one above can't see each other's
    // session.
    auto keyless =
        std::make_unique<Cloud>(service.url(), "not-the-key", service.url(), home.path() / "other");
    EXPECT_THROW(keyless->signIn(kEmail, kPassword), CloudError);
}

// The fixture's service issues tokens for 3600 seconds, and 3480 is that less a margin of 120. The
// test steps to 3479, where the token is reused, then to 3481, where it is replaced.
TEST_F(SessionTest, TokenIsReusedFor3480SecondsThenRefreshed) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    std::string first = cloud.token();
    std::string firstRefresh = sessionOf(cloud)["refresh_token"];
    // Signing in posts to the same path as refreshing, so the log is cleared to count refreshes
    // alone.
    resetLog();
    advance(3479s);
    EXPECT_EQ(cloud.token(), first);
    EXPECT_EQ(countOf("/auth/v1/token"), 0);
    advance(2s);
    std::string second = cloud.token();
    EXPECT_NE(second, first);
    EXPECT_EQ(countOf("/auth/v1/token"), 1);
    EXPECT_NE(sessionOf(cloud)["refresh_token"], firstRefresh);  // rotated and stored
    // The replacement starts a lifetime of its own: asking again at the same moment sends nothing
    // more.
    EXPECT_EQ(cloud.token(), second);
    EXPECT_EQ(countOf("/auth/v1/token"), 1);
}

TEST_F(SessionTest, ANewProcessRefreshesFromTheFile) {
    client().signIn(kEmail, kPassword);
    auto later = makeCloud(service.url(), service.url());
    resetLog();
    EXPECT_FALSE(later->token().empty());
    EXPECT_EQ(requestLines(), std::vector<std::string>{"POST /auth/v1/token"});
    // The path is shared with password sign-in; only the query shows that this was a refresh.
    EXPECT_EQ(requestLog()[0]["query"], "grant_type=refresh_token");
}

TEST_F(SessionTest, RefusedRefreshSignsOut) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    service.control(R"({"refuse_refresh": {"status": 400}})");
    // Past the 3480 seconds of reuse, so token() has to refresh and meets the refusal.
    advance(3600s);
    try {
        cloud.token();
        FAIL() << "refused refresh passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "Your sign-in has expired. Sign in again.");
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_FALSE(cloud.signedIn());
    EXPECT_FALSE(cloud.email().has_value());
    EXPECT_FALSE(std::filesystem::exists(cloud.sessionFile()));
    // The first failure removed the session, so a second call fails for another reason and with
    // other words, though the status is again 401.
    try {
        cloud.token();
        FAIL() << "token without a session";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "Sign in first.");
        EXPECT_EQ(e.status(), 401);
    }
}

// 503 is the service failing; 408 and 429 say it could not answer now. None of them has
// refused the refresh token, so the session stays.
TEST_F(SessionTest, ARefusedTokenIsDroppedRefreshedAndTheRequestSentOnceMore) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    std::string before = cloud.token();
    resetLog();
    // Revokes the access token when the teams are asked for, leaving the refresh token good, so
    // one refresh is enough to recover.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "revoke": "access"}]})");
    // The seed has four teams, but the coach edits only t1, t2 and t3; the view-only t4 is left
    // out.
    EXPECT_EQ(cloud.teams().size(), 3u);
    auto lines = requestLines();
    ASSERT_GE(lines.size(), 3u);
    // Only the first three requests are compared, since teams() may go on to send others once it
    // has its answer.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"GET /rest/v1/teams", "POST /auth/v1/token",
                                        "GET /rest/v1/teams"}));
    EXPECT_EQ(countOf("/auth/v1/token"), 1);
    EXPECT_NE(cloud.token(), before);
    EXPECT_TRUE(cloud.signedIn());

    // Refused again with the fresh token: the service's words, after one refresh only.
    resetLog();
    // With "every" the fault also hits the repeated request. The client must then give up instead
    // of refreshing in a loop.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "every": true, "status": 401,
                                    "body": {"message": "JWT expired"}}]})");
    try {
        cloud.teams();
        FAIL() << "teams passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "JWT expired");
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /rest/v1/teams", "POST /auth/v1/token",
                                                        "GET /rest/v1/teams"}));
    // The refresh itself worked, so a refused request alone doesn't end the session.
    EXPECT_TRUE(cloud.signedIn());
}

TEST_F(SessionTest, ASessionEndedByTheServiceEndsWithTheExpiryWords) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    // Unlike revoking the access token alone, this leaves nothing to refresh with: the retry path
    // fails at the refresh and the user is signed out.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "revoke": "sessions"}]})");
    try {
        cloud.teams();
        FAIL() << "teams passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "Your sign-in has expired. Sign in again.");
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_FALSE(cloud.signedIn());
}

TEST_F(SessionTest, RefreshThatFailsForNowKeepsTheSession) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    std::string stored = readFile(cloud.sessionFile());
    // Each round sets a refusal and moves the clock past the token's lifetime, so token() must try
    // a refresh and pass the status on to the caller. The session has to survive all three rounds.
    for (int status : {503, 408, 429}) {
        service.control(R"({"refuse_refresh": {"status": )" + std::to_string(status) + "}}");
        advance(3600s);
        try {
            cloud.token();
            FAIL() << status << " passed";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(std::string(e.what()),
                      "Refresh refused for the test (" + std::to_string(status) + ")");
        }
        EXPECT_TRUE(cloud.signedIn()) << status;
        // Compares the whole file, so the stored refresh token must be unchanged as well as
        // present.
        EXPECT_EQ(readFile(cloud.sessionFile()), stored) << status;
    }
    // Works with the refresh token from the original sign-in, which proves that the failed rounds
    // did not use it up.
    EXPECT_FALSE(cloud.token().empty());  // the service answers again
}

TEST_F(SessionTest, WithoutASessionNothingIsSent) {
    Cloud& cloud = client();
    resetLog();
    // Both calls must fail before any request goes out; the empty log below checks that.
    EXPECT_THROW(cloud.token(), CloudError);
    EXPECT_THROW(cloud.teams(), CloudError);
    EXPECT_TRUE(requestLines().empty());
    EXPECT_NO_THROW(cloud.signOut());
}

TEST_F(SessionTest, SessionFileWithANonTextMemberIsNoSession) {
    // Well-formed JSON with a number for the email: this must read as no session, not surface as a
    // type error.
    writeFile(home.path() / "Game Ferry" / "session.json",
              R"({"email": 5, "refresh_token": "abc"})");
    auto cloud = makeCloud(service.url(), service.url());
    EXPECT_FALSE(cloud->email().has_value());
    EXPECT_FALSE(cloud->signedIn());
    // The same client is asked again after the file changes, this time with text that doesn't
    // parse at all.
    writeFile(home.path() / "Game Ferry" / "session.json", "not json");
    EXPECT_FALSE(cloud->signedIn());
}

TEST_F(SessionTest, TrailingSlashesGiveOneSlashBeforeAuthAndRest) {
    // Plain joining would give "////auth/v1/token" for the first address, so the client has to
    // strip every trailing slash, not just one.
    auto cloud = makeCloud(service.url() + "///", service.url() + "/");
    resetLog();
    cloud->signIn(kEmail, kPassword);
    cloud->teams();
    auto lines = requestLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "POST /auth/v1/token");
    EXPECT_EQ(lines[1], "GET /rest/v1/teams");
}

TEST_F(SessionTest, EmailedCodeSignsIn) {
    Cloud& cloud = client();
    cloud.sendCode(kEmail);
    EXPECT_FALSE(cloud.signedIn());
    std::string code = service.lastCode(kEmail);
    ASSERT_FALSE(code.empty());
    // Picks a code sure to be wrong: "111111" if the real one happens to be "000000", otherwise
    // "000000". The right code must still work after this failed try.
    EXPECT_THROW(cloud.verifyCode(kEmail, code == "000000" ? "111111" : "000000"), CloudError);
    cloud.verifyCode(kEmail, code);
    EXPECT_TRUE(cloud.signedIn());
    EXPECT_EQ(cloud.email(), kEmail);
    auto log = requestLog();
    ASSERT_FALSE(log.empty());
}

TEST_F(SessionTest, TwoThreadsFindingTheTokenExpiredBothEndSignedIn) {
    Cloud& cloud = client();
    cloud.signIn(kEmail, kPassword);
    advance(4000s);
    // Releases both threads together, so that their token() calls are likely to overlap with the
    // token already expired.
    std::barrier start(2);
    std::string tokens[2];
    std::exception_ptr failures[2];
    {
        std::jthread a([&] {
            start.arrive_and_wait();
            // An exception leaving a thread's function would terminate the whole test program, so
            // it is kept and checked after the join.
            try {
                tokens[0] = cloud.token();
            } catch (...) {
                failures[0] = std::current_exception();
            }
        });
        std::jthread b([&] {
            start.arrive_and_wait();
            try {
                tokens[1] = cloud.token();
            } catch (...) {
                failures[1] = std::current_exception();
            }
        });
    }
    // Both jthreads have joined at the end of the block above, so the results can be read without
    // a lock.
    for (auto& f : failures) EXPECT_FALSE(f);
    // Sends each token directly, outside the client's refresh and retry, so a token made useless
    // by the other thread's refresh would show up here.
    for (const std::string& token : tokens) {
        // Each token is accepted by the database.
        auto answer = Cloud::callJSON("GET", service.url() + "/rest/v1/teams?select=id",
                                      {{"apikey", kTestKey}, {"Authorization", "Bearer " + token}});
        EXPECT_TRUE(answer && answer->is_array());
    }
    // The stored refresh token is the live one: another client can refresh with it.
    EXPECT_TRUE(cloud.signedIn());
    // Has only the file to go by, so it fails if the two threads left a superseded refresh token
    // there.
    auto other = makeCloud(service.url(), service.url());
    EXPECT_FALSE(other->token().empty());
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// Answers the stand-in never gives: tokens missing, or no "expires_in".
TEST(SessionAnswers, IncompleteAnswerFailsAndMissingLifetimeMeans3480Seconds) {
    // The handler captures this by reference, so the test can change what the running server
    // answers between calls.
    std::string answer = R"({"access_token":"only-access"})";
    int issued = 0;
    ScriptedServer server([&](const SeenRequest& r) {
        // rfind with position 0 tests for a prefix, so the query after the path doesn't matter.
        if (r.target.rfind("/auth/v1/token", 0) != 0) return Reply{404, {}, ""};
        if (answer.empty()) {
            // Numbers the access tokens a1, a2 and so on, which lets the checks below tell a
            // reused token from a new one.
            ++issued;
            return Reply{200,
                         {},
                         R"({"access_token":"a)" + std::to_string(issued) +
                             R"(","refresh_token":"r","user":{"id":"x"}})"};
        }
        return Reply{200, {}, answer};
    });
    TempDir home;
    ManualClock clock(Clock::TimePoint(std::chrono::seconds(1'000'000)));
    Cloud cloud(server.url(), "k", server.url(), home.path() / "data", clock);
    try {
        cloud.signIn("who@example.com", "pw");
        FAIL() << "signed in without a refresh token";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "Sign-in failed.");
        // The HTTP answer was a 200, so there is no failing status to report and the error carries
        // 0.
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_FALSE(cloud.signedIn());
    // The failed sign-in must not even create the data directory.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));

    answer = "";
    cloud.signIn("who@example.com", "pw");
    EXPECT_EQ(cloud.email(), "");  // no address in the answer and none known
    EXPECT_EQ(cloud.token(), "a1");
    // No lifetime was given, yet the limits are those of a 3600-second token: still reused at
    // 3479, replaced at 3481.
    clock.advance(std::chrono::seconds(3479));
    EXPECT_EQ(cloud.token(), "a1");
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(cloud.token(), "a2");
    // One answer for the sign-in and one for the single refresh; the reuse at 3479 asked for none.
    EXPECT_EQ(issued, 2);
}

}  // namespace
}  // namespace ferry::test
