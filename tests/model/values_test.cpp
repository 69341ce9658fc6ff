// The games list's rules as plain functions: status reasons and upload problems in their
// order, the refresh's reuse and first choices, the online-only list, the run's message and
// the team picker's sections. No event loop.
#include "model/values.hpp"
#include "model/row_view.hpp"

#include <gtest/gtest.h>

namespace ferry {
namespace {

// Checks the games list's rules on small hand-built values. bluesReds(), onlineCopy() and blues()
// agree with each other, so an item made by itemOf() reads as online until a test changes
// something; most tests start from that match and break it step by step. The order within a test
// matters, because many reuse one item or one online game and later checks rest on earlier
// changes. An item holds a summary of its package, so a later change to the package reaches the
// rules through a new summary.
Instance clip(const std::string& id, std::vector<Label> labels = {}) {
    return {id, 1, 2, std::move(labels), ""};
}

// A game of Blues v Reds with two angle folders, signature "sig-1".
Package bluesReds() {
    Package p;
    p.url = "/games/Blues v Reds.SCVideo";
    p.title = "Blues v Reds";
    p.id = "blues-v-reds";
    p.rows = {{"Blues Carry", {clip("a")}}, {"Reds Tackle", {clip("b")}}};
    // The second angle has number 2 but folder Stream3. Items choose angles by number while online
    // games list folders, so the tests that expect {2} for an online "Stream3" hold only when the
    // folder is looked up and its stream's number taken.
    p.streams = {{1, "Stream1", "Wide", {}, std::nullopt},
                 {2, "Stream3", "Tight", {}, std::nullopt}};
    p.date = "2024-03-05";
    p.teams = {"Blues", "Reds"};
    // A plain stored text, not worked out from the rows here: a test can add rows and still have
    // the same timeline as far as the rules can tell.
    p.signature = "sig-1";
    return p;
}

Team blues() {
    // The last value is the organisation that teamMenu groups by. The fourth and fifth are both
    // "Blues", so these tests can't tell which of the two a rule compares with a game's teams.
    return {"team-1", "org-1", "blues-1xv", "Blues", "Blues", "Blues RFC"};
}

// The online copy of bluesReds() as an own game of Blues with both angles.
OnlineGame onlineCopy() {
    OnlineGame g;
    // Same text as the package's id, which pairs the two. The tests also use it as the key of the
    // online map; a title in common is not enough, as the "fresh" game further down shows.
    g.slug = "blues-v-reds";
    g.title = "Blues v Reds";
    g.kind = "own";
    g.signature = "sig-1";
    g.date = "2024-03-05";
    g.angleFolders = {"Stream1", "Stream3"};
    g.teams = {"Blues", "Reds"};
    // Set so that the "Positions available" reason stays quiet unless a test turns it off.
    g.hasRowOrder = true;
    return g;
}

GameItem itemOf(const Package& p) {
    GameItem item;
    item.path = p.url;
    item.package = PackageSummary::of(p);
    item.kind = GameKind::own;
    // Both angles, matching the two folders in onlineCopy(). With the kind and the date also
    // equal, the item has no difference from its online copy.
    item.angles = {1, 2};
    item.date = p.date;
    return item;
}

// Each case starts from a matching pair and changes it. Where a case breaks two rules, the
// expected reason shows which one is reported, since a status carries a single reason.
TEST(GameStatusRules, EachReasonInItsOrder) {
    struct Case {
        const char* name;
        // On the game as read (rows and all), the item and the online copy; the item then
        // holds the summary of the changed game, as the list does.
        std::function<void(Package&, GameItem&, OnlineGame&)> change;
        GameStatus expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](Package&, GameItem&, OnlineGame&) {}, {GameStatus::Case::online, {}}},
        {"no signature online", [](Package&, GameItem&, OnlineGame& g) { g.signature.reset(); },
         GameStatus::changedBecause("Timeline changed")},
        {"other signature, teams also differ",
         [](Package&, GameItem&, OnlineGame& g) {
             // Both the signature and the teams differ now, and the timeline is the reason
             // expected: the signature is compared ahead of the teams.
             g.signature = "sig-0";
             g.teams = {"Blues", "Greens"};
         },
         GameStatus::changedBecause("Timeline changed")},
        {"teams differ",
         [](Package&, GameItem&, OnlineGame& g) {
             g.teams = {"Blues", "Greens"};
         },
         GameStatus::changedBecause("Teams changed")},
        {"teams in another order, one angle fewer online",
         [](Package&, GameItem&, OnlineGame& g) {
             // Side A is still Blues and the first other team still Reds, so the swap is no change
             // of teams. The missing Stream3 is then the difference that shows.
             g.teams = {"Reds", "Blues"};
             g.angleFolders = {"Stream1"};
         },
         GameStatus::changedBecause("Angles changed")},
        {"no row order online while player rows exist",
         [](Package& p, GameItem&, OnlineGame& g) {
             g.hasRowOrder = false;
             // A row named after neither team, with a clip labelled Team = Blues, counts as a
             // player row. The signature stays "sig-1", so the timeline reason doesn't hide the
             // one under test.
             p.rows.push_back({"Smith", {clip("p", {{"Team", "Blues"}})}});
         },
         GameStatus::changedBecause("Positions available")},
        {"no row order online, no player rows, one angle fewer online",
         [](Package&, GameItem&, OnlineGame& g) {
             // The row order is missing here too, but the rows are only "Blues Carry" and "Reds
             // Tackle". With no player rows there are no positions to offer, and the check moves
             // on to the angles.
             g.hasRowOrder = false;
             g.angleFolders = {"Stream1"};
         },
         GameStatus::changedBecause("Angles changed")},
        {"scouting online, own here",
         [](Package&, GameItem&, OnlineGame& g) { g.kind = "scouting"; },
         GameStatus::changedBecause("Change to team game")},
        {"own online, scouting here",
         [](Package&, GameItem& i, OnlineGame&) { i.kind = GameKind::scouting; },
         GameStatus::changedBecause("Change to scout game")},
        {"an angle unticked", [](Package&, GameItem& i, OnlineGame&) { i.angles = {1}; },
         GameStatus::changedBecause("Angles changed")},
        {"date edited", [](Package&, GameItem& i, OnlineGame&) { i.date = "2024-03-06"; },
         GameStatus::changedBecause("Date changed")},
        {"no date online, empty date here",
         [](Package&, GameItem& i, OnlineGame& g) {
             // A missing date online and an empty date here count as equal; the next case shows
             // that a real date here against none online is a change.
             g.date.reset();
             i.date = "";
         },
         GameStatus{GameStatus::Case::online, {}}},
        {"no date online, a date here", [](Package&, GameItem&, OnlineGame& g) { g.date.reset(); },
         GameStatus::changedBecause("Date changed")},
    };
    for (const auto& c : cases) {
        // Built anew in each round, so no case sees the changes of the one before.
        Package package = bluesReds();
        GameItem item = itemOf(package);
        OnlineGame game = onlineCopy();
        c.change(package, item, game);
        // itemOf() took its summary before the change ran. Without this line a change to the
        // package, such as the added "Smith" row, would never reach gameStatus().
        item.package = PackageSummary::of(package);
        const std::map<std::string, OnlineGame> online{{game.slug, game}};
        EXPECT_EQ(gameStatus(item, online, blues()), c.expected) << c.name;
    }
}

