// Upload runs against the stand-in service: which games go, each row's run state, stopping,
// failures, the closing message, the speed per game and keeping the machine awake. The games
// have no video, so a run publishes their documents only; the service's faults hold or
// break a publish where a test needs it.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

// Counts holds, so a test sees when the machine is kept awake.
class CountingInhibitor : public SleepInhibitor {
  public:
    struct Counts {
        int taken = 0;
        int held = 0;
        std::string reason;
    };
    class CountedHold : public Hold {
      public:
        explicit CountedHold(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {
            ++counts_->taken;
            ++counts_->held;
        }
        ~CountedHold() override { --counts_->held; }

      private:
        std::shared_ptr<Counts> counts_;
    };
    std::unique_ptr<Hold> hold(const std::string& reason) override {
        counts->reason = reason;
        return std::make_unique<CountedHold>(counts);
    }
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

class Upload : public ModelTest {
  protected:
    Upload() {
        inhibitor = counting;
        makeModel();
    }
    void SetUp() override {
        signIn();
        folder = dir / "games";
        a = writePackage(folder, "Game A");
        b = writePackage(folder, "Game B");
        c = writePackage(folder, "Game C");
        await(model->setFolder(folder));
        ASSERT_EQ(model->list().games().size(), 3u);  // C, B, A
    }
    // Holds the publish of the nth game for `ms`.
    void holdPublish(int nth, int ms) {
        service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": )" +
                        std::to_string(nth) + R"(, "delay_ms": )" + std::to_string(ms) + "}]}");
    }
    bool working(const fs::path& url, const std::string& label) {
        const GameItem* game = item(url);
        return game && game->run.is(RunState::Case::working) && game->run.label == label;
    }
    bool finished() {
        return waitUntil([&] { return !model->uploading(); }) &&
               waitUntil([&] { return requests("/rest/v1/games") >= lookups + 1; });
    }
    int publishes() { return gamesRequests("POST"); }
    // The games requests of one method: the run publishes with POST while a refresh reads
    // the online games with GET.
    int gamesRequests(const std::string& method) {
        int n = 0;
        const Json all = state();
        for (const Json& entry : all["log"]) {
            if (entry["path"] == "/rest/v1/games" && entry["method"] == method) ++n;
        }
        return n;
    }

    std::shared_ptr<CountingInhibitor> counting = std::make_shared<CountingInhibitor>();
    fs::path folder, a, b, c;
    int lookups = 0;
};

TEST_F(Upload, StopWhileTheSecondOfThreeUploads) {
    holdPublish(2, 20000);
    model->upload();
    EXPECT_TRUE(model->uploading());
    EXPECT_EQ(counting->counts->held, 1);
    EXPECT_EQ(counting->counts->reason, "Uploading games");
    EXPECT_EQ(item(a)->run, RunState::queued());
    ASSERT_TRUE(waitUntil([&] { return working(b, "Publishing data"); }));
    EXPECT_EQ(item(c)->run, RunState::done());
    EXPECT_EQ(item(a)->run, RunState::queued());
    EXPECT_TRUE(model->list().online().empty());
    lookups = requests("/rest/v1/games");
    model->stop();
    ASSERT_TRUE(finished());
    EXPECT_EQ(item(c)->run, RunState::done());
    EXPECT_EQ(item(b)->run, RunState::stopped());
    EXPECT_EQ(item(a)->run, RunState::idle());
    EXPECT_EQ(model->message(),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there.");
    ASSERT_TRUE(waitUntil([&] { return model->list().online().count("game-c") == 1; }));
    EXPECT_EQ(model->list().online().size(), 1u);
    EXPECT_FALSE(item(c)->selected) << "uploaded: unticked";
    EXPECT_TRUE(item(b)->selected) << "stopped: stays ticked";
    EXPECT_EQ(counting->counts->held, 0);
    EXPECT_EQ(counting->counts->taken, 1);
    // A second stop after the run has ended does nothing visible.
    model->stop();
    EXPECT_EQ(item(b)->run, RunState::stopped());
}

TEST_F(Upload, OneSuccessAndOneFailureAreCountedAndTheFailureShown) {
    model->list().setSelected(a.string(), false);
    // Refused, not out of reach: a "not now" answer would be waited out instead.
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 2,
                        "status": 409, "body": {"message": "No room."}}]})");
    lookups = requests("/rest/v1/games");
    model->upload();
    ASSERT_TRUE(finished());
    EXPECT_EQ(model->message(), "1 uploaded, 1 failed.");
    EXPECT_EQ(item(c)->run, RunState::done());
    EXPECT_EQ(item(b)->run, RunState::failed("No room."));
    EXPECT_EQ(item(a)->run, RunState::idle());
    EXPECT_TRUE(item(b)->selected);
    EXPECT_EQ(counting->counts->held, 0);
}

TEST_F(Upload, GamesWithAProblemAreLeftOutAndWithNoneReadyNothingHappens) {
    model->list().setDate(c.string(), "2024-3-5");
    model->list().setSelected(b.string(), false);
    model->list().setSelected(a.string(), false);
    const int before = publishes();
    model->upload();
    EXPECT_FALSE(model->uploading());
    EXPECT_FALSE(model->message());
    EXPECT_EQ(counting->counts->taken, 0);
    EXPECT_EQ(model->list().readyCount(), 0);
    EXPECT_EQ(uploadButtonTitle(model->list().readyCount()), "Upload");

    model->list().setSelected(a.string(), true);
    EXPECT_EQ(uploadButtonTitle(model->list().readyCount()), "Upload 1 Game");
    lookups = requests("/rest/v1/games");
    model->upload();
    ASSERT_TRUE(finished());
    EXPECT_EQ(publishes(), before + 1);
    EXPECT_EQ(item(c)->run, RunState::idle()) << "its problem kept it out";
    EXPECT_EQ(model->message(), "1 game uploaded. You can quit the app.");
    // The next refresh shows the uploaded game idle and online.
    await(model->refresh());
    EXPECT_EQ(item(a)->run, RunState::idle());
    EXPECT_EQ(model->list().status(*item(a)).label(), "Online");
    EXPECT_FALSE(item(a)->selected);
}

