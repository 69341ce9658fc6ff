// What a screen reader and the keyboard get from the main window: the run's progress as a bar
// with its value and words, each row's status with its controls and announced when it
// changes, Tab at the chosen Team/Scout segment, the refresh keys, the keyboard's place after
// a run and after a sheet, focus drawn on the flat Tick control, the footer's steady height.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <set>

#include "model/upload_run.hpp"

#include "ui/game_row.hpp"
#include "ui/live_sheet.hpp"
#include "ui/main_view.hpp"
#include "ui/run_footer.hpp"
#include "ui/widgets.hpp"
#include "ui/xml_game_sheet.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::GameRow;
using ui::MainView;

// The announcements the window makes, as a screen reader would receive them.
struct Heard {
    // The widget is kept only to be compared by address, so an entry may stay in the list after
    // its widget is gone.
    QObject* object;
    QAccessible::Event type;
};
// The list lives as long as the test program, so announcements of one test are still here in the
// next. A test that listens has to clear it first.
std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}

// Fixture with one main window made on first use, so a test can fill the model before the rows are
// built or let a window already shown follow the changes. Checks read either the accessibility
// interface, as a screen reader does, or the application's focus widget.
class ScreenReader : public UiTest {
  protected:
    // The listener is removed first: a test that ended early on a failed ASSERT would otherwise
    // leave it installed while the view is destroyed and for the tests that follow.
    ~ScreenReader() override {
        ui::listenToAnnouncements(nullptr);
        view_.reset();
    }
    // The first call builds, sizes and shows the window; later calls return the same one.
    MainView& view() {
        if (!view_) {
            view_ = std::make_unique<MainView>(*model);
            view_->resize(1100, 700);
            view_->show();
            settle();
            view_->activateWindow();
            // hasFocus() and QApplication::focusWidget() look at the active window, so the focus
            // checks need this one to be active even where the platform does not grant
            // activateWindow() at once.
            QApplication::setActiveWindow(view_.get());
        }
        return *view_;
    }
    // Two dated games, one of them with two angles.
    void twoGames() {
        signIn();
        const fs::path folder = dir / "games";
        writePackage(folder, "NZ240315 Blues v Reds");
        writePackage(folder, "NZ240322 Blues v Chiefs", {"Blues Carry", "Chiefs Tackle"},
                     {{"Wide"}, {"Tight"}});
        useFolder(folder);
        // A failed ASSERT in a helper returns from the helper alone; the calling test goes on.
        ASSERT_EQ(model->list().games().size(), 2u);
    }
    // Finds the first row whose accessible name starts with the given text. With no match it
    // records a failure and returns null, so callers assert on the pointer before they use it. The
    // row belongs to the view.
    GameRow* rowOf(const std::string& titleStart) {
        for (GameRow* row : view().gameRows()) {
            if (row->accessibleName().startsWith(QString::fromStdString(titleStart))) return row;
        }
        ADD_FAILURE() << "no row " << titleStart;
        return nullptr;
    }
    // Reads the description through the accessibility interface, not from the widget's own
    // property. A widget without an interface gives an empty string, which looks the same as an
    // empty description.
    static QString described(QWidget* widget) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        return node ? node->text(QAccessible::Description) : QString();
    }
    std::unique_ptr<MainView> view_;
};

