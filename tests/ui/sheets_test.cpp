// The XML game sheet (readiness, rows as positions, Return and Cancel), the live sheet's
// texts and choice, and the live banner's lines.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

#include "ui/live_banner.hpp"
#include "ui/live_sheet.hpp"
#include "ui/main_view.hpp"
#include "ui/widgets.hpp"
#include "ui/xml_game_sheet.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::MainView;
using ui::XMLGameSheet;

// Fixture for the sheets the main window opens. A test changes the model's draft, waits for the
// view to show or remove the sheet, and then works the sheet's controls and reads the model back.
// A new draft means a new sheet, so sheet() asks the view each time, and pointers from an earlier
// sheet must not be kept.
class SheetTest : public UiTest {
  protected:
    MainView& view() { return shownView(view_, *model, QSize(1100, 700)); }
    // Null while no sheet is open, which is how the tests wait for one to come or go.
    XMLGameSheet* sheet() { return view().xmlSheet(); }
    fs::path video(const std::string& name) {
        const fs::path path = dir / "media" / name;
        writeFile(path, "");
        return path;
    }
    fs::path xmlFile() {
        const fs::path path = dir / "media" / "game.xml";
        writeFile(path, "<file/>");
        return path;
    }
    ~SheetTest() override { view_.reset(); }
    std::unique_ptr<MainView> view_;
};

TEST(XMLDraftReadiness, NeedsAnXmlVideosAndEveryAngleNamed) {
    // Builds a draft with or without an XML file and one video per angle name. The paths,
    // /g/v1.mp4 and so on, are names only; no files are made for them.
    auto draft = [](bool xml, std::vector<std::string> angles) {
        XMLDraft d = XMLDraft::fresh(xml ? std::optional<fs::path>("/g/game.xml") : std::nullopt);
        int n = 0;
        for (auto& a : angles) d.videos.push_back({"/g/v" + std::to_string(++n) + ".mp4", a});
        return std::optional<XMLDraft>(d);
    };
    // Each case that is not ready lacks one thing: the draft, the XML file, the videos, or a name
    // with more in it than spaces. One blank angle is enough to hold back a draft whose other
    // angle is named.
    struct Case {
        std::optional<XMLDraft> draft;
        bool ready;
    } cases[] = {
        {std::nullopt, false},
        {draft(false, {"Wide"}), false},
        {draft(true, {}), false},
        {draft(true, {"Wide", "Tight"}), true},
        {draft(true, {"Wide", "   "}), false},
        {draft(true, {"\t"}), false},
        {draft(true, {"\u00a0\u2003"}), false},  // no-break and em spaces are spaces too
        {draft(true, {"  Wide  "}), true},
        {draft(true, {"\n"}), true},  // a line break is not white space here
    };
    int n = 0;
    for (const Case& c : cases) EXPECT_EQ(draftReady(c.draft), c.ready) << "case " << n++;
}

TEST_F(SheetTest, DraftWithoutXmlShowsNoneChosenAndCannotBeAdded) {
    signIn();
    view();
    // The videos get the names Angle 1 and Angle 2 by themselves, so the missing XML file is the
    // one thing that keeps Add Game disabled.
    model->xml().startXML({video("wide.mp4"), video("tight.mp4")});
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
    EXPECT_EQ(sheet()->xmlName()->text(), "None chosen");
    ASSERT_EQ(sheet()->rows().size(), 2u);
    EXPECT_EQ(sheet()->rows()[0].name->text(), "wide.mp4");
    EXPECT_EQ(sheet()->rows()[0].angle->text(), "Angle 1");
    EXPECT_EQ(sheet()->rows()[1].angle->text(), "Angle 2");
    EXPECT_EQ(sheet()->rows()[0].remove->toolTip(), "Remove this video");
    EXPECT_FALSE(sheet()->addGameButton()->isEnabled());
    EXPECT_EQ(sheet()->width(), 560);
    writeScreen(sheet(), "xml-sheet-no-xml");

    // Return on a disabled Add Game does nothing.
    sheet()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
    // A line edit passes Return on to its dialog, which presses the default button if that is
    // enabled. The draft still being there shows that nothing was pressed.
    QTest::keyClick(sheet()->rows()[0].angle, Qt::Key_Return);
    settle();
    EXPECT_TRUE(model->xml().draft().has_value());

    // Escape closes the sheet as the platform would, and that discards the draft.
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    EXPECT_FALSE(model->xml().draft().has_value());
}

