#include "model/app_model.hpp"

#include <QPointer>

#include <algorithm>

#include "model/async.hpp"
#include "model/desktop_signals.hpp"
#include "model/game_list.hpp"
#include "model/live_control.hpp"
#include "model/service_words.hpp"
#include "model/upload_run.hpp"
#include "platform/app_home.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "sportscode/media.hpp"

namespace ferry {

namespace {

// How long a failed team list waits before it is asked for again on its own.
constexpr auto kTeamsRetry = std::chrono::seconds(15);

std::string lowerExtension(const std::filesystem::path& path) {
    return asciiLower(extensionOf(path));
}

// Spaces and tabs only; a line break typed into a field stays.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(begin, end - begin);
}

bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool hasName(const std::string& angle) {
    const QString text = qText(angle);
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !isBlank(c); });
}

const Team* teamWithId(const std::vector<Team>& teams, const std::string& id) {
    for (const auto& team : teams) {
        if (team.id == id) return &team;
    }
    return nullptr;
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

    list_ = std::make_unique<GameList>(cloud_);
    connect(list_.get(), &QAbstractItemModel::modelReset, this, &AppModel::gamesChanged);
    connect(list_.get(), &QAbstractItemModel::rowsRemoved, this, &AppModel::gamesChanged);
    connect(list_.get(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                // A status-only change is the online list's, announced by onlineChanged.
                if (roles == QList<int>{GameList::StatusRole}) return;
                for (int row = first.row(); row <= last.row(); ++row) emit gameChanged(row);
            });
    connect(list_.get(), &GameList::folderChanged, this, &AppModel::folderChanged);
    connect(list_.get(), &GameList::onlineChanged, this, &AppModel::onlineChanged);
    connect(list_.get(), &GameList::loadingChanged, this, &AppModel::loadingGamesChanged);
    connect(list_.get(), &GameList::notice, this, [this](const QString& words) { say(words); });

    live_ = std::make_unique<LiveControl>(cloud_, clock_);
    connect(live_.get(), &LiveControl::statusChanged, this, &AppModel::liveChanged);
    connect(live_.get(), &LiveControl::finished, this,
            [this](const std::filesystem::path& package, GameKind kind, const Team& team) {
                launch(reported(finishingLive(package, kind, team)));
            });

    signedIn_ = cloud_->signedIn();
    email_ = qText(cloud_->email().value_or(""));
    speed_ = prefs_.speed();
    uploadLimit_ = prefs_.uploadLimit();
    cloud_->setUploadLimit(static_cast<std::uint64_t>(uploadLimit_) * 1'000'000);
}

AppModel::~AppModel() {
    stop_.request_stop();
    // The parts go first and say nothing more.
    if (run_) run_->disconnect(this);
    live_->disconnect(this);
    list_->disconnect(this);
    run_.reset();
    live_.reset();
    list_.reset();
}

// --- Fields ----------------------------------------------------------------------------------

void AppModel::setEmail(const QString& email) {
    change(email_, QString(email), &AppModel::emailChanged);
}

void AppModel::setPassword(const QString& password) {
    change(password_, QString(password), &AppModel::passwordChanged);
}

void AppModel::setCode(const QString& code) {
    change(code_, QString(code), &AppModel::codeChanged);
}

void AppModel::setCodeSent(bool sent) {
    if (!sent) codeSentTo_.reset();
    change(codeSent_, sent, &AppModel::codeSentChanged);
}

void AppModel::setError(std::optional<QString> error, std::optional<QString> details) {
    if (error_ == error && errorDetails_ == details) return;
    error_ = std::move(error);
    errorDetails_ = std::move(details);
    emit errorChanged();
}

void AppModel::say(std::optional<QString> words) {
    change(message_, std::move(words), &AppModel::messageChanged);
}

void AppModel::sayIfUnsaved(const Preferences::Failure& failure) {
    if (failure) say("Couldn't save your settings: " + qText(*failure));
}

void AppModel::setXmlDraft(std::optional<XMLDraft> draft) {
    change(xmlDraft_, std::move(draft), &AppModel::xmlDraftChanged);
}

void AppModel::setDraftAngle(int index, const QString& angle) {
    if (!xmlDraft_ || index < 0 || index >= static_cast<int>(xmlDraft_->videos.size())) return;
    std::string text = stdText(angle);
    auto& video = xmlDraft_->videos[static_cast<std::size_t>(index)];
    if (video.angle == text) return;
    video.angle = std::move(text);
    emit xmlDraftChanged();
}

