// The application model's plain values (a game row, its status and upload state, the XML
// draft, the live banner's status) and the rules over them. Nothing here needs Qt or an
// event loop: the window's decisions about a game are these functions, and the model only
// applies them to its current state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "model/package_summary.hpp"
#include "sportscode/model.hpp"
#include "sportscode/xml_games.hpp"

namespace ferry {

// A game's upload state within a run. Only the payload of its own case is set: `label` and
// `fraction` for working, `message` for failed; equal when the case and payload are.
struct RunState {
    enum class Case { idle, queued, working, done, failed, stopped };
    Case state = Case::idle;
    std::string label;               // working: the pipeline's current step
    std::optional<double> fraction;  // working: progress 0...1 when the step knows it
    std::string message;             // failed: the error's description

    static RunState idle() { return {}; }
    static RunState queued() { return {Case::queued, {}, {}, {}}; }
    static RunState working(std::string label, std::optional<double> fraction) {
        return {Case::working, std::move(label), fraction, {}};
    }
    static RunState done() { return {Case::done, {}, {}, {}}; }
    static RunState failed(std::string message) {
        return {Case::failed, {}, {}, std::move(message)};
    }
    static RunState stopped() { return {Case::stopped, {}, {}, {}}; }

    bool is(Case c) const { return state == c; }
    bool operator==(const RunState&) const = default;
};

// One entry of the games list: a game found in the folder or added by hand, the user's
// upload choices for it and its upload state.
struct GameItem {
    std::filesystem::path path;  // package folder, .sczip or XML file
    // The loaded game without its coded instances (a run reads them when it starts); absent
    // when loading failed.
    std::optional<PackageSummary> package;
    std::optional<std::string> loadError;  // the loading error's description
    GameKind kind = GameKind::own;
    std::set<int> angles;  // Stream::number of each angle to upload
    std::string date;      // "YYYY-MM-DD" to upload with; editable when package->dateGuessed
    bool selected = false;
    RunState run;

    // The item's identity in the list: its path as text.
    std::string id() const { return path.string(); }
    // The package's title when loaded, else the title its location gives.
    std::string title() const;
    // The first two of the package's teams joined with " v " (fewer when it has fewer; empty
    // without a package): the middle of the row's details line.
    std::string teamsText() const;
    bool operator==(const GameItem&) const = default;
};

// The first two of `teams` joined with " v " (fewer when there are fewer): how a game's
// teams are named in its row and in an online game's details.
std::string matchTeams(const std::vector<std::string>& teams);

// A game's state against what is online. `reason` is set for changed only. checking and
// notChecked stand for a state not known yet: what is online has not been fetched for the
// team (checking), or the service could not be reached for it (notChecked). stillLive is a
// live session of an earlier launch that was never ended: the service still shows it live.
struct GameStatus {
    enum class Case { newGame, online, changed, unreadable, checking, notChecked, stillLive };
    Case state = Case::newGame;
    std::string reason;

    static GameStatus changedBecause(std::string reason) {
        return {Case::changed, std::move(reason)};
    }
    // The badge's text: "New", "Online", "Can't read", "Checking…", "Not checked", "Still live
    // online", or the reason of changed.
    std::string label() const;
    bool operator==(const GameStatus&) const = default;
};

// The XML game being assembled in the XML sheet.
struct XMLDraft {
    std::string id;  // fresh for every draft (a random UUID); names the sheet's content
    std::optional<std::filesystem::path> xml;
    std::vector<XMLVideo> videos;  // in the order brought in

