// Upload runs of games with video against the stand-in service: one game's upload beside the
// next game's compression (two rows under way at once), a stop in the middle of both, a
// compression failing beside an upload, a resumed run, the whole run's progress, the upload
// limit, waiting out a service that can't be reached, and an expired sign-in. The compressor
// is a small script steered per game, so a test decides when a compression ends or fails.
#include <gmock/gmock.h>

#include "model/upload_run.hpp"
#include "model_fixture.hpp"
#include "platform/app_home.hpp"

namespace ferry::test {
namespace {

using ::testing::HasSubstr;

const fs::path& sampleVideo() {
    static TempDir dir;
    static const fs::path video = [] {
        makeVideo(dir / "one.mp4", 1.0);
        return dir / "one.mp4";
    }();
    return video;
}

class OverlappedRun : public ModelTest {
  protected:
    void SetUp() override {
        // By game (its work folder's name): "<game>.fail" fails its compression, "<game>.hold"
        // holds it after its first line until "<game>.release", and "<game>.src" is written
        // in place of the copy of its source.
        writeFile(
            controls / "compressor",
            "#!/bin/sh\nd=\"$(dirname \"$0\")\"\ng=\"$(basename \"$(dirname \"$3\")\")\"\n"
            "if [ -e \"$d/$g.fail\" ]; then echo \"broken $g\" >&2; exit 1; fi\n"
            "echo 5%\n"
            "if [ -e \"$d/$g.hold\" ]; then\n"
            "  while [ ! -e \"$d/$g.release\" ]; do sleep 0.01; done\nfi\n"
            "if [ -e \"$d/$g.src\" ]; then cp \"$d/$g.src\" \"$3\"; else cp \"$2\" \"$3\"; fi\n"
            "echo 99%\n");
        fs::permissions(controls / "compressor", fs::perms::owner_all);
        compressor = controls / "compressor";
        makeModel();
        signIn();
        // Each change of a game's own fields (not what every row follows: what is online, a
        // run beginning or ending).
        QObject::connect(
            &model->list(), &GameList::dataChanged, &context,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                if (roles == QList<int>{GameList::StatusRole} ||
                    roles == QList<int>{GameList::EnabledRole})
                    return;
                for (int row = first.row(); row <= last.row(); ++row) {
                    const GameItem& game = model->list().games().at(static_cast<std::size_t>(row));
                    history.emplace_back(game.id(), game.run);
                }
            });
    }

    // A package of `angles` camera angles of one file each.
    fs::path videoGame(const std::string& title, int angles = 1) {
        const fs::path package = writePackage(dir / "games", title);
        for (int n = 1; n <= angles; ++n) {
            const fs::path stream = package / "Video" / ("Stream" + std::to_string(n));
            writeFile(stream / "stream.json", R"({"segments":[{"fileName":"a.mp4"}]})");
            fs::copy_file(sampleVideo(), stream / "a.mp4");
        }
        return package;
    }
    void list() { await(model->setFolder(dir / "games")); }
    void mark(const std::string& game, const std::string& what, const std::string& bytes = "") {
        writeFile(controls / (game + "." + what), bytes);
    }
    // A whole MP4 as long as its source, `size` bytes with a "free" box: a compression the
    // run accepts, of the size a test needs.
    static std::string paddedSample(std::size_t size) {
        std::string bytes = readFile(sampleVideo());
        const std::size_t free = size - bytes.size();
        for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(free >> shift & 0xff);
        return bytes + "free" + std::string(free - 8, 'b');
    }
    fs::path work(const std::string& game) { return appHome() / "Uploads" / "blues-1xv" / game; }

