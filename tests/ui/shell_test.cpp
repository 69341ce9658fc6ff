// The application shell: the screen follows signedIn, the window keeps its minimum size and
// has no second window, the quit alerts' words, order and defaults, snapshots, the platform's
// words and the accessible names of every control.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <QDBusConnection>

#include "ui/file_dialogs.hpp"
#include "ui/game_row.hpp"
#include "ui/main_view.hpp"
#include "ui/shell.hpp"
#include "ui/sign_in_view.hpp"
#include "ui/single_instance.hpp"
#include "ui/snapshots.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::AppWindow;

// Drives the application window over the fixture's model: the tests sign in, start an upload or a
// live game, then read what the window, its alerts and its dialogs show. Alerts block in their own
// event loop, so the key press or click that answers one is queued on a timer before exec(),
// close() or claimWindow() is called. Tests that start an upload or a live game end it before they
// return, and the window goes before the base fixture is destroyed. The tests at the end do
// without this class: they check the claim on a data folder and the dialogs built from an
// OpenPanel.
class ShellTest : public UiTest {
  protected:
    // Passes window_ itself, so that the helper can build into it. Some tests call this and ignore
    // the result, because they only need the window to be up.
    AppWindow& window() { return shownView(window_, *model); }
    // A game in the folder that uploads slowly, so that the run stays under way.
    void startSlowUpload() {
        const fs::path folder = dir / "games";
        writePackage(folder, "NZ240315 Blues v Reds");
        useFolder(folder);
        // The delay is set before upload(), so that the run can't finish while a test is still
        // looking at its alerts. finishUpload() sets it back to 0.
        slowService(1500);
        model->upload();
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_TRUE(model->uploading());
    }
    void finishUpload() {
        model->stop();
        // The run may end some time after stop(), so its end is waited for before the delay is
        // lifted.
        ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 30000));
        slowService(0);
    }
    void goLive() {
        // The live game is kept out of the "games" folder, so a test can have it and a slow upload
        // from startSlowUpload() at the same time.
        const fs::path package = writePackage(dir / "live", "NZ240329 Blues v Reds");
        await(model->startLive(package, GameKind::own));
        ASSERT_TRUE(model->live().has_value());
    }
    // The window was built over the model, so it is let go here, before the base class's
    // destructor runs.
    ~ShellTest() override { window_.reset(); }
    std::unique_ptr<AppWindow> window_;
};

// Keeps the order that buttons() gives, so comparing the list checks the order of the buttons as
// well as their words.
QStringList titles(const QMessageBox& box) {
    QStringList list;
    for (QAbstractButton* button : box.buttons()) list << ui::withoutMnemonic(button->text());
    return list;
}

// Presses `key` in the alert once it is up, then reports what its answer means.
bool answerWith(QMessageBox& box, Qt::Key key) {
    // Queued before exec(), because exec() doesn't return until the alert is answered; the timer
    // goes off inside its event loop. With the box as context, the call is dropped if the box is
    // destroyed first.
    QTimer::singleShot(0, &box, [&box, key] { QTest::keyClick(&box, key); });
    box.exec();
    return ui::alertQuits(box);
}

// The test changes only the account, never the stacked widget, so each switch of screen has to
// come from the window following the model, on signing in and on signing out.
TEST_F(ShellTest, ScreenFollowsSignedInAndTheWindowKeepsItsMinimumSize) {
    EXPECT_EQ(window().windowTitle(), "Game Ferry");
    auto* screens = window().findChild<QStackedWidget*>();
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->currentWidget(), window().signInView());
    writeScreen(&window(), "window-sign-in");
    signIn();
    EXPECT_EQ(screens->currentWidget(), window().mainView());
    // On a screen with room for it; a smaller screen is another test.
    window().fitTo(QRect(0, 0, 1920, 1080));
    // Asks for less than the minimum on purpose: Qt holds a resize to the minimum size, so 400 by
    // 300 has to come out as at least 920 by 560.
    window().resize(400, 300);
    settle();
    EXPECT_GE(window().width(), 920);
    EXPECT_GE(window().height(), 560);
    writeScreen(&window(), "window-minimum");
    model->account().signOut();
    EXPECT_EQ(screens->currentWidget(), window().signInView());
    // Signing out leaves the email in the field, so it needn't be typed again.
    EXPECT_EQ(window().signInView()->emailField()->text(), "coach@example.com");
}

