// Live mode against the stand-in service, pass by pass: the clock's pauses wait for the test,
// so each check sees the loop between two passes and what it asked of the service.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

using Codes = std::vector<std::pair<std::string, std::string>>;
const Codes kThree = {{"Blues Carry", "c1"}, {"Reds Tackle", "c2"}, {"Blues Ruck", "c3"}};
const Codes kTwo = {{"Blues Carry", "c1"}, {"Reds Tackle", "c2"}};

class LiveTest : public ModelTest {
  protected:
    explicit LiveTest(const char* seed) : ModelTest(seed) {}
    void SetUp() override {
        signIn();
        package = dir / "coding" / "Blues v Reds.SCVideo";
        timeline = package / "Game.SCTimeline";
        writeCodes(kThree);
        writeFile(package / "package.meta", R"({"createdDate": "2024-03-05T10:00:00Z"})");
    }
    // Rewrites the timeline and moves its modification time on, so every rewrite is seen.
    void writeCodes(const std::vector<std::pair<std::string, std::string>>& codes) {
        Json rows = Json::array();
        double t = 0;
        for (const auto& [row, id] : codes) {
            rows.push_back(
                {{"name", row},
                 {"instances",
                  Json::array({{{"uniqueId", id}, {"startTime", t}, {"endTime", t + 1}}})}});
            t += 2;
        }
        static auto stamp = fs::file_time_type::clock::now();
        stamp += std::chrono::seconds(1);
        writeFile(timeline, Json{{"timeline", {{"rows", rows}}}}.dump());
        fs::last_write_time(timeline, stamp);
    }
    int logSize() { return static_cast<int>(state()["log"].size()); }
    // The live mode's writes: (method, path) of every request that changes something.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        const Json all = state();
        for (const Json& e : all["log"]) {
            const std::string path = e["path"];
            if (e["method"] != "GET" &&
                (path == "/rest/v1/games" || path == "/rest/v1/live_codes")) {
                out.push_back(e["method"].get<std::string>() + " " + path);
            }
        }
        return out;
    }
    Json liveCodes() { return state()["tables"]["live_codes"]; }
    const LiveStatus& live() { return *model->live(); }
    // Lets the current pause end and waits for the next one.
    void nextPass() {
        const int at = clock->pauses();
        clock->release();
        ASSERT_TRUE(clock->reachPause(at + 1));
    }

    fs::path package, timeline;
};

class Live : public LiveTest {
  protected:
    Live() : LiveTest(oneTeamSeed) {}
};

TEST_F(Live, PassTable) {
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(model->live());
    EXPECT_EQ(live().title, "Blues v Reds");
    EXPECT_EQ(live().started, clock->now());

    // Pass 1 opens the live game and saves the full list at once.
    ASSERT_TRUE(clock->reachPause(1));
    EXPECT_EQ(writes(), (std::vector<std::string>{"POST /rest/v1/games", "PATCH /rest/v1/games"}));
    EXPECT_TRUE(live().lastRead);
    EXPECT_EQ(live().codes, 3);
    EXPECT_EQ(live().sent, 0);
    EXPECT_FALSE(live().note);
    const int afterOpening = logSize();

    // Pass 2, no change: nothing is asked of the service.
    const auto firstRead = *live().lastRead;
    nextPass();
    EXPECT_EQ(logSize(), afterOpening);
    EXPECT_EQ(live().lastRead, firstRead);

    // Pass 3, saved without a change: an empty change list sends nothing, but counts as a read.
    writeCodes(kThree);
    nextPass();
    EXPECT_EQ(logSize(), afterOpening);
    EXPECT_GT(*live().lastRead, firstRead);
    EXPECT_EQ(live().sent, 0);

    // Pass 4, a code deleted: one "delete" is sent.
    writeCodes(kTwo);
    nextPass();
    ASSERT_EQ(liveCodes().size(), 1u);
    EXPECT_EQ(liveCodes()[0]["op"], "delete");
    EXPECT_EQ(live().sent, 1);
    EXPECT_EQ(live().codes, 2);

    // Pass 5, over a minute since the last save and no change: only the save.
    const int beforeSave = logSize();
    clock->advance(std::chrono::seconds(61));
    nextPass();
    EXPECT_EQ(logSize(), beforeSave + 1);
    EXPECT_EQ(writes().back(), "PATCH /rest/v1/games");

    // Ending: the final codes, the live state cleared, then the game added and uploaded.
    std::vector<std::string> messages;
    QObject::connect(model.get(), &AppModel::messageChanged,
                     [&] { messages.push_back(model->messageText().toStdString()); });
    model->endLive();
    EXPECT_TRUE(live().ending);
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }));
    ASSERT_TRUE(waitUntil([&] { return messages.size() >= 3; }));
    EXPECT_EQ(messages, (std::vector<std::string>{"Live finished. Uploading the game's video now.",
                                                  "", "1 game uploaded. You can quit the app."}));
    const Json games = state()["tables"]["games"];
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(games[0]["instances"].size(), 2u);
    EXPECT_TRUE(liveCodes().empty());
    ASSERT_TRUE(waitUntil([&] { return item(package)->run.is(RunState::Case::done); }));
    EXPECT_EQ(Json::parse(*settings->value("dropped.blues-1xv")), Json::array({package.string()}));
}