TEST(GameStatusRules, UnreadableNewAndTheTeamsRuleWithoutSideA) {
    GameItem unreadable;
    unreadable.path = "/games/Broken.SCVideo";
    unreadable.loadError = "Not a Sportscode .SCVideo package or .sczip: Broken.SCVideo";
    EXPECT_EQ(gameStatus(unreadable, {}, blues()).label(), "Can't read");

    GameItem item = itemOf(bluesReds());
    // The item is the same one that reads as online elsewhere; with an empty online map it has no
    // counterpart, which makes it new.
    EXPECT_EQ(gameStatus(item, {}, blues()).label(), "New");

    // A scouting game of one team has no side A: the teams rule is skipped, not failed.
    item.package->teams = {"Blues"};
    // The kind is set to scouting on both sides, so that a difference of kind can't take the place
    // of the result under test.
    item.kind = GameKind::scouting;
    OnlineGame game = onlineCopy();
    game.kind = "scouting";
    // Shares no team with the item: if the teams rule did run, the label would be "Teams changed"
    // and not "Online".
    game.teams = {"Someone", "Else"};
    EXPECT_EQ(gameStatus(item, {{game.slug, game}}, blues()).label(), "Online");
    // Without a team the rule is skipped too.
    item = itemOf(bluesReds());
    // The online game still says scouting and still names Someone and Else, while the item is own
    // again. With the teams rule skipped, the kind is the difference left to report.
    EXPECT_EQ(gameStatus(item, {{game.slug, game}}, std::nullopt).label(), "Change to team game");
}

