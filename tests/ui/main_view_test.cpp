// The main window over the model: what the content area shows, the team picker's sections,
// the upload button's title, the enabled rules while uploading and while live, the drop target.
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>

#include <cmath>

#include "model/async.hpp"
#include "ui/game_row.hpp"
#include "ui/live_banner.hpp"
#include "ui/main_view.hpp"
#include "ui/online_row.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::MainView;

// The window is built on the first view() call, not in the constructor, so a test can sign in,
// fill a folder or set a service fault first. A test that wants to see the window follow a change
// has to call view() before making it.
class MainViewTest : public UiTest {
  protected:
    explicit MainViewTest(const char* seed = oneTeamSeed) : UiTest(seed) {}
    // The first call creates the window over the model, shows it and lets pending work settle;
    // later calls return that same window, so checks before and after a step look at one object.
    MainView& view() {
        if (!view_) {
            view_ = std::make_unique<MainView>(*model);
            view_->resize(1100, 700);
            view_->show();
            settle();
        }
        return *view_;
    }
    // Gives an empty string when the label is hidden, so comparing with "" means "no message".
    // isVisibleTo asks whether the label is hidden within the window, whatever the state of the
    // window itself.
    QString shownMessage() {
        return view().messageLabel()->isVisibleTo(&view()) ? view().messageLabel()->text()
                                                           : QString();
    }
    // The window was built on a reference to the model, so it goes here, before the UiTest part of
    // the fixture is torn down.
    ~MainViewTest() override { view_.reset(); }
    std::unique_ptr<MainView> view_;
};

// TEST_F creates its fixture without arguments, so a different seed needs a class of its own to
// pass it up.
class ThreeOrgs : public MainViewTest {
  protected:
    ThreeOrgs() : MainViewTest(kThreeOrgs) {}
};

TEST_F(ThreeOrgs, ContentAreaMessageFollowsTeamsFolderAndLoading) {
    // This account signs in successfully but has no team, which is a different state from teams
    // that are still loading.
    signIn("nobody@example.com", "nobody-pass-1");
    EXPECT_EQ(shownMessage(), "You aren't an admin, analyst or coach of any team yet.");
    EXPECT_FALSE(view().folderBar()->isEnabled());
    writeScreen(&view(), "main-no-teams");

    // The window stays open across the sign-out, so the message must change in place for the
    // second account.
    model->account().signOut();
    signIn();
    // Signing in settles on a team without the picker being touched, although this account has
    // several.
    ASSERT_TRUE(model->account().team());
    EXPECT_EQ(shownMessage(),
              "Choose this team's games folder, click Add Games…, or drag .SCVideo or .sczip "
              "files here.");
    EXPECT_EQ(view().folderText()->text(), "No games folder chosen for this team");
    EXPECT_EQ(ui::withoutMnemonic(view().folderButton()->text()), "Choose Folder…");
    EXPECT_TRUE(view().folderBar()->isEnabled());
    writeScreen(&view(), "main-no-folder");

    // Teams loaded, none chosen yet.
    await(model->choose(std::nullopt));
    // With no team chosen the window shows the loading words even though the list of teams has
    // already arrived.
    EXPECT_EQ(shownMessage(), "Loading your teams…");
    EXPECT_FALSE(view().orgName()->isVisible());

    // A folder whose games are still loading.
    await(model->choose(model->account().teams().front()));
    const fs::path folder = dir / "games";
    writePackage(folder, "NZ240315 Blues v Reds");
    // Slowing the service before the folder is set stretches the loading state long enough to be
    // looked at.
    slowService(800);
    // Started without awaiting it, unlike choose above: awaiting would return with the loading
    // state already over.
    ferry::launch(model->setFolder(folder));
    // Waits for loading to begin before waiting for it to end. Without this step the second wait
    // could pass at once, before the work had started.
    ASSERT_TRUE(waitUntil([&] { return model->list().loading(); }));
    EXPECT_EQ(shownMessage(), "Looking for games…");
    EXPECT_FALSE(view().refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !model->list().loading(); }));
    EXPECT_EQ(shownMessage(), "");
    EXPECT_TRUE(view().gamesList()->isVisible());
    EXPECT_EQ(ui::withoutMnemonic(view().folderButton()->text()), "Change…");
    EXPECT_EQ(view().folderText()->text(), qPath(folder));
}

