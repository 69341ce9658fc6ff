// The window for every user: Tab through the rows and what a screen reader hears of them; a
// large application font showing every control whole; a small screen holding the whole
// window; Tick None and Tick All New; rows and the sign-in form that keep their height; and
// the screens of each state in light and dark themes at the usual and a large font.
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <set>

#include "ui/game_row.hpp"
#include "ui/main_view.hpp"
#include "ui/shell.hpp"
#include "ui/sign_in_view.hpp"
#include "ui/status_badge.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::GameRow;
using ui::MainView;

// Holds either the main view alone or the whole window over the fixture's model. The application's
// font and palette are shared by the whole process, so they are saved when the fixture is
// constructed, before a test body can change them, and put back at the end.
class WindowAccess : public UiTest {
  protected:
    ~WindowAccess() override {
        // The view and the window refer to the model, which the base destructor drops after this
        // one, so they have to go first.
        view_.reset();
        window_.reset();
        QApplication::setFont(font_);
        QApplication::setPalette(palette_);
    }
    // The size counts when the view is first made; a later call returns the same view unchanged.
    // rowOf also comes through here, so it can be the call that makes the view.
    MainView& view(QSize size = {1100, 700}) { return shownView(view_, *model, size); }
    // Three games: one whose date was guessed (an editable date field) with two angles, one
    // with one angle and one with three.
    void threeGames() {
        // Signing in comes first because the games folder is chosen for a team.
        signIn();
        const fs::path folder = dir / "games";
        listThreeGames(folder, "Blues v Hawks friendly");
    }
    std::string idOf(const std::string& titleStart) const {
        for (const GameItem& item : model->list().games()) {
            // rfind with position 0 looks at the start of the title only, so this is a prefix
            // test: "NZ240322" finds "NZ240322 Blues v Chiefs". With no match the test is marked
            // failed but goes on with an empty id.
            if (item.title().rfind(titleStart, 0) == 0) return item.id();
        }
        ADD_FAILURE() << "no game " << titleStart;
        return {};
    }
    GameRow* rowOf(const std::string& titleStart) {
        // Matches on the accessible name, so it relies on a row's name beginning with its game's
        // title. The result is null when no row fits, and callers assert on it before use.
        for (GameRow* row : view().gameRows()) {
            if (row->accessibleName().startsWith(QString::fromStdString(titleStart))) return row;
        }
        return nullptr;
    }

    std::unique_ptr<MainView> view_;
    std::unique_ptr<ui::AppWindow> window_;
    const QFont font_ = QApplication::font();
    const QPalette palette_ = QApplication::palette();
};

// What Tab should visit in a row: its controls that are shown and take the focus.
std::vector<QWidget*> tabStops(const GameRow* row) {
    std::vector<QWidget*> stops;
    for (QWidget* control : row->focusChain()) {
        // Team and Scout are one stop, at the chosen one (arrows move between them).
        if (auto* segment = qobject_cast<ui::Segment*>(control); segment && !segment->isChecked())
            continue;
        // isVisibleTo asks whether the control would show if the row did, whatever the state of
        // the widgets above the row. The bit test keeps controls that Tab can reach and leaves out
        // those that take focus by click alone.
        if (control->isVisibleTo(row) && control->isEnabled() &&
            (control->focusPolicy() & Qt::TabFocus))
            stops.push_back(control);
    }
    return stops;
}

