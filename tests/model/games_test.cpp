// The games folder, adding games by hand, refreshing against what is online, the XML draft
// and the open panels, against the stand-in service.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

// Starts each test signed in, with an empty games folder on disk that the model has not been given
// yet. Tests write their packages first and then call setFolder, so the first scan finds them.
class Games : public ModelTest {
  protected:
    void SetUp() override {
        signIn();
        folder = dir / "games";
        fs::create_directories(folder);
    }
    // Paths come in the model's own order, so comparing with a vector checks the order and the
    // absence of duplicates as well as the contents.
    std::vector<fs::path> listed() const {
        std::vector<fs::path> urls;
        for (const auto& game : model->list().games()) urls.push_back(game.path);
        return urls;
    }
    // Dereferences the item without a check, so the game must be in the list. Tests assert that
    // first where it could be absent.
    std::string statusOf(const fs::path& url) const {
        return model->list().status(*item(url)).label();
    }
    // Reads the stored setting and not the model, to show what a later launch would find. A
    // setting that was never written counts as an empty list. The key is tied to one team, so this
    // only fits tests that run with that team chosen.
    std::vector<std::string> droppedSetting() {
        std::vector<std::string> paths;
        for (const auto& p : Json::parse(settings->value("dropped.blues-1xv").value_or("[]"))) {
            paths.push_back(p.get<std::string>());
        }
        return paths;
    }
    fs::path folder;
};

// C lies in the folder and is also added by hand: it appears once, among the hand-added games.
// Those keep the order they were given in (C, Elsewhere), while the rest of the folder follows by
// descending name (B, A). The text file is not listed at all.
TEST_F(Games, TheFolderListsGamesByNameDescendingAfterTheHandAddedOnes) {
    const fs::path a = folder / "A.sczip";
    // The extension is enough to get the file listed; its content then makes the load fail, which
    // gives an unticked row with an error.
    writeFile(a, "not an archive");
    const fs::path b = writePackage(folder, "B");
    writeFile(folder / "notes.txt", "x");
    const fs::path c = writePackage(folder, "C");
    const fs::path elsewhere = writePackage(dir / "other", "Elsewhere");
    await(model->add({c, elsewhere}));
    await(model->setFolder(folder));
    EXPECT_EQ(settings->value("folder.blues-1xv"), folder.string());
    EXPECT_EQ(listed(), (std::vector<fs::path>{c, elsewhere, b, a}));
    EXPECT_EQ(statusOf(a), "Can't read");
    EXPECT_TRUE(item(a)->loadError);
    EXPECT_FALSE(item(a)->selected);
    EXPECT_EQ(model->list().problem(*item(a)), item(a)->loadError);
    EXPECT_EQ(statusOf(b), "New");
    EXPECT_TRUE(item(b)->selected) << "a new game starts ticked";
    EXPECT_EQ(item(b)->kind, GameKind::own) << "its rows name the chosen team";
    EXPECT_EQ(item(b)->date, "2024-03-05");
}

