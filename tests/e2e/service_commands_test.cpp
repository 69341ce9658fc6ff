// The signin, teams and status commands of the test build, whose Config points at a
// stand-in service on the fixed test port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cloud/cloud.hpp"
#include "platform/files.hpp"
#include "sportscode/model.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

// The coach may edit t1 and t2 but not t4, although t4 belongs to an organisation the coach is in.
// So alpha-view must be missing from the teams list and refused by status. The Blues team stands
// before the Alpha team here while the teams test expects alpha-b first, so that test fails if the
// command merely repeats this order.
const char* const kSeed = R"({
  "organisations": [{"id": "org-a", "name": "Alpha RFC"}, {"id": "org-b", "name": "Blues RFC"}],
  "teams": [
    {"id": "t1", "org_id": "org-b", "slug": "blues-1xv", "name": "Blues", "team_name": "First XV"},
    {"id": "t2", "org_id": "org-a", "slug": "alpha-b", "name": "B", "team_name": "Alpha B"},
    {"id": "t4", "org_id": "org-a", "slug": "alpha-view", "name": "Viewing", "team_name": "V"}
  ],
  "users": [
    {"email": "coach@example.com", "password": "s3cret-Pass-word",
     "organisations": ["org-a", "org-b"], "edits": ["t1", "t2"]}
  ]
})";
const char* const kEmail = "coach@example.com";
const char* const kPassword = "s3cret-Pass-word";

// Gives 0 when stat fails, so a missing path fails a comparison with 0600 or 0700 instead of
// throwing. The mask drops the file type and keeps the nine permission bits.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

const char* kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":1,"endTime":4.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":2,"endTime":3}]}]}})";

// Each test gets its own service and temporary folder, but all of them share one port, so two of
// these tests can't run side by side. Commands are separate processes: what one run passes to the
// next lies in session.json or in the service.
class ServiceCommands : public ::testing::Test {
  protected:
    ServiceCommands() : service(kSeed, {}, FERRY_TEST_PORT) {}
    // The service waits for open connections when it stops; let it stop at once.
    ~ServiceCommands() override { closeIdleConnections(); }

    RunResult cli(const std::vector<std::string>& arguments,
                  std::map<std::string, std::optional<std::string>> env = {}) {
        std::vector<std::string> all{"--cli"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // Assigned, so it replaces any home a caller passes, while try_emplace below keeps a
        // caller's credentials and fills in nullopt only where none were given.
        env["GAME_FERRY_HOME"] = homeDir().string();
        env.try_emplace("FERRY_EMAIL", std::nullopt);
        env.try_emplace("FERRY_PASSWORD", std::nullopt);
        return run(FERRY_TEST_PROGRAM, all, env);
    }
    RunResult signin() {
        return cli({"signin"}, {{"FERRY_EMAIL", kEmail}, {"FERRY_PASSWORD", kPassword}});
    }
    // The fixture never creates this folder, so the mode checked after signin is the one the
    // program gave it.
    fs::path homeDir() const { return dir / "data" / "Game Ferry"; }
    fs::path sessionFile() const { return homeDir() / "session.json"; }

    // Secrets never reach the output: neither the password nor the stored refresh token.
    void expectNoSecrets(const RunResult& r) {
        for (const std::string* text : {&r.out, &r.err}) {
            EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
            if (fs::exists(sessionFile())) {
                // Reads the token stored at the time of the call, which may be newer than the one
                // the command started with. An empty token would fail the check too, because find
                // matches an empty string at position 0.
                std::string refresh = Json::parse(readFile(sessionFile()))["refresh_token"];
                EXPECT_EQ(text->find(refresh), std::string::npos) << *text;
            }
        }
    }

    StandInService service;
    TempDir dir;
};

TEST_F(ServiceCommands, SigninStoresAnOwnerOnlySessionAndPrintsNoSecret) {
    RunResult r = signin();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Signed in as ") + kEmail + "\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::exists(sessionFile()));
    EXPECT_EQ(modeOf(sessionFile()), 0600u);
    EXPECT_EQ(modeOf(homeDir()), 0700u);
    Json session = Json::parse(readFile(sessionFile()));
    // Exactly two fields, so anything more that gets written to the session file fails here.
    EXPECT_EQ(session.size(), 2u);
    expectNoSecrets(r);
}