TEST_F(WindowAccess, TabGoesRowByRowBetweenTheFolderBarAndTheFooterAndNamesTheGames) {
    threeGames();
    MainView& v = view();
    v.activateWindow();
    // Keyboard focus needs an active window, and offscreen there is no window manager to give it
    // one. Without this the wait for hasFocus() below could run out.
    QApplication::setActiveWindow(&v);
    // Refresh is the starting point and not an expected stop: the first Tab from it should land on
    // the Tick control.
    v.refreshButton()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return v.refreshButton()->hasFocus(); }));

    // The expected path is the Tick control, then the stops of each row in the order of
    // gameRows(), then the speed picker. Since it is built from the live rows, a new control in a
    // row's focus chain joins it by itself.
    std::vector<QWidget*> expected{v.tickControl()};
    for (GameRow* row : v.gameRows()) {
        const auto stops = tabStops(row);
        expected.insert(expected.end(), stops.begin(), stops.end());
    }
    expected.push_back(v.speedPicker());
    std::vector<QWidget*> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one ended. One extra stop on the way shifts all later ones and shows up in the
        // comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(now), nullptr)
            << "a scroll area took the focus after " << visited.size() << " stops";
        visited.push_back(now);
    }
    // The vectors hold pointers, which would print as bare addresses, so a failure lists
    // accessible names, or class names where there is none.
    auto describe = [](const std::vector<QWidget*>& list) {
        std::string text;
        for (QWidget* w : list) {
            text += w->accessibleName().isEmpty() ? w->metaObject()->className()
                                                  : w->accessibleName().toStdString();
            text += " | ";
        }
        return text;
    };
    EXPECT_EQ(visited, expected) << "visited: " << describe(visited)
                                 << "\nexpected: " << describe(expected);

    // What a screen reader hears: a list of games, each item named by its title, and every
    // control of a row carrying the game.
    for (const GameItem& item : model->list().games()) {
        const QString title = QString::fromStdString(item.title());
        GameRow* row = rowOf(item.title());
        ASSERT_NE(row, nullptr) << item.title();
        // Qt keeps ownership of the interfaces it returns here, so they must not be deleted.
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::ListItem);
        EXPECT_EQ(node->text(QAccessible::Name), title);
        ASSERT_NE(node->parent(), nullptr);
        EXPECT_EQ(node->parent()->role(), QAccessible::List);
        for (QWidget* control : tabStops(row)) {
            QAccessibleInterface* c = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(c, nullptr);
            // A control adds its own words to the title, as in "Angle 3: End, NZ240322 Blues v
            // Chiefs", so the title has to be contained and not equal.
            EXPECT_TRUE(c->text(QAccessible::Name).contains(title))
                << c->text(QAccessible::Name).toStdString();
        }
    }
    GameRow* chiefs = rowOf("NZ240322");
    ASSERT_NE(chiefs, nullptr);
    EXPECT_EQ(chiefs->kindSwitch()->segment(1)->accessibleName(),
              "Scout game: NZ240322 Blues v Chiefs");
    // The boxes count from 0 and their names from 1, so index 2 is "Angle 3".
    EXPECT_EQ(chiefs->angleBoxes()[2]->accessibleName(), "Angle 3: End, NZ240322 Blues v Chiefs");
    // The window's buttons carry mnemonics, no two the same.
    std::set<QString> keys;
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             v.signOutButton(), v.folderButton(), v.addGamesButton(), v.addXmlButton(),
             v.goLiveButton(), v.uploadButton(), v.tickControl()}) {
        // The mnemonic is the letter after "&" in the text, so "&Upload" would give Alt+U; a text
        // without one gives an empty sequence.
        const QKeySequence key = QKeySequence::mnemonic(button->text());
        EXPECT_FALSE(key.isEmpty()) << button->text().toStdString();
        // insert reports false for a key that is already in the set, which is how a second button
        // with the same mnemonic is caught.
        EXPECT_TRUE(keys.insert(key.toString()).second)
            << key.toString().toStdString() << " twice, on " << button->text().toStdString();
    }
}

