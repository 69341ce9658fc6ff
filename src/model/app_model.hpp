// AppModel: the one object behind the window. It makes the parts and composes the flows
// between them, and holds only what belongs to no part: the message line, the content area's
// words, the speed settings and the run under way. The parts own their state, and each view
// connects to the part it shows: Account (sign-in, codes, session, the team list and its
// retry), GameList (the games, what is online, folder, hand-added lists, ticks, the ready
// count), XmlDraft (the XML sheet's game), UploadRun (one run), LiveControl (live mode) and
// Preferences (the settings). The flows: choosing a team lists its games; the queue after a
// run (what was added meanwhile, the live game's video); the hand-over from live mode to an
// upload; the sign-out cascade that empties the list.
//
// Threading: an AppModel and its parts live on the main thread and every member is called
// there. Work that blocks (service requests, loading packages, an upload, the live loop) runs
// on the model's own worker threads and is awaited. Asynchronous actions return a QCoro::Task
// that the caller may await or drop: they never throw, every failure becomes model state
// (Account's `error` on the sign-in screen, `message`, a game's run state or the live note),
// and a setting that can't be written says "Couldn't save your settings: …". Destroying the
// model while such an action is under way is safe: the action ends at its next step without
// touching the model, and the requests and package loads under way are stopped.
//
// Signals: each field here has a change signal, emitted after the field has changed and only
// when its value really changed. The parts' fields have their own.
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
#include "model/account.hpp"
#include "model/dialogs.hpp"
#include "model/game_list.hpp"
#include "model/preferences.hpp"
#include "model/qt_text.hpp"
#include "model/sleep_inhibitor.hpp"
#include "model/values.hpp"
#include "model/xml_draft.hpp"
#include "pipeline/speed.hpp"
#include "platform/settings.hpp"
#include "sportscode/model.hpp"

namespace ferry {

class Clock;
class DesktopSignals;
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

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    Q_PROPERTY(QString messageText READ messageText NOTIFY messageChanged)

  public:
    explicit AppModel(ModelSetup setup, QObject* parent = nullptr);
    // Stops the live loop, any upload, the requests and the package loading under way (their
    // workers finish on their own; nothing waits for them). Nothing is flushed: finished parts
    // stay for a later run.
    ~AppModel() override;

    // --- The parts ---------------------------------------------------------------------------

    // The sign-in form, the session and the teams. Its signOut() empties the list too.
    Account& account() { return *account_; }
    const Account& account() const { return *account_; }
    // The games list: the rows' edits go straight to it.
    GameList& list() { return *list_; }
    const GameList& list() const { return *list_; }
    // The XML game being assembled; the XML sheet shows while it has a draft.
    XmlDraft& xml() { return *xml_; }
    const XmlDraft& xml() const { return *xml_; }

    // --- What the window shows beside the parts ------------------------------------------------

