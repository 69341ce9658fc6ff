/*
 * Turns a game's loaded package, the user's choices and the games found online into what the list
 * shows and what an upload may do. A refresh feeds rebuildGames, which carries earlier items over
 * or has checkedItem fill new ones, and both settle the tick through gameStatus. That status is
 * worked out afresh on each call from the item's current kind, angles and date, so those have to
 * be set before it is asked for. Apart from the random generator behind draft ids and one constant
 * empty map, the functions keep no state and work on their arguments alone.
 */
#include "model/values.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "analysis/players.hpp"
#include "analysis/teams.hpp"
#include "cloud/online_state.hpp"

namespace ferry {

std::string GameItem::title() const {
    return package ? package->title : Package::titleOf(path);
}

std::string matchTeams(const std::vector<std::string>& teams) {
    std::string text;
    for (std::size_t i = 0; i < teams.size() && i < 2; ++i) {
        if (i) text += " v ";
        text += teams[i];
    }
    return text;
}

std::string GameItem::teamsText() const {
    return package ? matchTeams(package->teams) : std::string();
}

std::string GameStatus::label() const {
    switch (state) {
        case Case::newGame:
            return "New";
        case Case::online:
            return "Online";
        case Case::unreadable:
            return "Can't read";
        case Case::checking:
            return "Checking…";
        case Case::notChecked:
            return "Not checked";
        case Case::stillLive:
            return "Still live online";
        // The one case without fixed words: it leaves the switch, and the reason stored with the
        // status becomes the label.
        case Case::changed:
            break;
    }
    return reason;
}

XMLDraft XMLDraft::fresh(std::optional<std::filesystem::path> xml, std::vector<XMLVideo> videos) {
    // A version-4 UUID: the sheet only needs an id that no earlier draft had.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t high = random(), low = random();
    // Bits 12 to 15 of the high half become 4, the version digit that opens the third printed
    // group.
    high = (high & ~0xF000ull) | 0x4000ull;
    // The top two bits become binary 10, the UUID variant, so the fourth group starts with 8, 9, a
    // or b: a leading 0xFFFF turns into 0xBFFF.
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);
    // Room for 32 hex digits, four hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return {text, std::move(xml), std::move(videos)};
}

namespace {

// Translates the chosen stream numbers into folder names, the form in which an online game lists
// its angles. A number that no stream of the package has adds nothing.
std::set<std::string> folderSet(const PackageSummary& package, const std::set<int>& angles) {
    std::set<std::string> folders;
    for (const auto& stream : package.streams) {
        if (angles.count(stream.number)) folders.insert(stream.folder);
    }
    return folders;
}

}  // namespace

GameStatus gameStatus(const GameItem& item, const std::map<std::string, OnlineGame>& online,
                      const std::optional<Team>& team, OnlineCheck check) {
    if (!item.package) return {GameStatus::Case::unreadable, {}};
    if (check == OnlineCheck::checking) return {GameStatus::Case::checking, {}};
    if (check == OnlineCheck::outOfReach) return {GameStatus::Case::notChecked, {}};
    const PackageSummary& package = *item.package;
    // The first rules are the command line's status, shared with it.
    const OnlineMatch match = onlineMatch(online, package.id, package.signature);
    if (match.state == OnlineState::newGame) return {GameStatus::Case::newGame, {}};
    if (match.state == OnlineState::timelineChanged) {
        return GameStatus::changedBecause("Timeline changed");
    }
    // Dereferenced only now, after the new and timeline-changed results have returned.
    const OnlineGame& game = *match.game;
    if (team) {
        std::optional<MatchSides> sides;
        try {
            sides = matchSides(package.teams, item.kind, team->teamName);
        } catch (const std::exception&) {
            // No side A for this kind: the teams can't be compared, and problem() says why.
        }
        if (sides) {
            // Compared as sets, so the order of the teams doesn't matter: A and B here equal B and
            // A online. Without an opponent the set holds side A alone, and an online game naming
            // two teams then differs.
            std::set<std::string> ours{sides->sideA};
            if (sides->opponent) ours.insert(*sides->opponent);
            const std::set<std::string> theirs(game.teams.begin(), game.teams.end());
            if (ours != theirs) return GameStatus::changedBecause("Teams changed");
        }
    }
    if (!game.hasRowOrder && package.playerRows) {
        return GameStatus::changedBecause("Positions available");
    }
    if (game.kind != rawText(item.kind)) {
        return GameStatus::changedBecause(item.kind == GameKind::own ? "Change to team game"
                                                                     : "Change to scout game");
    }
    const std::set<std::string> onlineFolders(game.angleFolders.begin(), game.angleFolders.end());
    // An online folder that this package has no stream for can't be matched by any choice of
    // angles, so the game then stays changed.
    if (folderSet(package, item.angles) != onlineFolders) {
        return GameStatus::changedBecause("Angles changed");
    }
    // A missing online date counts as empty text and so equals an item whose date is empty.
    if (game.date.value_or("") == item.date) return {GameStatus::Case::online, {}};
    return GameStatus::changedBecause("Date changed");
}