    bool working(const fs::path& url, const std::string& label) {
        const GameItem* game = item(url);
        return game && game->run.is(RunState::Case::working) && game->run.label == label;
    }
    bool ended() {
        return waitUntil([&] { return !model->uploading(); });
    }
    // Whether the game's row ever showed `label`.
    bool showed(const fs::path& url, const std::string& label) {
        return std::any_of(history.begin(), history.end(), [&](const auto& entry) {
            return entry.first == url.string() && entry.second.is(RunState::Case::working) &&
                   entry.second.label == label;
        });
    }
    // The index in the history where the game first reached `state`.
    std::optional<std::size_t> reached(const fs::path& url, const RunState& state) {
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (history[i].first == url.string() && history[i].second == state) return i;
        }
        return std::nullopt;
    }

    // The requests to `path` the service answered with 200, by key (and part number).
    std::map<std::string, int> answered(const std::string& path) {
        std::map<std::string, int> seen;
        const Json all = state();
        for (const Json& entry : all["log"]) {
            if (entry["path"] != path || entry["status"] != 200) continue;
            const std::string query = entry["query"];
            std::string key = query.substr(query.find("key=") + 4);
            key = key.substr(0, key.find('&'));
            if (auto part = query.find("part="); part != std::string::npos) {
                std::string number = query.substr(part + 5);
                key += " part " + number.substr(0, number.find('&'));
            }
            ++seen[key];
        }
        return seen;
    }
    int posts(const std::string& path) {
        int n = 0;
        const Json all = state();
        for (const Json& entry : all["log"]) {
            if (entry["path"] == path && entry["method"] == "POST") ++n;
        }
        return n;
    }
    Clock::Duration waited() {
        Clock::Duration all{};
        for (auto d : clock->inner.waits()) all += d;
        return all;
    }

    TempDir controls;
    QObject context;
    std::vector<std::pair<std::string, RunState>> history;
};

// While the first game's file crawls up a slow line, the second game's file is compressed:
// both rows are under way at once. A stop then ends both; the compressions are kept, and the
// next run compresses nothing again and sends each part and starts each upload only once.
TEST_F(OverlappedRun, TwoRowsAtOnceAStopEndsBothAndTheNextRunSendsNothingTwice) {
    clock->open();
    const fs::path b = videoGame("Game B"), a = videoGame("Game A");
    list();
    ASSERT_EQ(model->list().games().front().path, b) << "the run takes B first";
    // The service holds the first part unread past the test's end.
    service.control(R"({"faults": [{"path": "/api/upload/part", "nth": 1, "after_bytes": 0,
                                    "delay_ms": 60000}]})");
    model->upload();
    ASSERT_TRUE(waitUntil([&] {
        return item(b)->run.is(RunState::Case::working) &&
               item(b)->run.label == "Uploading Angle 1" &&
               item(a)->run == RunState::working("Compressing Angle 1", 1.0);
    }));
    EXPECT_TRUE(model->uploading());
    const std::optional<RunProgress> progress = model->runProgress();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->game, 1);
    EXPECT_EQ(progress->games, 2);
    EXPECT_GT(progress->fraction, 0.2) << "one compression done, another done and sent in part";
    EXPECT_LT(progress->fraction, 0.95);
    EXPECT_THAT(model->runProgressText().toStdString(), ::testing::StartsWith("Game 1 of 2 · "));

    model->stop();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(b)->run, RunState::stopped());
    EXPECT_EQ(item(a)->run, RunState::stopped());
    EXPECT_EQ(model->message(),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there.");
    EXPECT_FALSE(model->runProgress());
    EXPECT_EQ(model->runProgressText(), "");
    EXPECT_TRUE(fs::exists(work("game-b") / "Stream1.mp4"));
    EXPECT_TRUE(fs::exists(work("game-a") / "Stream1.mp4"));
    EXPECT_EQ(state()["tables"]["games"].size(), 0u);

    history.clear();
    model->upload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(model->message(), "2 games uploaded. You can quit the app.");
    EXPECT_FALSE(showed(a, "Compressing Angle 1")) << "its compression was kept";
    EXPECT_FALSE(showed(b, "Compressing Angle 1"));
    EXPECT_EQ(answered("/api/upload/part"),
              (std::map<std::string, int>{{"blues-1xv/game-a/Stream1.mp4 part 1", 1},
                                          {"blues-1xv/game-b/Stream1.mp4 part 1", 1}}));
    EXPECT_EQ(answered("/api/upload/start"),
              (std::map<std::string, int>{{"blues-1xv/game-a/Stream1.mp4", 1},
                                          {"blues-1xv/game-b/Stream1.mp4", 1}}))
        << "B's upload carries on from its record";
    EXPECT_EQ(state()["tables"]["games"].size(), 2u);
}