TEST_F(Live, AnUnreadableTimelineIsRetriedEveryPassUntilTheGameOpens) {
    writeFile(timeline, "{ not json");
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    EXPECT_TRUE(live().note);
    EXPECT_FALSE(live().lastRead);
    EXPECT_TRUE(writes().empty());
    // Unchanged and still unreadable: read again all the same, since the game is not open.
    nextPass();
    EXPECT_TRUE(live().note);
    // Opening refused by the service: retried at the next pass.
    writeCodes(kTwo);
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "status": 503,
                        "body": {"message": "Busy."}}]})");
    nextPass();
    EXPECT_EQ(live().note, "Busy.");
    EXPECT_FALSE(live().lastRead);
    nextPass();
    EXPECT_FALSE(live().note);
    EXPECT_TRUE(live().lastRead);
    EXPECT_EQ(live().codes, 2);
}

TEST_F(Live, EndingBeforeTheGameOpenedCallsNoServiceAndAddsTheGame) {
    writeFile(timeline, "{ not json");
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    model->endLive();
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live() && model->message(); }));
    EXPECT_TRUE(writes().empty());
    ASSERT_NE(item(package), nullptr);
    EXPECT_TRUE(item(package)->selected);
    EXPECT_EQ(model->messageText().toStdString(),
              "Live finished. Before uploading its video: " + *item(package)->loadError);
}

TEST_F(Live, EndingWhileTheServiceIsUnreachableKeepsFollowing) {
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    service.control(R"({"faults": [{"path": "*", "every": true, "drop": true}]})");
    model->endLive();
    nextPass();
    ASSERT_TRUE(model->live());
    ASSERT_TRUE(live().note);
    EXPECT_EQ(live().note->rfind("Couldn't finish: ", 0), 0u) << *live().note;
    EXPECT_FALSE(live().ending);
    // It keeps following, and ending again once the service is back finishes.
    service.control(R"({"reset": true})");
    writeCodes(
        {{"Blues Carry", "c1"}, {"Reds Tackle", "c2"}, {"Blues Ruck", "c3"}, {"Reds Ruck", "c4"}});
    nextPass();
    EXPECT_EQ(live().sent, 1);
    model->endLive();
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }));
    EXPECT_EQ(state()["tables"]["games"][0]["live"], false);
}

TEST_F(Live, AScoutingGameOfOneTeamEndsWithItsProblem) {
    writeCodes({{"Blues Scrum", "c1"}});
    await(model->startLive(package, GameKind::scouting));
    ASSERT_TRUE(clock->reachPause(1));
    EXPECT_TRUE(live().note) << "no document without two teams";
    model->endLive();
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live() && model->message(); }));
    ASSERT_NE(item(package), nullptr);
    EXPECT_EQ(item(package)->kind, GameKind::scouting);
    EXPECT_TRUE(item(package)->selected);
    EXPECT_EQ(model->messageText().toStdString(),
              "Live finished. Before uploading its video: A scout game needs two teams in the row "
              "names. Teams found: Blues");
    EXPECT_FALSE(model->uploading());
}

