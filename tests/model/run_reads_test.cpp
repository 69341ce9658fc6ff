// The games list keeps a summary of each game; a run reads the game again in full when its
// turn comes. What it uploads is the whole game as it is on disk, and a timeline that changed
// since the listing is not sent under the choices made for the old one.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

class RunReads : public ModelTest {
  protected:
    void SetUp() override {
        signIn();
        folder = dir / "games";
        a = writePackage(folder, "Game A", {"Blues Carry", "Reds Tackle", "Blues Pass"});
        b = writePackage(folder, "Game B");
        await(model->setFolder(folder));
        ASSERT_EQ(model->list().games().size(), 2u);  // B, A
    }
    bool ran() {
        return waitUntil([&] { return !model->uploading(); }) &&
               waitUntil([&] { return !model->list().loading(); });
    }
    Json published(const std::string& slug) {
        const Json all = state();
        for (const Json& game : all["tables"]["games"]) {
            if (game["slug"] == slug) return game;
        }
        return nullptr;
    }
    fs::path folder, a, b;
};

TEST_F(RunReads, TheRunPublishesEveryCodedInstance) {
    model->list().setSelected(b.string(), false);
    model->upload();
    ASSERT_TRUE(ran());
    EXPECT_EQ(item(a)->run, RunState::done());
    const Json game = published("game-a");
    ASSERT_TRUE(game.is_object());
    EXPECT_EQ(game["instances"].size(), 3u);
    EXPECT_EQ(game["summary"]["rowOrder"].size(), 3u);
}

TEST_F(RunReads, AGameChangedOnDiskSinceTheListingIsNotUploaded) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"timeline rewritten",
         [&] {
             writeFile(b / "Game B.SCTimeline",
                       R"({"timeline": {"rows": [{"name": "Blues Kick", "instances": []}]}})");
         },
         "The timeline of Game B changed since the list was read. Refresh the list to see what "
         "changed."},
        {"timeline gone", [&] { fs::remove(b / "Game B.SCTimeline"); },
         ""},  // the load's own error, read below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        std::string failure = c.failure;
        if (failure.empty()) {
            try {
                Package::load(b);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        ASSERT_FALSE(failure.empty());
        model->list().setSelected(a.string(), true);
        model->list().setSelected(b.string(), true);
        model->upload();
        ASSERT_TRUE(ran());
        EXPECT_EQ(item(b)->run, RunState::failed(failure));
        EXPECT_TRUE(published("game-b").is_null()) << "the old game is not sent";
        EXPECT_EQ(item(a)->run, RunState::done()) << "the other game goes as before";
        // A refresh shows the game as it is now.
        writePackage(folder, "Game B");
        await(model->refresh());
        EXPECT_EQ(model->list().status(*item(b)).label(), "New");
        EXPECT_EQ(item(b)->package->signature, Package::load(b).signature);
        ASSERT_EQ(model->list().problem(*item(b)), std::nullopt)
            << "the next case starts from a game that can go";
    }
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

class RunHoldsVideos : public ModelTest {
  protected:
    void SetUp() override {
        // Were anything compressed, the source itself would be sent.
        writeFile(controls / "compressor", "#!/bin/sh\ncp \"$2\" \"$3\"\necho 99%\n");
        fs::permissions(controls / "compressor", fs::perms::owner_all);
        compressor = controls / "compressor";
        makeModel();
        signIn();
    }
    TempDir controls;
};

// The videos the run would send are the ones the list showed for the chosen angles, or the
// game fails on its own: nothing of it is sent, and its row never says it is done.
TEST_F(RunHoldsVideos, AGameWhoseChosenVideosChangedSinceTheListingFailsOnItsOwn) {
    using Angles = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Case {
        const char* what;
        Angles angles;  // angle folders and their files, as listed
        std::set<int> chosen;
        std::function<void(const fs::path& video)> change;
        std::string failure;  // the videos' words when empty
    };
    const std::vector<Case> cases = {
        {"a file removed from a two-file angle",
         {{"Stream1", {"a.mp4", "b.mp4"}}},
         {1},
         [](const fs::path& video) { fs::remove(video / "Stream1" / "b.mp4"); },
         ""},
        {"an angle folder removed",
         {{"Stream1", {"a.mp4"}}, {"Stream2", {"a.mp4"}}},
         {1, 2},
         [](const fs::path& video) { fs::remove_all(video / "Stream2"); },
         ""},
        {"a Stream2 folder added under a game whose Stream3 was chosen",
         {{"Stream1", {"a.mp4"}}, {"Stream3", {"a.mp4"}}},
         {2},
         [](const fs::path& video) {
             writeFile(video / "Stream2" / "stream.json", R"({"segments":[{"fileName":"a.mp4"}]})");
             writeFile(video / "Stream2" / "a.mp4", movieBytes(1));
         },
         ""},
        {"a file grown",
         {{"Stream1", {"a.mp4"}}},
         {1},
         [](const fs::path& video) {
             writeFile(video / "Stream1" / "a.mp4", movieBytes(1) + std::string(4096, '\0'));
         },
         ""},
        {"a file the list left out for want of a length",
         {{"Stream1", {"a.mp4", "b.mp4"}}},
         {1},
         [](const fs::path& video) { writeFile(video / "Stream1" / "b.mp4", "not a movie"); },
         "Couldn't read the length of Stream1/b.mp4 in Game 5."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = "Game " + std::to_string(++n);
        const fs::path folder = dir / ("games " + std::to_string(n));
        const fs::path package = writePackage(folder, title);
        const fs::path video = package / "Video";
        for (const auto& [angle, files] : c.angles) {
            Json segments = Json::array();
            for (const auto& file : files) {
                segments.push_back({{"fileName", file}});
                writeFile(video / angle / file, movieBytes(1));
            }
            writeFile(video / angle / "stream.json", Json{{"segments", segments}}.dump());
        }
        // The last case's file can't be measured from the start: the list shows the angle
        // without it, as it always has.
        if (c.failure.find("Couldn't read") == 0) c.change(video);
        await(model->setFolder(folder));
        ASSERT_NE(item(package), nullptr);
        model->list().setAngles(package.string(), c.chosen);
        ASSERT_EQ(model->list().readyIds(), std::vector<std::string>{package.string()});
        if (c.failure.empty()) c.change(video);

        model->upload();
        ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
        const std::string failure =
            c.failure.empty() ? "The videos of " + title +
                                    " changed since the list was read. Refresh the list to see "
                                    "what changed."
                              : c.failure;
        EXPECT_EQ(item(package)->run, RunState::failed(failure));
        EXPECT_EQ(model->message(), "0 uploaded, 1 failed.");
        EXPECT_EQ(requests("/api/upload"), 0) << "nothing of the game was sent";
        EXPECT_EQ(state()["tables"]["games"].size(), 0u) << "nothing was published";
    }
}

}  // namespace
}  // namespace ferry::test