    // A new draft with a fresh id, optionally with a given XML file and videos.
    static XMLDraft fresh(std::optional<std::filesystem::path> xml = std::nullopt,
                          std::vector<XMLVideo> videos = {});
    bool operator==(const XMLDraft&) const = default;
};

// What the live banner shows while live mode runs.
struct LiveStatus {
    std::string title;  // Package::titleOf the live package
    std::chrono::system_clock::time_point started;
    // When the package was last read and its codes accepted; absent until the first success.
    std::optional<std::chrono::system_clock::time_point> lastRead;
    std::int64_t sent = 0;            // changes the service accepted this session, puts and deletes
    std::int64_t codes = 0;           // instance records in the latest document
    std::optional<std::string> note;  // the latest error's description; absent after a success
    bool ending = false;              // End Live was asked for; the loop is finishing
    bool operator==(const LiveStatus&) const = default;
};

// How much is known of what is online for the chosen team: fetched at least once (known),
// not yet (checking), or the service could not be reached before it ever answered
// (outOfReach). A later failure keeps the games fetched before: they stay known.
enum class OnlineCheck { known, checking, outOfReach };

// A live session as remembered beyond the program: written when live mode starts (with the
// service's game id once the live game is open) and removed when it ends properly, so one that
// a quit or a crash cut off is found at the next start, still live online.
struct LiveRecord {
    std::filesystem::path package;
    GameKind kind = GameKind::own;
    Team team;
    std::optional<std::string> game;  // the service's row id of the live game, once open
    bool operator==(const LiveRecord&) const = default;
};

// --- Rules -------------------------------------------------------------------------------

// The game's status; the first rule that applies decides: no package -> unreadable; not
// online -> new; another or no signature online -> "Timeline changed"; then (with the item's
// current kind, angles and date) "Teams changed", "Positions available", "Change to team
// game" / "Change to scout game", "Angles changed", online when the dates match, else "Date
// changed". `team` is the chosen team (the teams rule is skipped without one). While what is
// online is not known (`check`), a loaded game is checking or notChecked instead.
GameStatus gameStatus(const GameItem& item, const std::map<std::string, OnlineGame>& online,
                      const std::optional<Team>& team, OnlineCheck check = OnlineCheck::known);

// Why the game cannot be uploaded, absent when it can: the load error (also for any item
// while no team is chosen), "Another game in the list has the same name: <path>" while
// `sameName` (the path of another listed game that would publish under the same id) is
// given, "Choose at least one angle.", "Enter the match date (YYYY-MM-DD)." for no date and
// "Write the date as YYYY-MM-DD, such as 2024-02-01." for one of another form, or the side-A
// error of the kind and the team's name.
std::optional<std::string> uploadProblem(
    const GameItem& item, const std::optional<Team>& team,
    const std::optional<std::filesystem::path>& sameName = std::nullopt);

// Why a game left live by an earlier launch is not uploaded as it is.
inline constexpr const char* kStillLiveProblem =
    "It's still live online. End Live or Stop Live first.";

// True for four digits, "-", two digits, "-", two digits and nothing else.
bool isMatchDate(const std::string& text);

// Online games whose slug is no loaded package's id in `games`, by date (absent as empty)
// descending; the sort is stable over the map's order.
std::vector<OnlineGame> onlineOnlyGames(const std::vector<GameItem>& games,
                                        const std::map<std::string, OnlineGame>& online);

// One location's outcome of a refresh's background loading.
struct LoadedGame {
    std::filesystem::path path;
    std::optional<PackageSummary> package;  // absent when loading failed
    std::string error;                      // the failure's description when it did
};

// The games list a refresh makes from what it loaded, in that order. An item of `previous`
// (the first for a path) whose package loaded before and loads again with the same
// signature is reused with the new package (done -> idle; a selected one stays selected
// unless now online); any other location starts anew with its kind, angles and date taken
// from the online game or the package, ticked unless online and not in `selectNew`.
// Without `known` (what is online was never fetched) nothing is decided by what is online: a
// new item is ticked only when in `selectNew`, a reused one keeps its tick, and checkedItem()
// decides the new ones once it is known. The packages are moved out of `loaded`.
std::vector<GameItem> rebuildGames(std::vector<LoadedGame> loaded,
                                   const std::vector<GameItem>& previous,
                                   const std::map<std::string, OnlineGame>& online,
                                   const Team& team, const std::set<std::string>& selectNew,
                                   bool known = true);

// A loaded item's kind, angles, date and tick as a new item gets them from the online games:
// for an item built before they were known, once they are. `ticked` keeps it ticked (the user
// has just added it).
void checkedItem(GameItem& item, const std::map<std::string, OnlineGame>& online, const Team& team,
                 bool ticked);

// The run's closing message: the stop message when stopped (with `compressionCut`, an angle
// was being compressed and starts again), else "N game(s) uploaded. You can quit the app."
// without failures, else "N uploaded, F failed.". With `moreToCome` (a game waits to upload
// next) it never says "You can quit the app.".
std::string runSummary(bool stopped, int done, int failed, bool moreToCome = false,
                       bool compressionCut = false);
// What a stop keeps, for the stop message and the quit question: "Finished compressions and
// parts are kept, so uploading again carries on from there." and, with `compressionCut`, " The
// angle being compressed starts again."
std::string stopKeeps(bool compressionCut);

// "Upload" for no ready game, else "Upload N Game" / "Upload N Games".
std::string uploadButtonTitle(int ready);

// The team picker's sections: organisations in plain ascending text order, each with the
// indexes (into `teams`) of its teams in list order.
struct TeamMenuSection {
    std::string orgName;
    std::vector<int> teams;
    bool operator==(const TeamMenuSection&) const = default;
};
std::vector<TeamMenuSection> teamMenu(const std::vector<Team>& teams);

}  // namespace ferry