TEST_F(ShellTest, OffersNoCommandForASecondWindow) {
    // findChildren() searches the whole tree, so actions inside menus and nested widgets are
    // checked too.
    for (QAction* action : window().findChildren<QAction*>()) {
        EXPECT_NE(action->shortcut(), QKeySequence(QKeySequence::New))
            << action->text().toStdString();
        // The match is on the letters "New" anywhere in the text, so an action called "New Game"
        // or "Newest First" would fail here as well.
        EXPECT_FALSE(action->text().contains("New")) << action->text().toStdString();
    }
    // One quit command, on the platform's Quit keys and on Ctrl+Q, which some platform themes
    // (and this offscreen one) leave out of the platform's list.
    int quits = 0;
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    // contains() adds 1 for each action that has the keys. Two actions in one window with the same
    // shortcut would be ambiguous to Qt, and neither would be triggered.
    for (QAction* action : window().actions()) quits += action->shortcuts().contains(ctrlQ);
    EXPECT_EQ(quits, 1);
    // Makes no check at all where the platform lists no Quit keys, which is why Ctrl+Q is counted
    // separately above.
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Quit))
        EXPECT_TRUE(window().quitAction()->shortcuts().contains(keys))
            << keys.toString().toStdString();
}

TEST_F(ShellTest, QuittingWithNothingRunningAsksNothing) {
    signIn();
    // A null alert means there is nothing to ask. quitCheck() must then agree without opening a
    // box, as nothing in this test would answer one.
    EXPECT_EQ(ui::quitAlert(*model, &window()), nullptr);
    EXPECT_TRUE(window().quitCheck());
}

TEST_F(ShellTest, QuittingWhileUploadingAsksAndReturnQuits) {
    signIn();
    startSlowUpload();
    auto alert = ui::quitAlert(*model, &window());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Stop uploading and quit?");
    EXPECT_EQ(alert->informativeText(),
              "Finished compressions and parts are kept, so uploading again carries on from "
              "there.");
    EXPECT_EQ(titles(*alert), (QStringList{"Quit", "Keep Uploading"}));
    // Return may quit here because the finished parts are kept. The alert for a live game has its
    // default the other way round.
    EXPECT_EQ(ui::withoutMnemonic(alert->defaultButton()->text()), "Quit");
    EXPECT_EQ(alert->icon(), QMessageBox::NoIcon);
    // Shown without exec() for the picture, then hidden, so that answerWith() can run it modally
    // from a fresh start.
    alert->show();
    writeScreen(alert.get(), "alert-uploading");
    alert->hide();
    EXPECT_TRUE(answerWith(*alert, Qt::Key_Return));

    // A second alert is built because the first already holds an answer. Escape has to count as
    // staying.
    auto again = ui::quitAlert(*model, &window());
    EXPECT_FALSE(answerWith(*again, Qt::Key_Escape));
    finishUpload();
}

TEST_F(ShellTest, ClosingTheWindowWhileUploadingAsksAndKeepUploadingKeepsItOpen) {
    signIn();
    startSlowUpload();
    // The window comes before the timer. If the timer went off while the window was still being
    // shown, it would find no alert, and close() would later wait on one that nobody answers.
    window();
    QTimer::singleShot(100, [] {
        // The alert is made inside close(), so the test has no pointer to it and looks for a
        // visible message box among the top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                writeScreen(box, "alert-on-close");
                for (QAbstractButton* b : box->buttons()) {
                    // Clicked by its words, not answered with Return, because Return would choose
                    // Quit in this alert.
                    if (ui::withoutMnemonic(b->text()) == "Keep Uploading") b->click();
                }
            }
        }
    });
    // close() returns false when the window turns the close event down, which is how "Keep
    // Uploading" shows here.
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(model->uploading());
    finishUpload();
}

