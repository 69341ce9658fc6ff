// Answers of the stand-in service that a client must not go along with: redirects to
// another address, and answers that trickle without end.
#include "scripted_server.hpp"
#include "service_fixture.hpp"

namespace ferry::test {
namespace {

class UnfollowedAnswers : public ServiceTest {
  protected:
    // Answers the next request to `path` with `status` and a Location on `elsewhere`.
    void redirect(const std::string& path, int status) {
        service.control(Json{{"faults",
                              {{{"path", path},
                                {"status", status},
                                {"body", Json::object()},
                                {"headers", {{"Location", elsewhere.url() + "/landing"}}}}}}}
                            .dump());
    }
    std::string redirectWords() const {
        return "The service answered with a redirect to " + elsewhere.url() +
               ", which isn't followed.";
    }

    // Another address that listens and would accept anything.
    ScriptedServer elsewhere{[](const SeenRequest&) { return Reply{200, {}, "{}"}; }};
};

// The password, the refresh token, the document and the video would all go to the other
// address, and its "{}" would pass for the service's answer.
TEST_F(UnfollowedAnswers, RedirectsToAnotherAddressFailAndSendItNothing) {
    Cloud& cloud = client();
    redirect("/auth/v1/token", 307);
    try {
        cloud.signIn(kEmail, kPassword);
        FAIL() << "signed in through a redirect";
    } catch (const CloudError& e) {
        EXPECT_EQ(std::string(e.what()), redirectWords());
        EXPECT_EQ(e.status(), 307);
    }
    EXPECT_FALSE(cloud.signedIn());

    cloud.signIn(kEmail, kPassword);
    Team team = teamWithSlug(cloud.teams(), "blues-1xv");
    struct Case {
        std::string path;
        int status;
        std::function<void()> call;
    } cases[] = {
        {"/rest/v1/games", 308,
         [&] {
             cloud.publish(team, Json{{"id", "g1"}, {"title", "G"}, {"instances", {}}});
         }},
        {"/api/upload/start", 307,
         [&] {
             TempDir work;
             writeFile(work / "a.mp4", "video bytes");
             cloud.put(team, "blues-1xv/g1/a.mp4", work / "a.mp4", {}, true);
         }},
        {"/api/upload/size", 308, [&] { cloud.remoteSize(team, "blues-1xv/g1/a.mp4"); }},
    };
    for (const Case& c : cases) {
        redirect(c.path, c.status);
        try {
            c.call();
            ADD_FAILURE() << c.path << " passed";
        } catch (const CloudError& e) {
            EXPECT_EQ(std::string(e.what()), redirectWords()) << c.path;
            EXPECT_EQ(e.status(), c.status) << c.path;
        }
    }
    // A token refresh is no different.
    advance(std::chrono::seconds(4000));
    redirect("/auth/v1/token", 308);
    EXPECT_EQ(messageOf<CloudError>([&] { cloud.token(); }), redirectWords());
    EXPECT_TRUE(cloud.signedIn());

    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(state()["tables"]["games"].empty());
}

// One byte every half second never looks idle; the request's deadline (small here, two
// minutes in the program) ends it, and the next request is answered as usual.
TEST_F(UnfollowedAnswers, ATricklingAnswerEndsAtTheDeadline) {
    Cloud cloud(service.url(), kTestKey, service.url(), home.path() / "Game Ferry", clock,
                Deadline{2, 32 * 1024});
    cloud.signIn(kEmail, kPassword);
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "trickle_ms": 500}]})");
    try {
        cloud.teams();
        FAIL() << "the trickle ended in time";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "The request took too long and was stopped.");
    }
    EXPECT_EQ(cloud.teams().size(), 3u);
}

}  // namespace
}  // namespace ferry::test