// Loaded on several workers, a long list keeps the folder's order, and each unreadable game
// its own place and its own error.
TEST_F(Games, ManyGamesKeepTheirOrderAndEachItsOwnOutcome) {
    // Counting down from 60 gives the expected descending order directly. It holds only because
    // the numbers are padded to two digits: without that, "Game 9" would sort above "Game 10".
    std::vector<fs::path> expected;
    std::map<fs::path, std::string> status;
    for (int n = 60; n >= 1; --n) {
        char name[16];
        std::snprintf(name, sizeof name, "Game %02d", n);
        fs::path game;
        // The order of the branches decides numbers that fit several rules: 45 is an unreadable
        // archive and 35 a broken timeline, though both are multiples of 5. In all there are 6 bad
        // archives, 8 bad timelines, 10 online games and 36 new ones.
        if (n % 9 == 0) {
            game = folder / (std::string(name) + ".sczip");
            writeFile(game, "not an archive " + std::to_string(n));
            status[game] = "Can't read";
        } else if (n % 7 == 0) {
            game = writePackage(folder, name);
            // Breaks only the timeline inside a package folder, so this load fails at another
            // point than the archives above and should carry a different error.
            writeFile(game / (std::string(name) + ".SCTimeline"), "{ not json");
            status[game] = "Can't read";
        } else {
            game = writePackage(folder, name);
            status[game] = n % 5 == 0 ? "Online" : "New";
            if (n % 5 == 0) putOnline(game);
        }
        expected.push_back(game);
    }
    await(model->setFolder(folder));
    // Stops the test here if a game is absent, since the loop below dereferences the item of each
    // expected path.
    ASSERT_EQ(listed(), expected);
    for (const auto& url : expected) {
        EXPECT_EQ(statusOf(url), status[url]) << url;
        if (status[url] != "Can't read") continue;
        // The error is the one this game's own load gives.
        std::string words;
        // Loads the same path directly to get its error text. If that load did not throw, the
        // words would stay empty and the comparison would expose it.
        try {
            Package::load(url);
        } catch (const std::exception& e) {
            words = e.what();
        }
        EXPECT_EQ(item(url)->loadError, words) << url;
    }
}

// A folder that can't be found contributes no games, but it must not stop the refresh before the
// hand-added ones are listed.
TEST_F(Games, AMissingFolderStillListsTheHandAddedGames) {
    const fs::path kept = writePackage(dir / "other", "Kept");
    await(model->add({kept}));
    await(model->setFolder(dir / "no such folder"));
    EXPECT_EQ(listed(), (std::vector<fs::path>{kept}));
}

// One add of a folder stores its packages one by one, by descending name (Two, Three, One) and not
// in the order they were written. The text file beside them is left out.
TEST_F(Games, AddingAFolderAddsItsGamesAndAddingItAgainTicksThemAsJustAdded) {
    const fs::path bag = dir / "bag";
    const fs::path one = writePackage(bag, "One");
    const fs::path two = writePackage(bag, "Two");
    const fs::path three = writePackage(bag, "Three");
    writeFile(bag / "readme.md", "x");
    await(model->add({bag}));
    EXPECT_EQ(droppedSetting(),
              (std::vector<std::string>{two.string(), three.string(), one.string()}));
    EXPECT_EQ(listed(), (std::vector<fs::path>{two, three, one}));

    putOnline(one);
    await(model->refresh());
    EXPECT_EQ(statusOf(one), "Online");
    EXPECT_FALSE(item(one)->selected) << "online and unchanged: kept as the user left it";
    model->list().setSelected(one.string(), false);
    await(model->add({bag}));
    EXPECT_EQ(droppedSetting().size(), 3u) << "nothing new for the setting";
    EXPECT_FALSE(item(one)->selected) << "reused item: the user's choice stays";
    // Built anew (a fresh model, nothing remembered), an online game is ticked only because
    // it was just added.
    makeModel();
    // The setting has to go before start, which would otherwise list the bag's games again. The
    // add below would then reuse those items and not build new ones, and the tick would prove
    // nothing.
    settings->remove("dropped.blues-1xv");
    await(model->start());
    EXPECT_TRUE(model->list().games().empty());
    await(model->add({bag}));
    EXPECT_TRUE(item(one)->selected);
    EXPECT_EQ(statusOf(one), "Online");
}

// A text file and a path that was never created both yield no game, and the user gets one message
// for the whole attempt.
TEST_F(Games, NothingUsableAddedSaysWhatCanBeAdded) {
    writeFile(dir / "notes.txt", "x");
    await(model->add({dir / "notes.txt", dir / "empty folder"}));
    EXPECT_EQ(model->message(),
              "Add Sportscode .SCVideo packages or .sczip files, or an XML with its video files.");
    EXPECT_TRUE(model->list().games().empty());
    EXPECT_FALSE(model->xml().draft());
}