TEST(GameStatusRules, TeamsCompareSideAAndTheFirstOtherTeam) {
    GameItem item = itemOf(bluesReds());
    // Side A is found by name and not by place: Blues comes last here, and the first team that
    // isn't Blues is Reds. The pair compared is Blues and Reds, and Greens plays no part.
    item.package->teams = {"Reds", "Greens", "Blues"};
    OnlineGame game = onlineCopy();
    game.teams = {"Blues", "Reds"};  // side A Blues plus the first other, Reds
    EXPECT_EQ(gameStatus(item, {{game.slug, game}}, blues()).label(), "Online");
    // Greens is among the package's teams, but it isn't the first other one, so Blues and Greens
    // against Blues and Reds is a change.
    game.teams = {"Blues", "Greens"};
    EXPECT_EQ(gameStatus(item, {{game.slug, game}}, blues()).label(), "Teams changed");
}

TEST(UploadProblems, FirstThatAppliesInOrder) {
    const std::optional<Team> team = blues();
    GameItem item = itemOf(bluesReds());
    EXPECT_EQ(uploadProblem(item, team), std::nullopt);

    GameItem broken;
    broken.path = "/x.SCVideo";
    broken.loadError = "Broken.";
    // The load error is passed on word for word. The item has no package, so this has to be
    // settled before any rule that looks into one.
    EXPECT_EQ(uploadProblem(broken, team), "Broken.");
    EXPECT_EQ(uploadProblem(item, std::nullopt), std::nullopt) << "no team: the load error only";

    // The angles and the date are both wrong from here on. The angles are reported first, and the
    // date shows once that problem is gone.
    item.angles.clear();
    item.date = "2024-3-5";
    EXPECT_EQ(uploadProblem(item, team), "Choose at least one angle.");
    item.package->streams.clear();  // no streams, no angles: nothing to complain about
    EXPECT_EQ(uploadProblem(item, team), "Write the date as YYYY-MM-DD, such as 2024-02-01.")
        << "a date typed in another form is not a missing one";
    item.date = "";
    EXPECT_EQ(uploadProblem(item, team), "Enter the match date (YYYY-MM-DD).");
    item.date = "2024-13-45";  // the pattern checks digits only
    EXPECT_EQ(uploadProblem(item, team), std::nullopt);

    // The date is still "2024-13-45", which passes, so the check gets as far as the teams.
    item.package->teams = {"Reds", "Greens"};
    EXPECT_EQ(
        uploadProblem(item, team),
        "Blues isn't in this game's row names (teams found: Reds, Greens). Mark it as a scout "
        "game instead.");
    // The kind picks the teams rule. An own game must name the chosen team; a scouting game must
    // name two teams, so with Reds alone the message is about the count and not about the missing
    // Blues.
    item.kind = GameKind::scouting;
    item.package->teams = {"Reds"};
    EXPECT_EQ(*uploadProblem(item, team),
              "A scout game needs two teams in the row names. Teams found: Reds");
}