TEST_F(ThreeOrgs, TeamPickerHasOrganisationSectionsInCharacterCodeOrder) {
    signIn();
    QComboBox* picker = view().teamPicker();
    QStringList shown;
    QStringList headers;
    // An item's flags are reached through QStandardItemModel, the model a QComboBox has by
    // default. The cast is unchecked, so giving the picker another kind of model would break this
    // test.
    auto* items = static_cast<QStandardItemModel*>(picker->model());
    for (int row = 0; row < picker->count(); ++row) {
        QStandardItem* item = items->item(row);
        // Headers are told from teams by not being selectable. The two leading spaces are added
        // here, to make the expected list readable, and are not in the picker's texts.
        if (item->flags() & Qt::ItemIsSelectable) {
            shown << "  " + item->text();
        } else {
            headers << item->text();
            shown << item->text();
        }
    }
    // Capitals come before small letters in character code: 'G' is 71 and 'b' is 98, so Gamma
    // precedes beta. An order that ignored case would give Alpha, beta, Gamma.
    EXPECT_EQ(headers, (QStringList{"Alpha", "Gamma", "beta"}));
    EXPECT_EQ(shown, (QStringList{"Alpha", "  Alpha Colts", "  Alpha Firsts", "Gamma",
                                  "  Gamma Firsts", "beta", "  Blues"}));
    // The picker shows the chosen team, and choosing another entry chooses that team.
    EXPECT_EQ(picker->currentText(), qText(model->account().team()->name));
    EXPECT_EQ(view().orgName()->text(), qText(model->account().team()->orgName));
    const int gamma = picker->findText("Gamma Firsts");
    // findText returns -1 when nothing matches, and that must not be sent on as a row.
    ASSERT_GE(gamma, 0);
    // activated is the signal for a choice made by the user; setCurrentIndex would not send it.
    emit picker->activated(gamma);
    ASSERT_TRUE(waitUntil(
        [&] { return model->account().team() && model->account().team()->slug == "gamma-1"; }));
    // Emitting the signal by hand does not move the picker's own index, so this text shows that
    // the window set the picker from the newly chosen team.
    EXPECT_EQ(picker->currentText(), "Gamma Firsts");
    EXPECT_EQ(view().orgName()->text(), "Gamma");
    EXPECT_EQ(view().accountEmail()->text(), "coach@example.com");
    writeScreen(&view(), "main-team-picker");
}

TEST_F(MainViewTest, OnlineGamesOutsideTheFolderHaveTheirOwnSection) {
    signIn();
    // The packages put online lie outside the folder chosen below, which stays empty, so neither
    // online game has a local counterpart.
    const fs::path elsewhere = dir / "elsewhere";
    putOnline(writePackage(elsewhere, "NZ240301 Blues v Hawks"));
    putOnline(writePackage(elsewhere, "NZ240308 Blues v Lions"));
    const fs::path folder = dir / "games";
    fs::create_directories(folder);
    useFolder(folder);
    ASSERT_TRUE(model->list().games().empty());

    EXPECT_TRUE(view().gamesList()->isVisible());
    EXPECT_FALSE(view().localHeader()->isVisible());
    EXPECT_TRUE(view().onlineHeader()->isVisible());
    EXPECT_EQ(view().onlineHeader()->text(), "Online, not in this folder (2)");
    EXPECT_EQ(view().onlineFooter()->text(),
              "To change one of these, add its Sportscode package from the folder it's in.");
    // Stops the test here on a wrong count, since the rows are indexed next.
    ASSERT_EQ(view().onlineRows().size(), 2u);
    // Newest first.
    EXPECT_EQ(view().onlineRows()[0]->title()->text(), "NZ240308 Blues v Lions");
    EXPECT_EQ(view().onlineRows()[1]->title()->text(), "NZ240301 Blues v Hawks");
    writeScreen(&view(), "main-online-only");
}