// Files are sorted by extension, whatever its case, before any is opened: neither the XML nor the
// video exists on disk here. The single request for games is the one made during sign-in.
TEST_F(Games, XmlAndVideosGoToTheDraftAndPackagesToTheList) {
    const fs::path package = writePackage(dir / "other", "Game");
    await(model->add({dir / "game.XML", dir / "wide.mp4"}));
    ASSERT_TRUE(model->xml().draft());
    EXPECT_EQ(model->xml().draft()->xml, dir / "game.XML");
    EXPECT_TRUE(model->list().games().empty()) << "only media: no game added";
    EXPECT_EQ(requests("/rest/v1/games"), 1) << "and no refresh";

    // Clears the first draft, so the one found below can only come from the second add, which
    // mixes an XML with a package and must serve both.
    model->xml().set(std::nullopt);
    await(model->add({dir / "game.xml", package}));
    EXPECT_TRUE(model->xml().draft());
    EXPECT_EQ(listed(), (std::vector<fs::path>{package}));
}

// The folder scan and the online lookup are independent: the game written after the fault is set
// still shows up, while the earlier game keeps the status from the last lookup that worked.
TEST_F(Games, AFailedOnlineLookupSaysSoAndKeepsThePreviousOnlineGames) {
    const fs::path game = writePackage(folder, "Game");
    putOnline(game);
    await(model->setFolder(folder));
    ASSERT_EQ(statusOf(game), "Online");
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "GET", "status": 500,
                        "body": {"message": "Database down."}}]})");
    // Written between the two refreshes, so its row can only come from the one whose lookup fails.
    const fs::path later = writePackage(folder, "Later");
    await(model->refresh());
    EXPECT_EQ(model->message(), "Couldn't check what's online: Database down.");
    EXPECT_EQ(listed(), (std::vector<fs::path>{later, game}));
    EXPECT_EQ(statusOf(game), "Online");
    // The failure path has to end the loading state too, or the list would go on looking busy.
    EXPECT_FALSE(model->list().loading());
}

// Both games are published, but only one lies in the chosen folder. The other is therefore known
// from the service alone and is identified by its slug.
TEST_F(Games, OnlineOnlyListsWhatIsNotInTheList) {
    const fs::path here = writePackage(folder, "Here");
    const fs::path away = writePackage(dir / "away", "Away");
    putOnline(here);
    putOnline(away);
    await(model->setFolder(folder));
    ASSERT_EQ(model->list().onlineOnly().size(), 1u);
    EXPECT_EQ(model->list().onlineOnly()[0].slug, "away");
}

// Four edits change a value: the date, the kind, the kind back and the date back. Each reports row
// 0, the only row, and the status returns to "Online" once both values match what is published.
// Nothing may reset the list or remove a row.
TEST_F(Games, RowEditsChangeOneRowAndTheStatusAtOnce) {
    const fs::path game = writePackage(folder, "Game");
    putOnline(game);
    await(model->setFolder(folder));
    std::vector<int> rows;
    // Changes of a row's own fields; a status-only change of every row is what is online's.
    QObject::connect(&model->list(), &GameList::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex&, const QList<int>& roles) {
                         if (roles != QList<int>{GameList::StatusRole}) rows.push_back(first.row());
                     });
    SignalCount replaced(&model->list(), &GameList::modelReset);
    SignalCount removed(&model->list(), &GameList::rowsRemoved);
    model->list().setDate(game.string(), "2024-03-06");
    EXPECT_EQ(statusOf(game), "Date changed");
    // The date still differs at this point, so this also shows that a changed kind takes
    // precedence over a changed date in the label.
    model->list().setKind(game.string(), GameKind::scouting);
    EXPECT_EQ(statusOf(game), "Change to scout game");
    model->list().setKind(game.string(), GameKind::own);
    model->list().setDate(game.string(), "2024-03-05");
    EXPECT_EQ(statusOf(game), "Online");
    model->list().setDate(game.string(), "2024-03-05");  // no change, no signal
    // An id that matches no game is ignored without a signal, so the count of recorded rows stays
    // at four.
    model->list().setSelected("no such game", true);
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(replaced.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(model->list().mostAngles(), 0u) << "a package without streams";
}