TEST_F(WindowAccess, AFifteenPointFontShowsEveryControlOfARowWhole) {
    QFont large = font_;
    large.setPointSize(15);
    // Set before the first view is made, so the rows are built and measured with the large font
    // from the start.
    QApplication::setFont(large);
    threeGames();
    // A problem under one row's badge, so the note is measured too.
    GameRow* hawks = rowOf("Blues v Hawks");
    ASSERT_NE(hawks, nullptr);
    model->list().setDate(idOf("Blues v Hawks"), "15/03");
    MainView& v = view({1400, 800});
    settle();
    // Checks a control against its own size hint and then against its parent's area, since a
    // control of full size can still be clipped by what holds it. Hidden controls are passed over,
    // so the date field, the angles or a badge may be absent without failing.
    auto whole = [&](QWidget* w, const std::string& what) {
        if (!w->isVisibleTo(&v)) return;
        const QSize hint = w->sizeHint();
        EXPECT_GE(w->width(), hint.width())
            << what << " is cut: " << w->width() << " of " << hint.width();
        EXPECT_GE(w->height(), hint.height())
            << what << " is cut: " << w->height() << " of " << hint.height();
        // And inside what holds it.
        const QRect inParent = w->geometry();
        EXPECT_TRUE(w->parentWidget()->rect().contains(inParent))
            << what << " reaches outside its parent";
    };
    for (GameRow* row : v.gameRows()) {
        const std::string name = row->accessibleName().toStdString();
        whole(row->tick(), name + ": tick");
        // A line edit's own hint is a generic width; what it must show is its placeholder.
        if (row->dateField()->isVisibleTo(row)) {
            EXPECT_GE(row->dateField()->height(), row->dateField()->minimumSizeHint().height());
        }
        whole(row->kindSwitch()->segment(0), name + ": Team");
        whole(row->kindSwitch()->segment(1), name + ": Scout");
        whole(row->angleWord(), name + ": Angles");
        whole(row->badge(), name + ": badge");
        for (QCheckBox* box : row->angleBoxes()) {
            whole(box, name + ": angle " + box->text().toStdString());
            auto* strip = row->angleGroup()->findChild<QAbstractScrollArea*>();
            ASSERT_NE(strip, nullptr);
            // The boxes sit in a scrolling strip, where being inside the parent proves little. The
            // right edge is therefore held against the viewport's width, so that a box is seen
            // without scrolling.
            EXPECT_LE(box->geometry().right(), strip->viewport()->width())
                << name << ": angle box " << box->text().toStdString() << " hidden in its strip";
        }
        // The date field's placeholder fits, with the frame's and the text margins' room.
        const QFontMetrics fm(row->dateField()->font());
        if (row->dateField()->isVisibleTo(row)) {
            // Measured from the text itself: if the placeholder is 100 wide and an average
            // character 9, the field needs at least 118.
            EXPECT_GE(row->dateField()->width(),
                      fm.horizontalAdvance("YYYY-MM-DD") + 2 * fm.averageCharWidth());
        }
    }
    whole(v.speedPicker(), "speed picker");
    const QFontMetrics fm(v.speedPicker()->font());
    // A second check apart from the size hint: the chosen text must fit with two average
    // characters of room to spare.
    EXPECT_GE(v.speedPicker()->width(),
              fm.horizontalAdvance(v.speedPicker()->currentText()) + fm.averageCharWidth() * 2);
    whole(v.uploadButton(), "upload button");
    whole(v.tickControl(), "Tick control");
    writeScreen(&v, "large-font-rows");
}

TEST_F(WindowAccess, OnAScreenOf920By560TheWholeWindowAndItsFooterFit) {
    window_ = std::make_unique<ui::AppWindow>(*model);
    const QRect screen(0, 0, 920, 560);
    // The window is fitted to a given rectangle and not to the real screen, so the result does not
    // depend on the machine that runs the test.
    window_->fitTo(screen);
    window_->show();
    signIn();
    settle();
    // The frame a window manager adds is taken off the room the content gets.
    EXPECT_LE(window_->width(), 920);
    // Leaves 30 of the 560 pixels for the title bar, so the content may be at most 530 high.
    EXPECT_LE(window_->height(), 560 - 30);
    QPushButton* upload = window_->mainView()->uploadButton();
    // The button lies deep in nested widgets, so its corner is mapped to the window's coordinates
    // before the two are compared.
    const QRect button(upload->mapTo(window_.get(), QPoint(0, 0)), upload->size());
    EXPECT_TRUE(window_->rect().contains(button))
        << "upload button at " << button.y() << " of a window " << window_->height() << " high";
    // geometry() leaves out the window's frame, so its top left corner plus the button's place in
    // the window gives the button's place on the screen.
    const QRect onScreen(window_->geometry().topLeft() + button.topLeft(), button.size());
    EXPECT_TRUE(screen.contains(onScreen));
    writeScreen(window_.get(), "window-920x560");
}

