// The stand-in's authentication server: sessions, rotation, expiry, codes and error shapes.
#include "service_support.hpp"

namespace ferry::test {
namespace {

TEST_F(ServiceTest, PasswordSignInGivesTokensAndTheUser) {
    Json s = signIn();
    ASSERT_TRUE(s["access_token"].is_string());
    ASSERT_TRUE(s["refresh_token"].is_string());
    EXPECT_EQ(s["expires_in"], 3600);
    EXPECT_EQ(s["user"]["email"], kDemoEmail);
    // Two copies of one token would pass the type checks above, so the pair is also compared.
    EXPECT_NE(s["access_token"], s["refresh_token"]);
    // The address matches whatever its case.
    EXPECT_EQ(signIn("Demo@Example.COM")["user"]["email"], kDemoEmail);
}

TEST_F(ServiceTest, RefusedRequestsCarryTheServersOwnWords) {
    struct Case {
        const char* name;
        httplib::Headers headers;
        Json body;
        int status;
        // The member that holds the words depends on what refuses: "error_description" for bad
        // credentials, "message" for a missing or wrong key.
        const char* member;
        const char* words;
    };
    // These credentials are right, so in the rows that use them only the key can be the reason for
    // the refusal.
    Json good{{"email", kDemoEmail}, {"password", kDemoPassword}};
    // A wrong password and an unknown address get the same status and the same words, so the
    // answer doesn't tell which addresses have an account.
    std::vector<Case> cases{
        {"wrong password",
         {{"apikey", kApiKey}},
         {{"email", kDemoEmail}, {"password", "nope"}},
         400,
         "error_description",
         "Invalid login credentials"},
        {"unknown address",
         {{"apikey", kApiKey}},
         {{"email", "who@example.com"}, {"password", "x"}},
         400,
         "error_description",
         "Invalid login credentials"},
        {"no key", {}, good, 401, "message", "No API key found in request"},
        {"wrong key",
         {{"apikey", "sb_publishable_other"}},
         good,
         401,
         "message",
         "Invalid API key"},
    };
    for (const Case& c : cases) {
        // Sent with the headers of the row and nothing added here, so that a request without a key
        // can be made at all.
        Reply r = send("POST", "/auth/v1/token?grant_type=password", c.body.dump(), c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.json()[c.member], c.words) << c.name << ": " << r.body;
    }
    Reply grant = auth("token?grant_type=invalid_grant", Json::object());
    EXPECT_EQ(grant.status, 400);
    EXPECT_EQ(grant.json()["error"], "unsupported_grant_type");
}

TEST_F(ServiceTest, RefreshRotatesAndRefusesTheOldToken) {
    Json first = signIn();
    Reply r = auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json second = r.json();
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    EXPECT_NE(second["access_token"], first["access_token"]);
    EXPECT_EQ(second["user"]["email"], kDemoEmail);
    // The trade retires the old token as it issues the new one. Were both still active, this would
    // be 2.
    EXPECT_EQ(stateJson()["active_refresh_tokens"], 1);

    service->control(R"({"advance_clock": 11})");  // past the reuse interval
    Reply again =
        auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
    // Showing a spent token is refused but doesn't end the session: the token that replaced it is
    // still traded at the end of this test.
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["error"], "invalid_grant");
    EXPECT_EQ(again.json()["error_description"], "Invalid Refresh Token: Already Used");

    // A token the service never issued gets other words than a spent one, so spent tokens must be
    // remembered.
    Reply unknown = auth("token?grant_type=refresh_token", {{"refresh_token", "made-up"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.json()["error_description"],
              "Invalid Refresh Token: Refresh Token Not Found");

    // The new token works once more.
    EXPECT_EQ(
        auth("token?grant_type=refresh_token", {{"refresh_token", second["refresh_token"]}}).status,
        200);
}

TEST_F(ServiceTest, TwoRefreshesWithOneTokenAtOnceEndWithTheSameValidToken) {
    Json first = signIn();
    Reply a = auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
    // The two requests go out one after the other, but the service clock isn't advanced between
    // them, so the second falls within the reuse interval as a simultaneous one would.
    Reply b = auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(a.json()["refresh_token"], b.json()["refresh_token"]);
    // Each answer carries an access token of its own, and both are accepted below. Only the
    // refresh token is shared.
    EXPECT_NE(a.json()["access_token"], b.json()["access_token"]);
    EXPECT_EQ(rest("GET", "teams?select=id", b.json()["access_token"]).status, 200);
    EXPECT_EQ(rest("GET", "teams?select=id", a.json()["access_token"]).status, 200);

    // Whichever answer a client kept, its refresh token is the one in force.
    service->control(R"({"advance_clock": 11})");
    // The interval has passed for the first token, but the one both answers gave has not been
    // spent yet, so it can still be traded.
    Reply next =
        auth("token?grant_type=refresh_token", {{"refresh_token", a.json()["refresh_token"]}});
    EXPECT_EQ(next.status, 200) << next.body;
}

// The reuse interval is set on the service's command line, so a test that needs another one takes
// its own fixture. With 0 there is no time in which a spent token is still accepted.
class NoReuse : public ServiceTest {
  protected:
    NoReuse() : ServiceTest({"--reuse-interval", "0"}) {}
};

TEST_F(NoReuse, ARetiredRefreshTokenIsRefusedAtOnce) {
    Json first = signIn();
    ASSERT_EQ(
        auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}}).status,
        200);
    // The service clock moves on between two requests, however little.
    service->control(R"({"advance_clock": 0.001})");
    Reply again =
        auth("token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
    // The same retry succeeds under the default interval. Here a thousandth of a second on the
    // service clock is enough to have it refused.
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["error_description"], "Invalid Refresh Token: Already Used");
}