// A folder game and a hand-added game of one name would be published as one document: each
// row names the other, neither is ready, and once one is gone the other uploads alone.
TEST_F(Games, TwoGamesOfOneNameAreNotReadyUntilOneIsGone) {
    const fs::path inFolder = writePackage(folder, "Game A");
    const fs::path added = writePackage(dir / "other", "Game A");
    const fs::path look = writePackage(folder, "Game-a");  // a title that gives the same id
    const fs::path other = writePackage(folder, "Game B");
    await(model->setFolder(folder));
    await(model->add({added}));
    // The hand-added game leads and the folder's follow by descending name. "Game-a" comes before
    // "Game B" because a hyphen sorts after a space.
    ASSERT_EQ(listed(), (std::vector<fs::path>{added, look, other, inFolder}));
    const std::string same = "Another game in the list has the same name: ";
    // Each row names the first other game in list order that shares its id. The hand-added game is
    // first, so both folder games name it, while it names "Game-a", the next one down.
    for (const auto& [game, twin] : std::vector<std::pair<fs::path, fs::path>>{
             {added, look}, {look, added}, {inFolder, added}}) {
        SCOPED_TRACE(game.string());
        EXPECT_EQ(model->list().problem(*item(game)), same + twin.string());
        EXPECT_EQ(model->list().rowView(*item(game)).problem, same + twin.string());
    }
    // Only Game B has a name of its own, so the run below uploads one game and leaves the
    // namesakes idle, without failing because of them.
    EXPECT_EQ(model->list().readyIds(), std::vector<std::string>{other.string()});
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    EXPECT_EQ(model->message(), "1 game uploaded. You can quit the app.");
    EXPECT_EQ(item(inFolder)->run, RunState::idle());
    EXPECT_EQ(item(added)->run, RunState::idle());

    // Taken out of the list, a game's namesakes lose their problem with it (their rows are
    // told); gone from the disk, the others leave the one that is still there to go alone.
    std::vector<int> rows;
    QObject::connect(&model->list(), &GameList::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex&, const QList<int>&) {
                         rows.push_back(first.row());
                     });
    // Row numbers are those after the removal: the hand-added game is at 0, Game B at 1 and the
    // folder's Game A at 2. Game B shares no name with the removed game, so its row is not
    // reported.
    model->list().remove(look);
    EXPECT_EQ(rows, (std::vector<int>{0, 2})) << "the rows of the two still listed";
    EXPECT_EQ(model->list().problem(*item(inFolder)), same + added.string());
    fs::remove_all(look);
    fs::remove_all(added);
    await(model->refresh());
    EXPECT_EQ(model->list().problem(*item(inFolder)), std::nullopt);
    // Game B is absent because the first run already published it, which leaves the former
    // namesake as the only game to upload.
    EXPECT_EQ(model->list().readyIds(), std::vector<std::string>{inFolder.string()});
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    EXPECT_EQ(item(inFolder)->run, RunState::done());
    EXPECT_EQ(model->message(), "1 game uploaded. You can quit the app.");
    const Json all = state();
    int documents = 0;
    // The comparison is evaluated first and adds 1 or 0, so this counts the published documents
    // that carry the shared slug.
    for (const Json& game : all["tables"]["games"]) documents += game["slug"] == "game-a";
    EXPECT_EQ(documents, 1);
}

}  // namespace

// A team switched while a refresh waits for the service: its result is thrown away.
class SwitchingTeams : public ModelTest {
  protected:
    // Needs an account with two teams, so that there is another one to switch to.
    SwitchingTeams() : ModelTest(kTwoTeams) {}
};