TEST_F(Live, EndingDuringARunQueuesTheGameAndUploadsItWhenTheRunEnds) {
    // The package is listed already; another game is uploading when live mode ends.
    await(model->add({package}));
    const fs::path other = writePackage(dir / "more", "Other");
    await(model->add({other}));
    model->list().setSelected(package.string(), false);
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST",
                        "query": {"on_conflict": "team_id,slug"}, "delay_ms": 3000}]})");
    model->upload();
    ASSERT_TRUE(waitUntil([&] {
        return item(other)->run.is(RunState::Case::working) &&
               item(other)->run.label == "Publishing data";
    }));
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    std::vector<std::string> messages;
    QObject::connect(model.get(), &AppModel::messageChanged,
                     [&] { messages.push_back(model->messageText().toStdString()); });
    model->endLive();
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live() && model->message(); }));
    EXPECT_EQ(model->message(),
              "Live finished. The game's video uploads when the current upload ends.");
    EXPECT_TRUE(model->uploading());
    EXPECT_TRUE(item(package)->run.is(RunState::Case::idle));

    ASSERT_TRUE(waitUntil([&] { return item(package)->run.is(RunState::Case::done); }));
    ASSERT_TRUE(waitUntil([&] { return !model->uploading() && messages.size() >= 5; }));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Live finished. The game's video uploads when the current upload ends.",
                            "1 game uploaded.", "Live finished. Uploading the game's video now.",
                            "", "1 game uploaded. You can quit the app."}));
    const Json games = state()["tables"]["games"];
    ASSERT_EQ(games.size(), 2u);
    for (const Json& game : games) EXPECT_EQ(game["live"], false) << game["slug"];
}

TEST_F(Live, StartingWithoutATeamDoesNothing) {
    await(model->choose(std::nullopt));
    model->setLiveDraft(package);
    await(model->startLive(package, GameKind::own));
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->liveDraft(), package);
}

TEST_F(Live, ADestroyedModelEndsTheLoop) {
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    const int after = logSize();
    model.reset();
    // The pause ends with the stop, and the loop with it: nothing more is asked.
    ASSERT_TRUE(clock->reachStopped(1));
    EXPECT_EQ(logSize(), after);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

TEST_F(Live, ChangesTheServiceRefusedAreNotOfferedAgain) {
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    service.control(R"({"faults": [{"path": "/rest/v1/live_codes", "method": "POST",
                        "status": 500, "body": {"message": "Full."}}]})");
    writeCodes(kTwo);  // c3 deleted
    nextPass();
    EXPECT_EQ(live().note, "Full.");
    EXPECT_EQ(live().sent, 0);
    const auto lastRead = live().lastRead;
    writeCodes({{"Blues Carry", "c1"}, {"Reds Tackle", "c2"}, {"Reds Carry", "c4"}});
    nextPass();
    EXPECT_FALSE(live().note);
    EXPECT_NE(live().lastRead, lastRead);
    ASSERT_EQ(liveCodes().size(), 1u) << "only the new code; the refused delete is not resent";
    EXPECT_EQ(liveCodes()[0]["op"], "put");
    EXPECT_EQ(live().sent, 1);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

class LiveOfTwoTeams : public LiveTest {
  protected:
    LiveOfTwoTeams() : LiveTest(kTwoTeams) {}
    const Team& named(const std::string& slug) {
        for (const auto& team : model->account().teams()) {
            if (team.slug == slug) return team;
        }
        throw std::runtime_error("no team " + slug);
    }
};

