/*
 * Keeps the rows of a Qt list model in step with the packages on disk, the games the service has
 * online and the user's choices. A refresh asks the service first, then lists and loads the
 * packages on a worker and swaps the result in as a whole, while a change to one row goes through
 * edit, which announces the role that changed. Workers hold copies of what they need, and results
 * that come back for a team no longer chosen are dropped. stop_ carries the cancellation: setTeam
 * stops the old source and puts a new one in its place. When rows come or go, indexIds has to run
 * before the views look again, and recount after it.
 */
#include "model/game_list.hpp"

#include <QPointer>

#include <algorithm>

#include "cloud/failure.hpp"
#include "model/async.hpp"
#include "model/qt_text.hpp"
#include "platform/errors.hpp"

namespace ferry {

namespace {

// How long a lookup of what is online that could not reach the service waits before it is
// tried again on its own (as the team list does).
constexpr auto kOnlineRetry = std::chrono::seconds(15);

// Loads the locations on several workers, in their order, keeping each game's summary.
std::vector<LoadedGame> loadAll(const std::vector<std::filesystem::path>& locations,
                                const std::stop_token& stop) {
    // Runs inside refresh's worker job. An error travels in the result beside its location, so one
    // unreadable package does not cost the list the others.
    std::vector<LoadedGame> results;
    results.reserve(locations.size());
    for (auto& loaded : loadSummaries(locations, stop)) {
        results.push_back(
            {std::move(loaded.location), std::move(loaded.summary), std::move(loaded.error)});
    }
    return results;
}

// The list that goes is freed on a worker, and nothing waits for it: a list of a few hundred
// games need not cost the window a frame.
void dispose(std::vector<GameItem> games) {
    if (games.empty()) return;
    // The shared pointer keeps the lambda copyable without copying the games. Resetting it inside
    // the job is what makes the destructors run on the worker.
    auto doomed = std::make_shared<std::vector<GameItem>>(std::move(games));
    auto job = work([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

}  // namespace

std::vector<std::filesystem::path> gamesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that can't be opened gives an empty list; an error later in the walk ends it and
    // keeps the games found so far.
    if (error) return found;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (Package::isGame(it->path())) found.push_back(it->path());
    }
    // Names are compared as plain strings, descending, so names that begin with a year-first date
    // come newest first: "2024-05-02 A" stands before "2024-04-28 B".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.filename().string() > b.filename().string();
    });
    return found;
}

// The system clock is not owned by the list, so its shared pointer gets a deleter that does
// nothing.
GameList::GameList(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock,
                   QObject* parent)
    : QAbstractListModel(parent),
      cloud_(std::move(cloud)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(&systemClock(), [](const Clock*) {})) {}

GameList::~GameList() {
    stop_.request_stop();
}

// A valid parent is a row, and rows of a flat list have no children; Qt expects 0 for them.
int GameList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(games_.size());
}

QVariant GameList::data(const QModelIndex& index, int role) const {
    // Rejects indexes that are invalid, out of range or from another model, so the row below can
    // be used on games_ unchecked.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const GameItem& item = games_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return qText(item.title());
        case IdRole:
            return qText(item.id());
        case StatusRole:
            return qText(status(item).label());
        default:
            return {};
    }
}

QHash<int, QByteArray> GameList::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names[IdRole] = "id";
    names[StatusRole] = "status";
    return names;
}

void GameList::setTeam(std::optional<Team> team) {
    // Two questions, both answered before team_ is overwritten: is it a different team (by id),
    // and did anything about it change? The same id with another field changed refreshes the
    // statuses but lets the loading under way go on. When both sides hold a value, reading
    // team_->id is valid because the first test found them alike.
    const bool another = team_.has_value() != team.has_value() || (team && team_->id != team->id);
    const bool changed = team_ != team;
    team_ = std::move(team);
    if (changed) {
        // Statuses, problems and the kind switch's help are against the team.
        changedAll(StatusRole);
        recount();
    }
    if (!another) return;
    // What was being loaded or looked up was for the team before: it stops, and its refresh
    // leaves the list alone.
    stop_.request_stop();
    // A stop source can't be used again once stopped, so later work needs a new one. Jobs already
    // started keep their tokens of the old source.
    stop_ = std::stop_source();
    // Nothing is known yet of what this team has online.
    setCheck(OnlineCheck::checking, std::nullopt);
}