bool isMatchDate(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, which keeps the fixed positions read here and below within the
    // text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!digit(text[i])) return false;
    }
    return true;
}

std::optional<std::string> uploadProblem(const GameItem& item, const std::optional<Team>& team,
                                         const std::optional<std::filesystem::path>& sameName) {
    // Past this line both the package and the team can be dereferenced. A loaded game without a
    // team gets its load error, normally absent, so an empty answer doesn't prove that a team is
    // chosen.
    if (!item.package || !team) return item.loadError;
    // Both would be published as one document: no choice in the row can set that right.
    if (sameName) return "Another game in the list has the same name: " + sameName->string();
    // A package without any streams passes with no angle chosen, as there is none to choose.
    if (item.angles.empty() && !item.package->streams.empty()) return "Choose at least one angle.";
    if (item.date.empty()) return "Enter the match date (YYYY-MM-DD).";
    if (!isMatchDate(item.date)) return "Write the date as YYYY-MM-DD, such as 2024-02-01.";
    try {
        // Called only for its exception, whose text becomes the problem shown; the side it returns
        // is not needed.
        sideA(item.package->teams, item.kind, team->teamName);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::vector<OnlineGame> onlineOnlyGames(const std::vector<GameItem>& games,
                                        const std::map<std::string, OnlineGame>& online) {
    std::set<std::string> local;
    for (const auto& item : games) {
        // An item that failed to load has no id to add, so its online game still appears among the
        // online-only ones.
        if (item.package) local.insert(item.package->id);
    }
    std::vector<OnlineGame> rest;
    for (const auto& [id, game] : online) {
        if (!local.count(game.slug)) rest.push_back(game);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const OnlineGame& a, const OnlineGame& b) {
        // Dates written YYYY-MM-DD sort as text in calendar order. Games without a date compare as
        // empty and come last.
        return a.date.value_or("") > b.date.value_or("");
    });
    return rest;
}

// Replaces the kind, angles, date and tick outright, so call it only on an item whose choices may
// be lost. An item without a package is left untouched.
void checkedItem(GameItem& item, const std::map<std::string, OnlineGame>& online, const Team& team,
                 bool ticked) {
    if (!item.package) return;
    const PackageSummary& package = *item.package;
    auto found = online.find(package.id);
    const OnlineGame* game = found == online.end() ? nullptr : &found->second;
    if (game) {
        item.kind = gameKindFrom(game->kind).value_or(GameKind::own);
    } else {
        const bool ours = std::find(package.teams.begin(), package.teams.end(), team.teamName) !=
                          package.teams.end();
        item.kind = ours ? GameKind::own : GameKind::scouting;
    }
    item.angles.clear();
    if (game) {
        for (const auto& stream : package.streams) {
            if (std::find(game->angleFolders.begin(), game->angleFolders.end(), stream.folder) !=
                game->angleFolders.end()) {
                item.angles.insert(stream.number);
            }
        }
    }
    // Reached with nothing chosen when the game isn't online or none of its online folders match a
    // stream here; every angle is then taken.
    if (item.angles.empty()) {
        for (const auto& stream : package.streams) item.angles.insert(stream.number);
    }
    item.date = game && game->date ? *game->date : package.date;
    // Has to come last, since gameStatus compares the kind, angles and date set above.
    item.selected = ticked || gameStatus(item, online, team).state != GameStatus::Case::online;
}

std::vector<GameItem> rebuildGames(std::vector<LoadedGame> loaded,
                                   const std::vector<GameItem>& previous,
                                   const std::map<std::string, OnlineGame>& online,
                                   const Team& team, const std::set<std::string>& selectNew,
                                   bool known) {
    std::map<std::string, const GameItem*> before;
    // emplace keeps the first entry for a path, so a later duplicate in the previous list is
    // ignored.
    for (const auto& item : previous) before.emplace(item.id(), &item);
    const std::optional<Team> chosen = team;
    // Until what is online is known, nothing of it decides a new item: no online game.
    static const std::map<std::string, OnlineGame> none;

    std::vector<GameItem> games;
    games.reserve(loaded.size());
    for (auto& result : loaded) {
        auto old = before.find(result.path.string());
        if (old != before.end() && !old->second->loadError && result.package &&
            old->second->package && old->second->package->signature == result.package->signature) {
            // The copy carries over the user's kind, angles, date and tick; only the package is
            // replaced, and a finished run returns to idle.
            GameItem item = *old->second;
            item.package = std::move(result.package);
            if (item.run.is(RunState::Case::done)) item.run = RunState::idle();
            // This can take a tick away but never sets one: a game the user unticked stays
            // unticked.
            if (item.selected && known) {
                item.selected = gameStatus(item, online, chosen).state != GameStatus::Case::online;
            }
            games.push_back(std::move(item));
            continue;
        }
        GameItem item;
        item.path = result.path;
        if (!result.package) {
            item.loadError = result.error;
            games.push_back(std::move(item));
            continue;
        }
        item.package = std::move(result.package);
        const bool justAdded = selectNew.count(item.id()) > 0;
        checkedItem(item, known ? online : none, team, justAdded);
        // checkedItem has just set the tick by comparing with an empty online map, which proves
        // nothing yet, so being newly added decides instead.
        if (!known) item.selected = justAdded;
        games.push_back(std::move(item));
    }
    return games;
}

std::string stopKeeps(bool compressionCut) {
    std::string words =
        "Finished compressions and parts are kept, so uploading again carries on from there.";
    if (compressionCut) words += " The angle being compressed starts again.";
    return words;
}

std::string runSummary(bool stopped, int done, int failed, bool moreToCome, bool compressionCut) {
    // A stop takes precedence over the counts, which are left out of its message.
    if (stopped) return "Stopped. " + stopKeeps(compressionCut);
    if (failed == 0) {
        return std::to_string(done) + " game" + (done == 1 ? "" : "s") + " uploaded." +
               (moreToCome ? "" : " You can quit the app.");
    }
    return std::to_string(done) + " uploaded, " + std::to_string(failed) + " failed.";
}

std::string uploadButtonTitle(int ready) {
    if (ready == 0) return "Upload";
    return "Upload " + std::to_string(ready) + " Game" + (ready == 1 ? "" : "s");
}

// Teams of organisations B, A, B give section A with index 1, then section B with indexes 0 and 2.
// The indexes point into the given list, so they hold only while that list keeps its order.
std::vector<TeamMenuSection> teamMenu(const std::vector<Team>& teams) {
    std::map<std::string, TeamMenuSection> groups;  // std::map orders by plain byte comparison
    for (std::size_t i = 0; i < teams.size(); ++i) {
        auto& section = groups[teams[i].orgName];
        section.orgName = teams[i].orgName;
        section.teams.push_back(static_cast<int>(i));
    }
    std::vector<TeamMenuSection> sections;
    for (auto& [name, section] : groups) sections.push_back(std::move(section));
    return sections;
}

}  // namespace ferry
