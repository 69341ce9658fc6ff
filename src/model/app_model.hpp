// AppModel: the one object behind the window. It holds everything the window shows (the
// sign-in form, teams, the games list, what is online, upload and live progress, messages)
// and makes every decision; the views read its fields, set the few that are the user's to
// set, and call its actions. Behind it, parts that own their state and that only this facade
// wires together: GameList (the games, online games, folder and hand-added lists), UploadRun
// (one run), LiveControl (live mode) and Preferences (the settings).
//
// Threading: an AppModel lives on the main thread and every member is called there. Work
// that blocks (service requests, loading packages, an upload, the live loop) runs on the
// model's own worker threads and is awaited; the model's state is only ever touched on the
// main thread. Asynchronous actions return a QCoro::Task that the caller may await or drop:
// they never throw, every failure becomes model state (`error` on the sign-in screen,
// `message`, a game's run state or the live note), and a setting that can't be written says
// "Couldn't save your settings: …". Destroying the model while such an action is under way is
// safe: the action ends at its next step without touching the model, and the requests and
// package loads under way are stopped.
//
// Signals: each observable field has a change signal, emitted after the field has changed and
// only when its value really changed. For the games list there are two: `gamesChanged` when
// the list was replaced or a game left it (a refresh, a sign-out) so rows must be rebuilt, and
// `gameChanged(row)` when one existing entry changed in place (a tick, an edit, a run state, a
// progress report) so only that row repaints. Statuses depend on `online` and `team` too, so
// a row's badge also follows onlineChanged and teamChanged.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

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
#include "model/dialogs.hpp"
#include "model/preferences.hpp"
#include "model/qt_text.hpp"
#include "model/sleep_inhibitor.hpp"
#include "model/values.hpp"
#include "pipeline/speed.hpp"
#include "platform/settings.hpp"
#include "sportscode/model.hpp"