void GameList::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    changedAll(EnabledRole);
    emit ticksChanged();
}

void GameList::changedAll(int role) {
    // With no rows index(0) would be invalid, and there is nobody to tell.
    if (!games_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {role});
}

void GameList::recount() {
    // During a bulk tick every edit ends here at once; tickAllNew and tickNone count once when
    // they have finished.
    if (ticking_) return;
    ++readyCounts_;
    const int count = static_cast<int>(readyIds().size());
    // ticksChanged goes out even when the count stays the same: ticking a game that has a problem
    // changes anyTicked but not the ready count.
    if (count != readyCount_) {
        readyCount_ = count;
        emit readyCountChanged();
    }
    emit ticksChanged();
}

// Only remembers the folder. The rows follow at the next refresh, which walks it.
void GameList::setFolder(std::optional<std::filesystem::path> folder) {
    if (folder_ == folder) return;
    folder_ = std::move(folder);
    emit folderChanged();
}

bool GameList::knowsHandAdded(const std::string& slug) const {
    return handAdded_.count(slug) > 0;
}

void GameList::readHandAdded(const std::string& slug,
                             const std::vector<std::filesystem::path>& stored) {
    HandAdded lists;
    lists.stored = stored;
    for (const auto& path : stored) {
        // With the error code, a path that can't be examined counts as absent instead of throwing;
        // it stays in stored either way.
        std::error_code error;
        if (std::filesystem::exists(path, error)) lists.listed.push_back(path);
    }
    handAdded_[slug] = std::move(lists);
}

std::vector<std::filesystem::path> GameList::addHandAdded(
    const std::string& slug, const std::vector<std::filesystem::path>& games) {
    // Creates the entry when the slug has none. Read the stored list with readHandAdded first,
    // since otherwise the returned list holds only the games added here.
    auto& lists = handAdded_[slug];
    for (const auto& game : games) {
        auto absent = [&](const std::vector<std::filesystem::path>& list) {
            return std::find(list.begin(), list.end(), game) == list.end();
        };
        // The two lists are checked separately because they can differ. A game stored on a drive
        // that was missing at reading is in stored but not in listed; adding it again now lists it
        // without storing it twice.
        if (absent(lists.listed)) lists.listed.push_back(game);
        if (absent(lists.stored)) lists.stored.push_back(game);
    }
    return lists.stored;
}

void GameList::changeLoading(int by) {
    const bool was = loading();
    // Refreshes can overlap, so they are counted: going 0 to 1 and 1 to 0 emits, while 1 to 2 and
    // back to 1 says nothing, as loading() stays true.
    refreshing_ += by;
    if (was != loading()) emit loadingChanged();
}

