// GameList: the chosen team's games as a list model. It owns the games (each with a summary
// of its package, not its coded instances), the team's online games, the games folder, the
// hand-added lists, the ticks and the ready count, and rebuilds the list from them (refresh,
// loading on several workers); the rows' edits and the upload's states go through it. A
// rebuild is a model reset (the views reuse their rows by id); a game taken out is a row
// removed; an edit or a progress report is dataChanged for its one row with the role of what
// changed, and what is online, the team or a run beginning is dataChanged for every row.
//
// Main thread only. It reads and writes no settings: the facade gives it the stored lists and
// stores what it hands back.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/cloud.hpp"
#include "model/row_view.hpp"
#include "model/values.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/clock.hpp"

namespace ferry {

// The games directly in `folder` (Package::isGame), by name descending; none
// when it can't be listed. Lists a folder: on a worker.
std::vector<std::filesystem::path> gamesIn(const std::filesystem::path& folder);

class GameList : public QAbstractListModel {
    Q_OBJECT
  public:
    // The roles of data() and of dataChanged: each edit names what it changed.
    enum Role {
        IdRole = Qt::UserRole + 1,
        StatusRole,    // the status (online games, the team, or an edit of kind, angles or date)
        SelectedRole,  // the upload tick
        KindRole,
        AnglesRole,
        DateRole,
        RunRole,       // the game's run state changed case (queued, working, done, ...)
        ProgressRole,  // a working game's step or fraction
        EnabledRole,   // what its row allows (a run began or ended)
    };

    // `clock` paces the online games' retry (the system clock when null).
    explicit GameList(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock = nullptr,
                      QObject* parent = nullptr);
    // Stops the package loading and online lookups under way; their workers end on their own.
    ~GameList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the title; IdRole: the id; StatusRole: the status badge's text; the other
    // roles read nothing (a row's whole value is rowView()).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // --- What the list is of -------------------------------------------------------------

    // The team whose games these are; statuses and problems are against it. Another team
    // stops the loading and online lookups under way for the one before.
    const std::optional<Team>& team() const { return team_; }
    void setTeam(std::optional<Team> team);
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    void setFolder(std::optional<std::filesystem::path> folder);
    // While a run uploads, the rows are the run's: a refresh does nothing, one that was loading
    // when the run began leaves the list alone, and the rows allow no edits.
    bool running() const { return running_; }
    void setRunning(bool running);

    // Whether the team's hand-added list was read this launch.
    bool knowsHandAdded(const std::string& slug) const;
    // The list as stored; the games on disk now are listed, the others are kept (a drive not
    // mounted) so that the next write does not drop them.
    void readHandAdded(const std::string& slug, const std::vector<std::filesystem::path>& stored);
    // Adds what is not there yet, in order, and returns the whole list to store.
    std::vector<std::filesystem::path> addHandAdded(
        const std::string& slug, const std::vector<std::filesystem::path>& games);

    // --- The list ---------------------------------------------------------------------

    const std::vector<GameItem>& games() const { return games_; }
    const std::map<std::string, OnlineGame>& online() const { return online_; }
    // A refresh is under way.
    bool loading() const { return refreshing_ > 0; }
    // Rebuilds the list from the hand-added games and the folder, and asks the service what is
    // online (a failure is onlineFailure and onlineFailed, and the list goes on).
    // `selectNew` names games the user has just added. Nothing without a team or while running.
    // Throws OwnerGone when the list goes meanwhile.
    QCoro::Task<> refresh(std::set<std::string> selectNew = {});
    // Asks the service for the team's online games and shows them while that team is chosen.
    // The client's error passes through.
    QCoro::Task<> updateOnline(Team team);
    // How much is known of what is online for the team: until its games were fetched once the
    // rows say "Checking…", and "Not checked" once the service could not be reached for them;
    // nothing is ticked by what is online and no game counts as ready meanwhile.
    OnlineCheck onlineCheck() const { return check_; }
    // The words of the last failed lookup of what is online, until one succeeds: "Can't reach
    // the service. Games are checked again when it answers." when it was out of reach (the
    // games are then asked for again on their own every little while until it answers), else
    // "Couldn't check what's online: " and the error's words.
    const std::optional<QString>& onlineFailure() const { return onlineFailure_; }
    // Games that a run has just put online count as online at once.
    void markOnline(const std::vector<OnlineGame>& games);
    // An empty list; `withOnline` also forgets what is online (a sign-out).
    void clear(bool withOnline);
    // Takes the game out of the list, so the next refresh builds it anew.
    void remove(const std::filesystem::path& location);