// Two refreshes overlap: the one for the first team is held up by the service while the one for
// the second completes. The late result belongs to a team that is no longer chosen and must not
// replace the list.
TEST_F(SwitchingTeams, ARefreshForTheOldTeamIsDiscarded) {
    // Has to be stored before signing in, which picks up the remembered team. The test relies on
    // starting with this one and not with Alpha.
    settings->setValue("team", "blues-1xv");
    signIn();
    const fs::path bluesGame = writePackage(dir / "blues", "Blues Game");
    const fs::path alphaGame =
        writePackage(dir / "alpha", "Alpha Game", {"Alpha Carry", "Reds Tackle"});
    // Gives the second team its folder in advance, so choosing that team is enough to list its
    // game.
    settings->setValue("folder.alpha", (dir / "alpha").string());
    service.control(
        R"({"faults": [{"path": "/rest/v1/games", "method": "GET", "delay_ms": 1500}]})");
    // Started but not awaited: the handle is kept so that the test can switch teams while this
    // refresh is still waiting.
    auto slow = model->setFolder(dir / "blues");
    // Makes sure the refresh is really under way; if it had already finished, the switch would not
    // exercise the overlap.
    ASSERT_TRUE(model->list().loading());
    await(model->choose(model->account().teams()[0]));  // Alpha
    ASSERT_EQ(model->account().team()->slug, "alpha");
    ASSERT_EQ(model->list().games().size(), 1u);
    EXPECT_EQ(model->list().games()[0].path, alphaGame);
    // Only now is the old refresh allowed to finish. The checks on the list are repeated
    // afterwards, because this is the moment when a stale result would overwrite it.
    await(std::move(slow));
    ASSERT_EQ(model->list().games().size(), 1u);
    EXPECT_EQ(model->list().games()[0].path, alphaGame);
    // The discarded refresh must not leave the loading state behind either.
    EXPECT_FALSE(model->list().loading());
    EXPECT_NE(item(alphaGame), nullptr);
    EXPECT_EQ(item(bluesGame), nullptr);
}

namespace {

// Adds nothing to the fixture; the name only groups the XML draft tests into a suite of their own.
class Drafts : public Games {};

// The XML comes first in the call, so its remembered video is loaded before the new ones are
// named. With one video present, a.mp4 becomes "Angle 2" and b.MOV "Angle 3"; the text file is
// skipped.
TEST_F(Drafts, TheRememberedListComesFirstThenNewVideosTakeTheNextNames) {
    const fs::path xml = dir / "game.xml";
    XMLGames::save({{"/v/wide.mp4", "Wide"}}, xml);
    model->xml().startXML({xml, dir / "a.mp4", dir / "b.MOV", dir / "notes.txt"});
    ASSERT_TRUE(model->xml().draft());
    EXPECT_EQ(model->xml().draft()->videos,
              (std::vector<XMLVideo>{{"/v/wide.mp4", "Wide"},
                                     {(dir / "a.mp4").string(), "Angle 2"},
                                     {(dir / "b.MOV").string(), "Angle 3"}}));
    const std::string id = model->xml().draft()->id;
    // Merged into the same draft; a video already there changes nothing.
    SignalCount changes(&model->xml(), &XmlDraft::changed);
    // Without an XML among the files, the call works on the draft that is already open. The same
    // id and the absence of a signal show that nothing was replaced.
    model->xml().startXML({dir / "a.mp4"});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model->xml().draft()->id, id);
    // Names count the videos present: remove one, the next is "Angle 3" again.
    model->xml().removeVideo(0);
    model->xml().startXML({dir / "c.m4v"});
    EXPECT_EQ(model->xml().draft()->videos.back(), (XMLVideo{(dir / "c.m4v").string(), "Angle 3"}));
    model->xml().setAngle(0, "Tight");
    EXPECT_EQ(model->xml().draft()->videos[0].angle, "Tight");
    // The draft has three videos, so index 7 is out of range and the call does nothing.
    model->xml().setAngle(7, "Nowhere");
    // The three signals are the removal, the added video and the one valid rename. The repeated
    // video and the index out of range sent none.
    EXPECT_EQ(changes.count(), 3);
}

