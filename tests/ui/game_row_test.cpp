// The games list's rows: the angle column's width rule, the angle boxes and their help,
// the guessed date, the status column through an upload, the badges, the online rows'
// details line, and rows updated in place.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>

#include "ui/game_row.hpp"
#include "ui/games_view.hpp"
#include "ui/main_view.hpp"
#include "ui/online_row.hpp"
#include "ui/run_footer.hpp"
#include "ui/status_badge.hpp"
#include "ui/style.hpp"
#include "ui/team_header.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::GameRow;
using ui::MainView;

// The tests reach the window through view() and a game's row through row(). They compare what the
// row shows with what the model's list holds.
class GameRowTest : public UiTest {
  protected:
    MainView& view() { return shownView(view_, *model, QSize(1280, 760)); }
    // Relies on rows standing in the same order as the model's games. Gives null for a game that
    // isn't listed or has no row yet.
    GameRow* row(const fs::path& url) {
        const int index = indexOf(url);
        if (index < 0 || static_cast<std::size_t>(index) >= view().gameRows().size())
            return nullptr;
        return view().gameRows()[static_cast<std::size_t>(index)];
    }
    // `count` games of Blues v Reds without video, titled by dates from January to December.
    void writeGamesWithoutVideo(const fs::path& folder, int count) {
        for (int i = 0; i < count; ++i) {
            char title[64];
            // For i = 13 this gives "NZ240214 Blues v Reds 013". Days stay within 1 to 28, so each
            // date is real in any month. The dates repeat after 84 games, and the number at the
            // end keeps the titles, and so the packages, apart.
            std::snprintf(title, sizeof title, "NZ24%02d%02d Blues v Reds %03d", 1 + i % 12,
                          1 + i % 28, i);
            writePackage(folder, title, {"Blues Carry", "Reds Tackle"}, {});
        }
    }
    // What the building left to lay out and paint is done, before paints are counted: each
    // drain may post the next step (a layout posts its repaint), so a few are run.
    static void drainPaints() {
        for (int i = 0; i < 8; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The window goes first, while the fixture's model that it was built on still exists.
    ~GameRowTest() override { view_.reset(); }
    std::unique_ptr<MainView> view_;
};

// Names the angles "Cam 1", "Cam 2" and so on; a count of 0 gives an empty list.
std::vector<Angle> angles(int count) {
    std::vector<Angle> list;
    for (int i = 0; i < count; ++i) list.push_back({"Cam " + std::to_string(i + 1)});
    return list;
}

TEST_F(GameRowTest, AngleColumnIsAsWideAsTheMostAnglesOfAnyGame) {
    signIn();
    // The expected widths follow 56 + 38 for each angle, with the count held between 1 and 6:
    // three angles give 170, six give 284, and nine stay at 284. A list with no readable game gets
    // 94, the width for one angle.
    struct Case {
        std::vector<int> streams;  // per game; -1 for a game that cannot be read
        int width;
        bool scrolls;
    } cases[] = {
        {{1, 3, 2}, 170, false},
        {{9, 1}, 284, true},
        {{6, 2}, 284, false},
        {{-1, -1}, 94, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a folder of its own, so games of an earlier case can't raise the highest
        // angle count.
        const fs::path folder = dir / ("games" + std::to_string(++n));
        int g = 0;
        std::vector<fs::path> urls;
        for (int count : c.streams) {
            // g starts again for each case, so its titles run "NZ240311", "NZ240312" and so on.
            const std::string title = "NZ2403" + std::to_string(10 + ++g) + " Blues v Reds";
            if (count < 0) {
                urls.push_back(folder / (title + ".sczip"));
                writeFile(urls.back(), "not an archive");
            } else {
                urls.push_back(
                    writePackage(folder, title, {"Blues Carry", "Reds Tackle"}, angles(count)));
            }
        }
        useFolder(folder);
        ASSERT_EQ(view().gameRows().size(), c.streams.size());
        // Without a font the function gives the plain rule, which the table holds. The rows below
        // are measured against the form that takes the window's font, which may be wider.
        EXPECT_EQ(ui::angleColumnWidth(model->list().mostAngles()), c.width);
        // Geometry is read below, so the layout has to be finished first.
        settle();
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            GameRow* r = row(urls[i]);
            ASSERT_NE(r, nullptr);
            // A game that can't be read has no angles to offer, so its group is hidden and the
            // remaining checks are skipped.
            EXPECT_EQ(r->angleGroup()->isVisible(), c.streams[i] >= 0);
            if (c.streams[i] < 0) continue;
            // The rule's points, or more where the font needs it for the boxes to show whole.
            EXPECT_GE(r->angleGroup()->width(), c.width) << "row " << i << " of case " << n;
            EXPECT_EQ(r->angleGroup()->width(),
                      ui::angleColumnWidth(model->list().mostAngles(), view().font()));
            auto* strip = r->angleGroup()->findChild<QScrollArea*>();
            ASSERT_NE(strip, nullptr);
            // Checked on rows with few angles too: the bar's policy is the same whether or not
            // there is anything to scroll.
            EXPECT_EQ(strip->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            // Up to six boxes must lie wholly inside the visible part of the strip.
            if (c.streams[i] <= 6) {
                for (QCheckBox* box : r->angleBoxes()) {
                    EXPECT_LE(box->geometry().right(), strip->viewport()->width())
                        << "box " << box->text().toStdString() << " of row " << i;
                }
            }
            if (c.streams[i] == 9) {
                // A maximum above 0 means that the content is wider than the strip, so the boxes
                // beyond the sixth can be reached.
                EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0);
            }
        }
        writeScreen(&view(), "rows-angle-width-" + std::to_string(c.width));
    }
}

TEST_F(GameRowTest, AngleBoxesFollowTheStreamsAndWriteTheChosenAngles) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path one = writePackage(folder, "NZ240301 Blues v Reds", {"Blues Carry"}, {{"Wide"}});
    // The second stream has an empty name, which leads to the tool tip "Angle 2" without a colon
    // further down.
    const fs::path two =
        writePackage(folder, "NZ240302 Blues v Reds", {"Blues Carry"}, {{"Wide"}, {""}});
    const fs::path none = writePackage(folder, "NZ240303 Blues v Reds", {"Blues Carry"}, {});
    useFolder(folder);
    // The singular is for exactly one angle; a game with none takes the plural.
    EXPECT_EQ(row(one)->angleWord()->text(), "Angle");
    EXPECT_EQ(row(two)->angleWord()->text(), "Angles");
    EXPECT_EQ(row(none)->angleWord()->text(), "Angles");

    const auto& boxes = row(two)->angleBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0]->text(), "1");
    EXPECT_EQ(boxes[0]->toolTip(), "Angle 1: Wide");
    EXPECT_EQ(boxes[1]->toolTip(), "Angle 2");
    EXPECT_EQ(boxes[1]->accessibleName(), "Angle 2, NZ240302 Blues v Reds");
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());

    // Both boxes start ticked, so this click takes angle 2 away and leaves the set {1}. Angles are
    // numbered from 1, while the boxes are indexed from 0.
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    EXPECT_EQ(model->list().games()[static_cast<std::size_t>(indexOf(two))].angles,
              (std::set<int>{1}));
    // Unticking every angle is a problem, shown under the badge while the game is ticked.
    QTest::mouseClick(boxes[0], Qt::LeftButton);
    EXPECT_TRUE(row(two)->note()->isVisible());
    EXPECT_EQ(row(two)->note()->text(), "Choose at least one angle.");
    EXPECT_EQ(row(two)->note()->palette().color(QPalette::WindowText),
              ui::style::colour(ui::style::Colour::orange, row(two)->palette()));
    writeScreen(&view(), "rows-problem");
    // Unticking the game removes the note, as a game that won't be uploaded has no problem to
    // solve, but its badge stays.
    QTest::mouseClick(row(two)->tick(), Qt::LeftButton);
    EXPECT_FALSE(model->list().games()[static_cast<std::size_t>(indexOf(two))].selected);
    EXPECT_FALSE(row(two)->note()->isVisible());
    EXPECT_TRUE(row(two)->badge()->isVisible());
}