TEST_F(ScreenReader, TheFootersProgressIsABarWithTheRunsFractionAndWords) {
    twoGames();
    MainView& v = view();
    // The service is slowed before the upload starts, so that the run is still under way while the
    // bar is read.
    slowService(500);
    model->upload();
    // runProgress() can be empty before the run has anything to report, so it is tested before its
    // fraction is read.
    ASSERT_TRUE(waitUntil(
        [&] { return model->runProgress() && model->runProgress()->fraction > 0; }, 60000));
    settle();
    QProgressBar* bar = v.footer()->runProgressBar();
    ASSERT_TRUE(bar->isVisible());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::ProgressBar);
    EXPECT_EQ(node->text(QAccessible::Name), "Upload progress");
    // From here to the last check of the value no events are processed, so the words, the bar and
    // the fraction describe the same moment.
    const QString words = model->runProgressText();
    EXPECT_TRUE(words.startsWith("Game 1 of 2 · ")) << words.toStdString();
    EXPECT_EQ(node->text(QAccessible::Description), words);
    ASSERT_NE(node->valueInterface(), nullptr);
    EXPECT_EQ(node->valueInterface()->maximumValue().toInt(), 100);
    // The value is the percentage the words say.
    const int percent = static_cast<int>(std::floor(model->runProgress()->fraction * 100));
    // The percentage is rounded down: a fraction of 0.379 has to give 37 on the bar and "37 %" in
    // the words, where rounding to the nearest would give 38. A fraction under 0.01 gives 0.
    EXPECT_EQ(node->valueInterface()->currentValue().toInt(), percent);
    EXPECT_TRUE(words.contains(QString::number(percent) + " %")) << words.toStdString();
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
    // Full speed comes back only after the run has ended, and the bar must then be hidden.
    slowService(0);
    settle();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ScreenReader, ARowAndItsControlsSayItsStatus) {
    twoGames();
    // One game is put online and the other left alone, so the rows have different statuses and one
    // fixed text could not pass for both. The window does not exist yet; its rows are built from
    // the refreshed list.
    putOnline(model->list().games()[0].path);
    await(model->refresh());
    settle();
    MainView& v = view();
    for (GameRow* row : v.gameRows()) {
        // Rows are matched to games by id, not by position. The result is dereferenced directly,
        // which needs every row's game to be in the list.
        const GameItem& item =
            *std::find_if(model->list().games().begin(), model->list().games().end(),
                          [&](const GameItem& g) { return g.id() == row->id(); });
        const QString status = qText(model->list().status(item).label());
        ASSERT_FALSE(status.isEmpty());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::ListItem);
        EXPECT_EQ(node->text(QAccessible::Description), status) << item.title();
        // Tab lands on the tick first: it says the status too, as do the other controls.
        EXPECT_EQ(described(row->tick()), status) << item.title();
        EXPECT_EQ(described(row->kindSwitch()->segment(0)), status);
        for (QCheckBox* box : row->angleBoxes()) EXPECT_EQ(described(box), status);
    }
    // A set, because which game comes first in the list does not matter here; both statuses have
    // to occur.
    std::set<QString> statuses;
    for (GameRow* row : v.gameRows()) statuses.insert(row->statusText());
    EXPECT_EQ(statuses, (std::set<QString>{"New", "Online"}));

    // A failed upload: "Failed – " and the run's words.
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "every": true,
                                    "status": 403, "body": {"message": "Not yours."}}]})");
    // The refusal is a 403 because it ends the game's run. A 503 at the same path makes a game
    // wait and try again, and uploading() would stay true.
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
    settle();
    GameRow* failed = nullptr;
    for (GameRow* row : v.gameRows()) {
        if (row->statusText().startsWith("Failed")) failed = row;
    }
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(described(failed->tick()).startsWith(QStringLiteral("Failed – ")))
        << described(failed->tick()).toStdString();
    // Something has to follow the dash: the prefix alone would pass the check above.
    EXPECT_GT(described(failed->tick()).size(), QStringLiteral("Failed – ").size());
    EXPECT_EQ(described(failed), described(failed->tick()));
}

TEST_F(ScreenReader, AStatusChangeOfTheRowWithTheKeyboardIsAnnounced) {
    twoGames();
    MainView& v = view();
    GameRow* reds = rowOf("NZ240315");
    GameRow* chiefs = rowOf("NZ240322");
    ASSERT_TRUE(reds && chiefs);
    reds->tick()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return reds->tick()->hasFocus(); }));
    // Cleared after the focus has moved and before listening starts, so only what the status
    // change causes is counted.
    heard().clear();
    ui::listenToAnnouncements([](QWidget* control) {
        heard().push_back({control, QAccessible::DescriptionChanged});
    });
    // The game turns out to be online already (a run disables the rows, so a row with the
    // keyboard changes its status by what the service says).
    putOnline(model->list()
                  .games()[static_cast<std::size_t>(indexOf(
                      model->list().games()[0].id() == reds->id() ? model->list().games()[0].path
                                                                  : model->list().games()[1].path))]
                  .path);
    // The refresh is what brings the service's answer into the list; the row's text follows, so it
    // is waited for separately.
    await(model->refresh());
    ASSERT_TRUE(waitUntil([&] { return reds->statusText() == "Online"; }));
    ASSERT_TRUE(reds->tick()->hasFocus());
    ui::listenToAnnouncements(nullptr);
    // Looks for an entry from this one object, so announcements by other widgets do not disturb
    // the result.
    auto announced = [&](QObject* object) {
        return std::any_of(heard().begin(), heard().end(), [&](const Heard& h) {
            return h.object == object && (h.type == QAccessible::DescriptionChanged ||
                                          h.type == QAccessible::NameChanged);
        });
    };
    EXPECT_TRUE(announced(reds->tick())) << "the focused tick's new status was not announced";
    EXPECT_EQ(described(reds->tick()), "Online");
    EXPECT_FALSE(announced(chiefs->tick())) << "a row without the keyboard spoke up";
    (void)v;
}