TEST_F(MainViewTest, UploadButtonCountsTheTickedGamesWithoutProblems) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path a = writePackage(folder, "NZ240315 Blues v Reds");
    const fs::path b = writePackage(folder, "NZ240322 Blues v Hawks");
    const fs::path c = writePackage(folder, "Blues v Lions");  // no date: a problem
    useFolder(folder);
    // The undated game is listed like the others; it is left out of the button's count, so 3 games
    // give "Upload 2 Games".
    ASSERT_EQ(model->list().games().size(), 3u);
    EXPECT_EQ(ui::withoutMnemonic(view().uploadButton()->text()), "Upload 2 Games");
    EXPECT_TRUE(view().uploadButton()->isEnabled());
    EXPECT_TRUE(view().uploadButton()->isDefault());
    writeScreen(&view(), "main-games");

    // Unticking a leaves 1 and the singular title; unticking b leaves 0, which drops the number
    // and disables the button, though the game with a problem is still in the list.
    model->list().setSelected(a.string(), false);
    EXPECT_EQ(ui::withoutMnemonic(view().uploadButton()->text()), "Upload 1 Game");
    model->list().setSelected(b.string(), false);
    EXPECT_EQ(ui::withoutMnemonic(view().uploadButton()->text()), "Upload");
    EXPECT_FALSE(view().uploadButton()->isEnabled());
    (void)c;
}

TEST_F(MainViewTest, UploadingDisablesTeamFolderBarAndRowsAndShowsStop) {
    signIn();
    const fs::path folder = dir / "games";
    writePackage(folder, "NZ240315 Blues v Reds", {"Blues Carry", "Reds Tackle"}, {{"Wide"}});
    useFolder(folder);
    // Built before the upload starts, so the checks below cover controls that have to change state
    // rather than ones created during an upload.
    view();
    slowService(1500);
    model->upload();
    // Checked with no wait: uploading() must already be true when upload() returns.
    ASSERT_TRUE(model->uploading());
    settle();
    EXPECT_TRUE(view().stopButton()->isVisible());
    EXPECT_FALSE(view().uploadButton()->isVisible());
    EXPECT_FALSE(view().teamPicker()->isEnabled());
    EXPECT_FALSE(view().signOutButton()->isEnabled());
    EXPECT_FALSE(view().folderBar()->isEnabled());
    // Naming the element type lets buttons of different classes share one list. In Qt a child of a
    // disabled widget also reads as disabled, so this holds whether a button is switched off
    // itself or through its parent.
    for (QWidget* control : std::initializer_list<QWidget*>{
             view().folderButton(), view().addGamesButton(), view().addXmlButton(),
             view().goLiveButton(), view().refreshButton()}) {
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    }
    ASSERT_EQ(view().gameRows().size(), 1u);
    const ui::GameRow* row = view().gameRows().front();
    EXPECT_FALSE(row->tick()->isEnabled());
    EXPECT_FALSE(row->kindSwitch()->isEnabled());
    EXPECT_FALSE(row->angleGroup()->isEnabled());
    writeScreen(&view(), "main-uploading");

    // Stopping takes effect later than the click, so the end of the upload is waited for before
    // the controls are checked again.
    view().stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 30000));
    slowService(0);
    EXPECT_TRUE(view().uploadButton()->isVisible());
    EXPECT_TRUE(view().folderBar()->isEnabled());
    EXPECT_EQ(view().footerMessage()->text(),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there.");
    writeScreen(&view(), "main-stopped");
}