TEST_F(GameRowTest, GuessedDateIsAFieldWhoseTypingGoesIntoTheEntry) {
    signIn();
    const fs::path folder = dir / "games";
    // This title has no date in it, so the row offers a field to type one. The next title's
    // "240315" is read as 2024-03-15 and shown as plain text.
    const fs::path guessed = writePackage(folder, "Blues v Reds");
    const fs::path dated = writePackage(folder, "NZ240315 Blues v Reds");
    // For the screens: a title far wider than its column.
    writePackage(folder,
                 "NZ240316 Blues v Reds Super Rugby Round Seven Extended Replay With Bench "
                 "Cameras And Full Commentary");
    useFolder(folder);
    GameRow* r = row(guessed);
    EXPECT_TRUE(r->dateField()->isVisible());
    EXPECT_FALSE(r->dateText()->isVisible());
    EXPECT_EQ(r->dateField()->placeholderText(), "YYYY-MM-DD");
    EXPECT_EQ(r->dateField()->width(), 96);
    EXPECT_EQ(r->note()->text(), "Enter the match date (YYYY-MM-DD).");

    r->dateField()->setFocus();
    // The keys arrive one at a time and each may change the entry and update the row. The full
    // text in both the entry and the field shows that an update doesn't overwrite what is being
    // typed.
    QTest::keyClicks(r->dateField(), "2024-05-06");
    EXPECT_EQ(model->list().games()[static_cast<std::size_t>(indexOf(guessed))].date, "2024-05-06");
    EXPECT_EQ(r->dateField()->text(), "2024-05-06");
    EXPECT_FALSE(r->note()->isVisible());

    GameRow* plain = row(dated);
    EXPECT_FALSE(plain->dateField()->isVisible());
    EXPECT_EQ(plain->dateText()->text(), "2024-03-15");
    EXPECT_EQ(plain->detailsTeams()->text(), "Blues v Reds");
    EXPECT_EQ(plain->detailsSource()->text(), ".SCVideo");
    writeScreen(&view(), "rows-dates");
    // Narrows the window for the picture of the long title; nothing is checked after it.
    view().resize(920, 560);
    writeScreen(&view(), "rows-long-title-narrow");
}