    // The main window's message line; messageText() is it or "". Words that come from a
    // state go when it is mended: a team list's failure once the teams load, what is online's
    // once it is fetched; a run's summary goes when the team or the folder changes.
    const std::optional<QString>& message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }
    // What the content area shows in place of the games list, or nothing when the list shows:
    // the list whenever there are games or online-only games for a chosen team; else "Looking
    // for games…" while loading, the folder hint, "Loading your teams…", the teams' failure
    // (teamsFailure) or the no-team text.
    std::optional<QString> contentMessage() const;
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
    // The speed the run's pipeline starts its next compression with (a compression under way
    // keeps the one it started with); absent before the first run.
    std::optional<Speed> uploadSpeed() const;
    // Whether the window is the active one: a run that ends while it is not says so in a
    // desktop notification. The window tells; true until it does.
    void setWindowActive(bool active) { windowActive_ = active; }
    // The package chosen for live mode; the live sheet shows while it is present.
    const std::optional<std::filesystem::path>& liveDraft() const { return liveDraft_; }
    void setLiveDraft(std::optional<std::filesystem::path> draft);
    // The running live session; present while live mode runs.
    const std::optional<LiveStatus>& live() const;
    // A live session that a quit or a crash cut off in an earlier launch: the service still
    // shows the game live. Its row says "Still live online"; endLive() takes it up and ends it,
    // stopLiveLeft() only ends the live state. Absent once either has done so.
    const std::optional<LiveRecord>& liveLeft() const { return liveLeft_; }

    // --- Actions ---------------------------------------------------------------------------

    // Once, when the window appears: Account::start.
    QCoro::Task<> start();
    // Makes `team` the chosen one (absent: no team; the games list empties) and refreshes.
    QCoro::Task<> choose(std::optional<Team> team);
    // Rebuilds the games and what is online. `selectNew` names games the user has just added.
    // Does nothing without a team; while uploading it happens when the run ends.
    QCoro::Task<> refresh(std::set<std::string> selectNew = {});
    // Makes `folder` the team's games folder and refreshes.
    QCoro::Task<> setFolder(std::filesystem::path folder);
    QCoro::Task<> chooseFolder();
    QCoro::Task<> chooseGames();
    // Adds games by hand (panel, dropped files, after live mode); XML and video files go to
    // the XML draft. While uploading the games are remembered and listed when the run ends.
    QCoro::Task<> add(std::vector<std::filesystem::path> locations);

    // Take effect for the next compression that starts, also within a run.
    void setSpeed(Speed speed);
    void setUploadLimit(int megabytesPerSecond);
    // Starts a run of the ready games; returns at once. One game's file is compressed while
    // another's is sent, so two rows may be under way at once; while the service can't be
    // reached a game's row counts down to the next try (up to 30 minutes on each side), and
    // an expired sign-in ends the run at once and signs out with its words in `error`.
    void upload();
    // Stops the run under way, if any.
    void stop();
    // Every game of the run that waits for the network (its row offers Try Now) tries again
    // now instead of at the end of its pause.
    void tryNow();
    // An angle is being compressed in the run under way: a stop starts it again next time.
    bool compressing() const;

    QCoro::Task<> chooseXMLFiles();
    // Remembers the draft's videos, adds its XML file to the hand-added games and refreshes
    // (after the run, while one is under way). When the videos can't be remembered the draft
    // stays open and the message says why.
    QCoro::Task<> saveXMLDraft();

    void chooseLive();
    // Starts live mode for the package and the chosen team (nothing while live() is present).
    // While another game is left live (liveLeft) it says that one is to be ended first; for
    // the same game it takes its place.
    QCoro::Task<> startLive(std::filesystem::path package, GameKind kind);
    // Asks the live loop to finish at its next pass. Without one, takes up the session left
    // live (liveLeft) and ends it: its final codes are stored and its video uploaded, as after
    // any live session; a finish that fails leaves it followed live, its note saying why.
    void endLive();
    // Ends the live state of the game left live, keeping the codes of its last complete save
    // (nothing is uploaded). A failure is in `message`.
    QCoro::Task<> stopLiveLeft();
    // Adds the package and uploads its video for the chosen team; what the end of live mode
    // does for the session's team. While another run is under way the game waits for it.
    QCoro::Task<> uploadAfterLive(std::filesystem::path package, GameKind kind);

  signals:
    // Each fires after its field (named by the signal) has changed, and only on a real change.
    void speedChanged();
    void uploadLimitChanged();
    void uploadingChanged();
    // runProgress changed (also when a run starts and ends).
    void runProgressChanged();
    void messageChanged();
    // contentMessage() may read otherwise now, or its Try Again come or go (the teams, the
    // team, the sign-in, the list or its loading changed).
    void contentChanged();
    void liveDraftChanged();
    void liveChanged();
    void liveLeftChanged();

  private:
    // A live game whose video waits for the run under way.
    struct WaitingLive {
        std::filesystem::path package;
        GameKind kind;
        Team team;
    };

    // The flows' bodies. They may throw; the public actions run them inside guarded().
    QCoro::Task<> choosing(std::optional<Team> team);
    QCoro::Task<> listAnyway();
    QCoro::Task<> refreshing(std::set<std::string> selectNew);
    QCoro::Task<> settingFolder(std::filesystem::path folder);
    QCoro::Task<> adding(std::vector<std::filesystem::path> locations);
    QCoro::Task<> savingDraft();
    QCoro::Task<> finishingLive(std::filesystem::path package, GameKind kind, Team team);
    QCoro::Task<> afterRun(Team team, bool liveWaits);
    QCoro::Task<> stoppingLiveLeft();
    void setLiveLeft(std::optional<LiveRecord> left);
    // `action` inside guarded(), its failure in `message`.
    QCoro::Task<> reported(QCoro::Task<> action);

    template <typename T>
    void change(T& field, T value, void (AppModel::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
    }
    // What a message line's words came from: they go when that is mended (mend).
    enum class Cause { other, teams, online, run };
    void say(std::optional<QString> words, Cause cause = Cause::other);
    void mend(Cause cause);
    // "Couldn't save your settings: " and the store's words, when a write failed.
    void sayIfUnsaved(const Preferences::Failure& failure);
    // Team, its stored hand-added list and folder, without the refresh.
    void selectTeam(std::optional<Team> team);
    // The sign-out cascade: the list goes with the session.
    void signedOut();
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

    Speed speed_ = Speed::gentle;
    int uploadLimit_ = 0;
    bool uploading_ = false;
    bool windowActive_ = true;
    std::optional<QString> message_;
    Cause messageCause_ = Cause::other;
    std::optional<std::filesystem::path> liveDraft_;
    std::optional<LiveRecord> liveLeft_;
    // The live session under way as it is remembered (liveSession).
    std::optional<LiveRecord> liveRecord_;

    // What waits for the run under way: a refresh (games added, an XML game saved, the folder
    // changed) and the live game's video.
    bool refreshAfterRun_ = false;
    std::set<std::string> selectAfterRun_;
    std::vector<std::filesystem::path> rebuildAfterRun_;
    std::optional<WaitingLive> waitingLive_;

    // The parts, made last and gone first.
    std::unique_ptr<Account> account_;
    std::unique_ptr<GameList> list_;
    std::unique_ptr<XmlDraft> xml_;
    std::unique_ptr<LiveControl> live_;
    // The run under way, or the last one (its pipeline's speed); replaced by the next.
    std::unique_ptr<UploadRun> run_;
};

}  // namespace ferry