// A compression that fails while another game's file is sent fails its own game only: the
// game being sent and the game after the failed one go online, in the order of the list.
TEST_F(OverlappedRun, AFailedCompressionBesideAnUploadFailsOnlyItsGame) {
    clock->open();
    const fs::path c = videoGame("Game C"), b = videoGame("Game B"), a = videoGame("Game A");
    list();
    mark("game-c", "src", paddedSample(200000));
    mark("game-b", "fail");
    service.control(R"({"read_rate": 100})");
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return item(b)->run.is(RunState::Case::failed); }));
    EXPECT_THAT(item(b)->run.message, HasSubstr("broken game-b"));
    EXPECT_TRUE(working(c, "Uploading Angle 1")) << "its upload goes on";
    service.control(R"({"read_rate": 0})");
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(c)->run, RunState::done());
    EXPECT_EQ(item(a)->run, RunState::done());
    EXPECT_EQ(model->message(), "2 uploaded, 1 failed.");
    const auto cDone = reached(c, RunState::done()), aDone = reached(a, RunState::done());
    ASSERT_TRUE(cDone && aDone);
    EXPECT_LT(*cDone, *aDone) << "published in the run's order";
    EXPECT_TRUE(item(b)->selected) << "failed: stays ticked";
}

// While the service answers "not now", the game's row counts the pause down and the games
// after it wait their turn instead of failing; when the service is back, every game goes up.
TEST_F(OverlappedRun, AServiceOutOfReachIsWaitedOutAndTheOtherGamesWait) {
    const fs::path c = writePackage(dir / "games", "Game C");
    const fs::path b = writePackage(dir / "games", "Game B");
    list();
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "every": true,
                                    "status": 503}]})");
    model->upload();
    ASSERT_TRUE(
        waitUntil([&] { return working(c, "Waiting for the network · trying again in 30 s"); }));
    EXPECT_EQ(item(b)->run, RunState::queued()) << "not failed at once without being tried";
    clock->release();
    ASSERT_TRUE(
        waitUntil([&] { return working(c, "Waiting for the network · trying again in 29 s"); }));
    service.control(R"({"reset": true})");
    clock->open();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(c)->run, RunState::done());
    EXPECT_EQ(item(b)->run, RunState::done());
    EXPECT_EQ(model->message(), "2 games uploaded. You can quit the app.");
    EXPECT_FALSE(reached(c, RunState::failed("Service Unavailable")));
}

// Stop ends a pause at once.
TEST_F(OverlappedRun, StopEndsTheWaitForTheNetwork) {
    const fs::path c = writePackage(dir / "games", "Game C");
    const fs::path b = writePackage(dir / "games", "Game B");
    list();
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "every": true,
                                    "status": 502}]})");
    model->upload();
    ASSERT_TRUE(
        waitUntil([&] { return working(c, "Waiting for the network · trying again in 30 s"); }));
    model->stop();
    ASSERT_TRUE(clock->reachStopped(1));
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(c)->run, RunState::stopped());
    EXPECT_EQ(item(b)->run, RunState::idle());
    EXPECT_EQ(model->message(),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there.");
}