TEST_F(MainViewTest, AFailedTeamListShowsItsWordsAndTryAgainLoadsIt) {
    // Set before signing in, because that is when the teams are asked for. Try Again is later
    // expected to succeed with no further control call, so this fault must be used up by the first
    // request.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "status": 500,
                                    "body": {"message": "Down."}}]})");
    signIn();
    // The reason shown is the program's own wording for a failing service; the "Down." from the
    // response body does not appear.
    EXPECT_EQ(shownMessage(),
              "Couldn't load your teams: The service isn't working right now. Try again in a few "
              "minutes.");
    ASSERT_TRUE(view().tryAgainButton()->isVisibleTo(&view()));
    EXPECT_FALSE(view().footerMessage()->isVisibleTo(&view())) << "the failure is said twice";
    writeScreen(&view(), "main-teams-failed");
    view().tryAgainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->account().team().has_value(); }));
    settle();
    EXPECT_FALSE(view().tryAgainButton()->isVisibleTo(&view()));
    EXPECT_EQ(view().teamPicker()->currentText(), "Blues");
}

TEST_F(MainViewTest, LiveShowsTheBannerUnderTheFolderBarAndDisablesGoLiveAndTheTeamPicker) {
    signIn();
    const fs::path package = writePackage(dir / "live", "NZ240329 Blues v Reds");
    // Queued before the click, so the answer is ready when Go Live asks for a package.
    dialogs.answers.push_back({package});
    view().goLiveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view().liveSheet() != nullptr; }));
    // Slowed once the sheet is open, so that live mode lasts long enough to be examined.
    slowService(700);
    // This is the sheet's own button, which starts live mode; the window's button of the same name
    // just opened the sheet.
    view().liveSheet()->goLiveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->live().has_value(); }));
    settle();
    EXPECT_EQ(view().liveSheet(), nullptr);
    EXPECT_TRUE(view().liveBanner()->isVisible());
    EXPECT_TRUE(view().liveDivider()->isVisible());
    EXPECT_FALSE(view().goLiveButton()->isEnabled());
    EXPECT_FALSE(view().teamPicker()->isEnabled()) << "live mode belongs to its team";
    EXPECT_EQ(view().liveBanner()->title()->text(), "NZ240329 Blues v Reds");
    writeScreen(&view(), "main-live");

    view().liveBanner()->endButton()->click();
    // Read straight after the click, with no settling: the banner must change at once, and its
    // disabled button keeps a second click from ending live mode twice.
    EXPECT_EQ(view().liveBanner()->status()->text(), "Finishing…");
    EXPECT_FALSE(view().liveBanner()->endButton()->isEnabled());
    writeScreen(&view(), "main-live-ending");
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }, 30000));
    settle();
    EXPECT_FALSE(view().liveBanner()->isVisible());
    EXPECT_FALSE(view().liveDivider()->isVisible());
    slowService(0);
    // Live mode can be over while an upload still runs, and uploading disables the picker too, so
    // both must have ended before it is expected to be enabled.
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
    EXPECT_TRUE(view().teamPicker()->isEnabled());
}

// The caller owns the result; a drag event keeps a bare pointer to it, so it must outlive the
// events made from it.
QMimeData* filesData(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
}