TEST_F(GameRowTest, KindSwitchWritesTheKindAndItsHelpNamesTheTeam) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path game = writePackage(folder, "NZ240315 Blues v Reds");
    useFolder(folder);
    GameRow* r = row(game);
    // Segment 0 is the team game, which a new game starts as, and segment 1 the scout game.
    EXPECT_EQ(r->kindSwitch()->index(), 0);
    EXPECT_EQ(r->kindSwitch()->width(), 120);
    EXPECT_EQ(r->kindSwitch()->toolTip(),
              "Team: Blues plays. Scout: two other teams, for opposition and competition "
              "dashboards.");
    // Clicks the segment itself, so the switch's own handling is what writes the kind to the
    // model.
    QTest::mouseClick(r->kindSwitch()->segment(1), Qt::LeftButton);
    EXPECT_EQ(model->list().games()[static_cast<std::size_t>(indexOf(game))].kind,
              GameKind::scouting);
    EXPECT_EQ(r->kindSwitch()->index(), 1);
}

TEST_F(GameRowTest, StatusColumnFollowsTheUploadOfEachGame) {
    signIn();
    const fs::path folder = dir / "games";
    // Games are listed by name in descending order, so the one dated 22 March comes before that of
    // 15 March. The fault set below for the second POST therefore falls on the game called second.
    const fs::path first = writePackage(folder, "NZ240322 Blues v Reds");
    const fs::path second = writePackage(folder, "NZ240315 Blues v Reds");
    const fs::path broken = folder / "NZ240301 Blues v Reds.sczip";
    // Plain text under an archive's ending makes the game unreadable. Its tick is disabled, so it
    // takes no part in the run and the footer counts two games, not three.
    writeFile(broken, "not an archive");
    useFolder(folder);
    EXPECT_EQ(row(first)->badge()->text(), "New");
    EXPECT_EQ(row(broken)->badge()->text(), "Can't read");
    EXPECT_TRUE(row(broken)->loadError()->isVisible());
    EXPECT_FALSE(row(broken)->tick()->isEnabled());
    EXPECT_FALSE(row(broken)->kindSwitch()->isVisible());

    // The second game's publishing fails; the first is uploaded.
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 2,
                                    "status": 409}]})");
    model->upload();
    settle();
    // While the first game is being worked on, the second has to say that its turn is still to
    // come.
    EXPECT_EQ(row(second)->runLabel()->text(), "Waiting");
    writeScreen(&view(), "rows-uploading");
    // Either a bar or a spinner will do, as which of them is visible depends on the step the poll
    // happens to meet.
    ASSERT_TRUE(waitUntil(
        [&] { return row(first)->progress()->isVisible() || row(first)->spinner()->isVisible(); },
        30000));
    EXPECT_TRUE(row(first)->runLabel()->isVisible());
    EXPECT_FALSE(row(first)->runLabel()->text().isEmpty());
    // One failed game must not end the run: the wait is for the whole run, and both outcomes are
    // read after it.
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 120000));
    settle();
    EXPECT_EQ(row(first)->runLabel()->text(), "Uploaded");
    EXPECT_EQ(row(first)->runLabel()->palette().color(QPalette::WindowText),
              ui::style::colour(ui::style::Colour::green, row(first)->palette()));
    EXPECT_EQ(row(second)->runLabel()->text(), "Failed");
    EXPECT_TRUE(row(second)->note()->isVisible());
    EXPECT_FALSE(row(second)->note()->text().isEmpty());
    EXPECT_EQ(view().footerMessage()->text(), "1 uploaded, 1 failed.");
    writeScreen(&view(), "rows-after-upload");
}