// A part the service can't take for a while fails its put; the run waits, and the next try
// carries on from the parts already sent: each part and each upload's start goes once.
TEST_F(OverlappedRun, PartsAreNotSentTwiceWhenTheServiceComesBack) {
    clock->open();
    const fs::path game = videoGame("Game D", 2);
    list();
    service.control(R"({"faults": [{"path": "/api/upload/part", "nth": 2, "times": 4,
                                    "status": 503}]})");
    model->upload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(game)->run, RunState::done());
    EXPECT_EQ(model->message(), "1 game uploaded. You can quit the app.");
    EXPECT_TRUE(showed(game, "Waiting for the network · trying again in 30 s"));
    EXPECT_EQ(answered("/api/upload/part"),
              (std::map<std::string, int>{{"blues-1xv/game-d/Stream1.mp4 part 1", 1},
                                          {"blues-1xv/game-d/Stream2.mp4 part 1", 1}}));
    EXPECT_EQ(answered("/api/upload/start"),
              (std::map<std::string, int>{{"blues-1xv/game-d/Stream1.mp4", 1},
                                          {"blues-1xv/game-d/Stream2.mp4", 1}}));
}

// Once the service has been out of reach for the whole waiting time, the game fails with the
// service's words, and so does the next one at its first failure: nobody waits 30 minutes
// more for each game.
TEST_F(OverlappedRun, AfterTheWholeWaitGamesFailWithoutWaitingAgain) {
    clock->open();
    const fs::path c = writePackage(dir / "games", "Game C");
    const fs::path b = writePackage(dir / "games", "Game B");
    list();
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "every": true,
                                    "status": 503, "body": {"message": "Down for now."}}]})");
    const auto before = clock->inner.now();
    model->upload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(c)->run, RunState::failed("Down for now."));
    EXPECT_EQ(item(b)->run, RunState::failed("Down for now."));
    EXPECT_EQ(model->message(), "0 uploaded, 2 failed.");
    const auto spent = clock->inner.now() - before;
    EXPECT_GE(spent, std::chrono::minutes(30));
    EXPECT_LT(spent, std::chrono::minutes(31));
}

// A refused refresh means the sign-in is gone: the run ends at once with its words instead of
// failing each remaining game one by one, and the window asks for a sign-in.
TEST_F(OverlappedRun, AnExpiredSignInEndsTheWholeRunAtOnce) {
    const fs::path c = writePackage(dir / "games", "Game C");
    writePackage(dir / "games", "Game B");
    writePackage(dir / "games", "Game A");
    list();
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST",
                                    "revoke": "sessions"}]})");
    model->upload();
    ASSERT_TRUE(ended());
    const std::string words = "Your sign-in has expired. Sign in again.";
    EXPECT_TRUE(reached(c, RunState::failed(words)));
    EXPECT_EQ(posts("/rest/v1/games"), 1) << "no other game was tried";
    for (const auto& [id, run] : history) {
        EXPECT_TRUE(id == c.string() || run.is(RunState::Case::queued) ||
                    run.is(RunState::Case::idle))
            << id << " was started";
    }
    EXPECT_EQ(model->message(), qText(words));
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(model->account().errorText(), qText(words));
}