    int indexOf(const std::string& id) const;
    const GameItem* find(const std::string& id) const;
    GameStatus status(const GameItem& item) const;
    // uploadProblem, and "Another game in the list has the same name: <its path>" while
    // another listed game would publish under the same id, until one is renamed or removed.
    std::optional<std::string> problem(const GameItem& item) const;
    std::vector<OnlineGame> onlineOnly() const;
    // The selected games with a package and no problem, in list order.
    std::vector<std::string> readyIds() const;
    // How many they are: the upload button's N. Kept, and counted again only when a tick, a
    // choice, the team or the list changed; readyCountChanged when it differs.
    int readyCount() const { return readyCount_; }
    // How many times the ready count was counted since the list was made (for measuring).
    int readyCounts() const { return readyCounts_; }
    // Some game is ticked (Tick None is offered), else Tick All New is, while some loaded new
    // game is unticked (anyNewUnticked).
    bool anyTicked() const;
    bool anyNewUnticked() const;
    // What the row of `item` shows and allows now.
    RowView rowView(const GameItem& item) const;
    // The most camera angles of any listed package, none without packages: the angle column's
    // width follows it.
    std::optional<std::size_t> mostAngles() const;
    // The game as a run's plan, with its current choices; its package holds what the list
    // keeps (no rows) until readForRun reads the rest. Absent for no such game or no package.
    std::optional<GamePlan> plan(const std::string& id) const;

    // --- Edits (nothing when no game has the id or the value is unchanged) --------------

    void setSelected(const std::string& id, bool selected);
    void setKind(const std::string& id, GameKind kind);
    void setAngle(const std::string& id, int number, bool chosen);
    void setAngles(const std::string& id, std::set<int> angles);
    void setDate(const std::string& id, std::string date);
    void setRun(const std::string& id, RunState state);
    // A progress report: shown only while the game is working, so a late one is dropped.
    void progress(const std::string& id, const std::string& label, std::optional<double> fraction);
    // The run's network wait for the game began (true) or ended: its row offers Try Now.
    void setWaiting(const std::string& id, bool waiting);
    // The game left live by an earlier launch, if any: its row says "Still live online".
    void setStillLive(std::optional<std::filesystem::path> package);
    // After a run: queued games back to idle, the uploaded ones unticked, and so are failed
    // ones that are no longer where they were listed (moved away during the run).
    void settleRun();
    // Ticks every loaded new game, or unticks every game: the list's Tick All New and Tick
    // None. Nothing while running; the ready count is counted once, at the end.
    void tickAllNew();
    void tickNone();

  signals:
    void folderChanged();
    void onlineChanged();
    void loadingChanged();
    void readyCountChanged();
    // anyTicked or anyNewUnticked may have changed.
    void ticksChanged();
    // Words for the main window's message line.
    void notice(const QString& words);
    // A lookup of what is online failed (each time): `words` are onlineFailure.
    void onlineFailed(const QString& words);
    // onlineCheck or onlineFailure changed.
    void onlineStateChanged();

  private:
    struct HandAdded {
        std::vector<std::filesystem::path> stored;  // as stored, with what was added since
        std::vector<std::filesystem::path> listed;  // on disk when read, and added since
    };

    template <typename T>
    void edit(const std::string& id, T GameItem::*field, T value, QList<int> roles);
    void replace(std::vector<GameItem> games);
    // Every row's `role` changed.
    void changedAll(int role);
    // After a change that may move the ready count or the ticks (not while ticking in bulk).
    void recount();
    void setOnline(std::map<std::string, OnlineGame> online);
    void changeLoading(int by);
    // What is online was fetched for the team: the rows built before it are decided by it.
    void onlineFetched();
    void onlineLookupFailed(const std::exception_ptr& error, const Team& team);
    QCoro::Task<> retryOnline(Team team);
    void setCheck(OnlineCheck check, std::optional<QString> failure);
    RowContext contextOf(const GameItem& item) const;
    // The path of another listed game that would publish under the item's id, if any.
    std::optional<std::filesystem::path> sameName(const GameItem& item) const;
    void indexIds();

    std::shared_ptr<Cloud> cloud_;
    std::shared_ptr<const Clock> clock_;
    std::stop_source stop_;
    std::optional<Team> team_;
    std::optional<std::filesystem::path> folder_;
    std::vector<GameItem> games_;
    std::map<std::string, OnlineGame> online_;
    std::map<std::string, HandAdded> handAdded_;
    // The listed games' paths by package id, in list order: two games of one id can't go.
    std::map<std::string, std::vector<std::filesystem::path>> pathsById_;
    int refreshing_ = 0;
    bool running_ = false;
    bool ticking_ = false;
    int readyCount_ = 0;
    int readyCounts_ = 0;
    OnlineCheck check_ = OnlineCheck::checking;
    std::optional<QString> onlineFailure_;
    bool retrying_ = false;
    // Games built while what is online was not known: decided by it once it is.
    std::set<std::string> unchecked_;
    std::set<std::string> waiting_;
    std::optional<std::filesystem::path> stillLive_;
};

}  // namespace ferry
