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