TEST_F(Upload, ARefreshDuringARunDoesNothingAndTheSpeedCountsFromTheNextCompression) {
    holdPublish(2, 1500);
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return working(b, "Publishing data"); }));
    EXPECT_EQ(model->uploadSpeed(), Speed::gentle);
    const int before = requests("/rest/v1/games");
    // The run may publish the next game meanwhile: only the reads are the refresh's.
    const int reads = gamesRequests("GET");
    SignalCount loading(&model->list(), &GameList::loadingChanged);
    await(model->refresh());
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(gamesRequests("GET"), reads);
    model->setSpeed(Speed::full);
    // A compressor under way keeps the priority it was started with; the pipeline starts
    // the next one with this.
    EXPECT_EQ(model->uploadSpeed(), Speed::full);
    lookups = before;
    ASSERT_TRUE(finished());
    EXPECT_EQ(model->uploadSpeed(), Speed::full);
    EXPECT_EQ(model->message(), "3 games uploaded. You can quit the app.");
}

TEST_F(Upload, ALateProgressReportIsDropped) {
    lookups = requests("/rest/v1/games");
    model->list().setSelected(b.string(), false);
    model->list().setSelected(a.string(), false);
    model->upload();
    ASSERT_TRUE(finished());
    ASSERT_EQ(item(c)->run, RunState::done());
    model->list().progress(c.string(), "Publishing data", 0.5);
    EXPECT_EQ(item(c)->run, RunState::done());
    // While working, a report shows.
    holdPublish(1, 1500);
    model->list().setSelected(b.string(), true);
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return working(b, "Publishing data"); }));
    model->list().progress(b.string(), "Uploading Angle 1", 0.25);
    EXPECT_EQ(item(b)->run, RunState::working("Uploading Angle 1", 0.25));
    lookups = requests("/rest/v1/games");
    ASSERT_TRUE(finished());
}

TEST_F(Upload, ADestroyedModelEndsItsRunQuietly) {
    holdPublish(2, 3000);
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return working(b, "Publishing data"); }));
    model.reset();
    EXPECT_EQ(counting->counts->held, 0);
    // The worker ends with the stop; nothing it hands back finds a model.
    waitUntil([] { return false; }, 500);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// A refresh that was already waiting when the run began would otherwise replace the rows
// and wipe their run states.
TEST_F(Upload, ARefreshThatEndsDuringARunLeavesTheRowsAlone) {
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "GET", "delay_ms": 1000},
                                   {"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "delay_ms": 3000}]})");
    auto refreshing = model->refresh();
    ASSERT_TRUE(model->list().loading());
    model->upload();
    ASSERT_TRUE(model->uploading());
    await(std::move(refreshing));
    EXPECT_FALSE(model->list().loading());
    EXPECT_TRUE(model->uploading());
    EXPECT_TRUE(item(c)->run.is(RunState::Case::working)) << "still the run's row";
    EXPECT_EQ(item(a)->run, RunState::queued());
    lookups = requests("/rest/v1/games");
    ASSERT_TRUE(finished());
    EXPECT_EQ(model->message(), "3 games uploaded. You can quit the app.");
}

TEST_F(Upload, UploadedGamesCountAsOnlineAtOnceWhileTheOnlineListIsFetched) {
    model->list().setSelected(b.string(), false);
    model->list().setSelected(c.string(), false);
    // The lookup after the run answers late; the rows must not wait for it.
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "GET", "every": true,
                                    "delay_ms": 3000}]})");
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    EXPECT_EQ(model->list().status(*item(a)).label(), "Online");
    EXPECT_FALSE(item(a)->selected);
    EXPECT_EQ(model->list().readyCount(), 0);
    EXPECT_EQ(uploadButtonTitle(model->list().readyCount()), "Upload");
    ASSERT_EQ(model->list().online().count(item(a)->package->id), 1u);
}

TEST_F(Upload, GamesAddedAndAnXmlGameSavedDuringARunAreListedWhenItEnds) {
    holdPublish(1, 2000);
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return working(c, "Publishing data"); }));
    const fs::path late = writePackage(dir / "late", "Late Game");
    await(model->add({late}));
    EXPECT_EQ(item(late), nullptr) << "the rows are the run's until it ends";
    const fs::path xml = dir / "xml" / "game.xml";
    writeFile(xml, "<file><ALL_INSTANCES/></file>");
    model->xml().startXML({xml, dir / "xml" / "wide.mp4"});
    await(model->saveXMLDraft());
    EXPECT_FALSE(model->xml().draft());
    EXPECT_EQ(model->list().games().size(), 3u);
    EXPECT_TRUE(model->uploading()) << "the run goes on";

    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    EXPECT_EQ(model->message(), "3 games uploaded. You can quit the app.");
    ASSERT_TRUE(waitUntil([&] { return item(late) && item(xml); }));
    EXPECT_TRUE(item(late)->selected);
    EXPECT_EQ(Json::parse(*settings->value("dropped.blues-1xv")),
              Json::array({late.string(), xml.string()}));
    for (const fs::path& game : {a, b, c})
        EXPECT_EQ(model->list().status(*item(game)).label(), "Online");
}

}  // namespace
}  // namespace ferry::test
