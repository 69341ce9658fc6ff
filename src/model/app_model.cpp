#include "model/app_model.hpp"

#include <QPointer>

#include <algorithm>

#include "model/async.hpp"
#include "model/desktop_signals.hpp"
#include "model/live_control.hpp"
#include "model/upload_run.hpp"
#include "platform/app_home.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "sportscode/media.hpp"

namespace ferry {

namespace {

std::string lowerExtension(const std::filesystem::path& path) {
    return asciiLower(extensionOf(path));
}

}  // namespace

AppModel::AppModel(ModelSetup setup, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      store_(setup_.settings ? setup_.settings
                             : std::shared_ptr<SettingsStore>(&userDefaults(), [](auto*) {})),
      prefs_(*store_) {
    clock_ = setup_.clock ? setup_.clock
                          : std::shared_ptr<const Clock>(&systemClock(), [](const Clock*) {});
    // The client keeps a reference to its clock; the deleter keeps the clock alive as long as
    // a worker still holds the client.
    const std::shared_ptr<const Clock> clock = clock_;
    cloud_ = std::shared_ptr<Cloud>(new Cloud(setup_.supabase, setup_.key, setup_.site,
                                              setup_.home.value_or(appHome()), *clock),
                                    [clock](Cloud* cloud) { delete cloud; });
    inhibitor_ = setup_.inhibitor ? setup_.inhibitor : systemSleepInhibitor();
    desktop_ = setup_.desktop ? setup_.desktop : systemDesktopSignals();

    // Named member coroutines behind the flows: a lambda coroutine's captures would die with
    // the lambda while it is suspended.
    Account::Flows flows{
        .choose = [this](std::optional<Team> team) { return choosing(std::move(team)); },
        .select = [this](std::optional<Team> team) { selectTeam(std::move(team)); },
        .listAnyway = [this] { return listAnyway(); }};
    account_ = std::make_unique<Account>(cloud_, clock_, prefs_, std::move(flows));
    connect(account_.get(), &Account::signedOut, this, &AppModel::signedOut);
    connect(account_.get(), &Account::notice, this, [this](const QString& words) { say(words); });
    connect(account_.get(), &Account::teamsFailed, this,
            [this](const QString& words) { say(words, Cause::teams); });
    connect(account_.get(), &Account::teamsStateChanged, this, [this] {
        if (!account_->teamsFailure()) mend(Cause::teams);
    });

    list_ = std::make_unique<GameList>(cloud_, clock_);
    connect(list_.get(), &GameList::notice, this, [this](const QString& words) { say(words); });
    connect(list_.get(), &GameList::onlineFailed, this,
            [this](const QString& words) { say(words, Cause::online); });
    connect(list_.get(), &GameList::onlineStateChanged, this, [this] {
        if (!list_->onlineFailure()) mend(Cause::online);
    });

    xml_ = std::make_unique<XmlDraft>(prefs_);

    for (auto signal : {&Account::teamsChanged, &Account::teamChanged, &Account::busyChanged,
                        &Account::teamsStateChanged}) {
        connect(account_.get(), signal, this, &AppModel::contentChanged);
    }
    for (auto signal : {&GameList::onlineChanged, &GameList::loadingChanged})
        connect(list_.get(), signal, this, &AppModel::contentChanged);
    connect(list_.get(), &GameList::modelReset, this, &AppModel::contentChanged);
    connect(list_.get(), &GameList::rowsRemoved, this, &AppModel::contentChanged);

    live_ = std::make_unique<LiveControl>(cloud_, clock_);
    connect(live_.get(), &LiveControl::statusChanged, this, &AppModel::liveChanged);
    connect(live_.get(), &LiveControl::opened, this, [this](const std::string& game) {
        if (!liveRecord_) return;
        liveRecord_->game = game;
        sayIfUnsaved(prefs_.setLiveSession(*liveRecord_));
    });
    connect(live_.get(), &LiveControl::finished, this,
            [this](const std::filesystem::path& package, GameKind kind, const Team& team) {
                liveRecord_.reset();
                sayIfUnsaved(prefs_.clearLiveSession());
                launch(reported(finishingLive(package, kind, team)));
            });
    // A session that was never opened on the service left nothing live there.
    if (auto record = prefs_.liveSession()) {
        if (record->game) {
            setLiveLeft(std::move(*record));
        } else {
            (void)prefs_.clearLiveSession();
        }
    }

    speed_ = prefs_.speed();
    uploadLimit_ = prefs_.uploadLimit();
    cloud_->setUploadLimit(static_cast<std::uint64_t>(uploadLimit_) * 1'000'000);
}

AppModel::~AppModel() {
    // The parts go first and say nothing more.
    if (run_) run_->disconnect(this);
    live_->disconnect(this);
    list_->disconnect(this);
    account_->disconnect(this);
    run_.reset();
    live_.reset();
    xml_.reset();
    list_.reset();
    account_.reset();
}

// --- Fields ----------------------------------------------------------------------------------

void AppModel::say(std::optional<QString> words, Cause cause) {
    messageCause_ = words ? cause : Cause::other;
    change(message_, std::move(words), &AppModel::messageChanged);
}

void AppModel::mend(Cause cause) {
    if (message_ && messageCause_ == cause) say(std::nullopt);
}

void AppModel::sayIfUnsaved(const Preferences::Failure& failure) {
    if (failure) say("Couldn't save your settings: " + qText(*failure));
}

void AppModel::setLiveDraft(std::optional<std::filesystem::path> draft) {
    change(liveDraft_, std::move(draft), &AppModel::liveDraftChanged);
}

std::optional<QString> AppModel::contentMessage() const {
    if (account_->team()) {
        if (!list_->games().empty() || !list_->onlineOnly().empty()) return std::nullopt;
        if (list_->loading()) return QStringLiteral("Looking for games…");
        return QStringLiteral(
            "Choose this team's games folder, click Add Games…, or drag .SCVideo or .sczip files "
            "here.");
    }
    if (account_->loadingTeams() || account_->busy() || !account_->teams().empty())
        return QStringLiteral("Loading your teams…");
    if (account_->teamsFailure()) return account_->teamsFailure();
    return QStringLiteral("You aren't an admin, analyst or coach of any team yet.");
}

const std::optional<LiveStatus>& AppModel::live() const {
    return live_->status();
}

std::optional<RunProgress> AppModel::runProgress() const {
    if (!uploading_ || !run_) return std::nullopt;
    return run_->progress();
}

QString AppModel::runProgressText() const {
    const auto progress = runProgress();
    return progress ? qText(ferry::runProgressText(*progress)) : QString();
}

std::optional<Speed> AppModel::uploadSpeed() const {
    if (!run_) return std::nullopt;
    return run_->pipelineSpeed();
}

QCoro::Task<> AppModel::reported(QCoro::Task<> action) {
    return guarded(this, std::move(action),
                   [this](const std::string& words) { say(qText(words)); });
}

// --- Teams and the sign-out cascade ------------------------------------------------------------

QCoro::Task<> AppModel::start() {
    return account_->start();
}

void AppModel::signedOut() {
    list_->setTeam(std::nullopt);
    list_->clear(true);
}

QCoro::Task<> AppModel::choose(std::optional<Team> team) {
    return reported(choosing(std::move(team)));
}

void AppModel::selectTeam(std::optional<Team> team) {
    if (team != account_->team()) mend(Cause::run);
    account_->setTeam(team);
    list_->setTeam(team);
    if (!team) {
        list_->clear(false);
        return;
    }
    // Read before anything is written: a list that was never read must not be overwritten by
    // the next add with only the new games.
    if (!list_->knowsHandAdded(team->slug)) {
        list_->readHandAdded(
            team->slug,
            prefs_.handAdded(team->slug).value_or(std::vector<std::filesystem::path>()));
    }
    list_->setFolder(prefs_.folder(team->slug));
    sayIfUnsaved(prefs_.setTeam(team->slug));
}

QCoro::Task<> AppModel::choosing(std::optional<Team> team) {
    selectTeam(team);
    if (team) co_await refreshing(std::set<std::string>());
}

QCoro::Task<> AppModel::listAnyway() {
    if (account_->team() && list_->games().empty()) co_await refreshing(std::set<std::string>());
}

// --- Games -----------------------------------------------------------------------------------

QCoro::Task<> AppModel::refresh(std::set<std::string> selectNew) {
    return reported(refreshing(std::move(selectNew)));
}

QCoro::Task<> AppModel::refreshing(std::set<std::string> selectNew) {
    if (!account_->team()) co_return;
    if (uploading_) {
        // The rows are the run's until it ends; then the list catches up.
        refreshAfterRun_ = true;
        selectAfterRun_.insert(selectNew.begin(), selectNew.end());
        co_return;
    }
    co_await list_->refresh(std::move(selectNew));
}

QCoro::Task<> AppModel::setFolder(std::filesystem::path folder) {
    return reported(settingFolder(std::move(folder)));
}

QCoro::Task<> AppModel::settingFolder(std::filesystem::path folder) {
    if (!account_->team()) co_return;
    // Kept for this session even when it can't be stored.
    if (list_->folder() != folder) mend(Cause::run);
    list_->setFolder(folder);
    sayIfUnsaved(prefs_.setFolder(account_->team()->slug, folder));
    co_await refreshing(std::set<std::string>());
}

QCoro::Task<> AppModel::chooseFolder() {
    const OpenPanel panel = folderPanel(list_->folder());
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await setFolder(chosen.front());
}

QCoro::Task<> AppModel::chooseGames() {
    const OpenPanel panel = gamesPanel(list_->folder());
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await add(std::move(chosen));
}

QCoro::Task<> AppModel::add(std::vector<std::filesystem::path> locations) {
    return reported(adding(std::move(locations)));
}

QCoro::Task<> AppModel::adding(std::vector<std::filesystem::path> locations) {
    if (!account_->team()) co_return;
    std::vector<std::filesystem::path> media, rest;
    for (const auto& location : locations) {
        (lowerExtension(location) == "xml" || isVideoFile(location) ? media : rest)
            .push_back(location);
    }
    if (!media.empty()) {
        xml_->startXML(media);
        if (rest.empty()) co_return;
    }
    std::vector<std::filesystem::path> found;
    for (const auto& location : rest) {
        if (Package::isGame(location)) {
            found.push_back(location);
        } else {
            for (auto& game : gamesIn(location)) found.push_back(std::move(game));
        }
    }
    if (found.empty()) {
        say("Add Sportscode .SCVideo packages or .sczip files, or an XML with its video files.");
        co_return;
    }
    const std::string slug = account_->team()->slug;
    // Listed for this session even when the list can't be stored.
    sayIfUnsaved(prefs_.setHandAdded(slug, list_->addHandAdded(slug, found)));
    std::set<std::string> added;
    for (const auto& game : found) added.insert(game.string());
    co_await refreshing(std::move(added));
}

// --- Upload ----------------------------------------------------------------------------------

void AppModel::setSpeed(Speed speed) {
    // Used from now on even when it can't be stored.
    change(speed_, speed, &AppModel::speedChanged);
    if (run_) run_->setSpeed(speed);
    sayIfUnsaved(prefs_.setSpeed(speed));
}

void AppModel::setUploadLimit(int megabytesPerSecond) {
    if (std::find(kUploadLimits.begin(), kUploadLimits.end(), megabytesPerSecond) ==
        kUploadLimits.end())
        return;
    // The client's limit is read as each part's bytes go, so the part under way follows it.
    cloud_->setUploadLimit(static_cast<std::uint64_t>(megabytesPerSecond) * 1'000'000);
    change(uploadLimit_, megabytesPerSecond, &AppModel::uploadLimitChanged);
    sayIfUnsaved(prefs_.setUploadLimit(megabytesPerSecond));
}

void AppModel::upload() {
    if (!account_->team() || uploading_) return;
    std::vector<std::string> ready = list_->readyIds();
    if (ready.empty()) return;
    for (const auto& id : ready) list_->setRun(id, RunState::queued());
    list_->setRunning(true);
    change(uploading_, true, &AppModel::uploadingChanged);
    say(std::nullopt);

    UploadRun::Setup setup{cloud_, *account_->team(), speed_, inhibitor_, setup_.compressor, clock_,
                           {}};
    // The games as they are when the run starts (their rows can't be edited during it); the
    // run reads each again in full on its worker.
    auto plansFor = [list = list_.get()](const std::vector<std::string>& ids) {
        std::vector<RunGame> plans;
        for (const auto& id : ids) {
            if (auto plan = list->plan(id))
                plans.push_back({id, std::move(*plan), *list->find(id)->package});
        }
        return plans;
    };
    // The last run's object may still be finishing its final step.
    if (run_) run_.release()->deleteLater();
    run_ = std::make_unique<UploadRun>(std::move(setup), std::move(plansFor));
    connect(run_.get(), &UploadRun::stateChanged, this,
            [this](const std::string& id, const RunState& state) { list_->setRun(id, state); });
    connect(run_.get(), &UploadRun::progressed, list_.get(), &GameList::progress);
    connect(run_.get(), &UploadRun::waitingChanged, list_.get(), &GameList::setWaiting);
    connect(run_.get(), &UploadRun::progressChanged, this, [this] {
        if (!uploading_) return;
        if (const auto& progress = run_->progress()) desktop_->setProgress(progress->fraction);
        emit runProgressChanged();
    });
    connect(run_.get(), &UploadRun::finished, this, &AppModel::runFinished);
    run_->start(std::move(ready));
}

void AppModel::stop() {
    if (run_) run_->stop();
}

void AppModel::tryNow() {
    if (run_ && uploading_) run_->tryNow();
}

bool AppModel::compressing() const {
    return uploading_ && run_ && run_->compressing();
}

void AppModel::runFinished(const RunResult& result) {
    // From the run's own result: the button must not offer these games again while the online
    // list is being fetched.
    list_->markOnline(result.online);
    list_->settleRun();
    list_->setRunning(false);
    change(uploading_, false, &AppModel::uploadingChanged);
    emit runProgressChanged();
    desktop_->setProgress(std::nullopt);
    if (result.expired) {
        // The client has already forgotten the session; the sign-in screen says why.
        const QString words = qText(*result.expired);
        say(words);
        if (!windowActive_) desktop_->notify(QStringLiteral("Upload stopped"), words);
        // Nothing waits for this run any more: the next sign-in lists the games afresh.
        waitingLive_.reset();
        refreshAfterRun_ = false;
        selectAfterRun_.clear();
        rebuildAfterRun_.clear();
        account_->signOut();
        account_->setErrorLine(words);
        return;
    }
    const bool liveWaits = waitingLive_.has_value() && !result.stopped;
    const QString summary = qText(
        runSummary(result.stopped, result.done, result.failed, liveWaits, result.compressionCut));
    say(summary, Cause::run);
    // The user who pressed Stop knows; anyone else who looked away is told how it ended.
    if (!windowActive_ && !result.stopped) {
        desktop_->notify(
            result.failed > 0 ? QStringLiteral("Upload failed") : QStringLiteral("Upload finished"),
            summary);
    }
    launch(reported(afterRun(run_->team(), liveWaits)));
}

QCoro::Task<> AppModel::afterRun(Team team, bool liveWaits) {
    if (refreshAfterRun_) {
        refreshAfterRun_ = false;
        for (const auto& xml : std::exchange(rebuildAfterRun_, {})) list_->remove(xml);
        co_await refreshing(std::exchange(selectAfterRun_, {}));
    } else {
        try {
            co_await list_->updateOnline(team);
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception&) {
            // The list stays as it was; the next refresh tries again.
        }
    }
    if (waitingLive_ && !uploading_) {
        const WaitingLive waiting = *std::exchange(waitingLive_, std::nullopt);
        // A stopped run takes the waiting game with it: it stays listed and ticked.
        if (liveWaits) co_await finishingLive(waiting.package, waiting.kind, waiting.team);
    }
}

// --- XML drafts ------------------------------------------------------------------------------

QCoro::Task<> AppModel::chooseXMLFiles() {
    const OpenPanel panel = xmlPanel();
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    xml_->startXML(chosen);
}

QCoro::Task<> AppModel::saveXMLDraft() {
    return reported(savingDraft());
}

QCoro::Task<> AppModel::savingDraft() {
    const std::optional<XMLDraft>& draft = xml_->draft();
    if (!account_->team() || !draft || !draft->xml) co_return;
    const std::filesystem::path xml = *draft->xml;
    // Without its videos stored the game can't be loaded: the draft stays, so nothing the
    // user paired is lost. The words name the file already.
    if (auto failure = prefs_.setXmlVideos(xml, draft->videos)) {
        say(qText(*failure));
        co_return;
    }
    xml_->set(std::nullopt);
    const std::string slug = account_->team()->slug;
    const std::vector<std::filesystem::path> games{xml};
    sayIfUnsaved(prefs_.setHandAdded(slug, list_->addHandAdded(slug, games)));
    if (uploading_) {
        // Its row (maybe queued in the run) stays as it is until the run ends.
        rebuildAfterRun_.push_back(xml);
    } else {
        // Rebuilt, not reused: the XML file's signature does not change with its videos.
        list_->remove(xml);
    }
    // GCC 12 can't build an initializer list inside a co_await expression; name it first.
    std::set<std::string> added{xml.string()};
    co_await refreshing(std::move(added));
}

// --- Live mode -------------------------------------------------------------------------------

void AppModel::chooseLive() {
    const OpenPanel panel = livePanel(list_->folder());
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) return;
    if (lowerExtension(chosen.front()) != "scvideo") {
        say("Live mode needs a Sportscode .SCVideo package.");
        return;
    }
    setLiveDraft(chosen.front());
}

// A panel is modal and may turn a nested event loop: the caller checks that the model is
// still there when it returns.
std::vector<std::filesystem::path> AppModel::ask(const OpenPanel& panel) {
    if (!setup_.dialogs) return {};
    return setup_.dialogs->open(panel);
}

QCoro::Task<> AppModel::startLive(std::filesystem::path package, GameKind kind) {
    if (!account_->team() || live_->status()) co_return;
    setLiveDraft(std::nullopt);
    if (liveLeft_) {
        // One remembered session at a time, so the one left live is never forgotten.
        if (liveLeft_->package != package) {
            say("End Live or Stop Live for " + qText(Package::titleOf(liveLeft_->package)) +
                " first: it is still live online.");
            co_return;
        }
        // The same game: going live again opens its live game anew.
        setLiveLeft(std::nullopt);
    }
    liveRecord_ = LiveRecord{package, kind, *account_->team(), std::nullopt};
    sayIfUnsaved(prefs_.setLiveSession(*liveRecord_));
    live_->start(std::move(package), kind, *account_->team());
}

void AppModel::endLive() {
    if (live_->status() || !liveLeft_) {
        live_->end();
        return;
    }
    // Taken up where it was left: the loop reads the package, stores its codes and ends.
    liveRecord_ = std::exchange(liveLeft_, std::nullopt);
    list_->setStillLive(std::nullopt);
    emit liveLeftChanged();
    live_->start(liveRecord_->package, liveRecord_->kind, liveRecord_->team, liveRecord_->game);
    live_->end();
}

void AppModel::setLiveLeft(std::optional<LiveRecord> left) {
    if (liveLeft_ == left) return;
    liveLeft_ = std::move(left);
    list_->setStillLive(liveLeft_ ? std::optional(liveLeft_->package) : std::nullopt);
    emit liveLeftChanged();
}

QCoro::Task<> AppModel::stopLiveLeft() {
    return reported(stoppingLiveLeft());
}

QCoro::Task<> AppModel::stoppingLiveLeft() {
    if (!liveLeft_ || !liveLeft_->game) co_return;
    QPointer<QObject> self(this);
    const LiveRecord left = *liveLeft_;
    auto cloud = cloud_;
    auto stopping = work([cloud, game = *left.game] { cloud->stopLive(game); });
    try {
        co_await settle(self, std::move(stopping));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        say("Couldn't stop live mode: " + qText(e.what()));
        co_return;
    }
    if (liveLeft_ != left) co_return;
    sayIfUnsaved(prefs_.clearLiveSession());
    setLiveLeft(std::nullopt);
}

QCoro::Task<> AppModel::uploadAfterLive(std::filesystem::path package, GameKind kind) {
    if (!account_->team()) {
        say("Live finished. Add the game and upload it to put its video online.");
        co_return;
    }
    co_await reported(finishingLive(std::move(package), kind, *account_->team()));
}

QCoro::Task<> AppModel::finishingLive(std::filesystem::path package, GameKind kind, Team team) {
    QPointer<QObject> self(this);
    // The game belongs to the session's team whatever was chosen meanwhile.
    if (!account_->team() || account_->team()->id != team.id) {
        const Team* listed = account_->teamWithId(team.id);
        if (!listed) {
            say("Live finished. Add the game and upload it to put its video online.");
            co_return;
        }
        co_await choosing(*listed);
        ensure(self);
    }
    // A game in the team's folder is listed from there: added by hand it would stay above the
    // others, even after the folder changes.
    std::error_code differs;
    const auto& folder = list_->folder();
    if (folder && std::filesystem::equivalent(package.parent_path(), *folder, differs)) {
        std::set<std::string> listed{package.string()};
        co_await refreshing(std::move(listed));
    } else {
        std::vector<std::filesystem::path> locations{package};
        co_await adding(std::move(locations));
    }
    ensure(self);
    if (uploading_) {
        waitingLive_ = WaitingLive{package, kind, team};
        say("Live finished. The game's video uploads when the current upload ends.");
        co_return;
    }
    const GameItem* item = list_->find(package.string());
    if (!item) {
        say("Live finished. Add the game and upload it to put its video online.");
        co_return;
    }
    list_->setKind(item->id(), kind);
    for (const auto& game : list_->games()) list_->setSelected(game.id(), game.path == package);
    if (auto problem = list_->problem(*list_->find(package.string()))) {
        say("Live finished. Before uploading its video: " + qText(*problem));
        co_return;
    }
    say("Live finished. Uploading the game's video now.");
    upload();
}

}  // namespace ferry