TEST_F(ShellTest, QuittingWhileLiveAsksAboutLiveOnlyAndReturnKeepsRunning) {
    signIn();
    goLive();
    // The first pass has only the live game, the second an upload as well. Both expect the same
    // words, so the live question takes precedence and the upload isn't mentioned.
    for (bool uploading : {false, true}) {
        if (uploading) startSlowUpload();
        auto alert = ui::quitAlert(*model, &window());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "End Live first?");
        EXPECT_EQ(alert->informativeText(),
                  "Dashboards are following this game. Quitting now leaves it marked LIVE until "
                  "you go live with it again and End Live.");
        EXPECT_EQ(titles(*alert), (QStringList{"Keep Running", "Quit Anyway"}));
        // Quitting would leave the game marked LIVE, so Return must stay on the choice that
        // changes nothing.
        EXPECT_EQ(ui::withoutMnemonic(alert->defaultButton()->text()), "Keep Running");
        if (!uploading) {
            alert->show();
            writeScreen(alert.get(), "alert-live");
            alert->hide();
        }
        EXPECT_FALSE(answerWith(*alert, Qt::Key_Return));
    }
    auto alert = ui::quitAlert(*model, &window());
    // Return gives the other answer in this alert, so "Quit Anyway" is clicked. The alert is
    // captured by reference, which holds because exec() below keeps this scope alive until the
    // click has been handled.
    QTimer::singleShot(0, alert.get(), [&] {
        for (QAbstractButton* b : alert->buttons()) {
            if (ui::withoutMnemonic(b->text()) == "Quit Anyway") b->click();
        }
    });
    alert->exec();
    EXPECT_TRUE(ui::alertQuits(*alert));
    finishUpload();
    model->endLive();
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }, 30000));
    // Looked at again after the live game has ended, so that no upload is left running when the
    // fixture goes, whatever ending the game set going.
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
}

TEST_F(ShellTest, SnapshotsWriteThePngOfTheWindowAndIgnoreFailures) {
    // Snapshots is given only a path, so a window has to be up for it to find.
    window();
    const fs::path path = dir / "window.png";
    ui::Snapshots snapshots(QString::fromStdString(path.string()));
    ASSERT_TRUE(snapshots.capture());
    QImage picture(QString::fromStdString(path.string()), "PNG");
    ASSERT_FALSE(picture.isNull());
    // At least, not equal: on a dense screen the picture has more pixels than the widget has
    // units, so at a ratio of 2 a window 920 wide gives 1840.
    EXPECT_GE(picture.width(), window().width());
    EXPECT_GE(picture.height(), window().height());

    ui::Snapshots nowhere(QString::fromStdString((dir / "missing" / "folder" / "x.png").string()));
    // A folder that doesn't exist makes capture() report false, and it must not create the folder
    // to succeed.
    EXPECT_FALSE(nowhere.capture());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ShellTest, TextsThatNameTheMacSayComputerElsewhere) {
    signIn();
    ui::MainView* view = window().mainView();
    QComboBox* speed = view->speedPicker();
    ASSERT_EQ(speed->count(), 2);
#ifdef Q_OS_MACOS
    EXPECT_EQ(view->localHeader()->text(), "On this Mac");
#else
    EXPECT_EQ(view->localHeader()->text(), "On this computer");
    EXPECT_EQ(speed->itemText(0), "Gentle (computer stays responsive)");
    EXPECT_EQ(speed->toolTip(),
              "Gentle compresses at low priority, so other work on the computer isn't slowed "
              "down. Full speed finishes sooner.");
#endif
    EXPECT_EQ(speed->itemText(1), "Full speed");
    speed->setCurrentIndex(1);
    // setCurrentIndex() doesn't send activated(), which Qt keeps for a user's choice, so the test
    // sends it to reach the code that stores the speed.
    emit speed->activated(1);
    EXPECT_EQ(model->speed(), Speed::full);
}

