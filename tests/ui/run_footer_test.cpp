// The footer during a run: the upload speed picker beside the compression speed, the run's
// whole progress, the keyboard's place on Stop, and two rows under way at once while one
// game's file is sent and the next one's is compressed.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/game_row.hpp"
#include "ui/main_view.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::MainView;

class RunFooter : public UiTest {
  protected:
    MainView& view(QSize size = {1100, 700}) { return shownView(view_, *model, size); }
    const ui::GameRow* row(const fs::path& url) {
        const int index = indexOf(url);
        for (const ui::GameRow* shown : view().gameRows()) {
            if (shown->id() == model->list().games().at(static_cast<std::size_t>(index)).id())
                return shown;
        }
        return nullptr;
    }
    ~RunFooter() override { view_.reset(); }
    std::unique_ptr<MainView> view_;
};

TEST_F(RunFooter, TwoRowsUnderWayAtOnceWithTheRunsProgressAndTheKeyboardOnStop) {
    signIn();
    const fs::path folder = dir / "games";
    // Titles of their own: the compressions a stop leaves are in the one data folder that
    // every test of this program shares.
    const fs::path first = writePackage(folder, "NZ240412 Blues v Sharks");
    const fs::path second = writePackage(folder, "NZ240405 Blues v Chiefs");
    useFolder(folder);
    ASSERT_EQ(model->list().games().front().path, first);
    view().uploadButton()->setFocus();
    // The first game's only part is held unread, so its row stays on "Uploading" while the
    // second game's file is compressed beside it.
    service.control(R"({"faults": [{"path": "/api/upload/part", "nth": 1, "after_bytes": 0,
                                    "delay_ms": 60000}]})");
    view().uploadButton()->click();
    ASSERT_TRUE(model->uploading());
    settle();
    EXPECT_EQ(view().window()->focusWidget(), view().stopButton()) << "focus moved to Stop";
    ASSERT_TRUE(waitUntil(
        [&] {
            const GameItem& a = model->list().games().at(static_cast<std::size_t>(indexOf(first)));
            const GameItem& b = model->list().games().at(static_cast<std::size_t>(indexOf(second)));
            return a.run.label == "Uploading Angle 1" &&
                   b.run == RunState::working("Compressing Angle 1", 1.0);
        },
        60000));
    settle();
    EXPECT_EQ(row(first)->runLabel()->text(), "Uploading Angle 1");
    EXPECT_TRUE(row(first)->progress()->isVisible());
    EXPECT_EQ(row(second)->runLabel()->text(), "Compressing Angle 1");
    EXPECT_TRUE(row(second)->progress()->isVisible());
    EXPECT_EQ(row(second)->progress()->value(), row(second)->progress()->maximum());
    ui::LinesLabel* progress = view().runProgress();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Game 1 of 2 · ")))
        << progress->text().toStdString();
    EXPECT_EQ(progress->text(), model->runProgressText());
    // Every control of the footer is whole.
    for (QWidget* control : std::initializer_list<QWidget*>{view().uploadLimitPicker(), progress,
                                                            view().stopButton()}) {
        EXPECT_GE(control->width(), control->sizeHint().width())
            << control->accessibleName().toStdString();
    }
    writeScreen(&view(), "run-two-rows");

    view().stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 30000));
    settle();
    EXPECT_FALSE(view().runProgress()->isVisible());
    EXPECT_EQ(row(first)->runLabel()->text(), "Stopped");
    EXPECT_EQ(row(second)->runLabel()->text(), "Stopped");
}

// A row whose game waits for the service counts the pause down in its status column; Try Now
// tries again at once, and Stop ends the wait.
TEST_F(RunFooter, AWaitingRowSaysWhenItTriesAgain) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path game = writePackage(folder, "NZ240329 Blues v Hawks");
    useFolder(folder);
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "every": true,
                                    "status": 503}]})");
    view().uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return model->list().games().front().run.label.rfind("Waiting for the network", 0) == 0;
    }));
    settle();
    const QLabel* label = row(game)->runLabel();
    EXPECT_TRUE(label->text().startsWith("Waiting for the network · trying again in "))
        << label->text().toStdString();
    // Waiting, the row offers Try Now in place of its spinner; it tries at once.
    EXPECT_FALSE(row(game)->spinner()->isVisible());
    ASSERT_TRUE(row(game)->tryNowButton()->isVisible());
    writeScreen(&view(), "run-waiting-for-the-network");
    const auto posts = [&] {
        int n = 0;
        const Json state = Json::parse(service.state());
        for (const auto& e : state["log"])
            n += e["method"] == "POST" && e["path"] == "/rest/v1/games";
        return n;
    };
    const int before = posts();
    row(game)->tryNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return posts() > before; }));
    view().stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 30000));
    settle();
    EXPECT_EQ(row(game)->runLabel()->text(), "Stopped");
}

TEST_F(RunFooter, TheUploadSpeedPickerOffersTheLimitsAndKeepsTheChoice) {
    signIn();
    QComboBox* picker = view().uploadLimitPicker();
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i) entries << picker->itemText(i);
    EXPECT_EQ(entries, (QStringList{"No limit", "10 MB/s", "5 MB/s", "2 MB/s", "1 MB/s"}));
    EXPECT_EQ(picker->currentText(), "No limit");
    EXPECT_EQ(picker->accessibleName(), "Upload speed");
    picker->setCurrentIndex(3);
    emit picker->activated(3);
    EXPECT_EQ(model->uploadLimit(), 2);
    EXPECT_EQ(settings->value("uploadLimit"), "2");
    // The model's value shows, whoever set it.
    model->setUploadLimit(10);
    settle();
    EXPECT_EQ(picker->currentText(), "10 MB/s");
    writeScreen(&view(), "footer-upload-speed");
}

}  // namespace
}  // namespace ferry::test
