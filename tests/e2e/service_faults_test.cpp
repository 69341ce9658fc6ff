// The commands of the test build against a stand-in service that misbehaves as a hostile or
// failing backend would: redirects to another address, an access token revoked in the
// middle of a run, a session ended in the middle of a run, and a completion that completed
// nothing. Each run ends in plain words, and what it kept lets the next run finish.
#include <gtest/gtest.h>

#include "cloud/http.hpp"
#include "platform/json.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

const char* const kTeam = "blues-1xv";
const char* const kEmail = "coach@example.com";
const char* const kPassword = "coach-pass-1";

const char* const kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})";

const fs::path& sampleVideo() {
    static TempDir dir;
    static const fs::path video = [] {
        makeVideo(dir / "one.mp4", 1.0);
        return dir / "one.mp4";
    }();
    return video;
}

class ServiceFaults : public ::testing::Test {
  protected:
    ServiceFaults() : service(oneTeamSeed, {}, FERRY_TEST_PORT) {}
    ~ServiceFaults() override { closeIdleConnections(); }

    void SetUp() override {
        package = dir / "Blues v Reds.SCVideo";
        writeFile(package / "Game.SCTimeline", kTimeline);
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(sampleVideo(), package / "Video" / "Stream1" / "a.mp4");
    }

    RunResult cli(const std::vector<std::string>& arguments,
                  std::map<std::string, std::optional<std::string>> env = {}) {
        std::vector<std::string> all{"--cli"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        env["GAME_FERRY_HOME"] = home().string();
        env.try_emplace("FERRY_EMAIL", kEmail);
        env.try_emplace("FERRY_PASSWORD", kPassword);
        return run(FERRY_TEST_PROGRAM, all, env);
    }
    RunResult signin() { return cli({"signin"}); }
    RunResult upload() { return cli({"upload", kTeam, package.string(), "own", "1", "", "full"}); }

    fs::path home() const { return dir / "home"; }
    fs::path work() const { return home() / "Uploads" / kTeam / "blues-v-reds"; }
    Json state() { return Json::parse(service.state()); }
    void reset() { service.control(R"({"reset": true})"); }
    long count(const std::string& path) { return state()["requests"].value(path, 0L); }
    bool published() {
        const Json all = state();
        for (const Json& row : all["tables"]["games"]) {
            if (row.value("slug", "") == "blues-v-reds") return true;
        }
        return false;
    }
    std::size_t objects() { return state()["objects"].size(); }
    std::vector<fs::path> resumeFiles() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(work(), ec)) {
            if (entry.path().string().ends_with(".upload.json")) found.push_back(entry.path());
        }
        return found;
    }
    static std::string lastLine(const std::string& out) {
        std::string text = out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }

    StandInService service;
    TempDir dir;
    fs::path package;
};

// The other address listens and would take anything; nothing may reach it, and no command
// may say it did what the other address's "{}" seemed to confirm.
TEST_F(ServiceFaults, RedirectsToAnotherAddressFailInPlainWordsAndReachNothing) {
    StandInService elsewhere(oneTeamSeed);
    const std::string words = "Error: The service answered with a redirect to " + elsewhere.url() +
                              ", which isn't followed.\n";
    auto redirect = [&](const std::string& path, int status) {
        service.control(Json{{"faults",
                              {{{"path", path},
                                {"status", status},
                                {"body", Json::object()},
                                {"headers", {{"Location", elsewhere.url() + path}}}}}}}
                            .dump());
    };
    redirect("/auth/v1/token", 307);
    RunResult refused = signin();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, words);
    EXPECT_FALSE(fs::exists(home() / "session.json"));

    ASSERT_EQ(signin().status, 0);
    struct Case {
        std::string path;
        int status;
        std::vector<std::string> arguments;
    } cases[] = {
        {"/rest/v1/teams", 308, {"teams"}},
        {"/api/upload/size", 307, {"upload", kTeam, package.string(), "own", "1", "", "full"}},
        {"/rest/v1/games", 308, {"upload", kTeam, package.string(), "own", "1", "", "full"}},
    };
    for (const Case& c : cases) {
        redirect(c.path, c.status);
        RunResult r = cli(c.arguments);
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, words) << c.path;
        EXPECT_EQ(r.out.find("Done"), std::string::npos) << c.path << "\n" << r.out;
    }
    EXPECT_FALSE(published());
    EXPECT_EQ(Json::parse(elsewhere.state())["log"], Json::array());

    RunResult healed = upload();
    ASSERT_EQ(healed.status, 0) << healed.err;
    EXPECT_EQ(lastLine(healed.out), "Done");
    EXPECT_TRUE(published());
}

// The access token refused in the middle of a run (revoked early, or this machine's clock
// behind): one refresh, the same part once more, and the run finishes.
TEST_F(ServiceFaults, ATokenRefusedMidRunIsRefreshedAndTheRunFinishes) {
    ASSERT_EQ(signin().status, 0);
    reset();
    service.control(R"({"faults": [{"path": "/api/upload/part", "revoke": "access"}]})");
    RunResult r = upload();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lastLine(r.out), "Done");
    EXPECT_EQ(count("/api/upload/part"), 2);
    EXPECT_EQ(count("/auth/v1/token"), 2);  // the new process's first token, then the refresh
    EXPECT_TRUE(published());
    EXPECT_EQ(objects(), 1u);
    EXPECT_FALSE(fs::exists(work()));
}

// The session ended on the service's side in the middle of a run: the run ends at once with
// the expiry words, no part tried again; the compressed file and its record stay, so after
// signing in again the next run sends only what is missing.
TEST_F(ServiceFaults, ASessionEndedMidRunStopsItAtOnceWithTheExpiryWords) {
    ASSERT_EQ(signin().status, 0);
    reset();
    service.control(R"({"faults": [{"path": "/api/upload/part", "revoke": "sessions"}]})");
    RunResult r = upload();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Your sign-in has expired. Sign in again.\n");
    EXPECT_EQ(r.out.find("Publishing"), std::string::npos) << r.out;
    EXPECT_EQ(count("/api/upload/part"), 1);
    EXPECT_FALSE(published());
    EXPECT_FALSE(fs::exists(home() / "session.json"));
    ASSERT_EQ(resumeFiles().size(), 1u);

    RunResult signedOut = upload();
    EXPECT_EQ(signedOut.err, "Error: Sign in first.\n");
    ASSERT_EQ(signin().status, 0);
    reset();
    RunResult again = upload();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lastLine(again.out), "Done");
    EXPECT_EQ(count("/api/upload/start"), 0);  // carried on under the same upload
    EXPECT_EQ(count("/api/upload/part"), 1);
    EXPECT_TRUE(published());
}

// A 200 from "complete" that completed nothing must not lead to a published game without
// its video; the record kept lets the next run complete the upload.
TEST_F(ServiceFaults, ACompletionThatCompletedNothingFailsAndTheNextRunCompletes) {
    ASSERT_EQ(signin().status, 0);
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 200, "body": {}}]})");
    RunResult r = upload();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: The service didn't confirm the upload of Stream1.mp4.\n");
    EXPECT_FALSE(published());
    EXPECT_EQ(objects(), 0u);
    ASSERT_EQ(resumeFiles().size(), 1u);

    reset();
    RunResult again = upload();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lastLine(again.out), "Done");
    EXPECT_EQ(count("/api/upload/part"), 0);
    EXPECT_EQ(count("/api/upload/complete"), 1);
    EXPECT_EQ(objects(), 1u);
    EXPECT_TRUE(published());
}

}  // namespace
}  // namespace ferry::test
