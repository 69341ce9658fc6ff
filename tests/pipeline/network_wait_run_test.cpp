// A run that waits out a service out of reach, on a clock the test moves: the waiting game's
// countdown, the other side going on meanwhile, nothing sent twice, and the run's amount in
// bytes; without the wait (the command line's run) the game fails at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "analysis/document.hpp"
#include "cloud/http.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/app_home.hpp"
#include "platform/errors.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

// The program's data folder (the work folders) is fixed at its first use, so every test of
// this program shares one, set before anything asks for it: whichever test runs first.
const fs::path& testHome() {
    static TempDir dir;
    static const fs::path path = [] {
        ::setenv("GAME_FERRY_HOME", dir.path().c_str(), 1);
        return appHome();
    }();
    return path;
}

class WaitingRun : public ::testing::Test {
  protected:
    WaitingRun()
        : home((testHome(), dir / "session")),
          service(oneTeamSeed),
          cloud(service.url(), FERRY_TEST_KEY, service.url(), home, clock) {}
    ~WaitingRun() override { closeIdleConnections(); }

    void SetUp() override {
        cloud.signIn("coach@example.com", "coach-pass-1");
        for (const Team& t : cloud.teams()) {
            if (t.slug == "blues-1xv") team = t;
        }
        ASSERT_EQ(team.slug, "blues-1xv");
        makeVideo(dir / "one.mp4", 1.0);
        // The compression of "Wait B" waits for the file "go" beside the script.
        writeFile(dir / "compressor",
                  "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho 50%\n"
                  "if [ \"$(basename \"$(dirname \"$3\")\")\" = wait-b ]; then\n"
                  "  while [ ! -e \"$d/go\" ]; do sleep 0.01; done\nfi\n"
                  "cp \"$2\" \"$3\"\n");
        fs::permissions(dir / "compressor", fs::perms::owner_all);
    }

    GamePlan plan(const std::string& title) {
        const fs::path package = dir / (title + ".SCVideo");
        writeFile(package / "Game.SCTimeline", R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})");
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(dir / "one.mp4", package / "Video" / "Stream1" / "a.mp4");
        GamePlan p;
        p.package = Package::load(package);
        p.angles = {1};
        p.date = p.package.date;
        return p;
    }

    // What the run told, one line per report ("<game> <label>"), and its last amount.
    GameReports reports() {
        GameReports r;
        r.progress = [this](std::size_t game, const std::string& label,
                            std::optional<double> fraction) {
            std::lock_guard guard(lock);
            lines.push_back(std::to_string(game) + " " + label +
                            (fraction == 1.0 ? " (whole)" : ""));
            changed.notify_all();
        };
        r.ended = [this](std::size_t game, std::exception_ptr failure) {
            std::lock_guard guard(lock);
            std::string words = "published";
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    words = e.what();
                }
            }
            lines.push_back(std::to_string(game) + " <ended> " + words);
        };
        r.amount = [this](const RunAmount& amount) {
            std::lock_guard guard(lock);
            EXPECT_LE(amount.compressed, amount.toCompress);
            EXPECT_LE(amount.sent, amount.toSend);
            last = amount;
        };
        return r;
    }
    std::ptrdiff_t at(const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(it, lines.end()) << "no report " << line;
        return it - lines.begin();
    }
    int answered(const std::string& path) {
        int n = 0;
        const Json all = Json::parse(service.state());
        for (const Json& entry : all["log"]) {
            if (entry["path"] == path && entry["status"] == 200) ++n;
        }
        return n;
    }

    TempDir dir;
    fs::path home;  // the session's folder; the data folder is set first
    StandInService service;
    ManualClock clock;
    Cloud cloud;
    Team team;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    RunAmount last;
};

// The first game's publish finds the service out of reach: its row counts the pause down
// while the compression side goes on with the next game (its compression starts only once
// the pause has begun and ends within it); the next try publishes the game and the next game
// follows. Each game's part went up once.
TEST_F(WaitingRun, OneSideWaitsWhileTheOtherGoesOnAndNothingIsSentTwice) {
    const std::vector<GamePlan> plans{plan("Wait A"), plan("Wait B")};
    Pipeline pipeline(cloud, team, Speed::full,
                      {.compressor = dir / "compressor", .waitClock = &clock});
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "status": 503}]})");
    int pauses = 0;
    clock.onWait = [&](Clock::Duration) {
        if (++pauses != 1) return;
        writeFile(dir / "go", "");
        std::unique_lock guard(lock);
        changed.wait(guard, [&] {
            return std::find(lines.begin(), lines.end(), "1 Compressing Angle 1 (whole)") !=
                   lines.end();
        });
    };
    const auto start = clock.now();
    pipeline.runGames(plans, reports());

    EXPECT_EQ(lines.back(), "1 <ended> published");
    EXPECT_LT(at("0 Waiting for the network · trying again in 30 s"),
              at("0 Waiting for the network · trying again in 29 s"));
    EXPECT_LT(at("0 Waiting for the network · trying again in 1 s"),
              at("0 Waiting for the network · trying again now"));
    EXPECT_LT(at("0 Waiting for the network · trying again in 30 s"),
              at("1 Compressing Angle 1 (whole)"));
    EXPECT_LT(at("1 Compressing Angle 1 (whole)"),
              at("0 Waiting for the network · trying again now"))
        << "the next game was compressed during the wait";
    EXPECT_LT(at("0 <ended> published"), at("1 Publishing data"));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(30)) << "one whole first pause";
    EXPECT_EQ(answered("/api/upload/part"), 2) << "one part of each game";
    EXPECT_EQ(last.compressed, last.toCompress);
    EXPECT_EQ(last.sent, last.toSend);
    EXPECT_GT(last.toSend, last.toCompress) << "the documents count on the upload side";
}

// Without the wait a game fails at once with the service's words, and the others go on.
TEST_F(WaitingRun, WithoutTheWaitTheGameFailsAtOnce) {
    const std::vector<GamePlan> plans{plan("Wait C"), plan("Wait D")};
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = dir / "compressor"});
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "status": 503, "body": {"message": "Down for now."}}]})");
    pipeline.runGames(plans, reports());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 <ended> Down for now."), lines.end());
    EXPECT_EQ(lines.back(), "1 <ended> published");
    EXPECT_TRUE(clock.waits().empty());
    // What the failed game did not do is not to do: the run's amount ends whole.
    EXPECT_EQ(last.compressed, last.toCompress);
    EXPECT_EQ(last.sent, last.toSend);
}

}  // namespace
}  // namespace ferry::test