TEST(UploadProblems, MatchDatePattern) {
    for (const char* good : {"2024-03-05", "0000-00-00", "2024-13-45"}) {
        EXPECT_TRUE(isMatchDate(good)) << good;
    }
    // The trailing space and the leading x show that the whole text must match, not a part of it.
    // The last entry has full-width digits in its year: only the plain digits 0 to 9 count.
    for (const char* bad :
         {"2024-3-5", "", "2024-03-05 ", "x2024-03-05", "2024/03/05", "２０２４-03-05"}) {
        EXPECT_FALSE(isMatchDate(bad)) << bad;
    }
}

TEST(OnlineOnly, GamesNotInTheListNewestFirstStable) {
    std::map<std::string, OnlineGame> online;
    auto add = [&](const std::string& slug, std::optional<std::string> date) {
        OnlineGame g;
        g.slug = slug;
        g.date = std::move(date);
        online[slug] = g;
    };
    add("blues-v-reds", "2024-05-01");  // in the list below
    add("a-game", "2024-01-01");
    add("b-game", std::nullopt);
    add("c-game", "2024-02-01");
    add("d-game", "2024-01-01");
    // This item's id is "blues-v-reds", so that online game is left out although its date is the
    // newest of all.
    const std::vector<GameItem> games = {itemOf(bluesReds())};
    std::vector<std::string> slugs;
    for (const auto& g : onlineOnlyGames(games, online)) slugs.push_back(g.slug);
    // February comes before January. a-game and d-game share 2024-01-01 and keep the map's order,
    // which is by slug; b-game has no date and goes last.
    EXPECT_EQ(slugs, (std::vector<std::string>{"c-game", "a-game", "d-game", "b-game"}));
}

TEST(Rebuild, NewItemsTakeTheirChoicesFromOnlineOrThePackage) {
    const Team team = blues();
    Package own = bluesReds();
    Package scout = bluesReds();
    scout.url = "/games/Greens v Reds.SCVideo";
    scout.id = "greens-v-reds";
    scout.teams = {"Greens", "Reds"};
    OnlineGame online = onlineCopy();
    online.kind = "scouting";
    online.angleFolders = {"Stream3"};
    online.date = "2023-12-24";

    // Each entry is a path with either a summary or a load error. The broken one has no summary,
    // so its item can carry nothing but the error.
    const std::vector<LoadedGame> loaded = {{own.url, PackageSummary::of(own), {}},
                                            {scout.url, PackageSummary::of(scout), {}},
                                            {"/games/Broken.sczip", std::nullopt, "Unreadable."}};
    auto games = rebuildGames(loaded, {}, {{online.slug, online}}, team, {});
    ASSERT_EQ(games.size(), 3u);
    // The online game's stored kind, angle and date win over the package's guess.
    EXPECT_EQ(games[0].kind, GameKind::scouting);
    // Stream3 is the folder of angle 2.
    EXPECT_EQ(games[0].angles, (std::set<int>{2}));
    EXPECT_EQ(games[0].date, "2023-12-24");
    // Kind, angles and date were just taken from the online game, so they can't differ from it,
    // and the signature and teams match as well. That leaves nothing to upload.
    EXPECT_FALSE(games[0].selected) << "online and unchanged, not just added";
    // Not online: scouting because Blues is not in its rows, every angle, the package's date.
    EXPECT_EQ(games[1].kind, GameKind::scouting);
    EXPECT_EQ(games[1].angles, (std::set<int>{1, 2}));
    EXPECT_EQ(games[1].date, "2024-03-05");
    // Not in the online map, so it counts as new, and a new game starts ticked without having been
    // just added.
    EXPECT_TRUE(games[1].selected);
    EXPECT_EQ(games[2].loadError, "Unreadable.");
    EXPECT_FALSE(games[2].selected);

    // Just added: an online, unchanged game starts ticked.
    games = rebuildGames(loaded, {}, {{online.slug, online}}, team, {own.url.string()});
    EXPECT_TRUE(games[0].selected);

    // An online kind that is neither text counts as own; no matching folder gives all angles.
    online.kind = "team";
    online.angleFolders = {"Elsewhere"};
    games = rebuildGames(loaded, {}, {{online.slug, online}}, team, {});
    EXPECT_EQ(games[0].kind, GameKind::own);
    EXPECT_EQ(games[0].angles, (std::set<int>{1, 2}));
    // Not online and naming the chosen team: own.
    games = rebuildGames(loaded, {}, {}, team, {});
    EXPECT_EQ(games[0].kind, GameKind::own);
}