TEST_F(SheetTest, AnglesAreTypedIntoTheDraftAndOnlySpacesKeepAddGameDisabled) {
    signIn();
    view();
    const fs::path xml = xmlFile();
    model->xml().startXML({xml, video("wide.mp4")});
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->xmlName()->text(), "game.xml");
    EXPECT_TRUE(sheet()->addGameButton()->isEnabled());
    QLineEdit* angle = sheet()->rows()[0].angle;
    // Selected first, so that the spaces replace the name the row came with instead of joining it.
    angle->selectAll();
    QTest::keyClicks(angle, "   ");
    // Typing reaches the draft at once; the field needs neither Return nor a loss of focus.
    EXPECT_EQ(model->xml().draft()->videos[0].angle, "   ");
    EXPECT_FALSE(sheet()->addGameButton()->isEnabled());
    QTest::keyClicks(angle, "Wide ");
    // The new text follows the three spaces, and the draft keeps it all as typed. Spaces at the
    // ends are ignored only in judging readiness.
    EXPECT_EQ(model->xml().draft()->videos[0].angle, "   Wide ");
    EXPECT_TRUE(sheet()->addGameButton()->isEnabled());
    EXPECT_EQ(angle->text(), "   Wide ");
    writeScreen(sheet(), "xml-sheet-ready");
}

TEST_F(SheetTest, RemovingARowMovesTheNextOnesUpWithTheirAngles) {
    signIn();
    view();
    model->xml().startXML({video("a.mp4"), video("b.mp4"), video("c.mp4")});
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    // Index 2 is c.mp4. A name of its own shows below whether the angle travels with its video or
    // stays with the position.
    model->xml().setAngle(2, "Tight");
    ASSERT_EQ(sheet()->rows().size(), 3u);
    QTest::mouseClick(sheet()->rows()[1].remove, Qt::LeftButton);
    // Checked without a wait: the rows have to be up to date when the click returns. They are read
    // from the sheet again each time, because a removal shifts the positions.
    ASSERT_EQ(sheet()->rows().size(), 2u);
    EXPECT_EQ(sheet()->rows()[0].name->text(), "a.mp4");
    EXPECT_EQ(sheet()->rows()[1].name->text(), "c.mp4");
    EXPECT_EQ(sheet()->rows()[1].angle->text(), "Tight");

    // Row 0 twice: the first click removes a.mp4, which moves c.mp4 up to position 0 for the
    // second.
    QTest::mouseClick(sheet()->rows()[0].remove, Qt::LeftButton);
    QTest::mouseClick(sheet()->rows()[0].remove, Qt::LeftButton);
    EXPECT_TRUE(sheet()->rows().empty());
    EXPECT_TRUE(sheet()->emptyText()->isVisible());
    EXPECT_EQ(sheet()->emptyText()->text(),
              "No video files yet. Click Add Files, or drag them into the main window.");
    EXPECT_FALSE(sheet()->addGameButton()->isEnabled());
    writeScreen(sheet(), "xml-sheet-empty");
}

TEST_F(SheetTest, ReturnAddsTheGameWhenReadyAndCancelDiscardsTheDraft) {
    signIn();
    view();
    const fs::path xml = xmlFile();
    model->xml().startXML({xml, video("wide.mp4")});
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    QTest::mouseClick(sheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    // Cancel must clear the draft as well as close the sheet, and the same files can then start a
    // new one.
    EXPECT_FALSE(model->xml().draft().has_value());

    model->xml().startXML({xml, video("wide.mp4")});
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    sheet()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
    QTest::keyClick(sheet()->rows()[0].angle, Qt::Key_Return);
    // The game shows up through a load of the list, so both the closing of the sheet and the end
    // of the load are awaited before looking for it.
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr && !model->list().loading(); }));
    EXPECT_FALSE(model->xml().draft().has_value());
    // An XML game is found by the path of its XML file; indexOf() is negative for a game that is
    // not listed.
    EXPECT_GE(indexOf(xml), 0) << "the XML game was not listed";
}

TEST_F(SheetTest, LiveSheetNamesTheTeamOrSaysThisTeamAndUs) {
    signIn();
    view();
    const fs::path package = writePackage(dir / "live", "NZ240329 Blues v Reds");
    // Setting the live draft is what opens the sheet; no button is needed.
    model->setLiveDraft(package);
    ASSERT_TRUE(waitUntil([&] { return view().liveSheet() != nullptr; }));
    ui::LiveSheet* sheet = view().liveSheet();
    EXPECT_EQ(sheet->title()->text(), "Go live with NZ240329 Blues v Reds");
    EXPECT_EQ(sheet->text()->text(),
              "Dashboards for Blues will show this game's codes as you code them in Sportscode, "
              "marked LIVE.");
    EXPECT_EQ(sheet->ownChoice()->text(), "Our game (Blues plays)");
    EXPECT_EQ(sheet->scoutingChoice()->text(), "Scouting (two other teams)");
    EXPECT_TRUE(sheet->ownChoice()->isChecked());
    EXPECT_TRUE(sheet->goLiveButton()->isDefault());
    EXPECT_EQ(sheet->width(), 460);
    writeScreen(sheet, "live-sheet");
    // Scouting is chosen before Cancel so that the second sheet below can show that the choice is
    // not carried over.
    QTest::mouseClick(sheet->scoutingChoice(), Qt::LeftButton);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view().liveSheet() == nullptr; }));
    EXPECT_FALSE(model->liveDraft().has_value());

    // With no team chosen the sheet has no name to put in its texts and has to use its general
    // words.
    await(model->choose(std::nullopt));
    model->setLiveDraft(package);
    ASSERT_TRUE(waitUntil([&] { return view().liveSheet() != nullptr; }));
    // Fetched anew, since the first sheet went with its draft.
    sheet = view().liveSheet();
    // The 25 characters are exactly the expected words with their closing space.
    EXPECT_EQ(sheet->text()->text().left(25), "Dashboards for this team ");
    EXPECT_EQ(sheet->ownChoice()->text(), "Our game (us plays)");
    // A new sheet each time: the choice starts at our own game again.
    EXPECT_TRUE(sheet->ownChoice()->isChecked());
    writeScreen(sheet, "live-sheet-no-team");
}