TEST(StatusBadge, NamesEachStatusInItsColour) {
    using Case = GameStatus::Case;
    // The label and the colour follow from the case alone, apart from the changed status, whose
    // label is the reason it was given.
    struct Row {
        GameStatus status;
        QString text;
        ui::style::Colour colour;
    } rows[] = {
        {{Case::newGame, {}}, "New", ui::style::Colour::blue},
        {GameStatus::changedBecause("Change to scout game"), "Change to scout game",
         ui::style::Colour::orange},
        {{Case::online, {}}, "Online", ui::style::Colour::green},
        {{Case::unreadable, {}}, "Can't read", ui::style::Colour::red},
        {{Case::checking, {}}, "Checking…", ui::style::Colour::secondary},
        {{Case::notChecked, {}}, "Not checked", ui::style::Colour::secondary},
        {{Case::stillLive, {}}, "Still live online", ui::style::Colour::red},
    };
    QWidget strip;
    auto* layout = new QHBoxLayout(&strip);
    for (const Row& r : rows) {
        // The strip is the badges' parent and deletes them when it goes out of scope.
        auto* badge = new ui::StatusBadge(&strip);
        badge->setStatus(r.status);
        layout->addWidget(badge);
        EXPECT_EQ(badge->text(), r.text);
        // colourOf() works from the status alone, so the colour is checked without reading any
        // pixels.
        EXPECT_EQ(ui::StatusBadge::colourOf(r.status), r.colour);
        EXPECT_EQ(badge->accessibleName(), r.text);
    }
    writeScreen(&strip, "badges");
}

TEST(OnlineRow, DetailsLineDropsEmptyPartsAndComparesTheKindExactly) {
    // Makes an online game with just the parts the details line uses. The angle count becomes that
    // many folder names, "Stream1" onwards.
    auto game = [](std::optional<std::string> date, std::vector<std::string> teams,
                   std::string kind, int angles) {
        OnlineGame g;
        g.date = std::move(date);
        g.teams = std::move(teams);
        g.kind = std::move(kind);
        for (int i = 0; i < angles; ++i) g.angleFolders.push_back("Stream" + std::to_string(i + 1));
        return g;
    };
    // The cases cover the joins: a missing date or team list leaves no stray separator, a third
    // team is left out, and one angle is singular. "Scouting" with a capital doesn't equal
    // "scouting", so it is shown as a team game.
    struct Case {
        OnlineGame game;
        QString details;
    } cases[] = {
        {game(std::nullopt, {"A", "B", "C"}, "scouting", 2), "A v B  ·  Scout game  ·  2 angles"},
        {game("2024-03-15", {"Blues"}, "own", 1), "2024-03-15  ·  Blues  ·  Team game  ·  1 angle"},
        {game(std::nullopt, {}, "Scouting", 0), "Team game  ·  0 angles"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::onlineDetails(c.game), c.details);

    ui::OnlineRow row;
    // Reuses the first case with a title added, so the row's line can be compared with the text
    // already expected of onlineDetails().
    OnlineGame shown = cases[0].game;
    shown.title = "NZ240315 Blues v Reds";
    row.showGame(shown);
    EXPECT_EQ(row.details()->text(), "A v B  ·  Scout game  ·  2 angles");
    EXPECT_EQ(row.title()->toolTip(), "NZ240315 Blues v Reds");
    EXPECT_EQ(row.badge()->text(), "Online");
    row.resize(700, row.sizeHint().height());
    writeScreen(&row, "online-row");
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A widget seen for the first time starts from 0, as the map creates its entry here.
        if (event->type() == QEvent::Paint) ++paints[watched];
        // Returning false lets the event go on to the widget; returning true would stop it from
        // painting at all.
        return false;
    }
    // Looking up a widget that never painted gives 0, which the checks for untouched widgets rely
    // on.
    std::map<QObject*, int> paints;
};