// Here the videos precede the XML in the same call. The draft already has videos when the XML is
// reached, so its path is taken but its remembered "Wide" is not mixed in, and naming starts at 1.
TEST_F(Drafts, VideosBroughtInFirstKeepTheRememberedListOut) {
    const fs::path xml = dir / "game.xml";
    XMLGames::save({{"/v/wide.mp4", "Wide"}}, xml);
    model->xml().startXML({dir / "a.mp4", dir / "b.mp4", xml});
    EXPECT_EQ(model->xml().draft()->xml, xml);
    EXPECT_EQ(model->xml().draft()->videos,
              (std::vector<XMLVideo>{{(dir / "a.mp4").string(), "Angle 1"},
                                     {(dir / "b.mp4").string(), "Angle 2"}}));
    // A new draft for a file with nothing remembered starts empty, with a fresh id.
    const std::string id = model->xml().draft()->id;
    // Dropping the draft is what makes the next call begin a new one; otherwise the XML would go
    // into the draft that is open.
    model->xml().set(std::nullopt);
    model->xml().startXML({dir / "other.xml"});
    EXPECT_TRUE(model->xml().draft()->videos.empty());
    EXPECT_NE(model->xml().draft()->id, id);
}

// Saves the same XML twice, first without videos and then with one. The first save stores an empty
// list and adds a row with an error; the second must keep one stored path and one row, yet build
// that row again.
TEST_F(Drafts, SavingRemembersTheVideosAddsTheGameOnceAndRebuildsIt) {
    const fs::path xml = dir / "game.xml";
    writeFile(xml, "<file><ALL_INSTANCES></ALL_INSTANCES></file>");
    model->xml().startXML({xml});
    await(model->saveXMLDraft());
    EXPECT_FALSE(model->xml().draft());
    EXPECT_EQ(settings->value(XMLGames::key(xml)), "[]");
    EXPECT_EQ(droppedSetting(), (std::vector<std::string>{xml.string()}));
    ASSERT_NE(item(xml), nullptr);
    EXPECT_EQ(item(xml)->loadError, "Choose this XML's video files with Add XML and Video.");

    model->xml().startXML({xml, dir / "wide.mp4"});
    await(model->saveXMLDraft());
    EXPECT_EQ(droppedSetting(), (std::vector<std::string>{xml.string()}));
    ASSERT_EQ(model->list().games().size(), 1u);
    // The video file is never written, so the check is only that this error has gone, not that the
    // game loads.
    EXPECT_NE(item(xml)->loadError, "Choose this XML's video files with Add XML and Video.")
        << "built anew with its videos";
}

// Saving needs both an XML and a chosen team. Each is left out in turn, and the draft has to
// survive so that the user's choices are not lost.
TEST_F(Drafts, SavingWithoutATeamOrXmlKeepsTheDraft) {
    model->xml().startXML({dir / "wide.mp4"});
    await(model->saveXMLDraft());
    EXPECT_TRUE(model->xml().draft()) << "no XML file yet";
    model->xml().startXML({dir / "game.xml"});
    // The draft now has its XML, so the absent team is the only thing that can hold the save back.
    await(model->choose(std::nullopt));
    await(model->saveXMLDraft());
    EXPECT_TRUE(model->xml().draft());
    // The refused save must not have written anything to the settings either.
    EXPECT_FALSE(settings->value(XMLGames::key(dir / "game.xml")));
}