QCoro::Task<> GameList::refresh(std::set<std::string> selectNew) {
    if (!team_ || running_) co_return;
    QPointer<QObject> self(this);
    // A copy, because setTeam may replace team_ during the waits below and the result has to be
    // compared with the team it was asked for.
    const Team team = *team_;
    changeLoading(+1);
    // Ends the loading flag however the refresh ends, unless the list itself is gone.
    struct Loading {
        // A QPointer, since this object lives in the coroutine's frame and may be destroyed after
        // the list.
        QPointer<GameList> list;
        ~Loading() {
            if (list) list->changeLoading(-1);
        }
    } loadingFlag{this};

    // Asked before the packages are loaded, so that the rows can be built against a fresh answer.
    // A failed lookup is reported and the loading goes on.
    try {
        co_await updateOnline(team);
    } catch (const OwnerGone&) {
        // Has to leave before the general handler, which uses members of a list that no longer
        // exists.
        throw;
    } catch (const std::exception&) {
        const Failure failure = classify(std::current_exception());
        if (failure.kind == FailureKind::cancelled) co_return;  // another team was chosen
        onlineLookupFailed(std::current_exception(), team);
    }

    std::vector<std::filesystem::path> locations;
    if (auto it = handAdded_.find(team.slug); it != handAdded_.end()) {
        locations = it->second.listed;
    }
    const std::vector<GameItem> previous = games_;

    // The worker keeps the token of the source that is current now, which is the one setTeam will
    // stop.
    const std::stop_token stop = stop_.get_token();
    // The folder is listed on the worker too: on a slow or network drive that walk alone can
    // cost the window many frames.
    auto loading = work([locations = std::move(locations), folder = folder_, stop]() mutable {
        // Hand-added games come first, and a folder game that is already among them is not loaded
        // twice: listed A with a folder of B and A loads A, B.
        if (folder) {
            for (auto& path : gamesIn(*folder)) {
                if (std::find(locations.begin(), locations.end(), path) == locations.end()) {
                    locations.push_back(std::move(path));
                }
            }
        }
        return loadAll(locations, stop);
    });
    std::vector<LoadedGame> loaded;
    try {
        loaded = co_await settle(self, std::move(loading));
    } catch (const Cancelled&) {
        co_return;  // another team was chosen (setTeam)
    }
    // Another team was chosen meanwhile, or a run began: this list would belong to the wrong
    // team, or wipe the run's states from the rows.
    if (!team_ || team_->id != team.id || running_) co_return;
    // Read once before replace, whose signals run other code, so that the building of the rows and
    // the decision about unchecked_ rest on the same answer.
    const bool known = check_ == OnlineCheck::known;
    replace(rebuildGames(std::move(loaded), previous, online_, team, selectNew, known));
    if (!known) {
        unchecked_.clear();
        // These rows were built without the online games; onlineFetched goes over them when the
        // first answer comes. Rows without a package have nothing to decide.
        for (const auto& item : games_) {
            if (item.package) unchecked_.insert(item.id());
        }
    }
}

QCoro::Task<> GameList::updateOnline(Team team) {
    QPointer<QObject> self(this);
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    // The job captures copies and not the list, so it can finish even after the list is gone.
    auto lookup = work([cloud, team, stop] { return cloud->onlineGames(team, stop); });
    auto online = co_await settle(self, std::move(lookup));
    if (!team_ || team_->id != team.id) co_return;
    // online_ has to be in place first, because onlineFetched decides the waiting rows by it.
    setOnline(std::move(online));
    onlineFetched();
}

void GameList::onlineFetched() {
    // Taken before setCheck overwrites it: only the first successful answer for a team decides
    // rows, and later ones leave the user's choices alone.
    const bool first = check_ != OnlineCheck::known;
    setCheck(OnlineCheck::known, std::nullopt);
    if (!first || !team_) return;
    // The games built without it get what a new game gets from it (ticks, kind, angles, date).
    const std::set<std::string> pending = std::exchange(unchecked_, {});
    for (std::size_t row = 0; row < games_.size(); ++row) {
        GameItem& item = games_[row];
        // Leaves out games the user has touched since (the setters take them from unchecked_) and
        // games that a run has queued or dealt with.
        if (!pending.count(item.id()) || !item.run.is(RunState::Case::idle)) continue;
        // Worked out on a copy, so that a row which comes out the same emits nothing.
        GameItem checked = item;
        checkedItem(checked, online_, *team_, item.selected);
        if (checked == item) continue;
        item = std::move(checked);
        const QModelIndex at = index(static_cast<int>(row));
        emit dataChanged(at, at, {SelectedRole, KindRole, AnglesRole, DateRole, StatusRole});
    }
    // setCheck has already counted, but before the ticks above were decided, so the count is taken
    // again.
    recount();
}

void GameList::onlineLookupFailed(const std::exception_ptr& error, const Team& team) {
    const Failure failure = classify(error);
    // Out of reach with status 0 gets the fixed sentence; out of reach with a status such as 503
    // shows the failure's own words, yet is retried just the same. Other kinds of failure are not
    // retried.
    const bool outOfReach = failure.kind == FailureKind::outOfReach;
    // No answer at all (a 5xx is the service's own answer, and its words say more).
    const QString words =
        outOfReach && failure.status == 0
            ? QStringLiteral("Can't reach the service. Games are checked again when it answers.")
            : "Couldn't check what's online: " + qText(failure.words);
    // Games fetched before stay known; the first fetch's failure leaves them not checked.
    setCheck(check_ == OnlineCheck::known ? OnlineCheck::known : OnlineCheck::outOfReach, words);
    emit onlineFailed(words);
    if (outOfReach) launch(guarded(this, retryOnline(team), [](const std::string&) {}));
}