TEST_F(ShellTest, EveryControlIsFocusableAndHasAnAccessibleName) {
    signIn();
    const fs::path folder = dir / "games";
    writePackage(folder, "Blues v Reds", {"Blues Carry", "Reds Tackle"}, {{"Wide"}, {"Tight"}});
    useFolder(folder);
    window();
    model->xml().startXML({dir / "a.mp4"});
    // The sheet isn't expected at once after startXML(). The ASSERT also guards the list of roots
    // below, which would otherwise take in a null pointer.
    ASSERT_TRUE(waitUntil([&] { return window().mainView()->xmlSheet() != nullptr; }));
    settle();
    std::vector<QWidget*> roots{&window(), window().mainView()->xmlSheet()};
    // Counts the controls that get past the filters, so that a filter that skips too much, or an
    // empty sheet, fails at the end instead of passing with nothing checked.
    int controls = 0;
    for (QWidget* root : roots) {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QComboBox*>(w);
            // The parts inside a combo box are passed over, as the combo box is the control people
            // reach. isVisibleTo() asks about visibility relative to the root, and parent() can't
            // be null for a widget found by findChildren().
            if (!control || !w->isVisibleTo(root) || w->parent()->inherits("QComboBox")) continue;
            if (qobject_cast<QLineEdit*>(w) && w->parent()->inherits("QComboBox")) continue;
            ++controls;
            // Team and Scout are one Tab stop, at the chosen one; the arrows reach the other.
            if (auto* segment = qobject_cast<ui::Segment*>(w); segment && !segment->isChecked()) {
                EXPECT_NE(w->focusPolicy() & Qt::ClickFocus, 0);
            } else {
                // Tests one bit, so Qt::StrongFocus passes, being Tab and click focus together,
                // while Qt::ClickFocus and Qt::NoFocus fail.
                EXPECT_NE(w->focusPolicy() & Qt::TabFocus, 0) << w->metaObject()->className();
            }
            QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a11y, nullptr);
            // The name is what a screen reader speaks. A button with only an icon has no text to
            // supply it, so the class and tooltip are printed to help find the culprit.
            EXPECT_FALSE(a11y->text(QAccessible::Name).isEmpty())
                << w->metaObject()->className() << " " << w->toolTip().toStdString();
        }
    }
    // The header, folder bar, footer, one row (tick, date, two segments, two angles) and the
    // sheet's own controls at least.
    EXPECT_GT(controls, 20);
    model->xml().set(std::nullopt);
}

// Claims one data folder twice, first while another lock holds it and then after that lock has
// gone. With no bus to ask, the lock alone has to decide.
TEST(OneWindow, WithoutABusAHeldDataFolderRefusesTheLaunchInOneAlert) {
    TempDir home;
    // A connection that reaches no bus, as a session without one gives.
    const QString nowhere = QStringLiteral("ferry-nowhere");
    // The path names a socket that was never created, so connecting fails, but Qt still keeps the
    // connection under this name. It is dropped by that name at the end.
    QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + QString::fromStdString((home / "no-bus").string()), nowhere);
    ui::SingleInstance instance(nowhere);

    // Held in an optional so that reset() can release the folder halfway through, as a running
    // program does when it quits.
    std::optional<InstanceLock> running(std::in_place, home.path());
    ASSERT_TRUE(running->held());
    QStringList shown;
    QTimer::singleShot(0, [&] {
        // The timer may go off before the alert is up, so the alert is waited for from inside the
        // event loop.
        ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        writeScreen(box, "already-open-alert");
        // The words are copied now and compared after claimWindow() has returned, since the box
        // may be gone by then.
        shown << box->text() << box->informativeText() << titles(*box);
        QTest::keyClick(box, Qt::Key_Return);
    });
    std::optional<InstanceLock> lock;
    EXPECT_EQ(ui::claimWindow(instance, {}, home.path(), lock), ui::Launch::refused);
    EXPECT_EQ(shown, QStringList({"Game Ferry is already open.",
                                  "Use the Game Ferry window that's open, or quit it and open "
                                  "Game Ferry again.",
                                  "OK"}));
    EXPECT_FALSE(QApplication::activeModalWidget()) << "a second alert followed";

    // Once the running window has gone, the next launch opens and holds the folder.
    running.reset();
    EXPECT_EQ(ui::claimWindow(instance, {}, home.path(), lock), ui::Launch::open);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    // A further lock on the same folder, taken in this same process, must report that the folder
    // is held elsewhere, so claimWindow() really left the lock with the caller.
    EXPECT_EQ(InstanceLock(home.path()).state(), InstanceLock::State::elsewhere);
    QDBusConnection::disconnectFromBus(nowhere);
}