TEST_F(LiveOfTwoTeams, EndingAfterAnotherTeamWasChosenFinishesUnderTheLiveTeam) {
    await(model->choose(named("blues-1xv")));
    await(model->startLive(package, GameKind::own));
    ASSERT_TRUE(clock->reachPause(1));
    // The picker is disabled while live; the model still must not move the game elsewhere.
    await(model->choose(named("alpha")));
    ASSERT_EQ(model->account().team()->slug, "alpha");
    model->endLive();
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }));
    ASSERT_TRUE(waitUntil([&] {
        return item(package) && item(package)->run.is(RunState::Case::done);
    })) << model->messageText().toStdString();
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
    const Json games = state()["tables"]["games"];
    ASSERT_EQ(games.size(), 1u) << "one game, the live one, now with its video";
    EXPECT_EQ(games[0]["team_id"], "team-1");
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(Json::parse(*settings->value("dropped.blues-1xv")), Json::array({package.string()}));
    EXPECT_FALSE(settings->value("dropped.alpha"));
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// A live session that a quit cut off: the next launch finds the game still live online, says
// so in its row, and either ends it properly (final codes, then the video) or only ends the
// live state.
class LiveAcrossAQuit : public LiveTest {
  protected:
    LiveAcrossAQuit() : LiveTest(oneTeamSeed) {}
    // Live with the package in the team's folder, opened on the service, then the program
    // quits without End Live; the next launch starts.
    void quitWhileLive() {
        await(model->setFolder(package.parent_path()));
        await(model->startLive(package, GameKind::own));
        ASSERT_TRUE(clock->reachPause(1));
        ASSERT_EQ(state()["tables"]["games"][0]["live"], true);
        const auto record = Json::parse(settings->value("liveSession").value_or("{}"));
        ASSERT_EQ(record.value("package", ""), package.string());
        ASSERT_FALSE(record.value("game", "").empty()) << "the service's id once it is open";

        makeModel();  // Quit Anyway, and a new launch
        ASSERT_TRUE(model->liveLeft());
        EXPECT_FALSE(model->live());
        await(model->start());
        ASSERT_NE(item(package), nullptr);
    }
};

TEST_F(LiveAcrossAQuit, TheNextLaunchSaysStillLiveAndEndLiveFinishesItAndUploadsTheVideo) {
    quitWhileLive();
    EXPECT_EQ(model->list().status(*item(package)).label(), "Still live online");
    const RowView row = model->list().rowView(*item(package));
    EXPECT_TRUE(row.stillLive);
    EXPECT_EQ(model->list().readyCount(), 0) << "not uploaded while it is live";
    EXPECT_EQ(state()["tables"]["games"][0]["live"], true) << "nothing is done on its own";

    // Coded on after the quit; End Live reads the package, stores its codes and uploads.
    writeCodes(kTwo);
    model->endLive();
    EXPECT_FALSE(model->liveLeft());
    ASSERT_TRUE(model->live());
    EXPECT_TRUE(live().ending);
    clock->open();
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return item(package) && item(package)->run.is(RunState::Case::done); }, 60000));
    const Json games = state()["tables"]["games"];
    ASSERT_EQ(games.size(), 1u) << "the same game, not a second one";
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(games[0]["instances"].size(), 2u);
    EXPECT_TRUE(liveCodes().empty());
    EXPECT_FALSE(settings->value("liveSession")) << "ended properly: nothing left to remember";
    // Listed from the folder, it is no hand-added game that would stay on top.
    EXPECT_FALSE(settings->value("dropped.blues-1xv"));

    makeModel();
    EXPECT_FALSE(model->liveLeft());
}

TEST_F(LiveAcrossAQuit, StopLiveOnlyEndsTheLiveStateAndGoingLiveElsewhereWaitsForIt) {
    quitWhileLive();
    const fs::path other = dir / "coding" / "Other.SCVideo";
    writeFile(other / "Other.SCTimeline", R"({"timeline": {"rows": []}})");
    await(model->startLive(other, GameKind::own));
    EXPECT_FALSE(model->live());
    EXPECT_EQ(model->message(),
              "End Live or Stop Live for Blues v Reds first: it is still live online.");

    writeCodes(kTwo);
    const int posts = requests("/api/upload/");
    await(model->stopLiveLeft());
    EXPECT_FALSE(model->liveLeft());
    EXPECT_FALSE(model->live());
    const Json games = state()["tables"]["games"];
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(games[0]["instances"].size(), 3u) << "the codes of its last complete save";
    EXPECT_EQ(requests("/api/upload/"), posts) << "no video";
    EXPECT_FALSE(settings->value("liveSession"));
    EXPECT_NE(model->list().status(*item(package)).label(), "Still live online");
}

}  // namespace
}  // namespace ferry::test