TEST(Rebuild, AnUnchangedTimelineKeepsTheUsersChoices) {
    const Team team = blues();
    Package p = bluesReds();
    GameItem old = itemOf(p);
    // Kind, angles and date all differ from what a new item would get here, which is own, {1, 2}
    // and 2024-03-05. The values expected below can therefore come only from the old item.
    old.kind = GameKind::scouting;
    old.angles = {2};
    old.date = "2020-01-01";
    old.selected = true;
    old.run = RunState::done();

    Package reloaded = p;
    // The title changes but the signature stays "sig-1". The timeline counts as unchanged, so the
    // choices are kept while the new summary replaces the old one.
    reloaded.title = "Blues v Reds (renamed meta)";
    auto games = rebuildGames({{p.url, PackageSummary::of(reloaded), {}}}, {old}, {}, team, {});
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].kind, GameKind::scouting);
    EXPECT_EQ(games[0].angles, (std::set<int>{2}));
    EXPECT_EQ(games[0].date, "2020-01-01");
    EXPECT_EQ(games[0].run, RunState::idle()) << "done returns to idle";
    EXPECT_EQ(games[0].package->title, "Blues v Reds (renamed meta)");
    EXPECT_TRUE(games[0].selected);

    // Selected but now online as it is: unticked. Other run states are kept.
    old.kind = GameKind::own;
    // Together with the kind and the date this makes the old choices equal to onlineCopy(), so the
    // tick it still has from above must be dropped.
    old.angles = {1, 2};
    old.date = p.date;
    old.run = RunState::failed("Boom.");
    games = rebuildGames({{p.url, PackageSummary::of(reloaded), {}}}, {old},
                         {{"blues-v-reds", onlineCopy()}}, team, {});
    EXPECT_FALSE(games[0].selected);
    EXPECT_EQ(games[0].run, RunState::failed("Boom."));

    // A changed signature, or an old item that had failed to load, starts anew.
    reloaded.signature = "sig-2";
    // The failed run goes back to idle here, although the same state was kept above with an equal
    // signature. Nothing is online in this call, so the game is new and ticked.
    games = rebuildGames({{p.url, PackageSummary::of(reloaded), {}}}, {old}, {}, team, {});
    EXPECT_EQ(games[0].run, RunState::idle());
    EXPECT_TRUE(games[0].selected);
    GameItem failed;
    failed.path = p.url;
    failed.loadError = "Was broken.";
    games = rebuildGames({{p.url, PackageSummary::of(p), {}}}, {failed}, {}, team, {});
    // The old item had no package and so no signature to compare with; its error must not outlive
    // a load that worked.
    EXPECT_FALSE(games[0].loadError);
    // For a path listed twice before, the first item wins.
    GameItem second = old;
    second.date = "1999-09-09";
    old.run = RunState::idle();
    games = rebuildGames({{p.url, PackageSummary::of(p), {}}}, {old, second}, {}, team, {});
    // old.date was set to p.date above, so 1999-09-09 here would mean that the second item had
    // won.
    EXPECT_EQ(games[0].date, p.date);
}