TEST_F(GameRowTest, ThreeHundredGamesAreUpdatedRowByRow) {
    signIn();
    const fs::path folder = dir / "games";
    writeGamesWithoutVideo(folder, 300);
    useFolder(folder);
    ASSERT_EQ(view().gameRows().size(), 300u);
    // A copy of the pointers. Comparing it with the later list shows whether the very same row
    // objects are still in use, not merely equally many.
    const std::vector<GameRow*> before = view().gameRows();
    // The count can be 300 while rows are still being built. Counting must wait until that is
    // over, or the paints of the building would be taken for the change's.
    ASSERT_TRUE(waitUntil([&] { return !view().buildingRows(); }, 60000));
    drainPaints();

    PaintCounter counter;
    for (GameRow* r : before) r->installEventFilter(&counter);
    // A child widget gets paint events of its own, so the tick needs its own filter beside its
    // row's.
    before[2]->tick()->installEventFilter(&counter);
    // A row in view changes: it alone repaints, its neighbours on screen do not.
    const GameItem& target = model->list().games()[2];
    model->list().setSelected(target.id(), false);
    // The window paints what changed in one pass, so once the tick has painted, a neighbour
    // that was to repaint with it has too.
    ASSERT_TRUE(waitUntil([&] { return counter.paints[before[2]->tick()] > 0; }, 10000));
    EXPECT_EQ(view().gameRows(), before) << "rows were rebuilt for one change";
    EXPECT_FALSE(before[2]->tick()->isChecked());
    EXPECT_GT(counter.paints[before[2]->tick()], 0);
    // Looks at the rows near the top, around the changed one. Rows scrolled out of view get no
    // paint events, so a count of 0 would prove nothing for them.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i != 2) {
            EXPECT_EQ(counter.paints[before[i]], 0) << "row " << i << " was repainted";
        }
    }

    // A refresh that keeps the games keeps their rows.
    await(model->refresh({}));
    // The same pointers in the same order: the refresh neither rebuilt nor moved a row.
    EXPECT_EQ(view().gameRows(), before);
    writeScreen(&view(), "rows-300");
}