TEST_F(WindowAccess, TickNoneAndTickAllNewAreOneClick) {
    threeGames();
    // This title carries no date as the two NZ titles do, so one is entered to make all three
    // games ready.
    model->list().setDate(idOf("Blues v Hawks"), "2024-03-01");
    MainView& v = view();
    ASSERT_EQ(model->list().readyCount(), 3) << "a folder's new games are ticked";
    // The texts carry a mnemonic mark, which is stripped so that the comparison is with the words
    // a user reads.
    EXPECT_EQ(ui::withoutMnemonic(v.tickControl()->text()), "Tick None");
    v.tickControl()->click();
    EXPECT_FALSE(model->list().anyTicked());
    EXPECT_EQ(ui::withoutMnemonic(v.uploadButton()->text()), "Upload");
    EXPECT_FALSE(v.uploadButton()->isEnabled());
    for (GameRow* row : v.gameRows()) EXPECT_FALSE(row->tick()->isChecked());
    EXPECT_EQ(ui::withoutMnemonic(v.tickControl()->text()), "Tick All New");
    writeScreen(&v, "main-ticked-none");

    // Tick All New ticks the new games only: one online game stays as it is.
    putOnline(model->list().games()[1].path);
    // putOnline goes past the model, so the game still counts as new until this refresh. The
    // refresh must not tick anything again, which the assertion below checks before the click.
    await(model->refresh());
    settle();
    ASSERT_FALSE(model->list().anyTicked());
    v.tickControl()->click();
    int ticked = 0;
    for (const GameItem& item : model->list().games()) {
        ticked += item.selected;
        EXPECT_EQ(item.selected, model->list().status(item).state == GameStatus::Case::newGame)
            << item.title();
    }
    // Three games less the one online leaves two, the same number the upload button has to show.
    EXPECT_EQ(ticked, 2);
    EXPECT_EQ(ui::withoutMnemonic(v.uploadButton()->text()), "Upload 2 Games");
}

TEST_F(WindowAccess, RowsKeepTheirHeightWhenAProblemNoteComesAndGoes) {
    threeGames();
    MainView& v = view();
    GameRow* chiefs = rowOf("NZ240322");
    ASSERT_NE(chiefs, nullptr);
    const int height = chiefs->height();
    // The last row's position is kept as well, because a row that grew anywhere above it would
    // push it down.
    const int below = v.gameRows().back()->y();
    const std::string id =
        model->list()
            .games()[static_cast<std::size_t>(indexOf(model->list().games()[2].path))]
            .id();
    // A click toggles a box, and the angles start ticked, so one click on each leaves none chosen
    // and brings up the note.
    for (QCheckBox* box : chiefs->angleBoxes()) box->click();
    settle();
    ASSERT_TRUE(chiefs->note()->isVisible());
    EXPECT_EQ(chiefs->note()->text(), "Choose at least one angle.");
    EXPECT_EQ(chiefs->height(), height);
    EXPECT_EQ(v.gameRows().back()->y(), below);
    // One angle chosen again through the model takes away the reason for the note; the height must
    // hold in this direction too.
    model->list().setAngle(id, 1, true);
    settle();
    EXPECT_EQ(chiefs->height(), height);
}

TEST_F(WindowAccess, ASheetLeavesTheWindowOpenToDropsButNotToClicks) {
    threeGames();
    MainView& v = view();
    const fs::path xml = dir / "drop" / "game.xml";
    writeFile(xml, "<file></file>");
    model->xml().startXML({xml});
    settle();
    ASSERT_NE(v.xmlSheet(), nullptr);
    // Qt keeps input from windows behind a modal one, so the sheet has to be an ordinary widget
    // and the window itself has to ignore clicks.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal sheet blocks drops";
    EXPECT_TRUE(v.xmlSheet()->isVisible());

    // A click on the window does nothing while the sheet is open.
    QTest::mouseClick(v.tickControl(), Qt::LeftButton);
    EXPECT_TRUE(model->list().anyTicked());

    // A video dropped on the window joins the sheet's draft.
    const fs::path video = dir / "drop" / "wide.mp4";
    writeFile(video, "not really a video");
    // The events below keep a pointer to this object and do not own it, so it has to outlive both
    // of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(video.string()))});
    const QPoint at = v.rect().center();
    // As in a real drag, the enter event comes first and must be accepted before a drop follows.
    // sendEvent delivers at once, so the answer can be read on the next line.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&v, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&v, &drop);
    // The draft is checked before its videos are read, since there may be none, and the wait
    // allows for the video being added after the drop event has returned.
    ASSERT_TRUE(
        waitUntil([&] { return model->xml().draft() && !model->xml().draft()->videos.empty(); }));
    EXPECT_EQ(model->xml().draft()->videos.front().path, video.string());

    model->xml().set(std::nullopt);
    settle();
    // The same click as before now unticks the games, which proves that the sheet was what stopped
    // it and not a click that missed.
    QTest::mouseClick(v.tickControl(), Qt::LeftButton);
    EXPECT_FALSE(model->list().anyTicked())
        << "the window takes clicks again once the sheet is gone";
}