// Starts the service with access tokens that last 60 seconds, so that one can be made to expire
// with a small step of the clock.
class ShortTokens : public ServiceTest {
  protected:
    ShortTokens() : ServiceTest({"--expires-in", "60"}) {}
};

TEST_F(ShortTokens, AccessTokenExpiresOnTheServiceClock) {
    Json s = signIn();
    EXPECT_EQ(s["expires_in"], 60);
    std::string token = s["access_token"];
    EXPECT_EQ(rest("GET", "teams?select=id", token).status, 200);
    // Both the database side and the upload side accept the token first, so the refusals below can
    // only come from its age.
    EXPECT_EQ(upload("size", "team=blues-1xv&key=a", token).status, 200);

    // One second past the 60 the token was given. The service clock is moved, so the test doesn't
    // wait.
    service->control(R"({"advance_clock": 61})");
    // Both sides answer 401, but the database side puts its words in "message" and the upload side
    // in "error".
    Reply db = rest("GET", "teams?select=id", token);
    EXPECT_EQ(db.status, 401);
    EXPECT_EQ(db.json()["message"], "JWT expired");
    Reply site = upload("size", "team=blues-1xv&key=a", token);
    EXPECT_EQ(site.status, 401);
    EXPECT_TRUE(site.json()["error"].is_string());

    // The refresh token outlives the access token.
    Reply fresh = auth("token?grant_type=refresh_token", {{"refresh_token", s["refresh_token"]}});
    ASSERT_EQ(fresh.status, 200);
    EXPECT_EQ(rest("GET", "teams?select=id", fresh.json()["access_token"]).status, 200);
}

TEST_F(ServiceTest, OneTimeCodeSignsInOnce) {
    // Asked before any code is sent, which shows that the code read below comes from this test's
    // own request.
    EXPECT_EQ(service->lastCode(kDemoEmail), "");
    Reply sent = auth("otp", {{"email", kDemoEmail}, {"create_user", false}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    std::string code = service->lastCode(kDemoEmail);
    ASSERT_EQ(code.size(), 6u);

    // The wrong type is refused without using the code up, since the same code signs in on the
    // next request.
    Reply wrongType = auth("verify", {{"type", "sms"}, {"email", kDemoEmail}, {"token", code}});
    EXPECT_EQ(wrongType.status, 400);
    Reply ok = auth("verify", {{"type", "email"}, {"email", kDemoEmail}, {"token", code}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["user"]["email"], kDemoEmail);
    EXPECT_TRUE(ok.json()["refresh_token"].is_string());

    // The first success spent the code. The answer uses the same words for a spent code as for an
    // expired one, with status 403 where the wrong type got 400.
    Reply reused = auth("verify", {{"type", "email"}, {"email", kDemoEmail}, {"token", code}});
    EXPECT_EQ(reused.status, 403);
    EXPECT_EQ(reused.json()["msg"], "Token has expired or is invalid");
}

TEST_F(ServiceTest, CodesGoOnlyToExistingAccountsAndCannotBeGuessed) {
    // With create_user false, an address without an account is refused instead of being signed up,
    // and no code is made for it.
    Reply unknown = auth("otp", {{"email", "nobody@example.com"}, {"create_user", false}});
    EXPECT_EQ(unknown.status, 422);
    EXPECT_EQ(unknown.json()["msg"], "Signups not allowed for otp");
    EXPECT_EQ(service->lastCode("nobody@example.com"), "");

    ASSERT_EQ(auth("otp", {{"email", kDemoEmail}, {"create_user", false}}).status, 200);
    std::string code = service->lastCode(kDemoEmail);
    // The guess must differ from the real code, or the loop would sign in. Should the code happen
    // to be 000000, the guess is 000001.
    std::string wrong = code == "000000" ? "000001" : "000000";
    // Each try is refused in the same way, so the client isn't told when the limit is reached. The
    // right code is tried only after the fifth.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            auth("verify", {{"type", "email"}, {"email", kDemoEmail}, {"token", wrong}}).status,
            403);
    }
    // Five wrong tries use the code up.
    EXPECT_EQ(auth("verify", {{"type", "email"}, {"email", kDemoEmail}, {"token", code}}).status,
              403);
}

TEST_F(ServiceTest, CodesExpireAfterAnHour) {
    ASSERT_EQ(auth("otp", {{"email", kDemoEmail}, {"create_user", false}}).status, 200);
    std::string code = service->lastCode(kDemoEmail);
    // An hour is 3600 seconds, so this is one second too late for the code.
    service->control(R"({"advance_clock": 3601})");
    EXPECT_EQ(auth("verify", {{"type", "email"}, {"email", kDemoEmail}, {"token", code}}).status,
              403);
}

}  // namespace
}  // namespace ferry::test