// Until what is online is known, a loaded game's state is not guessed and nothing of it
// decides a tick; once known, the games built meanwhile get what a new game gets.
TEST(UnknownOnline, RowsSayCheckingOrNotCheckedAndTicksWaitForTheAnswer) {
    const Team team = blues();
    const Package here = bluesReds();
    Package fresh = bluesReds();
    fresh.url = "/games/Fresh.SCVideo";
    fresh.id = "fresh";
    const std::map<std::string, OnlineGame> online{{"blues-v-reds", onlineCopy()}};
    GameItem broken;
    broken.path = "/games/Broken.sczip";
    broken.loadError = "Unreadable.";

    const struct {
        OnlineCheck check;
        GameStatus::Case loaded;
    } checks[] = {{OnlineCheck::checking, GameStatus::Case::checking},
                  {OnlineCheck::outOfReach, GameStatus::Case::notChecked},
                  {OnlineCheck::known, GameStatus::Case::online}};
    for (const auto& c : checks) {
        // The same online map goes in each time, and it does hold this game. The check value alone
        // must turn the answer into checking or not checked.
        EXPECT_EQ(gameStatus(itemOf(here), online, team, c.check).state, c.loaded);
        EXPECT_EQ(gameStatus(broken, online, team, c.check).state, GameStatus::Case::unreadable)
            << "a game's own problem still shows";
    }
    EXPECT_EQ((GameStatus{GameStatus::Case::checking, {}}).label(), "Checking…");
    EXPECT_EQ((GameStatus{GameStatus::Case::notChecked, {}}).label(), "Not checked");
    EXPECT_EQ((GameStatus{GameStatus::Case::stillLive, {}}).label(), "Still live online");

    Package onlineAngle = here;  // online with one angle: known, only that one is chosen
    const std::vector<LoadedGame> loaded = {{here.url, PackageSummary::of(onlineAngle), {}},
                                            {fresh.url, PackageSummary::of(fresh), {}}};
    OnlineGame one = onlineCopy();
    one.angleFolders = {"Stream3"};
    // The final false says that what is online isn't known yet. The map passed still holds the
    // game, with one angle, so any use of it would show in the angles or in the tick below.
    auto games = rebuildGames(loaded, {}, {{one.slug, one}}, team, {fresh.url.string()}, false);
    EXPECT_FALSE(games[0].selected) << "not ticked by a guess";
    EXPECT_EQ(games[0].angles, (std::set<int>{1, 2})) << "no online game decided the angles";
    EXPECT_TRUE(games[1].selected) << "just added by the user";

    // Does for each item what the rebuild put off: it changes the item in place, now that the
    // online games are known. The last argument hands in the tick the row has at this point.
    checkedItem(games[0], {{one.slug, one}}, team, games[0].selected);
    checkedItem(games[1], {{one.slug, one}}, team, games[1].selected);
    EXPECT_EQ(games[0].angles, (std::set<int>{2}));
    // With angle 2 taken over, the item equals the online game. Judged with both angles still
    // chosen, it would have read as changed.
    EXPECT_FALSE(games[0].selected) << "online as it is";
    EXPECT_EQ(gameStatus(games[0], {{one.slug, one}}, team).state, GameStatus::Case::online);
    EXPECT_TRUE(games[1].selected) << "new: ticked";

    // A row that is not known shows so, and a game left live says it is still live.
    const RowView checking = rowView(itemOf(here), online, team, false, {OnlineCheck::checking});
    EXPECT_EQ(checking.status.label(), "Checking…");
    GameItem ticked = itemOf(here);
    ticked.selected = true;
    const RowView live = rowView(ticked, online, team, false, {.stillLive = true});
    EXPECT_TRUE(live.stillLive);
    // The online map holds a matching copy, so the plain status would be "Online"; the flag takes
    // its place, and it also fills in the problem.
    EXPECT_EQ(live.status.label(), "Still live online");
    EXPECT_EQ(live.problem, kStillLiveProblem);
    ticked.run = RunState::working("Waiting for the network · trying again in 30 s", {});
    // The waiting flag is true in this call and in the one below. What differs is the run: a
    // working one can be tried now, a failed one can't.
    EXPECT_TRUE(rowView(ticked, online, team, true, {.waiting = true}).canTryNow);
    ticked.run = RunState::failed("Gone.");
    EXPECT_FALSE(rowView(ticked, online, team, true, {.waiting = true}).canTryNow)
        << "only while its run waits";
}