TEST_F(WindowAccess, AMessageThatDoesNotFitIsWholeInItsTooltipAndAPatternIsNeverBroken) {
    ui::LinesLabel note(3, Qt::AlignRight);
    note.setFont(QFont(font_.family(), 9));
    const QString date = QStringLiteral("Enter the match date (YYYY-MM-DD).");
    note.setText(date);
    // Tries 29 widths, from 40 to 236, so that the line breaks fall at many different places in
    // the text.
    for (int width = 40; width <= 240; width += 7) {
        for (const QString& line : note.linesAt(width)) {
            // Either end of the pattern marks a line to check. A break after "(YYYY-" would leave
            // a line with "YYYY" but without the whole pattern, and it fails unless that line ends
            // in an ellipsis.
            if (line.contains("YYYY") || line.contains("DD)")) {
                EXPECT_TRUE(line.contains("(YYYY-MM-DD).") || line.endsWith(QChar(0x2026)))
                    << "at " << width << ": " << line.toStdString();
            }
        }
    }
    const QString longer = QStringLiteral(
        "The service refused the part: the upload was too large for this team's storage, so "
        "nothing more can be sent until an administrator makes room or raises the limit.");
    note.setText(longer);
    note.resize(170, note.heightForWidth(170));
    note.show();
    settle();
    // Makes sure the text really is cut at this width; otherwise the tooltip checks below would be
    // testing the wrong case.
    ASSERT_TRUE(note.cutAt(170));
    EXPECT_EQ(note.toolTip(), longer);
    EXPECT_EQ(note.accessibleDescription(), longer);
    note.setText(QStringLiteral("Short."));
    settle();
    // Once the text fits, the tooltip of the longer message must be gone and not linger.
    EXPECT_EQ(note.toolTip(), QString());
}

// The screens of each state, in light and dark themes at the usual and a 15-point font, for
// people to look at.
TEST_F(WindowAccess, ScreensOfEachStateInBothThemesAndBothFontSizes) {
    threeGames();
    model->list().setDate(idOf("Blues v Hawks"), "15/03");
    // The second game failed in a run that ended before, with a long message.
    for (const bool dark : {false, true}) {
        // 0 stands for the usual font and adds nothing to the file name, so the four rounds end in
        // "-light", "-light-15pt", "-dark" and "-dark-15pt".
        for (const int points : {0, 15}) {
            QFont font = font_;
            if (points) font.setPointSize(points);
            QApplication::setFont(font);
            QApplication::setPalette(dark ? darkPalette() : palette_);
            // Dropped so that view() builds a new one under this round's font and palette. The
            // model stays, so later rounds start from what the stopped runs left behind.
            view_.reset();
            window_.reset();
            const std::string suffix =
                std::string(dark ? "-dark" : "-light") + (points ? "-15pt" : "");
            MainView& v = view();
            settle();
            writeScreen(&v, "state-list" + suffix);
            // With each answer held back 400 ms, the upload lasts long enough to be caught at work
            // and drawn.
            slowService(400);
            model->upload();
            ASSERT_TRUE(waitForAGameAtWork());
            settle();
            writeScreen(&v, "state-uploading" + suffix);
            model->stop();
            // Gets 60 seconds and not the default 20, as the service is still slow while the run
            // winds down. The delay is lifted after that, ready for the next round.
            ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
            slowService(0);
            settle();
            writeScreen(&v, "state-stopped" + suffix);
        }
    }
}

// Shows the sign-in view alone over a model that is not yet signed in. Like WindowAccess, it drops
// its view before the base drops the model and gives back the font and palette.
class SignInWords : public UiTest {
  protected:
    ~SignInWords() override {
        view_.reset();
        QApplication::setFont(font_);
        QApplication::setPalette(palette_);
    }
    const QFont font_ = QApplication::font();
    const QPalette palette_ = QApplication::palette();
    ui::SignInView& view() { return shownView(view_, *model, QSize(920, 560)); }
    std::unique_ptr<ui::SignInView> view_;
};