QCoro::Task<> GameList::retryOnline(Team team) {
    // One wait at a time: several failed lookups in a row share the retry already pending.
    if (retrying_) co_return;
    retrying_ = true;
    QPointer<GameList> self(this);
    auto clock = clock_;
    const std::stop_token stop = stop_.get_token();
    // The pause sits on a worker so that the main thread stays free, and takes the stop token so
    // that choosing another team can end it early.
    auto pause = work([clock, stop] { clock->wait(kOnlineRetry, stop); });
    try {
        co_await settle(QPointer<QObject>(self.data()), std::move(pause));
    } catch (const Cancelled&) {
        // Another team was chosen: its own lookup decides whether to try again.
        if (self) retrying_ = false;
        co_return;
    }
    // Cleared before the lookup, since a failure there calls onlineLookupFailed, which starts the
    // next wait through this same method.
    retrying_ = false;
    // No failure on record any more means another lookup succeeded during the pause, so there is
    // nothing left to retry.
    if (!team_ || team_->id != team.id || !onlineFailure_) co_return;
    try {
        co_await updateOnline(team);
    } catch (const OwnerGone&) {
        throw;
    } catch (const Cancelled&) {
    } catch (const std::exception&) {
        onlineLookupFailed(std::current_exception(), team);
    }
}

void GameList::setCheck(OnlineCheck check, std::optional<QString> failure) {
    if (check_ == check && onlineFailure_ == failure) return;
    const bool moved = check_ != check;
    check_ = check;
    onlineFailure_ = std::move(failure);
    // Statuses and the ready count depend on how much is known, not on the failure's words;
    // readyIds is empty until the state is known.
    if (moved) {
        changedAll(StatusRole);
        recount();
    }
    emit onlineStateChanged();
}

void GameList::markOnline(const std::vector<OnlineGame>& games) {
    if (games.empty()) return;
    // Merged into a copy, so setOnline can compare old with new. An entry with the same slug is
    // replaced and the others stay.
    auto online = online_;
    for (const auto& game : games) online[game.slug] = game;
    setOnline(std::move(online));
}

void GameList::setOnline(std::map<std::string, OnlineGame> online) {
    if (online_ == online) return;
    online_ = std::move(online);
    emit onlineChanged();
    changedAll(StatusRole);
    // No recount is needed: readiness does not look at online_, but which games are new does, and
    // with it anyNewUnticked.
    emit ticksChanged();
}

void GameList::clear(bool withOnline) {
    // The team, the folder and the hand-added lists stay, so a later refresh can fill the list
    // again.
    replace({});
    if (withOnline) {
        setOnline({});
        setCheck(OnlineCheck::checking, std::nullopt);
    }
}

void GameList::remove(const std::filesystem::path& location) {
    // Walks from the end, so that erasing a row does not shift the ones still to be visited.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (games_[static_cast<std::size_t>(row)].path != location) continue;
        beginRemoveRows(QModelIndex(), row, row);
        GameItem gone = std::move(games_[static_cast<std::size_t>(row)]);
        games_.erase(games_.begin() + row);
        // Before endRemoveRows, because views may ask for statuses and problems as soon as it
        // signals.
        indexIds();
        endRemoveRows();
        // A game of the same id may have lost its problem with it.
        if (gone.package) {
            for (int other = 0; other < rowCount(); ++other) {
                const GameItem& game = games_[static_cast<std::size_t>(other)];
                if (game.package && game.package->id == gone.package->id)
                    emit dataChanged(index(other), index(other), {StatusRole});
            }
        }
        std::vector<GameItem> doomed;
        doomed.push_back(std::move(gone));
        dispose(std::move(doomed));
        recount();
    }
}

void GameList::indexIds() {
    pathsById_.clear();
    for (const auto& item : games_) {
        if (item.package) pathsById_[item.package->id].push_back(item.path);
    }
}

// Gives the first other path under the same package id, in list order. With A and B sharing an id,
// A is told of B and B of A, so neither is ready until one goes.
std::optional<std::filesystem::path> GameList::sameName(const GameItem& item) const {
    if (!item.package) return std::nullopt;
    const auto found = pathsById_.find(item.package->id);
    if (found == pathsById_.end()) return std::nullopt;
    for (const auto& path : found->second) {
        if (path != item.path) return path;
    }
    return std::nullopt;
}