TEST(FileDialogs, GamesPanelTakesFoldersAndFilesTogether) {
    OpenPanel panel{"Add Games", "Choose Sportscode .SCVideo packages or .sczip files to add.",
                    true,        true,
                    true,        true,
                    std::nullopt};
    std::unique_ptr<QFileDialog> dialog(ui::FileDialogs::makeDialog(panel, nullptr));
    // QFileDialog has no mode for files and folders together. Directory mode with ShowDirsOnly off
    // is the nearest, as it lists files too.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // Qt's own dialog is needed because the message label and the list are looked up as child
    // widgets, which a native dialog doesn't offer.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Add Games");
    // A short title; the sentence is the line above the file list.
    EXPECT_EQ(dialog->windowTitle(), "Add Games");
    auto* message = dialog->findChild<QLabel*>("panelMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Choose Sportscode .SCVideo packages or .sczip files to add.");
    // "listView" is the object name Qt gives the list inside its own dialog.
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    dialog->resize(700, 450);
    dialog->show();
    settle();
    // Both positions are mapped to the dialog, as the two widgets may have different parents. They
    // mean something only after the dialog has been shown and laid out.
    EXPECT_LT(message->mapTo(dialog.get(), QPoint(0, 0)).y(),
              list->mapTo(dialog.get(), QPoint(0, 0)).y());
    writeScreen(dialog.get(), "panel-add-games");
    dialog->hide();
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    // Against the games panel, only the first and third flags are off, and the dialog then shows
    // folders alone. Its title also differs from the words on its button.
    OpenPanel folders{"Use This Folder",
                      "Choose the folder where this team's Sportscode games are saved.",
                      false,
                      true,
                      false,
                      true,
                      std::nullopt};
    std::unique_ptr<QFileDialog> folderDialog(ui::FileDialogs::makeDialog(folders, nullptr));
    EXPECT_EQ(folderDialog->windowTitle(), "Choose Games Folder");
    EXPECT_EQ(folderDialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folderDialog->testOption(QFileDialog::ShowDirsOnly));

    // Here only the second flag is off, which moves the dialog from Directory to ExistingFiles
    // mode.
    OpenPanel files{
        "Add", "Choose the game's XML and its video files.", true, false, true, true, std::nullopt};
    std::unique_ptr<QFileDialog> fileDialog(ui::FileDialogs::makeDialog(files, nullptr));
    EXPECT_EQ(fileDialog->fileMode(), QFileDialog::ExistingFiles);
}

TEST(FileDialogs, GamesPanelAcceptsAPackageFolderAndAnArchiveChosenTogether) {
    TempDir dir;
    // The package is a folder and the archive a plain file, so the two items are of the kinds that
    // a folder dialog treats differently.
    fs::create_directories(dir / "NZ240315 Blues v Reds.SCVideo" / "Video");
    writeFile(dir / "NZ240322 Blues v Hawks.sczip", "PK");
    OpenPanel panel{"Add Games", "Choose Sportscode .SCVideo packages or .sczip files to add.",
                    true,        true,
                    true,        true,
                    dir.path()};
    std::unique_ptr<QFileDialog> dialog(ui::FileDialogs::makeDialog(panel, nullptr));
    dialog->show();
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // The dialog's file model fills in the background, so the rows are waited for before they are
    // selected.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    // The user picks both items in the list, as with Ctrl-click.
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < 2; ++row) {
        // Select adds to what is already selected; ClearAndSelect would leave only the second row.
        list->selectionModel()->select(list->model()->index(row, 0, root),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    settle();
    EXPECT_EQ(dialog->labelText(QFileDialog::FileName), "Chosen:");
    writeScreen(dialog.get(), "games-panel");
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // The accept button is looked up as Open and then as Save, so the test doesn't depend on which
    // standard button the dialog uses.
    QPushButton* accept = box->button(QDialogButtonBox::Open);
    if (!accept) accept = box->button(QDialogButtonBox::Save);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text(), "Add Games");
    EXPECT_TRUE(accept->isEnabled()) << "a file among the chosen items disabled the button";
    accept->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    QStringList chosen = dialog->selectedFiles();
    // Sorted because the order in which the dialog returns the items isn't part of the check;
    // "NZ240315" comes before "NZ240322".
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{qPath(dir / "NZ240315 Blues v Reds.SCVideo"),
                                   qPath(dir / "NZ240322 Blues v Hawks.sczip")}));
}

}  // namespace
}  // namespace ferry::test