TEST_F(ScreenReader, TabIntoTheKindSwitchLandsOnTheChosenSegment) {
    twoGames();
    GameRow* reds = rowOf("NZ240315");
    ASSERT_NE(reds, nullptr);
    // Both kinds are needed. With Scout chosen, Tab from the tick has to pass over segment 0; with
    // Team chosen, Back-Tab from the angles has to pass over segment 1.
    for (const GameKind kind : {GameKind::scouting, GameKind::own}) {
        model->list().setKind(reds->id(), kind);
        settle();
        const int chosen = kind == GameKind::scouting ? 1 : 0;
        ASSERT_EQ(reds->kindSwitch()->index(), chosen);
        // Each round starts from the tick again, since the one before left the keyboard on a
        // segment.
        reds->tick()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return reds->tick()->hasFocus(); }));
        QTest::keyClick(reds->tick(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), reds->kindSwitch()->segment(chosen))
            << "Tab from the tick with " << (chosen ? "Scout" : "Team") << " chosen";
        // Back-Tab from the angles lands there too.
        reds->angleBoxes().front()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(reds->angleBoxes().front(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), reds->kindSwitch()->segment(chosen));
    }
}

TEST_F(ScreenReader, F5AndCtrlRLookForGamesAgain) {
    twoGames();
    MainView& v = view();
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        // A load already running would satisfy the wait below without the key having done
        // anything.
        ASSERT_FALSE(model->list().loading());
        // Slowed so that the loading state lasts long enough for the polling wait to see it.
        slowService(400);
        v.speedPicker()->setFocus();
        // Qt fires a window's shortcut only while that window is active, which view() has seen to.
        QTest::keySequence(&v, key);
        EXPECT_TRUE(waitUntil([&] { return model->list().loading(); }))
            << key.toString().toStdString() << " did not refresh";
        // The load must be over before the next key is tried, or the check at the top of the loop
        // fails.
        ASSERT_TRUE(waitUntil([&] { return !model->list().loading(); }));
        slowService(0);
    }
}

TEST_F(ScreenReader, AfterARunTheKeyboardIsBackOnTheUploadButtonNotTheTeamPicker) {
    twoGames();
    MainView& v = view();
    v.uploadButton()->setFocus(Qt::TabFocusReason);
    // Measured before the run; the height during the run and the one after the stop are both held
    // against it.
    const int footerHeight = v.footer()->height();
    slowService(500);
    v.uploadButton()->click();
    // Checked without a wait: the click itself has to start the run.
    ASSERT_TRUE(model->uploading());
    settle();
    EXPECT_EQ(QApplication::focusWidget(), v.stopButton());
    EXPECT_EQ(v.footer()->height(), footerHeight) << "the run moved the list";
    // Stop has the keyboard at this point, so when the run ends the focus has to be handed on from
    // it.
    v.stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
    slowService(0);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), v.uploadButton())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
    // The stop's words take the line kept for them: the footer is as tall as before.
    EXPECT_FALSE(v.footerMessage()->text().isEmpty());
    EXPECT_EQ(v.footer()->height(), footerHeight) << "the stop's message moved the list";
}