TEST_F(ServiceCommands, RefusedSigninIsAnErrorWithTheServicesWords) {
    RunResult r = cli({"signin"}, {{"FERRY_EMAIL", kEmail}, {"FERRY_PASSWORD", "wrong-one"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // "Error: " is 7 characters and the newline 1, so more than 8 means at least one character of
    // message.
    EXPECT_GT(r.err.size(), 8u);
    EXPECT_EQ(r.err.find("wrong-one"), std::string::npos);
    EXPECT_FALSE(fs::exists(sessionFile()));

    RunResult unset = cli({"signin"});  // neither variable: an empty address and password
    EXPECT_EQ(unset.status, 1);
    EXPECT_EQ(unset.err.rfind("Error: ", 0), 0u) << unset.err;
}

TEST_F(ServiceCommands, TeamsListsTheEditableTeamsInOrder) {
    RunResult before = cli({"teams"});
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.err, "Error: Sign in first.\n");

    ASSERT_EQ(signin().status, 0);
    RunResult r = cli({"teams"});
    EXPECT_EQ(r.status, 0) << r.err;
    // \xC2\xB7 is the middle dot in UTF-8. The space after it also ends the hex escape: without
    // it, the B of the team name would be read as another hex digit.
    EXPECT_EQ(r.out,
              "alpha-b\tAlpha RFC \xC2\xB7 B\t(Alpha B)\n"
              "blues-1xv\tBlues RFC \xC2\xB7 Blues\t(First XV)\n");
    expectNoSecrets(r);
}

// A data folder that can take no more bytes (a file-size limit of 0 stands in for a full
// disk, and works where a read-only folder would not stop root) must not cost the stored
// sign-in: the service rotates the refresh token when it answers, so no refresh may be
// asked for that could not be stored.
TEST_F(ServiceCommands, AFullDataFolderDuringARefreshKeepsTheStoredSignIn) {
    ASSERT_EQ(signin().status, 0);
    const std::string stored = readFile(sessionFile());
    auto refreshes = [&] {
        return Json::parse(service.state())["requests"].value("/auth/v1/token", 0);
    };
    // Taken after signin, which uses the token path as well, so only requests made by the next run
    // can change the count.
    const long before = refreshes();

    std::map<std::string, std::optional<std::string>> env{{"GAME_FERRY_HOME", homeDir().string()}};
    // With sh -c, the first argument after the script becomes $0, here the program, and the rest
    // become $@. The ignored XFSZ signal stays ignored across exec, so a write over the limit
    // returns an error the program can report instead of killing it.
    RunResult full = run("/bin/sh",
                         {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", FERRY_TEST_PROGRAM,
                          "--cli", "teams"},
                         env);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err.rfind("Error: Couldn't write session.json: ", 0), 0u) << full.err;
    EXPECT_EQ(refreshes(), before) << "a refresh was asked for that could not be stored";
    EXPECT_EQ(readFile(sessionFile()), stored);
    EXPECT_EQ(listFolder(homeDir()), std::vector<fs::path>{sessionFile()}) << "no leftovers";

    // Past the window in which the service still honours a traded-in refresh token.
    service.control(R"({"advance_clock": 11})");
    // With that window over, this run succeeds only if the stored token was never traded in by the
    // failed run.
    RunResult freed = cli({"teams"});
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_NE(freed.out.find("blues-1xv"), std::string::npos) << freed.out;
    EXPECT_NE(readFile(sessionFile()), stored) << "the rotated session is stored";
    // Starts from the session the previous run stored, so it shows that the rotated token was
    // saved in a usable form.
    RunResult next = cli({"teams"});
    EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(ServiceCommands, StatusComparesPackagesWithTheOnlineGames) {
    fs::path online = dir / "NZ240315 Blues v Reds.SCVideo";
    fs::path fresh = dir / "Other Game.SCVideo";
    writeFile(online / "Game.SCTimeline", kTimeline);
    writeFile(fresh / "Game.SCTimeline", kTimeline);
    ASSERT_EQ(signin().status, 0);

    // Publish the first package as the window application would, with the same session.
    Package package = Package::load(online);
    {
        // The braces end this client before the commands below run on the same session folder.
        Cloud cloud(service.url(), FERRY_TEST_KEY, service.url(), homeDir());
        Team team;
        for (const Team& t : cloud.teams()) {
            if (t.slug == "blues-1xv") team = t;
        }
        // The signature is the one loaded before the timeline is edited below, which gives status
        // something to differ from. The quotes in the second folder name test the escaping in the
        // printed list.
        cloud.publish(team, Json{{"id", package.id},
                                 {"title", package.title},
                                 {"date", package.date},
                                 {"opponent", "Reds"},
                                 {"kind", "own"},
                                 {"teams", {"Blues", "Reds"}},
                                 {"timelineSig", package.signature},
                                 {"angles", {{{"folder", "Stream1"}}, {{"folder", "Say \"hi\""}}}},
                                 {"instances", Json::array()}});
    }

    // Neither package has a Video folder, so the angles printed for the first come from the
    // published row. Both hold the same timeline, so "new" can't depend on its content.
    RunResult r = cli({"status", "blues-1xv", online.string(), fresh.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, package.id + "\tonline\t[\"Stream1\", \"Say \\\"hi\\\"\"]\n" +
                         "other-game\tnew\t[]\n");

    // One trailing space leaves the parsed JSON equal, yet status must report a change and still
    // list the online angles.
    writeFile(online / "Game.SCTimeline", std::string(kTimeline) + " ");
    r = cli({"status", "blues-1xv", online.string()});
    EXPECT_EQ(r.out, package.id + "\ttimeline changed\t[\"Stream1\", \"Say \\\"hi\\\"\"]\n");

    r = cli({"status", "alpha-view", online.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: You can't upload to alpha-view.\n");

    // The missing package stands in the middle: the line before it must still be printed, and the
    // online package after it would add a second line if the run went on.
    r = cli({"status", "blues-1xv", fresh.string(), (dir / "missing.SCVideo").string(),
             online.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "other-game\tnew\t[]\n");  // nothing after the package that failed
    EXPECT_EQ(r.err, "Error: Not a Sportscode .SCVideo package or .sczip: missing.SCVideo\n");
    expectNoSecrets(r);
}

}  // namespace
}  // namespace ferry::test