namespace ferry {

class Clock;
class DesktopSignals;
class GameList;
class LiveControl;
class UploadRun;
struct RunResult;
struct RunProgress;

// What the model is built from. The program passes its Config's three service settings and
// its Dialogs; everything else has a default that tests replace.
struct ModelSetup {
    std::string supabase;  // the backend project's base address
    std::string key;       // its publishable key
    std::string site;      // the web site's base address (uploads, live)
    // Where the client keeps "session.json"; appHome() when absent.
    std::optional<std::filesystem::path> home;
    // The open panels; without them the choose actions do nothing. Must outlive the model.
    Dialogs* dialogs = nullptr;
    // Kept awake during uploads; systemSleepInhibitor() when null.
    std::shared_ptr<SleepInhibitor> inhibitor;
    // Time for the live loop (its "now", 2-second pause and 60-second saves), the client (token
    // expiry, retry waits) and the pause before the teams are asked for again; the system clock
    // when null.
    std::shared_ptr<const Clock> clock;
    // The compressor program the pipeline starts; this executable when absent.
    std::optional<std::filesystem::path> compressor;
    // The run's progress on the launcher entry and its notification at the end;
    // systemDesktopSignals() when null.
    std::shared_ptr<DesktopSignals> desktop;
    // Where "speed", "uploadLimit", "team", "teams", "folder.", "dropped." and "xmlVideos." are
    // kept; the process's userDefaults() when null (the store package loading reads XML videos
    // from, so give both the same store).
    std::shared_ptr<SettingsStore> settings;
};

// "Add Game" is allowed only for a draft with an XML file and videos whose every angle,
// without white space (Unicode space separators and tabs, not line breaks) at its ends, is
// not empty.
bool draftReady(const std::optional<XMLDraft>& draft);

class AppModel : public QObject {
    Q_OBJECT
    // The simple fields as Qt properties (the structured ones are read through the typed
    // accessors below; their change signals are the same).
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool codeSent READ codeSent WRITE setCodeSent NOTIFY codeSentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString folderText READ folderText NOTIFY folderChanged)
    Q_PROPERTY(bool loadingGames READ loadingGames NOTIFY loadingGamesChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    Q_PROPERTY(QString messageText READ messageText NOTIFY messageChanged)

  public:
    explicit AppModel(ModelSetup setup, QObject* parent = nullptr);
    // Stops the live loop, any upload, the requests and the package loading under way (their
    // workers finish on their own; nothing waits for them). Nothing is flushed: finished parts
    // stay for a later run.
    ~AppModel() override;

    // --- Sign-in (the sign-in screen) ----------------------------------------------------

    // A session is stored: the main window shows, else the sign-in screen.
    bool signedIn() const { return signedIn_; }
    // Form fields, bound two-way; each setter emits its signal only on a real change.
    const QString& email() const { return email_; }
    void setEmail(const QString& email);
    const QString& password() const { return password_; }
    void setPassword(const QString& password);
    const QString& code() const { return code_; }
    void setCode(const QString& code);
    // A code was mailed: the form asks for it instead of the password. The view may set it
    // back to false ("Use password instead").
    bool codeSent() const { return codeSent_; }
    void setCodeSent(bool sent);
    // A sign-in action (signIn, sendCode) is running.
    bool busy() const { return busy_; }
    // The sign-in screen's error line; errorText() is it or "". A known answer of the service
    // is a sentence that says what to do ("The email or password is wrong."); the service's
    // own words are kept in errorDetails() for whoever wants to read them.
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    const std::optional<QString>& errorDetails() const { return errorDetails_; }
    // Where the last code was mailed (the address as sent); absent before one was sent, and
    // again once the user goes back to the password or signs in.
    const std::optional<QString>& codeSentTo() const { return codeSentTo_; }
    // The signed-in account's address as the client knows it (the main window's header).
    std::optional<QString> accountEmail() const;

    // --- Teams ---------------------------------------------------------------------------

    // The teams the user may upload for, by organisation name then team name. At launch the
    // list last given by the service, until the service answers.
    const std::vector<Team>& teams() const { return teams_; }
    // The team picker's sections (organisation, indexes into teams()).
    std::vector<TeamMenuSection> teamMenu() const;
    // The chosen team; absent when none could be chosen.
    const std::optional<Team>& team() const { return team_; }
    // The team list is being asked for.
    bool loadingTeams() const { return loadingTeams_; }
    // The last time the team list was asked for it failed: "Couldn't load your teams: …".
    // Cleared when it loads; while it is set the teams are asked for again every little while.
    const std::optional<QString>& teamsFailure() const { return teamsFailure_; }
    // The service's own words behind teamsFailure, when its sentence replaced them.
    const std::optional<QString>& teamsFailureDetails() const { return teamsFailureDetails_; }

    // --- Games ---------------------------------------------------------------------------

    // The chosen team's games folder; folderText() is its path or "".
    const std::optional<std::filesystem::path>& folder() const;
    QString folderText() const;
    // The games list, in display order.
    const std::vector<GameItem>& games() const;
    // The same list as a list model (rows, ids and statuses), for item views and checks.
    const GameList& gameList() const { return *list_; }
    // The team's games online, by game id (slug).
    const std::map<std::string, OnlineGame>& online() const;
    // Online games that are not in games(), newest date first (the online-only section).
    std::vector<OnlineGame> onlineOnly() const;
    // A refresh of the games list is under way.
    bool loadingGames() const;
    // The entry's status and upload problem with the model's current online games and team.
    GameStatus status(const GameItem& item) const;
    std::optional<std::string> problem(const GameItem& item) const;
    // What the entry's row shows and allows now.
    RowState rowState(const GameItem& item) const;
    // The most camera angles of any listed package, none without packages: the angle column's
    // width follows it.
    std::optional<std::size_t> mostAngles() const;
    // What the content area shows in place of the games list, or nothing when the list shows:
    // the list whenever there are games or online-only games for a chosen team; else "Looking
    // for games…" while loading, the folder hint, "Loading your teams…", the teams' failure
    // (teamsFailure) or the no-team text.
    std::optional<QString> contentMessage() const;

    // The row's editable fields, addressed by the entry's id (GameItem::id); nothing happens
    // when no entry has that id or the value is unchanged, else gameChanged(row) fires.
    void setSelected(const std::string& id, bool selected);
    void setKind(const std::string& id, GameKind kind);
    void setAngle(const std::string& id, int number, bool chosen);
    void setAngles(const std::string& id, std::set<int> angles);
    void setDate(const std::string& id, const QString& date);

    // --- Upload ---------------------------------------------------------------------------

    // How many selected entries have a package and no problem: the upload button's N.
    int readyCount() const;
    // "Upload", "Upload 1 Game", "Upload 3 Games".
    QString uploadButtonTitle() const;
    // How hard compression may work; remembered in "speed".
    Speed speed() const { return speed_; }
    // The most MB/s an upload may send, 0 for no limit (one of kUploadLimits); remembered in
    // "uploadLimit". Applies at once, also to the part being sent.
    int uploadLimit() const { return uploadLimit_; }
    // An upload run is in progress.
    bool uploading() const { return uploading_; }
    // How far the run under way is as a whole, with its words for the footer ("Game 1 of 2 ·
    // 38 %"); absent, and "", while no run is under way.
    std::optional<RunProgress> runProgress() const;
    QString runProgressText() const;
    // Whether the window is the active one: a run that ends while it is not says so in a
    // desktop notification. The window tells; true until it does.
    void setWindowActive(bool active) { windowActive_ = active; }
    // The main window's message line; messageText() is it or "".
    const std::optional<QString>& message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }

    // --- XML draft and live mode ------------------------------------------------------------

    // The XML game being assembled; the XML sheet shows while it is present.
    const std::optional<XMLDraft>& xmlDraft() const { return xmlDraft_; }
    // Replaces the draft (absent cancels the sheet); xmlDraftChanged on a real change.
    void setXmlDraft(std::optional<XMLDraft> draft);
    // The sheet's in-place edits; nothing without a draft or for an index out of range.
    void setDraftAngle(int index, const QString& angle);
    void removeDraftVideo(int index);
    // The draft can be saved: it has its XML file and at least one video, each with an angle.
    bool draftReady() const;
    // The package chosen for live mode; the live sheet shows while it is present.
    const std::optional<std::filesystem::path>& liveDraft() const { return liveDraft_; }
    void setLiveDraft(std::optional<std::filesystem::path> draft);
    // The running live session; present while live mode runs.
    const std::optional<LiveStatus>& live() const;

    // --- Actions ---------------------------------------------------------------------------

    // Once, when the window appears: when signed in, the team list last given by the service
    // and its chosen team at once, then the teams from the service.
    QCoro::Task<> start();
    // The team list, then the chosen (else saved, else first) team. A 401 signs out with the
    // service's words in `error`; another failure sets teamsFailure and the message "Couldn't
    // load your teams: ..." and asks again after a pause. The content's Try Again calls it.
    QCoro::Task<> loadTeams();
    // Password sign-in, or the mailed code's check once codeSent (spaces inside the code, as
    // a mail shows it, are dropped); then the teams.
    QCoro::Task<> signIn();
    // Mails a one-time code; codeSent becomes true and codeSentTo names the address on
    // success. Called again in code mode, it mails a new one.
    QCoro::Task<> sendCode();
    // Sets every new game that can be ticked to `selected`, or every ticked game to not
    // selected when `selected` is false: the list's Tick All New and Tick None.
    void tickAllNew();
    void tickNone();
    // Some game is ticked (Tick None is offered), else Tick All New is.
    bool anyTicked() const;
    // Forgets the session; empties teams, team, games and online.
    void signOut();
    // Makes `team` the chosen one (absent: no team; the games list empties) and refreshes.
    QCoro::Task<> choose(std::optional<Team> team);

    // Rebuilds games and online. `selectNew` names games the user has just added. Does
    // nothing without a team; while uploading it happens when the run ends.
    QCoro::Task<> refresh(std::set<std::string> selectNew = {});
    // Makes `folder` the team's games folder and refreshes.
    QCoro::Task<> setFolder(std::filesystem::path folder);
    QCoro::Task<> chooseFolder();
    QCoro::Task<> chooseGames();
    // Adds games by hand (panel, dropped files, after live mode); XML and video files go to
    // the XML draft. While uploading the games are remembered and listed when the run ends.
    QCoro::Task<> add(std::vector<std::filesystem::path> locations);
    // Merges XML and video files into the XML draft, starting one when there is none.
    void startXML(const std::vector<std::filesystem::path>& files);

    // Takes effect for the next compression that starts, also within a run.
    void setSpeed(Speed speed);
    void setUploadLimit(int megabytesPerSecond);
    // Starts a run of the ready games; returns at once. One game's file is compressed while
    // another's is sent, so two rows may be under way at once; while the service can't be
    // reached a game's row counts down to the next try (up to 30 minutes on each side), and
    // an expired sign-in ends the run at once and signs out with its words in `error`.
    void upload();
    // Stops the run under way, if any.
    void stop();
    // A pipeline progress report for the game `id`, on the main thread: its row shows the
    // label and fraction only while the game is working, so a report that arrives after the
    // game is done, failed or stopped is dropped.
    void progress(const std::string& id, const std::string& label, std::optional<double> fraction);
    // The speed the run's pipeline starts its next compression with (a compression under way
    // keeps the one it started with); absent before the first run.
    std::optional<Speed> uploadSpeed() const;

    QCoro::Task<> chooseXMLFiles();
    // Remembers the draft's videos, adds its XML file to the hand-added games and refreshes
    // (after the run, while one is under way). When the videos can't be remembered the draft
    // stays open and the message says why.
    QCoro::Task<> saveXMLDraft();

    void chooseLive();
    // Starts live mode for the package and the chosen team (nothing while live() is present).
    QCoro::Task<> startLive(std::filesystem::path package, GameKind kind);
    // Asks the live loop to finish at its next pass.
    void endLive();
    // Adds the package and uploads its video for the chosen team; what the end of live mode
    // does for the session's team. While another run is under way the game waits for it.
    QCoro::Task<> uploadAfterLive(std::filesystem::path package, GameKind kind);