void AppModel::removeDraftVideo(int index) {
    if (!xmlDraft_ || index < 0 || index >= static_cast<int>(xmlDraft_->videos.size())) return;
    xmlDraft_->videos.erase(xmlDraft_->videos.begin() + index);
    emit xmlDraftChanged();
}

bool draftReady(const std::optional<XMLDraft>& draft) {
    if (!draft || !draft->xml || draft->videos.empty()) return false;
    return std::all_of(draft->videos.begin(), draft->videos.end(),
                       [](const XMLVideo& video) { return hasName(video.angle); });
}

bool AppModel::draftReady() const {
    return ferry::draftReady(xmlDraft_);
}

void AppModel::setLiveDraft(std::optional<std::filesystem::path> draft) {
    change(liveDraft_, std::move(draft), &AppModel::liveDraftChanged);
}

void AppModel::setSelected(const std::string& id, bool selected) {
    list_->setSelected(id, selected);
}

void AppModel::setKind(const std::string& id, GameKind kind) {
    list_->setKind(id, kind);
}

void AppModel::setAngles(const std::string& id, std::set<int> angles) {
    list_->setAngles(id, std::move(angles));
}

void AppModel::setAngle(const std::string& id, int number, bool chosen) {
    list_->setAngle(id, number, chosen);
}

void AppModel::setDate(const std::string& id, const QString& date) {
    list_->setDate(id, stdText(date));
}

// --- Reading ---------------------------------------------------------------------------------

std::optional<QString> AppModel::accountEmail() const {
    auto email = cloud_->email();
    if (!email) return std::nullopt;
    return qText(*email);
}

std::vector<TeamMenuSection> AppModel::teamMenu() const {
    return ferry::teamMenu(teams_);
}

const std::optional<std::filesystem::path>& AppModel::folder() const {
    return list_->folder();
}

QString AppModel::folderText() const {
    return folder() ? qPath(*folder()) : QString();
}

const std::vector<GameItem>& AppModel::games() const {
    return list_->games();
}

const std::map<std::string, OnlineGame>& AppModel::online() const {
    return list_->online();
}

std::vector<OnlineGame> AppModel::onlineOnly() const {
    return list_->onlineOnly();
}

bool AppModel::loadingGames() const {
    return list_->loading();
}

GameStatus AppModel::status(const GameItem& item) const {
    return list_->status(item);
}

std::optional<std::string> AppModel::problem(const GameItem& item) const {
    return list_->problem(item);
}

RowState AppModel::rowState(const GameItem& item) const {
    return ferry::rowState(item, online(), team_, uploading_);
}

std::optional<std::size_t> AppModel::mostAngles() const {
    std::optional<std::size_t> most;
    for (const auto& item : games()) {
        if (item.package) most = std::max(most.value_or(0), item.package->streams.size());
    }
    return most;
}

std::optional<QString> AppModel::contentMessage() const {
    if (team_) {
        if (!games().empty() || !onlineOnly().empty()) return std::nullopt;
        if (loadingGames()) return QStringLiteral("Looking for games…");
        return QStringLiteral(
            "Choose this team's games folder, click Add Games…, or drag .SCVideo or .sczip files "
            "here.");
    }
    if (loadingTeams_ || busy_ || !teams_.empty()) return QStringLiteral("Loading your teams…");
    if (teamsFailure_) return teamsFailure_;
    return QStringLiteral("You aren't an admin, analyst or coach of any team yet.");
}

const std::optional<LiveStatus>& AppModel::live() const {
    return live_->status();
}

int AppModel::readyCount() const {
    return static_cast<int>(list_->readyIds().size());
}