TEST_F(ScreenReader, AfterTheLiveSheetTheKeyboardIsBackWhereItWas) {
    signIn();
    MainView& v = view();
    const fs::path package = writePackage(dir / "live", "NZ240329 Blues v Reds");
    v.goLiveButton()->setFocus(Qt::TabFocusReason);
    // The answer has to be queued before the click, which asks for the package.
    dialogs.answers.push_back({package});
    v.goLiveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return v.liveSheet() != nullptr; }));
    // The window title is words, without the mnemonic's mark.
    EXPECT_EQ(v.liveSheet()->windowTitle(), "Go Live");
    v.liveSheet()->cancelButton()->click();
    // liveSheet() is null again once the sheet is gone, and only then can the focus be judged.
    ASSERT_TRUE(waitUntil([&] { return v.liveSheet() == nullptr; }));
    settle();
    // This asks the window for its own focus widget, not the application for its current one, so
    // the answer holds even if the window has not become active again after the sheet.
    EXPECT_EQ(v.focusWidget(), v.goLiveButton());
    EXPECT_NE(v.focusWidget(), v.teamPicker());
    EXPECT_NE(v.focusWidget(), v.signOutButton());
}

TEST_F(ScreenReader, TheTickControlDrawsItsFocus) {
    twoGames();
    MainView& v = view();
    QPushButton* tick = v.tickControl();
    // The refresh button takes the keyboard for the first picture, and it is the stop just before
    // the Tick control, so a single Tab leads there.
    v.refreshButton()->setFocus();
    settle();
    const QImage plain = tick->grab().toImage();
    // Reached by Tab, as a keyboard user reaches it (the ring is for the keyboard's place).
    QTest::keyClick(v.refreshButton(), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return tick->hasFocus(); }));
    settle();
    const QImage focused = tick->grab().toImage();
    // The pictures are compared pixel by pixel. The control's text and size must therefore stay
    // the same between them, or the test would pass without a focus ring.
    EXPECT_NE(plain, focused) << "Tick None looks the same with the keyboard on it";
    writeScreen(&v, "tick-control-focused");
}

TEST_F(ScreenReader, TheXmlSheetTabsInReadingOrderAndNamesEachRemoveButtonsFile) {
    signIn();
    MainView& v = view();
    const fs::path xml = dir / "media" / "game.xml";
    writeFile(xml, "<file/>");
    writeFile(dir / "media" / "wide.mp4", "");
    writeFile(dir / "media" / "tight.mp4", "");
    // The XML file and the videos go in as one list. The videos keep their order: wide.mp4 is row
    // 0 and tight.mp4 row 1.
    model->xml().startXML({xml, dir / "media" / "wide.mp4", dir / "media" / "tight.mp4"});
    ASSERT_TRUE(waitUntil([&] { return v.xmlSheet() != nullptr; }));
    ui::XMLGameSheet* sheet = v.xmlSheet();
    ASSERT_EQ(sheet->rows().size(), 2u);
    EXPECT_EQ(sheet->rows()[0].remove->accessibleName(), "Remove wide.mp4");
    EXPECT_EQ(sheet->rows()[1].remove->accessibleName(), "Remove tight.mp4");
    EXPECT_EQ(sheet->rows()[0].remove->toolTip(), "Remove this video");
    std::vector<QWidget*> expected{sheet->addFilesButton(), sheet->rows()[0].angle,
                                   sheet->rows()[0].remove, sheet->rows()[1].angle,
                                   sheet->rows()[1].remove, sheet->cancelButton(),
                                   sheet->addGameButton()};
    std::vector<QWidget*> chain{sheet->addFilesButton()};
    QWidget* at = sheet->addFilesButton();
    // Collects as many stops as are expected, beginning with Add Files, by following Qt's focus
    // chain.
    for (std::size_t i = 1; i < expected.size(); ++i) {
        // The chain also holds widgets that Tab does not stop at, so those are skipped. It is a
        // ring: coming back to Add Files ends the inner loop, and a sheet with too few stops then
        // shows Add Files a second time in the result.
        do {
            at = at->nextInFocusChain();
        } while (at != sheet->addFilesButton() && !(at->focusPolicy() & Qt::TabFocus));
        chain.push_back(at);
    }
    EXPECT_EQ(chain, expected);
    // Without a draft there is no sheet left open when the fixture takes the view down.
    model->xml().set(std::nullopt);
}

}  // namespace
}  // namespace ferry::test