  signals:
    // Each fires after its field (named by the signal) has changed, and only on a real change.
    void signedInChanged();
    void emailChanged();
    void passwordChanged();
    void codeChanged();
    void codeSentChanged();
    void busyChanged();
    void errorChanged();
    void teamsChanged();
    void teamChanged();
    // loadingTeams or teamsFailure changed.
    void teamsStateChanged();
    void folderChanged();
    // The list was replaced, or a game left it: rebuild the rows.
    void gamesChanged();
    // The entry at `row` changed in place (tick, edit, run state, progress).
    void gameChanged(int row);
    void onlineChanged();
    void loadingGamesChanged();
    void speedChanged();
    void uploadLimitChanged();
    void uploadingChanged();
    // runProgress changed (also when a run starts and ends).
    void runProgressChanged();
    void messageChanged();
    void xmlDraftChanged();
    void liveDraftChanged();
    void liveChanged();

  private:
    // A live game whose video waits for the run under way.
    struct WaitingLive {
        std::filesystem::path package;
        GameKind kind;
        Team team;
    };

    // The actions' bodies. They may throw; the public actions run them inside guarded().
    QCoro::Task<> starting();
    QCoro::Task<> askTeams();
    QCoro::Task<> retryTeams();
    QCoro::Task<> signingIn();
    QCoro::Task<> sendingCode();
    QCoro::Task<> choosing(std::optional<Team> team);
    QCoro::Task<> refreshing(std::set<std::string> selectNew);
    QCoro::Task<> settingFolder(std::filesystem::path folder);
    QCoro::Task<> adding(std::vector<std::filesystem::path> locations);
    QCoro::Task<> savingDraft();
    QCoro::Task<> finishingLive(std::filesystem::path package, GameKind kind, Team team);
    QCoro::Task<> afterRun(Team team, bool liveWaits);
    // Runs `action` with busy set and the error cleared first; its failure becomes `error`
    // in the words of serviceWords().
    QCoro::Task<> attempt(QCoro::Task<> action);
    // `action` inside guarded(), its failure in `message`.
    QCoro::Task<> reported(QCoro::Task<> action);

    // Stores `value` and emits `changed` when it differs from `field`.
    template <typename T>
    void change(T& field, T value, void (AppModel::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
    }
    void say(std::optional<QString> words);
    // The sign-in screen's error line and its details; errorChanged once for both.
    void setError(std::optional<QString> error, std::optional<QString> details = std::nullopt);
    // "Couldn't save your settings: " and the store's words, when a write failed.
    void sayIfUnsaved(const Preferences::Failure& failure);
    // Team, its stored hand-added list and folder, without the refresh.
    void selectTeam(std::optional<Team> team);
    void runFinished(const RunResult& result);
    // Shows an open panel; empty when cancelled or when there are no dialogs.
    std::vector<std::filesystem::path> ask(const OpenPanel& panel);

    ModelSetup setup_;
    std::shared_ptr<SettingsStore> store_;
    Preferences prefs_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Cloud> cloud_;
    std::shared_ptr<SleepInhibitor> inhibitor_;
    std::shared_ptr<DesktopSignals> desktop_;
    std::stop_source stop_;

    bool signedIn_ = false;
    QString email_;
    QString password_;
    QString code_;
    bool codeSent_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> errorDetails_;
    std::optional<QString> codeSentTo_;
    std::vector<Team> teams_;
    std::optional<Team> team_;
    bool loadingTeams_ = false;
    std::optional<QString> teamsFailure_;
    std::optional<QString> teamsFailureDetails_;
    bool retrying_ = false;
    Speed speed_ = Speed::gentle;
    int uploadLimit_ = 0;
    bool uploading_ = false;
    bool windowActive_ = true;
    std::optional<QString> message_;
    std::optional<XMLDraft> xmlDraft_;
    std::optional<std::filesystem::path> liveDraft_;

    // What waits for the run under way: a refresh (games added, an XML game saved, the folder
    // changed) and the live game's video.
    bool refreshAfterRun_ = false;
    std::set<std::string> selectAfterRun_;
    std::vector<std::filesystem::path> rebuildAfterRun_;
    std::optional<WaitingLive> waitingLive_;

    // The parts, made last and gone first.
    std::unique_ptr<GameList> list_;
    std::unique_ptr<LiveControl> live_;
    // The run under way, or the last one (its pipeline's speed); replaced by the next.
    std::unique_ptr<UploadRun> run_;
};

}  // namespace ferry