QString AppModel::uploadButtonTitle() const {
    return qText(ferry::uploadButtonTitle(readyCount()));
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

// --- The envelopes ---------------------------------------------------------------------------

QCoro::Task<> AppModel::reported(QCoro::Task<> action) {
    return guarded(this, std::move(action),
                   [this](const std::string& words) { say(qText(words)); });
}

namespace {

std::optional<QString> detailsOf(const ServiceWords& words) {
    if (words.details.empty()) return std::nullopt;
    return qText(words.details);
}

}  // namespace

QCoro::Task<> AppModel::attempt(QCoro::Task<> action) {
    QPointer<AppModel> self(this);
    // As guarded(), with the failure in the words a user can act on.
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (const OwnerGone&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        const ServiceWords words = serviceWords(failure);
        setError(qText(words.sentence), detailsOf(words));
    }
    change(busy_, false, &AppModel::busyChanged);
}

// --- Sign-in and teams -----------------------------------------------------------------------

QCoro::Task<> AppModel::start() {
    return reported(starting());
}

QCoro::Task<> AppModel::starting() {
    if (!signedIn_) co_return;
    // The list the service gave last time, so that a start without network still shows the
    // chosen team and its folder; the service's answer below replaces it.
    if (teams_.empty()) {
        std::vector<Team> remembered = prefs_.teams();
        if (!remembered.empty()) {
            const auto saved = prefs_.team();
            std::optional<Team> pick = remembered.front();
            if (saved) {
                for (const auto& team : remembered) {
                    if (team.slug == *saved) pick = team;
                }
            }
            change(teams_, std::move(remembered), &AppModel::teamsChanged);
            selectTeam(pick);
        }
    }
    co_await askTeams();
}

QCoro::Task<> AppModel::loadTeams() {
    return reported(askTeams());
}

QCoro::Task<> AppModel::askTeams() {
    QPointer<QObject> self(this);
    auto setLoading = [this](bool loading) {
        if (loadingTeams_ == loading) return;
        loadingTeams_ = loading;
        emit teamsStateChanged();
    };
    setLoading(true);
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    auto asking = work([cloud, stop] { return cloud->teams(stop); });
    std::vector<Team> teams;
    std::optional<QString> failure;
    std::optional<QString> details;
    try {
        teams = co_await settle(self, std::move(asking));
    } catch (const OwnerGone&) {
        throw;
    } catch (const CloudError& e) {
        const ServiceWords words = serviceWords(e);
        if (e.status() == 401) {
            setLoading(false);
            signOut();
            setError(qText(words.sentence), detailsOf(words));
            co_return;
        }
        failure = "Couldn't load your teams: " + qText(words.sentence);
        details = detailsOf(words);
    } catch (const std::exception& e) {
        const ServiceWords words = serviceWords(e);
        failure = "Couldn't load your teams: " + qText(words.sentence);
        details = detailsOf(words);
    }
    if (failure) {
        teamsFailure_ = failure;
        teamsFailureDetails_ = details;
        setLoading(false);
        emit teamsStateChanged();
        say(failure);
        launch(reported(retryTeams()));
        // A remembered team's folder is listed all the same; what is online stays unknown
        // until the service answers.
        if (team_ && games().empty()) co_await refreshing(std::set<std::string>());
        co_return;
    }
    teamsFailure_.reset();
    teamsFailureDetails_.reset();
    setLoading(false);
    sayIfUnsaved(prefs_.setTeams(teams));
    change(teams_, teams, &AppModel::teamsChanged);
    std::optional<Team> pick;
    if (const auto saved = prefs_.team()) {
        for (const auto& team : teams) {
            if (team.slug == *saved) {
                pick = team;
                break;
            }
        }
    }
    if (!pick && !teams.empty()) pick = teams.front();
    co_await choosing(pick);
}

QCoro::Task<> AppModel::retryTeams() {
    if (retrying_) co_return;
    retrying_ = true;
    QPointer<QObject> self(this);
    auto clock = clock_;
    const std::stop_token stop = stop_.get_token();
    auto pause = work([clock, stop] { clock->wait(kTeamsRetry, stop); });
    try {
        co_await settle(self, std::move(pause));
    } catch (const Cancelled&) {
        co_return;
    }
    retrying_ = false;
    if (signedIn_ && teamsFailure_ && !loadingTeams_) co_await askTeams();
}

QCoro::Task<> AppModel::signIn() {
    change(busy_, true, &AppModel::busyChanged);
    setError(std::nullopt);
    return attempt(signingIn());
}

QCoro::Task<> AppModel::signingIn() {
    QPointer<QObject> self(this);
    const std::string address = stdText(trimmedBlanks(email_).toLower());
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    if (codeSent_) {
        // A mail shows the code in groups ("272 971"); the spaces are not part of it.
        const std::string code = typedCode(stdText(code_));
        auto checking =
            work([cloud, address, code, stop] { cloud->verifyCode(address, code, stop); });
        co_await settle(self, std::move(checking));
    } else {
        const std::string password = stdText(password_);
        auto signing =
            work([cloud, address, password, stop] { cloud->signIn(address, password, stop); });
        co_await settle(self, std::move(signing));
    }
    setPassword({});
    setCode({});
    setCodeSent(false);
    change(signedIn_, true, &AppModel::signedInChanged);
    // Its own failures are the main window's, not the sign-in screen's.
    co_await loadTeams();
}

QCoro::Task<> AppModel::sendCode() {
    change(busy_, true, &AppModel::busyChanged);
    setError(std::nullopt);
    return attempt(sendingCode());
}

QCoro::Task<> AppModel::sendingCode() {
    QPointer<QObject> self(this);
    const std::string address = stdText(trimmedBlanks(email_).toLower());
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    auto sending = work([cloud, address, stop] { cloud->sendCode(address, stop); });
    co_await settle(self, std::move(sending));
    codeSentTo_ = qText(address);
    // A new code for the same form still tells the view where it went.
    if (codeSent_) emit codeSentChanged();
    setCodeSent(true);
}

void AppModel::signOut() {
    cloud_->signOut();
    change(signedIn_, false, &AppModel::signedInChanged);
    change(teams_, std::vector<Team>(), &AppModel::teamsChanged);
    change(team_, std::optional<Team>(), &AppModel::teamChanged);
    list_->setTeam(std::nullopt);
    list_->clear(true);
    if (teamsFailure_) {
        teamsFailure_.reset();
        teamsFailureDetails_.reset();
        emit teamsStateChanged();
    }
}

QCoro::Task<> AppModel::choose(std::optional<Team> team) {
    return reported(choosing(std::move(team)));
}

void AppModel::selectTeam(std::optional<Team> team) {
    change(team_, team, &AppModel::teamChanged);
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

// --- Games -----------------------------------------------------------------------------------

bool AppModel::anyTicked() const {
    const auto& games = this->games();
    return std::any_of(games.begin(), games.end(), [](const GameItem& g) { return g.selected; });
}

void AppModel::tickAllNew() {
    if (uploading_) return;
    // Ids first: each tick emits, and what a view does then must not disturb this walk.
    std::vector<std::string> fresh;
    for (const auto& item : games()) {
        if (item.package && !item.selected && status(item).state == GameStatus::Case::newGame)
            fresh.push_back(item.id());
    }
    for (const auto& id : fresh) list_->setSelected(id, true);
}

void AppModel::tickNone() {
    if (uploading_) return;
    std::vector<std::string> ticked;
    for (const auto& item : games()) {
        if (item.selected) ticked.push_back(item.id());
    }
    for (const auto& id : ticked) list_->setSelected(id, false);
}

QCoro::Task<> AppModel::refresh(std::set<std::string> selectNew) {
    return reported(refreshing(std::move(selectNew)));
}

QCoro::Task<> AppModel::refreshing(std::set<std::string> selectNew) {
    if (!team_) co_return;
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
    if (!team_) co_return;
    // Kept for this session even when it can't be stored.
    list_->setFolder(folder);
    sayIfUnsaved(prefs_.setFolder(team_->slug, folder));
    co_await refreshing(std::set<std::string>());
}

QCoro::Task<> AppModel::chooseFolder() {
    const OpenPanel panel{
        .prompt = "Use This Folder",
        .message = "Choose the folder where this team's Sportscode games are saved.",
        .files = false,
        .folders = true,
        .multiple = false,
        .packagesAsItems = true,
        .start = folder()};
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await setFolder(chosen.front());
}

QCoro::Task<> AppModel::chooseGames() {
    const OpenPanel panel{.prompt = "Add Games",
                          .message = "Choose Sportscode .SCVideo packages or .sczip files to add.",
                          .files = true,
                          .folders = true,
                          .multiple = true,
                          .packagesAsItems = true,
                          .start = folder()};
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await add(std::move(chosen));
}

QCoro::Task<> AppModel::add(std::vector<std::filesystem::path> locations) {
    return reported(adding(std::move(locations)));
}

QCoro::Task<> AppModel::adding(std::vector<std::filesystem::path> locations) {
    if (!team_) co_return;
    std::vector<std::filesystem::path> media, rest;
    for (const auto& location : locations) {
        (lowerExtension(location) == "xml" || isVideoFile(location) ? media : rest)
            .push_back(location);
    }
    if (!media.empty()) {
        startXML(media);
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
    const std::string slug = team_->slug;
    // Listed for this session even when the list can't be stored.
    sayIfUnsaved(prefs_.setHandAdded(slug, list_->addHandAdded(slug, found)));
    std::set<std::string> added;
    for (const auto& game : found) added.insert(game.string());
    co_await refreshing(std::move(added));
}

void AppModel::startXML(const std::vector<std::filesystem::path>& files) {
    XMLDraft draft = xmlDraft_ ? *xmlDraft_ : XMLDraft::fresh();
    for (const auto& file : files) {
        if (lowerExtension(file) == "xml") {
            draft.xml = file;
            if (draft.videos.empty()) draft.videos = prefs_.xmlVideos(file);
        } else if (isVideoFile(file)) {
            const std::string path = file.string();
            const bool known =
                std::any_of(draft.videos.begin(), draft.videos.end(),
                            [&](const XMLVideo& video) { return video.path == path; });
            if (!known) {
                draft.videos.push_back({path, "Angle " + std::to_string(draft.videos.size() + 1)});
            }
        }
    }
    setXmlDraft(std::move(draft));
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
    if (!team_ || uploading_) return;
    std::vector<std::string> ready = list_->readyIds();
    if (ready.empty()) return;
    for (const auto& id : ready) list_->setRun(id, RunState::queued());
    list_->setRunning(true);
    change(uploading_, true, &AppModel::uploadingChanged);
    say(std::nullopt);

    UploadRun::Setup setup{cloud_, *team_, speed_, inhibitor_, setup_.compressor, clock_, {}};
    // The games as they are when the run starts (their rows can't be edited during it); the
    // run reads each again in full on its worker.
    auto plansFor = [list = list_.get()](const std::vector<std::string>& ids) {
        std::vector<std::pair<std::string, GamePlan>> plans;
        for (const auto& id : ids) {
            if (auto plan = list->plan(id)) plans.emplace_back(id, std::move(*plan));
        }
        return plans;
    };
    // The last run's object may still be finishing its final step.
    if (run_) run_.release()->deleteLater();
    run_ = std::make_unique<UploadRun>(std::move(setup), std::move(plansFor));
    connect(run_.get(), &UploadRun::stateChanged, this,
            [this](const std::string& id, const RunState& state) { list_->setRun(id, state); });
    connect(run_.get(), &UploadRun::progressed, this, &AppModel::progress);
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

void AppModel::progress(const std::string& id, const std::string& label,
                        std::optional<double> fraction) {
    list_->progress(id, label, fraction);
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
        signOut();
        change(error_, std::optional<QString>(words), &AppModel::errorChanged);
        return;
    }
    const bool liveWaits = waitingLive_.has_value() && !result.stopped;
    const QString summary =
        qText(runSummary(result.stopped, result.done, result.failed, liveWaits));
    say(summary);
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
    const OpenPanel panel{.prompt = "Add",
                          .message = "Choose the game's XML and its video files.",
                          .files = true,
                          .folders = false,
                          .multiple = true,
                          .packagesAsItems = true,
                          .start = std::nullopt};
    QPointer<AppModel> self(this);
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    startXML(chosen);
}

QCoro::Task<> AppModel::saveXMLDraft() {
    return reported(savingDraft());
}

QCoro::Task<> AppModel::savingDraft() {
    if (!team_ || !xmlDraft_ || !xmlDraft_->xml) co_return;
    const std::filesystem::path xml = *xmlDraft_->xml;
    // Without its videos stored the game can't be loaded: the draft stays, so nothing the
    // user paired is lost. The words name the file already.
    if (auto failure = prefs_.setXmlVideos(xml, xmlDraft_->videos)) {
        say(qText(*failure));
        co_return;
    }
    setXmlDraft(std::nullopt);
    const std::string slug = team_->slug;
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
    const OpenPanel panel{
        .prompt = "Go Live",
        .message =
            "Choose the Sportscode .SCVideo you're coding live. Dashboards will follow its codes.",
        .files = true,
        .folders = true,
        .multiple = false,
        .packagesAsItems = true,
        .start = folder()};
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
    if (!team_ || live_->status()) co_return;
    setLiveDraft(std::nullopt);
    live_->start(std::move(package), kind, *team_);
}

void AppModel::endLive() {
    live_->end();
}

QCoro::Task<> AppModel::uploadAfterLive(std::filesystem::path package, GameKind kind) {
    if (!team_) {
        say("Live finished. Add the game and upload it to put its video online.");
        co_return;
    }
    co_await reported(finishingLive(std::move(package), kind, *team_));
}

QCoro::Task<> AppModel::finishingLive(std::filesystem::path package, GameKind kind, Team team) {
    QPointer<QObject> self(this);
    // The game belongs to the session's team whatever was chosen meanwhile.
    if (!team_ || team_->id != team.id) {
        const Team* listed = teamWithId(teams_, team.id);
        if (!listed) {
            say("Live finished. Add the game and upload it to put its video online.");
            co_return;
        }
        co_await choosing(*listed);
        ensure(self);
    }
    std::vector<std::filesystem::path> locations{package};
    co_await adding(std::move(locations));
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
    for (const auto& game : games()) list_->setSelected(game.id(), game.url == package);
    if (auto problem = list_->problem(*list_->find(package.string()))) {
        say("Live finished. Before uploading its video: " + qText(*problem));
        co_return;
    }
    say("Live finished. Uploading the game's video now.");
    upload();
}

}  // namespace ferry