TEST_F(MainViewTest, FileDragsShowTheDashedHighlightAndOtherDragsAreRefused) {
    signIn();
    view();
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText("plain words");
    QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, text.get(), Qt::LeftButton,
                            Qt::NoModifier);
    // sendEvent delivers the event before returning, so the outcome can be read from it on the
    // next line.
    QApplication::sendEvent(&view(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(view().dropping());

    // The test never creates this file: entering the window is judged on the dragged URL alone.
    std::unique_ptr<QMimeData> files(filesData({QUrl::fromLocalFile("/tmp/a.SCVideo")}));
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, files.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&view(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view().dropping());
    EXPECT_TRUE(view().dropHighlight()->isVisible());
    // The highlight covers the whole window, so it must let the mouse through or it would take the
    // events meant for what lies beneath.
    EXPECT_TRUE(view().dropHighlight()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view().dropHighlight()->geometry(), view().rect());
    writeScreen(&view(), "main-dropping");

    QDragLeaveEvent leave;
    QApplication::sendEvent(&view(), &leave);
    EXPECT_FALSE(view().dropping());
    EXPECT_FALSE(view().dropHighlight()->isVisible());
}

TEST_F(MainViewTest, DropOfThreeFilesOfWhichOneCannotBeReadAddsTheOtherTwo) {
    signIn();
    const fs::path a = writePackage(dir / "drop", "NZ240315 Blues v Reds");
    const fs::path b = writePackage(dir / "drop", "NZ240322 Blues v Hawks");
    std::unique_ptr<QMimeData> data(new QMimeData);
    data->setData("text/uri-list", QByteArray("file://") + QUrl::toPercentEncoding(qPath(a), "/") +
                                       "\r\nhttp://[bad\r\nfile://" +
                                       QUrl::toPercentEncoding(qPath(b), "/") + "\r\n");
    // The bad entry is skipped without ending the list, and the order of the others is kept.
    EXPECT_EQ(ui::droppedFiles(data.get()), (std::vector<fs::path>{a, b}));

    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&view(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    // Sent after the enter event, as in a real drag, so the drop also has to clear the highlight
    // state that entering switched on. No games folder has been chosen in this test.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(view().dropping());
    // Both conditions are needed, since the list may reach two games while it is still loading.
    ASSERT_TRUE(
        waitUntil([&] { return model->list().games().size() == 2 && !model->list().loading(); }));
    EXPECT_EQ(indexOf(a) >= 0, true);
    EXPECT_EQ(indexOf(b) >= 0, true);
    EXPECT_EQ(view().gameRows().size(), 2u);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    // Each channel, from 0 to 1, is made linear before weighting; the weights add up to 1, so
    // white has luminance 1 and black 0.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours
    // give 1, black and white 1.05 / 0.05 = 21, and pure red on white 1.05 / 0.2626, about 4.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(MainViewTest, TextColoursReadInADarkThemeToo) {
    signIn();
    const fs::path folder = dir / "games";
    writePackage(folder, "NZ240315 Blues v Reds");
    // Without a date this game has a problem, so the pictures show such a row beside a normal one.
    writePackage(folder, "Blues v Hawks");
    useFolder(folder);
    // Kept to be put back at the end, because the palette belongs to the application and would
    // carry over into later tests. The checks in the loop are EXPECTs, so a failed one still
    // reaches that line.
    const QPalette light = QApplication::palette();
    // Light comes first: the window is created under it, and the second round then switches the
    // theme of a window already open.
    for (const QPalette& palette : {light, darkPalette()}) {
        QApplication::setPalette(palette);
        view();
        settle();
        const QColor back = palette.color(QPalette::Window);
        using ui::style::Colour;
        for (Colour c :
             {Colour::secondary, Colour::red, Colour::orange, Colour::green, Colour::blue}) {
            EXPECT_GE(contrast(ui::style::colour(c, palette), back), 3.0)
                << static_cast<int>(c) << " on " << back.name().toStdString();
        }
        // Tertiary text is held to a lower floor than the colours above, 1.8 instead of 3.0.
        EXPECT_GE(contrast(ui::style::colour(Colour::tertiary, palette), back), 1.8);
        // Labels given a colour follow the switch of theme.
        EXPECT_EQ(view().footerMessage()->palette().color(QPalette::WindowText),
                  ui::style::colour(Colour::secondary, view().palette()));
        EXPECT_EQ(view().folderText()->palette().color(QPalette::WindowText),
                  ui::style::colour(Colour::primary, view().palette()));
        writeScreen(&view(), ui::style::isDark(palette) ? "main-dark" : "main-light");
    }
    QApplication::setPalette(light);
}

}  // namespace
}  // namespace ferry::test