void GameList::replace(std::vector<GameItem> games) {
    // An equal list causes no model reset, so a refresh that finds nothing new leaves the views
    // undisturbed.
    if (games_ == games) {
        dispose(std::move(games));
        return;
    }
    beginResetModel();
    std::vector<GameItem> old = std::exchange(games_, std::move(games));
    indexIds();
    endResetModel();
    dispose(std::move(old));
    recount();
}

// When rows share an id the first one is found, and so the setters that take an id act on that
// one.
int GameList::indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < games_.size(); ++i) {
        if (games_[i].id() == id) return static_cast<int>(i);
    }
    return -1;
}

const GameItem* GameList::find(const std::string& id) const {
    const int row = indexOf(id);
    return row < 0 ? nullptr : &games_[static_cast<std::size_t>(row)];
}

RowContext GameList::contextOf(const GameItem& item) const {
    return {check_, waiting_.count(item.id()) > 0,
            stillLive_.has_value() && item.package && item.path == *stillLive_, sameName(item)};
}

GameStatus GameList::status(const GameItem& item) const {
    // A game still live takes precedence over everything else, here and in problem, so it is never
    // ready for upload.
    if (contextOf(item).stillLive) return {GameStatus::Case::stillLive, {}};
    return gameStatus(item, online_, team_, check_);
}

std::optional<std::string> GameList::problem(const GameItem& item) const {
    if (contextOf(item).stillLive) return std::string(kStillLiveProblem);
    return uploadProblem(item, team_, sameName(item));
}

std::vector<OnlineGame> GameList::onlineOnly() const {
    return onlineOnlyGames(games_, online_);
}

std::vector<std::string> GameList::readyIds() const {
    std::vector<std::string> ready;
    // A game whose state against what is online is not known is not offered.
    if (check_ != OnlineCheck::known) return ready;
    for (const auto& item : games_) {
        if (item.selected && item.package && !problem(item)) ready.push_back(item.id());
    }
    return ready;
}

bool GameList::anyTicked() const {
    return std::any_of(games_.begin(), games_.end(), [](const GameItem& g) { return g.selected; });
}

bool GameList::anyNewUnticked() const {
    return std::any_of(games_.begin(), games_.end(), [this](const GameItem& g) {
        return g.package && !g.selected && status(g).state == GameStatus::Case::newGame;
    });
}

RowView GameList::rowView(const GameItem& item) const {
    return ferry::rowView(item, online_, team_, running_, contextOf(item));
}

std::optional<std::size_t> GameList::mostAngles() const {
    std::optional<std::size_t> most;
    for (const auto& item : games_) {
        // Packages with 3 and 5 streams give 5. Packages without streams give 0, which differs
        // from none, the answer when no row has a package.
        if (item.package) most = std::max(most.value_or(0), item.package->streams.size());
    }
    return most;
}

std::optional<GamePlan> GameList::plan(const std::string& id) const {
    const GameItem* item = find(id);
    if (!item || !item->package) return std::nullopt;
    // The set is ordered, so the angles come out ascending: chosen as 3 then 1, they are planned
    // as 1, 3.
    return GamePlan{item->package->named(), item->kind,
                    std::vector<int>(item->angles.begin(), item->angles.end()), item->date};
}

// The shared path of the setters: find the row, stop if the value is the same, store it, then
// announce the roles. Name every role the change affects, since views learn of it from these
// alone.
template <typename T>
void GameList::edit(const std::string& id, T GameItem::*field, T value, QList<int> roles) {
    const int row = indexOf(id);
    if (row < 0) return;
    T& current = games_[static_cast<std::size_t>(row)].*field;
    if (current == value) return;
    current = std::move(value);
    emit dataChanged(index(row), index(row), roles);
    // A run's state or progress moves neither the ready count nor the ticks.
    if (!roles.contains(RunRole) && !roles.contains(ProgressRole)) recount();
}

// A choice made before what is online is known is the user's: it stays when it comes.
void GameList::setSelected(const std::string& id, bool selected) {
    unchecked_.erase(id);
    edit(id, &GameItem::selected, selected, {SelectedRole});
}