// With no answers queued, each panel counts as cancelled. The first half compares the four
// requests with what is expected and checks that nothing changed; the second half queues one
// answer before each panel and follows it into the model.
TEST_F(Games, OpenPanelsAskWhatTheyShouldAndACancelChangesNothing) {
    // The folder is set first because three of the four expected requests carry it; the one for
    // XML files carries none.
    await(model->setFolder(folder));
    const std::size_t games = model->list().games().size();
    await(model->chooseFolder());
    await(model->chooseGames());
    await(model->chooseXMLFiles());
    model->chooseLive();
    ASSERT_EQ(dialogs.asked.size(), 4u);
    const std::vector<OpenPanel> expected = {
        {"Use This Folder", "Choose the folder where this team's Sportscode games are saved.",
         false, true, false, true, folder},
        {"Add Games", "Choose Sportscode .SCVideo packages or .sczip files to add.", true, true,
         true, true, folder},
        {"Add", "Choose the game's XML and its video files.", true, false, true, true,
         std::nullopt},
        {"Go Live",
         "Choose the Sportscode .SCVideo you're coding live. Dashboards will follow its codes.",
         true, true, false, true, folder},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialogs.asked[i], expected[i]) << expected[i].prompt;
    }
    EXPECT_EQ(model->list().games().size(), games);
    EXPECT_FALSE(model->xml().draft());
    EXPECT_FALSE(model->liveDraft());
    EXPECT_FALSE(model->message());

    const fs::path other = dir / "other";
    fs::create_directories(other);
    dialogs.answers.push_back({other});
    await(model->chooseFolder());
    EXPECT_EQ(model->list().folder(), other);
    const fs::path game = writePackage(dir / "x", "Picked");
    dialogs.answers.push_back({game});
    await(model->chooseGames());
    EXPECT_NE(item(game), nullptr);
    dialogs.answers.push_back({dir / "a.xml", dir / "a.mp4"});
    await(model->chooseXMLFiles());
    // Two files were picked, but the XML becomes the draft's source and only the other counts as a
    // video.
    EXPECT_EQ(model->xml().draft()->videos.size(), 1u);
}