TEST_F(SheetTest, ReturnInTheLiveSheetGoesLiveWithTheChoiceShown) {
    signIn();
    view();
    const fs::path package = writePackage(dir / "live", "NZ240329 Blues v Reds");
    model->setLiveDraft(package);
    ASSERT_TRUE(waitUntil([&] { return view().liveSheet() != nullptr; }));
    view().liveSheet()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view().liveSheet()));
    QTest::mouseClick(view().liveSheet()->scoutingChoice(), Qt::LeftButton);
    // The choice is checked before Return, so a wrong kind at the end cannot come from a click
    // that missed.
    EXPECT_EQ(view().liveSheet()->kind(), GameKind::scouting);
    QTest::keyClick(view().liveSheet(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model->live().has_value(); }));
    EXPECT_FALSE(model->liveDraft().has_value());
    model->endLive();
    // Ending takes time: the live state goes first, and the upload's message is awaited after it.
    ASSERT_TRUE(waitUntil([&] { return !model->live(); }, 30000));
    // Then the game is added and its video uploaded.
    ASSERT_TRUE(waitUntil(
        [&] { return model->messageText() == "1 game uploaded. You can quit the app."; }, 60000))
        << model->messageText().toStdString();
    // The game went live as a scouting game: that is the kind it is listed with now.
    const int index = indexOf(package);
    // Asserted before the cast below, where -1 would turn into a huge index.
    ASSERT_GE(index, 0);
    EXPECT_EQ(model->list().games()[static_cast<std::size_t>(index)].kind, GameKind::scouting);
}

TEST(LiveBanner, StatusLineBeforeAndAfterReadsAndWhileEnding) {
    LiveStatus live;
    live.title = "NZ240329 Blues v Reds";
    // A status with nothing but a title has no read to report yet.
    EXPECT_EQ(ui::liveStatusLine(live), "Getting ready…");
    live.codes = 120;
    live.sent = 37;
    live.lastRead = std::chrono::system_clock::now();
    // With 120 codes and 37 changes the words before the time are 35 characters long: 12 for the
    // codes, 18 for the changes and 5 for "read ", separators included. The time is cut out from
    // that offset below, so other numbers of digits would need another offset.
    const QString line = ui::liveStatusLine(live);
    EXPECT_TRUE(line.startsWith("120 codes · 37 changes sent · read ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" · the video uploads at End Live")) << line.toStdString();
    // The time of day has hours, minutes and seconds and no date.
    const QString time = line.mid(35, line.indexOf(" · the video") - 35);
    EXPECT_EQ(time.count(':'), 2) << time.toStdString();
    EXPECT_FALSE(time.contains(QString::number(QDate::currentDate().year())));
    // The counts and the last read are still set, so this shows that ending takes precedence over
    // them.
    live.ending = true;
    EXPECT_EQ(ui::liveStatusLine(live), "Finishing…");
}

TEST(LinesLabel, CutsANoteOfSeveralSentencesAfterTwoLines) {
    // The argument is the greatest number of lines. The label is never shown; its layout is asked
    // for at a given width.
    ui::LinesLabel note(2);
    note.setText(
        "The service could not be reached. The package is read again when Sportscode saves it. "
        "Check the network connection, then wait for the next save; nothing is lost meanwhile.");
    // 300 pixels are too narrow for the whole note in two lines, so the second has to end in the
    // mark for left-out text.
    const QStringList lines = note.linesAt(300);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
    // The height asked for is that of the two lines kept, not of the whole note, and has no margin
    // added.
    EXPECT_EQ(note.heightForWidth(300), 2 * QFontMetrics(note.font()).lineSpacing());
    // An accessible name, where one is set, has to be the label's text() and not the shortened
    // lines.
    EXPECT_EQ(note.accessibleName().isEmpty() ? note.text() : note.accessibleName(), note.text());
}

}  // namespace
}  // namespace ferry::test