// The upload limit is kept in the settings and holds the parts back on the client's clock
// (the model's: nothing sleeps here), also within a run; at the limit's pace the footer says
// how long is left once its estimate has held for a while.
TEST_F(OverlappedRun, TheUploadLimitIsKeptAndHoldsThePartsBack) {
    clock->open();
    EXPECT_EQ(model->uploadLimit(), 0);
    model->setUploadLimit(1);
    EXPECT_EQ(settings->value("uploadLimit"), "1");
    model->setUploadLimit(3);  // not one of the menu's
    EXPECT_EQ(model->uploadLimit(), 1);
    makeModel();
    EXPECT_EQ(model->uploadLimit(), 1) << "read at launch";
    signIn();

    const fs::path game = videoGame("Game E");
    const fs::path free = videoGame("Game F");
    list();
    mark("game-e", "src", paddedSample(60'000'000));
    mark("game-f", "src", paddedSample(3'000'000));
    model->list().setSelected(free.string(), false);
    // Each time left shown, with when it was shown on the model's clock.
    std::vector<std::pair<Clock::TimePoint, std::chrono::seconds>> left;
    QObject::connect(model.get(), &AppModel::runProgressChanged, &context, [&] {
        if (const auto progress = model->runProgress(); progress && progress->left)
            left.emplace_back(clock->now(), *progress->left);
    });
    const Clock::Duration start = waited();
    model->upload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(game)->run, RunState::done());
    const Clock::Duration limited = waited() - start;
    EXPECT_GE(limited, std::chrono::milliseconds(59000)) << "60 MB at 1 MB/s";
    EXPECT_LE(limited, std::chrono::milliseconds(61000));
    // The time left shows once the upload's pace has held for a while, and is of the run's
    // own size (the client counts a part's bytes as the limit lets them through, so it runs
    // behind until the part ends).
    ASSERT_FALSE(left.empty());
    const Clock::TimePoint end = clock->now();
    for (const auto& [at, shown] : left) {
        EXPECT_GE(at - (end - limited), kStableFor) << "shown before it could hold";
        EXPECT_LE(shown, std::chrono::seconds(120)) << "a 60 s run";
    }

    model->setUploadLimit(0);
    model->list().setSelected(free.string(), true);
    const Clock::Duration again = waited();
    model->upload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(item(free)->run, RunState::done());
    EXPECT_LT(waited() - again, std::chrono::milliseconds(200)) << "no limit: no holding back";
}

// A game moved away once it was listed fails on its own, its words naming what is gone, and
// is no longer ticked: a second run would fail it the same way.
TEST_F(OverlappedRun, AGameMovedAwayFailsByNameAndIsUnticked) {
    clock->open();
    const fs::path moved = videoGame("Game M");
    const fs::path kept = videoGame("Game K");
    list();
    fs::rename(moved, dir / "Game M elsewhere.SCVideo");
    model->upload();
    ASSERT_TRUE(ended());
    ASSERT_TRUE(item(moved)->run.is(RunState::Case::failed)) << item(moved)->run.message;
    EXPECT_NE(item(moved)->run.message.find(moved.filename().string()), std::string::npos)
        << item(moved)->run.message;
    EXPECT_FALSE(item(moved)->selected);
    EXPECT_EQ(item(kept)->run, RunState::done());
}

TEST(RunProgressText, GameFractionAndTimeLeft) {
    using std::chrono::seconds;
    const struct {
        RunProgress progress;
        const char* text;
    } cases[] = {
        {{1, 2, 0.38, std::nullopt}, "Game 1 of 2 · 38 %"},
        {{1, 1, 0.999, std::nullopt}, "Game 1 of 1 · 99 %"},
        {{3, 3, 1.0, std::nullopt}, "Game 3 of 3 · 100 %"},
        {{1, 2, 0.0, seconds(0)}, "Game 1 of 2 · 0 % · less than a minute left"},
        {{1, 2, 0.5, seconds(59)}, "Game 1 of 2 · 50 % · less than a minute left"},
        {{1, 2, 0.5, seconds(60)}, "Game 1 of 2 · 50 % · about 1 min left"},
        {{1, 2, 0.5, seconds(61)}, "Game 1 of 2 · 50 % · about 2 min left"},
        {{2, 4, 0.25, seconds(3600)}, "Game 2 of 4 · 25 % · about 1 h left"},
        {{2, 4, 0.25, seconds(3900)}, "Game 2 of 4 · 25 % · about 1 h 5 min left"},
        {{1, 2, -0.5, std::nullopt}, "Game 1 of 2 · 0 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(runProgressText(c.progress), c.text);
}

}  // namespace
}  // namespace ferry::test