// The choice is judged by its extension alone, as none of these paths exist. An .sczip can be
// added to the list but is refused here, and the odd case of ".scVideo" is accepted.
TEST_F(Games, TheLivePanelTakesOnlyAPackage) {
    for (const char* name : {"Game.sczip", "game.xml", "folder"}) {
        dialogs.answers.push_back({dir / name});
        model->chooseLive();
        EXPECT_EQ(model->message(), "Live mode needs a Sportscode .SCVideo package.") << name;
        EXPECT_FALSE(model->liveDraft());
    }
    dialogs.answers.push_back({dir / "Game.scVideo"});
    model->chooseLive();
    EXPECT_EQ(model->liveDraft(), dir / "Game.scVideo");
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// Destroys the model twice with a request in flight, once during a refresh and once during a
// sign-in. There is no check after either wait: the test passes if the late answers do no harm.
TEST_F(Games, ADestroyedModelEndsItsRefreshAndSignInQuietly) {
    writePackage(folder, "Game");
    service.control(
        R"({"faults": [{"path": "/rest/v1/games", "method": "GET", "delay_ms": 800}]})");
    auto refreshing = model->setFolder(folder);
    ASSERT_TRUE(model->list().loading());
    model.reset();
    // The condition never holds, so this just keeps waiting for 1200 ms. That outlasts the 800 ms
    // delay, so the answer comes when the model is already gone.
    waitUntil([] { return false; }, 1200);

    makeModel();
    model->account().setEmail("coach@example.com");
    model->account().setPassword("coach-pass-1");
    service.control(R"({"faults": [{"path": "/auth/v1/token", "delay_ms": 500}]})");
    auto signingIn = model->account().signIn();
    ASSERT_TRUE(model->account().busy());
    model.reset();
    // Waits 900 ms for an answer delayed by 500 ms, for the same reason as above.
    waitUntil([] { return false; }, 900);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// A launch while the service can't be reached: the games are listed from the folder, but no
// state is guessed from an empty online list; when the service answers, the rows show what
// they really are and the failures it caused go from the message line.
TEST_F(Games, WhileTheServiceIsOutOfReachNothingIsNewOrTickedUntilItAnswers) {
    // One game is published, one is left alone throughout and one is ticked by hand during the
    // outage, so each can be followed to its own state afterwards.
    const fs::path online = writePackage(folder, "Online Game");
    const fs::path fresh = writePackage(folder, "Fresh Game");
    const fs::path chosen = writePackage(folder, "Chosen Game");
    putOnline(online);
    await(model->setFolder(folder));
    ASSERT_EQ(statusOf(online), "Online");

    // Plays a new launch: the settings still hold the folder, but what was known about the online
    // games is gone with the old model.
    makeModel();
    service.control(R"({"faults": [{"path": "*", "every": true, "drop": true}]})");
    await(model->start());
    ASSERT_NE(item(online), nullptr);
    ASSERT_NE(item(fresh), nullptr);
    EXPECT_TRUE(model->account().teamsFailure());
    EXPECT_EQ(model->list().onlineCheck(), OnlineCheck::outOfReach);
    for (const auto& game : {online, fresh, chosen}) {
        EXPECT_EQ(statusOf(game), "Not checked") << game;
        EXPECT_FALSE(item(game)->selected) << game;
        EXPECT_EQ(model->list().rowView(*item(game)).status.label(), "Not checked");
    }
    EXPECT_FALSE(model->list().anyNewUnticked()) << "Tick All New has nothing it knows is new";
    // Ticked by hand, a game is still not offered while its state is unknown.
    model->list().setSelected(chosen.string(), true);
    // A tick alone does not make a game ready: while its state is unknown, an upload could not
    // tell a new game from a published one.
    EXPECT_EQ(model->list().readyCount(), 0);
    EXPECT_EQ(model->message(),
              "Can't reach the service. Games are checked again when it answers.");

    // The service answers; the retries' pauses end and both lists are fetched on their own.
    service.control(R"({"reset": true})");
    clock->open();
    // Waits for both conditions because the games and the teams are fetched separately, and either
    // may recover first.
    ASSERT_TRUE(waitUntil([&] {
        return model->list().onlineCheck() == OnlineCheck::known &&
               !model->account().teamsFailure();
    }));
    EXPECT_EQ(statusOf(online), "Online");
    EXPECT_FALSE(item(online)->selected) << "online as it is";
    EXPECT_EQ(statusOf(fresh), "New");
    EXPECT_TRUE(item(fresh)->selected) << "new: ticked once it is known to be";
    EXPECT_TRUE(item(chosen)->selected) << "the user's tick stays";
    // The two are the fresh game, ticked by the model, and the one ticked by hand. The published
    // game is unticked and does not count.
    EXPECT_EQ(model->list().readyCount(), 2);
    EXPECT_FALSE(model->message()) << "no failure of the service is left on the line";
}

// A stale failure goes once its cause is mended; a run's summary goes with the folder.
TEST_F(Games, AMessageGoesWhenWhatCausedItIsMended) {
    const fs::path game = writePackage(folder, "Game");
    await(model->setFolder(folder));
    // The fault applies to one request only, so the first load of the teams fails and the second
    // succeeds without a reset.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "status": 500, "times": 1,
                                    "body": {"message": "Down."}}]})");
    await(model->account().loadTeams());
    ASSERT_TRUE(model->message());
    EXPECT_TRUE(model->message()->startsWith("Couldn't load your teams: "));
    await(model->account().loadTeams());
    EXPECT_FALSE(model->message()) << "the teams loaded: their failure is gone";

    // A message of another cause stays when the teams load.
    await(model->add({dir / "notes.txt"}));
    const auto words = model->message();
    ASSERT_TRUE(words);
    await(model->account().loadTeams());
    EXPECT_EQ(model->message(), words);

    // Nothing needs to be ticked first: the game was new when the folder was listed, and new games
    // start ticked.
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
    ASSERT_TRUE(model->message());
    EXPECT_EQ(*model->message(), "1 game uploaded. You can quit the app.");
    await(model->refresh());
    EXPECT_TRUE(model->message()) << "a refresh is no change of folder";
    const fs::path other = dir / "other";
    fs::create_directories(other);
    // The other folder is empty and the game was never added by hand, so the switch takes away its
    // row together with the summary.
    await(model->setFolder(other));
    EXPECT_FALSE(model->message()) << "the run's summary was about the other folder";
    EXPECT_EQ(item(game), nullptr);
}

}  // namespace
}  // namespace ferry::test