// During a run, the pipeline's report on one game of 300 repaints that game's row and the
// footer's fraction, and nothing else; the ready count, which no report can change, is counted
// once at most.
TEST_F(GameRowTest, AProgressReportRepaintsItsRowAndTheFootersFractionOnly) {
    // A compressor that says 5 %, waits for the test's word, then says 99 %.
    const fs::path controls = dir / "controls";
    // The script takes its input and output paths as second and third arguments and simply copies
    // the one to the other. It looks for the release file every 0.01 s, which lets the test decide
    // when the next report comes.
    writeFile(controls / "compressor",
              "#!/bin/sh\necho 5%\nwhile [ ! -e \"" + (controls / "release").string() +
                  "\" ]; do sleep 0.01; done\ncp \"$2\" \"$3\"\necho 99%\n");
    // writeFile() makes an ordinary file; without the execute right the script could not be
    // started.
    fs::permissions(controls / "compressor", fs::perms::owner_all);
    useCompressor(controls / "compressor");
    signIn();
    const fs::path folder = dir / "games";
    // Listed first (by name, descending): two games without video, then the one that uploads.
    writePackage(folder, "NZ241231 Blues v Reds", {"Blues Carry", "Reds Tackle"}, {});
    writePackage(folder, "NZ241230 Blues v Reds", {"Blues Carry", "Reds Tackle"}, {});
    // The 297 titles added next have days up to 28, so none is later than "NZ241228". This game
    // therefore sorts after the two above and before the rest, at index 2, in a list of 2 + 1 +
    // 297 = 300.
    const fs::path game = writePackage(folder, "NZ241229 Blues v Reds");
    writeGamesWithoutVideo(folder, 297);
    useFolder(folder);
    ASSERT_EQ(view().gameRows().size(), 300u);
    ASSERT_EQ(indexOf(game), 2);
    // Kept as a string of its own, so it doesn't depend on the list while the ticks are changed.
    const std::string id = model->list().games()[2].id();
    // Clears the ticks before setting one, so the run has this single game to report on.
    model->list().tickNone();
    model->list().setSelected(id, true);
    // The game's part is held unread after its compression, so the run stays under way.
    service.control(R"({"faults": [{"path": "/api/upload/part", "nth": 1, "after_bytes": 0,
                                    "delay_ms": 60000}]})");
    view().uploadButton()->click();
    // The script now sits in its loop after saying 5 %, so this state holds until the release file
    // appears and there is time to prepare the counting.
    ASSERT_TRUE(waitUntil([&] {
        return model->list().games()[2].run == RunState::working("Compressing Angle 1", 0.05);
    }));
    // Building must be over and its paints done before the filters go in, as in the test above.
    ASSERT_TRUE(waitUntil([&] { return !view().buildingRows(); }, 60000));
    drainPaints();
    const std::vector<GameRow*> rows = view().gameRows();
    GameRow* target = rows[2];
    ui::RunFooter* footer = view().footer();
    const QString fractionBefore = footer->runProgress()->text();

    PaintCounter counter;
    for (GameRow* r : rows) r->installEventFilter(&counter);
    // The bar is a child with paints of its own, and its count is what tells that the new report
    // has reached the screen.
    target->progress()->installEventFilter(&counter);
    // Everything of the footer but the fraction, and the header above the list.
    std::vector<QWidget*> still{view().header()->teamPicker(),
                                view().header()->signOutButton(),
                                footer->speedPicker(),
                                footer->uploadLimitPicker(),
                                footer->message(),
                                footer->stopButton(),
                                view().games()->tickControl()};
    for (QWidget* widget : still) widget->installEventFilter(&counter);
    footer->runProgress()->installEventFilter(&counter);
    // The counter runs on from the start of the test, so only its growth from here is compared.
    const int counted = model->list().readyCounts();

    // Creating the file ends the script's loop; it copies the video and then says 99 %.
    writeFile(controls / "release", "");
    ASSERT_TRUE(waitUntil([&] {
        return counter.paints[target->progress()] > 0 && counter.paints[footer->runProgress()] > 0;
    }));
    // Lets any further repaints arrive as well; checking for zeros straight after the wait could
    // miss one that was still queued.
    settle();
    // The row shows the report it last had (the 99 %, or the upload's start after it).
    const RunState& run = model->list().games()[2].run;
    // Shows that the model has moved on from the 5 % report, so the comparisons below aren't made
    // with the old state.
    EXPECT_NE(run, RunState::working("Compressing Angle 1", 0.05));
    ASSERT_TRUE(run.fraction.has_value());
    EXPECT_EQ(target->runLabel()->text(), QString::fromStdString(run.label));
    // The bar counts in thousandths and the fraction is cut to a whole number, so 0.05 would show
    // as 50.
    EXPECT_EQ(target->progress()->value(), static_cast<int>(*run.fraction * 1000));
    EXPECT_NE(footer->runProgress()->text(), fractionBefore);
    // The neighbours in view are the ones that a repaint of the whole list would reach.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i != 2) {
            EXPECT_EQ(counter.paints[rows[i]], 0) << "row " << i << " was repainted";
        }
    }
    for (QWidget* widget : still) {
        EXPECT_EQ(counter.paints[widget], 0)
            << widget->metaObject()->className() << " " << widget->accessibleName().toStdString()
            << " was repainted";
    }
    // One count is allowed, for a single update of the footer; a count for every report would go
    // above it.
    EXPECT_LE(model->list().readyCounts() - counted, 1) << "the ready count was counted again";
    EXPECT_EQ(view().gameRows(), rows) << "rows were rebuilt for a report";
    writeScreen(&view(), "rows-300-progress");

    // Ends the run while the service may still be holding the part. A stop that waited out that 60
    // s delay would miss the 30 s limit below.
    view().stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 30000));
}

}  // namespace
}  // namespace ferry::test