// The id leaves unchecked_ even if the kind is already this one. That covers the whole game: after
// one choice by hand, onlineFetched leaves its tick, angles and date alone too.
void GameList::setKind(const std::string& id, GameKind kind) {
    unchecked_.erase(id);
    edit(id, &GameItem::kind, kind, {KindRole, StatusRole});
}

void GameList::setAngles(const std::string& id, std::set<int> angles) {
    unchecked_.erase(id);
    edit(id, &GameItem::angles, std::move(angles), {AnglesRole, StatusRole});
}

void GameList::setAngle(const std::string& id, int number, bool chosen) {
    const GameItem* item = find(id);
    if (!item) return;
    // Changes a copy, so that edit can still see the difference and emit for it.
    std::set<int> angles = item->angles;
    if (chosen) {
        angles.insert(number);
    } else {
        angles.erase(number);
    }
    setAngles(id, std::move(angles));
}

void GameList::setDate(const std::string& id, std::string date) {
    unchecked_.erase(id);
    edit(id, &GameItem::date, std::move(date), {DateRole, StatusRole});
}

void GameList::setRun(const std::string& id, RunState state) {
    const GameItem* item = find(id);
    if (!item) return;
    // A network wait belongs to a working game; any other state ends it.
    if (!state.is(RunState::Case::working)) waiting_.erase(id);
    // Working to working, say from 0.4 to 0.5, is progress; queued to working or working to done
    // is a change of case and goes out as RunRole.
    const bool step = item->run.is(RunState::Case::working) && state.is(RunState::Case::working);
    edit(id, &GameItem::run, std::move(state), {step ? ProgressRole : RunRole});
}

void GameList::progress(const std::string& id, const std::string& label,
                        std::optional<double> fraction) {
    const GameItem* item = find(id);
    if (item && item->run.is(RunState::Case::working)) {
        edit(id, &GameItem::run, RunState::working(label, fraction), {ProgressRole});
    }
}

void GameList::tickAllNew() {
    if (running_) return;
    // Ids first: each tick emits, and what a view does then must not disturb this walk.
    std::vector<std::string> fresh;
    for (const auto& item : games_) {
        if (item.package && !item.selected && status(item).state == GameStatus::Case::newGame)
            fresh.push_back(item.id());
    }
    // Silences recount for the loop: 40 new games emit 40 row changes but are counted once. The
    // flag has to be down again before the final recount.
    ticking_ = true;
    for (const auto& id : fresh) setSelected(id, true);
    ticking_ = false;
    recount();
}

void GameList::tickNone() {
    if (running_) return;
    std::vector<std::string> ticked;
    for (const auto& item : games_) {
        if (item.selected) ticked.push_back(item.id());
    }
    ticking_ = true;
    for (const auto& id : ticked) setSelected(id, false);
    ticking_ = false;
    recount();
}

void GameList::setWaiting(const std::string& id, bool waiting) {
    const int row = indexOf(id);
    if (row < 0) return;
    // True only if the set really changed, so a repeated report emits nothing.
    const bool changed = waiting ? waiting_.insert(id).second : waiting_.erase(id) > 0;
    if (changed) emit dataChanged(index(row), index(row), {ProgressRole});
}

void GameList::setStillLive(std::optional<std::filesystem::path> package) {
    if (stillLive_ == package) return;
    stillLive_ = std::move(package);
    changedAll(StatusRole);
    recount();
}

void GameList::settleRun() {
    waiting_.clear();
    for (std::size_t row = 0; row < games_.size(); ++row) {
        const std::string id = games_[row].id();
        // Only queued games go back to idle; done and failed stay on their rows as the run's
        // outcome. A failed game that is still on disk keeps its tick and can be uploaded again.
        if (games_[row].run.is(RunState::Case::queued)) setRun(id, RunState::idle());
        if (games_[row].run.is(RunState::Case::done)) setSelected(id, false);
        if (games_[row].run.is(RunState::Case::failed)) {
            // Moved away during the run: ticked, it would only fail the same way again.
            std::error_code error;
            if (!std::filesystem::exists(games_[row].path, error)) setSelected(id, false);
        }
    }
}

}  // namespace ferry