TEST_F(SignInWords, TheErrorIsASentenceWithTheServicesWordsInItsTooltipAndTheFormStaysPut) {
    ui::SignInView& v = view();
    // Taken before there is an error and mapped to the view, so a shift in any layout between the
    // field and the view would show.
    const int fieldsAt = v.emailField()->mapTo(&v, QPoint(0, 0)).y();
    model->account().setEmail("coach@example.com");
    model->account().setPassword("wrong");
    await(model->account().signIn());
    settle();
    EXPECT_EQ(v.errorLabel()->text(), "The email or password is wrong.");
    EXPECT_EQ(v.errorLabel()->toolTip(), "Invalid login credentials");
    EXPECT_EQ(v.emailField()->mapTo(&v, QPoint(0, 0)).y(), fieldsAt)
        << "the form moved when the error appeared";
    writeScreen(&v, "sign-in-wrong-password");

    // Both modes with their error, in both themes at the usual and a 15-point font.
    for (const bool dark : {false, true}) {
        for (const int points : {0, 15}) {
            QFont font = font_;
            if (points) font.setPointSize(points);
            QApplication::setFont(font);
            QApplication::setPalette(dark ? darkPalette() : palette_);
            // This destroys the view that v refers to, so from here on the code uses shown.
            view_.reset();
            const std::string suffix =
                std::string(dark ? "-dark" : "-light") + (points ? "-15pt" : "");
            ui::SignInView& shown = view();
            // The round before ended in code mode and the model keeps that, so it is set back for
            // the password picture. The email entered at the top also stays and is where sendCode
            // sends.
            model->account().setCodeSent(false);
            settle();
            writeScreen(&shown, "state-sign-in" + suffix);
            await(model->account().sendCode());
            model->account().setCode("000 000");
            await(model->account().signIn());
            settle();
            EXPECT_EQ(shown.errorLabel()->text(),
                      "That code is wrong or has expired. Send a new code.");
            writeScreen(&shown, "state-sign-in-code" + suffix);
        }
    }
}

TEST_F(SignInWords, AfterACodeIsSentTheFormSaysWhereAndSendsANewOne) {
    ui::SignInView& v = view();
    v.activateWindow();
    QApplication::setActiveWindow(&v);
    // The focus starts in the email field, so finding it in the code field later shows that the
    // form moved it.
    v.emailField()->setFocus();
    // Typed with a capital, while the text checked below has the address in small letters.
    model->account().setEmail("Coach@example.com");
    settle();
    v.modeButton()->click();
    // Waits for both, because the code counts as sent and the action as finished separately, and
    // the resend button is used next.
    ASSERT_TRUE(waitUntil([&] { return model->account().codeSent() && !model->account().busy(); }));
    settle();
    EXPECT_TRUE(v.sentToLabel()->isVisible());
    EXPECT_EQ(v.sentToLabel()->text(), "We sent a code to coach@example.com.");
    EXPECT_TRUE(v.codeField()->hasFocus()) << "the code is what is typed next";
    // The service keeps the last code for an address, so the test can read it without any mail. It
    // is kept to compare with the one sent again.
    const std::string first = service.lastCode("coach@example.com");
    writeScreen(&v, "sign-in-code-sent");

    ASSERT_TRUE(v.resendButton()->isEnabled());
    v.resendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->account().busy(); }));
    const std::string second = service.lastCode("coach@example.com");
    // Must hold before the code is split below, since substr(3) throws on a string shorter than
    // three. A code "123456" is typed as "123 456", and the sign-in has to accept the space.
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first) << "a new code was mailed";

    // Typed as the mail shows it.
    QTest::keyClicks(v.codeField(),
                     QString::fromStdString(second.substr(0, 3) + " " + second.substr(3)));
    // Return alone submits the form, with no button clicked; the sign-in then runs on the event
    // loop, hence the wait.
    QTest::keyClick(v.codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model->account().signedIn(); }))
        << model->account().errorText().toStdString();
}

}  // namespace
}  // namespace ferry::test