TEST(Texts, RunSummaryButtonTitleAndLabels) {
    EXPECT_EQ(runSummary(false, 1, 0), "1 game uploaded. You can quit the app.");
    EXPECT_EQ(runSummary(false, 0, 0), "0 games uploaded. You can quit the app.");
    EXPECT_EQ(runSummary(false, 2, 0), "2 games uploaded. You can quit the app.");
    EXPECT_EQ(runSummary(false, 1, 2), "1 uploaded, 2 failed.");
    // The fourth argument drops the sentence about quitting, as there is still work to come. With
    // failures, as in the next line, that sentence isn't there to drop.
    EXPECT_EQ(runSummary(false, 2, 0, true), "2 games uploaded.") << "a game waits to go next";
    EXPECT_EQ(runSummary(false, 1, 1, true), "1 uploaded, 1 failed.");
    EXPECT_EQ(matchTeams({}), "");
    EXPECT_EQ(matchTeams({"Blues"}), "Blues");
    // Just the first two teams are named; a third is left out.
    EXPECT_EQ(matchTeams({"Blues", "Reds", "Greens"}), "Blues v Reds");
    // Once stopped, the counts are not shown: the 1 and the 2 appear nowhere in the text. The
    // fifth argument adds the sentence about the angle, and without a stop it changes nothing, as
    // shown below.
    EXPECT_EQ(runSummary(true, 1, 2),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there.");
    EXPECT_EQ(runSummary(true, 1, 2, false, true),
              "Stopped. Finished compressions and parts are kept, so uploading again carries on "
              "from there. The angle being compressed starts again.");
    EXPECT_EQ(runSummary(false, 1, 0, false, true), "1 game uploaded. You can quit the app.");
    EXPECT_EQ(uploadButtonTitle(0), "Upload");
    EXPECT_EQ(uploadButtonTitle(1), "Upload 1 Game");
    EXPECT_EQ(uploadButtonTitle(4), "Upload 4 Games");
    EXPECT_EQ(GameStatus::changedBecause("Date changed").label(), "Date changed");
    EXPECT_EQ((GameStatus{GameStatus::Case::online, {}}).label(), "Online");
    // The fraction is part of the comparison. Two states with the same label but 0.5 and 0.6 are
    // different, so a caller that compares states can see the progress move.
    EXPECT_NE(RunState::working("Uploading Angle 1", 0.5),
              RunState::working("Uploading Angle 1", 0.6));
    EXPECT_NE(XMLDraft::fresh().id, XMLDraft::fresh().id);
}

TEST(RowViews, WhatARowShowsAndAllows) {
    GameItem loaded;
    loaded.path = "/games/A.SCVideo";
    // Has no streams, so having no angle chosen is no problem. In the cases below the date alone
    // decides whether a loaded, ticked game has one.
    loaded.package.emplace();
    loaded.package->id = "a";
    loaded.package->teams = {"Blues", "Reds"};
    GameItem unreadable;
    unreadable.path = "/games/B.sczip";
    unreadable.loadError = "Couldn't read B.sczip.";
    const std::optional<Team> team = Team{"1", "o", "blues", "Blues", "Blues", "Blues RFC"};
    struct Case {
        const char* what;
        GameItem item;
        std::string date;
        bool selected;
        RunState run;
        bool uploading;
        bool canTick, canEdit, problem;
    };
    // A problem shows on ticked rows, so the same bad date is silent once unticked. A run in
    // progress blocks both ticking and editing, while an unreadable game blocks only the tick.
    const std::vector<Case> cases = {
        {"ticked and ready", loaded, "2024-03-05", true, RunState::idle(), false, true, true,
         false},
        {"ticked with a bad date", loaded, "2024-3-5", true, RunState::idle(), false, true, true,
         true},
        {"unticked with a bad date: no note", loaded, "2024-3-5", false, RunState::idle(), false,
         true, true, false},
        {"in a run", loaded, "2024-03-05", true, RunState::queued(), true, false, false, false},
        {"unreadable, ticked", unreadable, "", true, RunState::idle(), false, false, true, true},
    };
    // Taken by value, because the loop fills the item with the case's date, tick and run.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.item.date = c.date;
        c.item.selected = c.selected;
        c.item.run = c.run;
        const RowView state = rowView(c.item, {}, team, c.uploading);
        EXPECT_EQ(state.canTick, c.canTick);
        EXPECT_EQ(state.canEdit, c.canEdit);
        EXPECT_EQ(state.problem.has_value(), c.problem);
        // The row must not have a status of its own making: without special flags it equals what
        // gameStatus() gives for the same item.
        EXPECT_EQ(state.status, gameStatus(c.item, {}, team));
        EXPECT_EQ(state.ourTeam, "Blues");
    }
    EXPECT_FALSE(rowView(loaded, {}, std::nullopt, false).ourTeam);

    // The title block and the angles: the package's, with the item's own choices.
    GameItem game = loaded;
    game.package->title = "NZ240305 Blues v Reds";
    game.package->dateGuessed = true;
    game.package->streams = {{1, "Stream1", "Wide", {}, std::nullopt},
                             {3, "Stream3", "", {}, std::nullopt}};
    game.angles = {3};
    game.date = "2024-03-05";
    game.kind = GameKind::scouting;
    const RowView view = rowView(game, {}, team, false);
    EXPECT_EQ(view.id, "/games/A.SCVideo");
    EXPECT_EQ(view.title, "NZ240305 Blues v Reds");
    EXPECT_TRUE(view.loaded);
    EXPECT_TRUE(view.dateGuessed);
    EXPECT_EQ(view.date, "2024-03-05");
    EXPECT_EQ(view.teams, "Blues v Reds");
    EXPECT_EQ(view.source, ".SCVideo");
    EXPECT_EQ(view.kind, GameKind::scouting);
    // Each entry is the angle's number, its name and whether it is chosen. Angle 3 has no name and
    // is passed on with an empty one, not with its folder's name.
    EXPECT_EQ(view.angles, (std::vector<RowView::Angle>{{1, "Wide", false}, {3, "", true}}));
    // Unreadable: the load error in place of the details, the title from its location.
    const RowView broken = rowView(unreadable, {}, team, false);
    EXPECT_FALSE(broken.loaded);
    EXPECT_EQ(broken.loadError, "Couldn't read B.sczip.");
    // The file name of /games/B.sczip without its extension, as there is no package to take a
    // title from.
    EXPECT_EQ(broken.title, "B");
    EXPECT_TRUE(broken.angles.empty());
}

TEST(Texts, TeamMenuGroupsByOrganisationInByteOrder) {
    std::vector<Team> teams = {{"1", "o", "a", "Zeta", "", "blues RFC"},
                               {"2", "o", "b", "Alpha", "", "Blues RFC"},
                               {"3", "o", "c", "Beta", "", "blues RFC"},
                               {"4", "o", "d", "Gamma", "", "Alpha RFC"}};
    const auto menu = teamMenu(teams);
    ASSERT_EQ(menu.size(), 3u);
    // A section holds positions in the list passed in, not teams: 3 is Gamma, the fourth entry.
    // They mean something only together with that same list, in the same order.
    EXPECT_EQ(menu[0], (TeamMenuSection{"Alpha RFC", {3}}));
    EXPECT_EQ(menu[1], (TeamMenuSection{"Blues RFC", {1}}));
    // In byte order capitals come before small letters, so "blues RFC" is a section of its own
    // after "Blues RFC". Within it the order of the list is kept: Zeta (0) stays ahead of Beta
    // (2), with no sorting by name.
    EXPECT_EQ(menu[2], (TeamMenuSection{"blues RFC", {0, 2}}));
}

}  // namespace
}  // namespace ferry
