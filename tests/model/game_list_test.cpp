// The games list as an item model: checked by Qt's model tester through a refresh, the rows'
// edits, a run and a sign-out; an edit or a progress report changes one row, a rebuild resets.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "model/game_list.hpp"
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

class GameListModel : public ModelTest {
  protected:
    void SetUp() override {
        signIn();
        list = &model->list();
        tester = std::make_unique<QAbstractItemModelTester>(
            list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        folder = dir / "games";
        a = writePackage(folder, "Game A");
        b = writePackage(folder, "Game B");
    }
    GameList* list = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    fs::path folder, a, b;
};

TEST_F(GameListModel, ARebuildResetsAndAnEditOrAReportChangesItsOneRow) {
    QSignalSpy resets(list, &QAbstractItemModel::modelReset);
    QSignalSpy changes(list, &QAbstractItemModel::dataChanged);
    await(model->setFolder(folder));
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->data(list->index(0)).toString(), "Game B");
    EXPECT_EQ(list->data(list->index(1), GameList::IdRole).toString(), qPath(a));
    EXPECT_EQ(list->data(list->index(1), GameList::StatusRole).toString(), "New");

    changes.clear();
    model->list().setSelected(a.string(), false);
    model->list().setDate(a.string(), "2024-01-02");
    ASSERT_EQ(changes.count(), 2);
    for (const auto& change : changes) {
        EXPECT_EQ(change.at(0).toModelIndex().row(), 1);
        EXPECT_EQ(change.at(1).toModelIndex().row(), 1);
    }

    // A run: states and reports are changes of the game's row; nothing is reset.
    changes.clear();
    resets.clear();
    model->list().setSelected(a.string(), true);
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(changes.count(), 3);
    EXPECT_EQ(list->data(list->index(0), GameList::StatusRole).toString(), "Online");

    // The next refresh turns the uploaded game back to idle; one that then finds nothing new
    // changes nothing.
    await(model->refresh());
    EXPECT_EQ(item(a)->run, RunState::idle());
    resets.clear();
    await(model->refresh());
    EXPECT_EQ(resets.count(), 0);

    model->account().signOut();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list->rowCount(), 0);
}

}  // namespace
}  // namespace ferry::test
