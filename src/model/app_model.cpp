#include "model/app_model.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <algorithm>
#include <mutex>

#include "live/follower.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/app_home.hpp"
#include "platform/clock.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "sportscode/media.hpp"

namespace ferry {

QString qText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string stdText(const QString& text) {
    return text.toStdString();
}

QString qPath(const std::filesystem::path& path) {
    return qText(path.string());
}

std::filesystem::path pathFrom(const QString& text) {
    return std::filesystem::path(stdText(text));
}

namespace {

// What a worker hands back: its value or its exception. Catching on the worker keeps the
// error's own type and words; QtConcurrent would wrap a non-Qt exception in a
// QUnhandledException that says only "std::exception". The future gives its result out as
// a copy, so the value sits behind a shared pointer: a hundred loaded packages must not be
// copied on the main thread.
template <typename T>
struct Outcome {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state;
    T take() {
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
};
struct Nothing {};

// Runs `job` on the thread pool. Await the returned future from a named variable: GCC 12
// destroys a temporary lambda inside a co_await expression twice. The job must own everything it
// touches (values and shared pointers): the model may be gone before it ends.
template <typename Job>
auto work(Job job) {
    using Result = std::invoke_result_t<Job&>;
    using Value = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;
    return QtConcurrent::run([job = std::move(job)]() mutable -> Outcome<Value> {
        auto state = std::make_shared<typename Outcome<Value>::State>();
        try {
            if constexpr (std::is_void_v<Result>) {
                job();
                state->value = Nothing{};
            } else {
                state->value = job();
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        return {std::move(state)};
    });
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

QString qDescribe(std::exception_ptr error) {
    return qText(describe(error));
}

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

// The games directly in `folder`, by name descending; none when it can't be listed.
std::vector<std::filesystem::path> gamesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return found;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (Package::isGame(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.filename().string() > b.filename().string();
    });
    return found;
}

// What the reuse rule needs of the current list: every item as it is, its package reduced to
// the signature (the rule compares nothing else, and replaces the package when it reuses).
std::vector<GameItem> reuseSnapshot(const std::vector<GameItem>& games) {
    std::vector<GameItem> snapshot;
    snapshot.reserve(games.size());
    for (const auto& item : games) {
        GameItem copy;
        copy.url = item.url;
        copy.loadError = item.loadError;
        copy.kind = item.kind;
        copy.angles = item.angles;
        copy.date = item.date;
        copy.selected = item.selected;
        copy.run = item.run;
        if (item.package) {
            copy.package.emplace();
            copy.package->signature = item.package->signature;
        }
        snapshot.push_back(std::move(copy));
    }
    return snapshot;
}

std::vector<std::filesystem::path> pathList(const std::string& bytes) {
    std::vector<std::filesystem::path> paths;
    try {
        const Json list = Json::parse(bytes);
        if (!list.is_array()) return paths;
        for (const auto& entry : list) {
            if (entry.is_string()) paths.emplace_back(entry.get<std::string>());
        }
    } catch (const std::exception&) {
        // An unreadable list counts as none.
    }
    return paths;
}

std::string pathListBytes(const std::vector<std::filesystem::path>& paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path.string());
    return jsonData(list, false);
}

}  // namespace

// Carries the pipeline's progress reports from its worker thread to the model. The model
// unhooks itself on destruction; a report posted before that is dropped with the model's
// pending events.
class ProgressRelay {
  public:
    explicit ProgressRelay(AppModel* model) : model_(model) {}
    void unhook() {
        std::lock_guard guard(lock_);
        model_ = nullptr;
    }
    template <typename Call>
    void post(Call call) {
        std::lock_guard guard(lock_);
        if (!model_) return;
        QMetaObject::invokeMethod(
            model_, [model = model_, call = std::move(call)] { call(model); },
            Qt::QueuedConnection);
    }

  private:
    std::mutex lock_;
    AppModel* model_;
};

struct AppModel::Impl {
    ModelSetup setup;
    std::shared_ptr<Cloud> cloud;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<SleepInhibitor> inhibitor;
    std::shared_ptr<ProgressRelay> relay;
    // Per team slug: the games added by hand, in the order added.
    std::map<std::string, std::vector<std::filesystem::path>> dropped;
    // The run under way (or the last one): its stop, its pipeline and its keep-awake hold.
    std::stop_source runStop;
    std::shared_ptr<Pipeline> pipeline;
    std::unique_ptr<SleepInhibitor::Hold> awake;
    // Ends the live loop's pause when the model goes.
    std::stop_source liveStop;

    SettingsStore& settings() { return userDefaults(); }

    // Adds `urls` (those not there yet) to the team's hand-added games and saves the list.
    void remember(const std::string& slug, const std::vector<std::filesystem::path>& urls) {
        auto& list = dropped[slug];
        for (const auto& url : urls) {
            if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(url);
        }
        settings().setValue("dropped." + slug, pathListBytes(list));
    }
};

AppModel::AppModel(ModelSetup setup, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.setup = std::move(setup);
    const ModelSetup& s = impl.setup;
    impl.clock =
        s.clock ? s.clock : std::shared_ptr<const Clock>(&systemClock(), [](const Clock*) {});
    // The client keeps a reference to its clock; the deleter keeps the clock alive as long
    // as a worker still holds the client.
    const std::shared_ptr<const Clock> clock = impl.clock;
    impl.cloud = std::shared_ptr<Cloud>(
        new Cloud(s.supabase, s.key, s.site, s.home.value_or(appHome()), *clock),
        [clock](Cloud* cloud) { delete cloud; });
    impl.inhibitor = s.inhibitor ? s.inhibitor : systemSleepInhibitor();
    impl.relay = std::make_shared<ProgressRelay>(this);
    // An upload and live mode's pause each hold a pool thread for long spells; a refresh or a
    // sign-in must not queue behind them on a machine with few cores.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 6));

    signedIn_ = impl.cloud->signedIn();
    email_ = qText(impl.cloud->email().value_or(""));
    speed_ = speedFrom(impl.settings().value("speed").value_or("")).value_or(Speed::gentle);
}

AppModel::~AppModel() {
    impl_->relay->unhook();
    impl_->runStop.request_stop();
    impl_->liveStop.request_stop();
}

void AppModel::setDialogs(Dialogs* dialogs) {
    impl_->setup.dialogs = dialogs;
}

// --- Field setters ------------------------------------------------------------------------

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
    change(codeSent_, sent, &AppModel::codeSentChanged);
}

void AppModel::setSignedInValue(bool value) {
    change(signedIn_, std::move(value), &AppModel::signedInChanged);
}
void AppModel::setBusyValue(bool value) {
    change(busy_, std::move(value), &AppModel::busyChanged);
}
void AppModel::setErrorValue(std::optional<QString> value) {
    change(error_, std::move(value), &AppModel::errorChanged);
}
void AppModel::setTeamsValue(std::vector<Team> value) {
    change(teams_, std::move(value), &AppModel::teamsChanged);
}
void AppModel::setTeamValue(std::optional<Team> value) {
    change(team_, std::move(value), &AppModel::teamChanged);
}
void AppModel::setFolderValue(std::optional<std::filesystem::path> value) {
    change(folder_, std::move(value), &AppModel::folderChanged);
}

void AppModel::setGamesValue(std::vector<GameItem> value) {
    // Freeing a hundred packages' instances takes longer than a frame: whichever list goes is
    // freed on a worker, and nothing waits for it.
    auto dispose = [](std::vector<GameItem> games) {
        auto doomed = std::make_shared<std::vector<GameItem>>(std::move(games));
        auto job = work([doomed = std::move(doomed)]() mutable { doomed.reset(); });
    };
    if (games_ == value) {
        dispose(std::move(value));
        return;
    }
    dispose(std::exchange(games_, std::move(value)));
    emit gamesChanged();
}
void AppModel::setOnlineValue(std::map<std::string, OnlineGame> value) {
    change(online_, std::move(value), &AppModel::onlineChanged);
}
void AppModel::setLoadingGamesValue(bool value) {
    change(loadingGames_, std::move(value), &AppModel::loadingGamesChanged);
}
void AppModel::setUploadingValue(bool value) {
    change(uploading_, std::move(value), &AppModel::uploadingChanged);
}
void AppModel::setMessageValue(std::optional<QString> value) {
    change(message_, std::move(value), &AppModel::messageChanged);
}
void AppModel::setLiveValue(std::optional<LiveStatus> value) {
    change(live_, std::move(value), &AppModel::liveChanged);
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

void AppModel::setLiveDraft(std::optional<std::filesystem::path> draft) {
    change(liveDraft_, std::move(draft), &AppModel::liveDraftChanged);
}

int AppModel::indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < games_.size(); ++i) {
        if (games_[i].id() == id) return static_cast<int>(i);
    }
    return -1;
}

template <typename T>
void AppModel::changeGame(const std::string& id, T GameItem::*field, T value) {
    const int row = indexOf(id);
    if (row < 0) return;
    T& current = games_[static_cast<std::size_t>(row)].*field;
    if (current == value) return;
    current = std::move(value);
    emit gameChanged(row);
}

void AppModel::setRun(const std::string& id, RunState state) {
    changeGame(id, &GameItem::run, std::move(state));
}

void AppModel::setSelected(const std::string& id, bool selected) {
    changeGame(id, &GameItem::selected, selected);
}

void AppModel::setKind(const std::string& id, GameKind kind) {
    changeGame(id, &GameItem::kind, kind);
}

void AppModel::setAngles(const std::string& id, std::set<int> angles) {
    changeGame(id, &GameItem::angles, std::move(angles));
}

void AppModel::setAngle(const std::string& id, int number, bool chosen) {
    const int row = indexOf(id);
    if (row < 0) return;
    std::set<int> angles = games_[static_cast<std::size_t>(row)].angles;
    if (chosen) {
        angles.insert(number);
    } else {
        angles.erase(number);
    }
    setAngles(id, std::move(angles));
}

void AppModel::setDate(const std::string& id, const QString& date) {
    changeGame(id, &GameItem::date, stdText(date));
}

// --- Reading ------------------------------------------------------------------------------

std::optional<QString> AppModel::accountEmail() const {
    auto email = impl_->cloud->email();
    if (!email) return std::nullopt;
    return qText(*email);
}

std::vector<TeamMenuSection> AppModel::teamMenu() const {
    return ferry::teamMenu(teams_);
}

QString AppModel::folderText() const {
    return folder_ ? qPath(*folder_) : QString();
}

std::vector<OnlineGame> AppModel::onlineOnly() const {
    return onlineOnlyGames(games_, online_);
}

GameStatus AppModel::status(const GameItem& item) const {
    return gameStatus(item, online_, team_);
}

std::optional<std::string> AppModel::problem(const GameItem& item) const {
    return uploadProblem(item, team_);
}

int AppModel::angleColumnWidth() const {
    std::optional<std::size_t> most;
    for (const auto& item : games_) {
        if (item.package) most = std::max(most.value_or(0), item.package->streams.size());
    }
    if (!most) return 94;
    return 56 + 38 * static_cast<int>(std::min<std::size_t>(*most, 6));
}

// The ready games' ids, in list order. Walks the list in place: the views ask on every
// change, and copying the items would copy every package.
static std::vector<std::string> readyIds(const std::vector<GameItem>& games,
                                         const std::optional<Team>& team) {
    std::vector<std::string> ready;
    for (const auto& item : games) {
        if (item.selected && item.package && !uploadProblem(item, team)) ready.push_back(item.id());
    }
    return ready;
}

int AppModel::readyCount() const {
    return static_cast<int>(readyIds(games_, team_).size());
}

QString AppModel::uploadButtonTitle() const {
    return qText(ferry::uploadButtonTitle(readyCount()));
}

// --- Sign-in and teams -------------------------------------------------------------------------

QCoro::Task<> AppModel::start() {
    if (signedIn_) co_await loadTeams();
}

QCoro::Task<> AppModel::loadTeams() {
    QPointer<AppModel> self(this);
    try {
        auto cloud = impl_->cloud;
        auto job1 = work([cloud] { return cloud->teams(); });
        auto outcome = co_await job1;
        if (!self) co_return;
        std::vector<Team> teams;
        try {
            teams = outcome.take();
        } catch (const CloudError& e) {
            // Any other failure takes the message below.
            if (e.status() != 401) throw;
            signOut();
            setErrorValue(qText(e.what()));
            co_return;
        }
        setTeamsValue(teams);
        const auto saved = impl_->settings().value("team");
        std::optional<Team> pick;
        if (saved) {
            for (const auto& team : teams) {
                if (team.slug == *saved) {
                    pick = team;
                    break;
                }
            }
        }
        if (!pick && !teams.empty()) pick = teams.front();
        co_await choose(pick);
    } catch (...) {
        if (self)
            setMessageValue("Couldn't load your teams: " + qDescribe(std::current_exception()));
    }
}

// signIn and sendCode run inside the same wrapper: busy while running, the error cleared
// first and set from the failure.
QCoro::Task<> AppModel::signIn() {
    QPointer<AppModel> self(this);
    setBusyValue(true);
    setErrorValue(std::nullopt);
    try {
        const std::string address = stdText(trimmedBlanks(email_).toLower());
        auto cloud = impl_->cloud;
        Outcome<Nothing> outcome;
        if (codeSent_) {
            const std::string code = stdText(trimmedBlanks(code_));
            auto job2 = work([cloud, address, code] { cloud->verifyCode(address, code); });
            outcome = co_await job2;
        } else {
            const std::string password = stdText(password_);
            auto job3 = work([cloud, address, password] { cloud->signIn(address, password); });
            outcome = co_await job3;
        }
        if (!self) co_return;
        outcome.take();
        setPassword({});
        setCode({});
        setCodeSent(false);
        setSignedInValue(true);
        co_await loadTeams();
    } catch (...) {
        if (self) setErrorValue(qDescribe(std::current_exception()));
    }
    if (self) setBusyValue(false);
}

QCoro::Task<> AppModel::sendCode() {
    QPointer<AppModel> self(this);
    setBusyValue(true);
    setErrorValue(std::nullopt);
    try {
        const std::string address = stdText(trimmedBlanks(email_).toLower());
        auto cloud = impl_->cloud;
        auto job4 = work([cloud, address] { cloud->sendCode(address); });
        auto outcome = co_await job4;
        if (!self) co_return;
        outcome.take();
        setCodeSent(true);
    } catch (...) {
        if (self) setErrorValue(qDescribe(std::current_exception()));
    }
    if (self) setBusyValue(false);
}

void AppModel::signOut() {
    impl_->cloud->signOut();
    setSignedInValue(false);
    setTeamsValue({});
    setTeamValue(std::nullopt);
    setGamesValue({});
    setOnlineValue({});
}

QCoro::Task<> AppModel::choose(std::optional<Team> team) {
    QPointer<AppModel> self(this);
    try {
        setTeamValue(team);
        if (!team) {
            setGamesValue({});
            co_return;
        }
        SettingsStore& settings = impl_->settings();
        settings.setValue("team", team->slug);
        if (!impl_->dropped.count(team->slug)) {
            std::vector<std::filesystem::path> kept;
            for (auto& path : pathList(settings.value("dropped." + team->slug).value_or("[]"))) {
                std::error_code error;
                if (std::filesystem::exists(path, error)) kept.push_back(std::move(path));
            }
            impl_->dropped[team->slug] = std::move(kept);
        }
        const auto folder = settings.value("folder." + team->slug);
        setFolderValue(folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt);
        co_await refresh(std::set<std::string>());
    } catch (...) {
        if (self) setMessageValue(qDescribe(std::current_exception()));
    }
}

// --- Games ------------------------------------------------------------------------------

QCoro::Task<> AppModel::refresh(std::set<std::string> selectNew) {
    QPointer<AppModel> self(this);
    try {
        if (!team_ || uploading_) co_return;
        const Team team = *team_;
        setLoadingGamesValue(true);

        auto cloud = impl_->cloud;
        auto job5 = work([cloud, team] { return cloud->onlineGames(team); });
        auto online = co_await job5;
        if (!self) co_return;
        try {
            setOnlineValue(online.take());
        } catch (const std::exception& e) {
            setMessageValue("Couldn't check what's online: " + qText(e.what()));
        }

        std::vector<std::filesystem::path> locations = impl_->dropped[team.slug];
        if (folder_) {
            for (auto& path : gamesIn(*folder_)) {
                if (std::find(locations.begin(), locations.end(), path) == locations.end()) {
                    locations.push_back(std::move(path));
                }
            }
        }
        const std::vector<GameItem> previous = reuseSnapshot(games_);

        auto job6 = work([locations] {
            std::vector<LoadedGame> results;
            results.reserve(locations.size());
            for (const auto& location : locations) {
                try {
                    results.push_back({location, Package::load(location), {}});
                } catch (const std::exception& e) {
                    results.push_back({location, std::nullopt, e.what()});
                }
            }
            return results;
        });
        auto loaded = co_await job6;
        if (!self) co_return;
        // Another team was chosen meanwhile, or an upload began: this list would belong to
        // the wrong team, or wipe the run's states from the rows.
        if (!team_ || team_->id != team.id || uploading_) {
            setLoadingGamesValue(false);
            co_return;
        }
        setGamesValue(rebuildGames(loaded.take(), previous, online_, team, selectNew));
        setLoadingGamesValue(false);
    } catch (...) {
        if (!self) co_return;
        setMessageValue(qDescribe(std::current_exception()));
        setLoadingGamesValue(false);
    }
}

QCoro::Task<> AppModel::setFolder(std::filesystem::path folder) {
    if (!team_) co_return;
    impl_->settings().setValue("folder." + team_->slug, folder.string());
    setFolderValue(folder);
    co_await refresh(std::set<std::string>());
}

QCoro::Task<> AppModel::chooseFolder() {
    QPointer<AppModel> self(this);
    const OpenPanel panel{"Use This Folder",
                          "Choose the folder where this team's Sportscode games are saved.",
                          false,
                          true,
                          false,
                          true,
                          folder_};
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await setFolder(chosen.front());
}

QCoro::Task<> AppModel::chooseGames() {
    QPointer<AppModel> self(this);
    const OpenPanel panel{
        "Add Games", "Choose Sportscode .SCVideo packages or .sczip files to add.",
        true,        true,
        true,        true,
        folder_};
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    co_await add(std::move(chosen));
}

QCoro::Task<> AppModel::add(std::vector<std::filesystem::path> urls) {
    if (!team_) co_return;
    std::vector<std::filesystem::path> media, rest;
    for (const auto& url : urls) {
        const std::string extension = lowerExtension(url);
        (extension == "xml" || isVideoFile(url) ? media : rest).push_back(url);
    }
    if (!media.empty()) {
        startXML(media);
        if (rest.empty()) co_return;
    }
    std::vector<std::filesystem::path> found;
    for (const auto& url : rest) {
        if (Package::isGame(url)) {
            found.push_back(url);
        } else {
            for (auto& game : gamesIn(url)) found.push_back(std::move(game));
        }
    }
    if (found.empty()) {
        setMessageValue(
            "Add Sportscode .SCVideo packages or .sczip files, or an XML with its video files.");
        co_return;
    }
    impl_->remember(team_->slug, found);
    std::set<std::string> added;
    for (const auto& url : found) added.insert(url.string());
    co_await refresh(std::move(added));
}

void AppModel::startXML(const std::vector<std::filesystem::path>& urls) {
    XMLDraft draft = xmlDraft_ ? *xmlDraft_ : XMLDraft::fresh();
    for (const auto& url : urls) {
        if (lowerExtension(url) == "xml") {
            draft.xml = url;
            if (draft.videos.empty()) draft.videos = XMLGames::videos(url, impl_->settings());
        } else if (isVideoFile(url)) {
            const std::string path = url.string();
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

// --- Upload -----------------------------------------------------------------------------------

void AppModel::setSpeed(Speed speed) {
    impl_->settings().setValue("speed", rawText(speed));
    if (speed_ == speed) return;
    speed_ = speed;
    emit speedChanged();
}

void AppModel::upload() {
    if (!team_ || uploading_) return;
    std::vector<std::string> ready = readyIds(games_, team_);
    if (ready.empty()) return;
    for (const auto& id : ready) setRun(id, RunState::queued());
    setUploadingValue(true);
    setMessageValue(std::nullopt);
    impl_->awake = impl_->inhibitor->hold("Uploading games");
    impl_->pipeline = std::make_shared<Pipeline>(*impl_->cloud, *team_, speed_);
    if (impl_->setup.compressor) impl_->pipeline->setCompressorProgram(*impl_->setup.compressor);
    impl_->runStop = std::stop_source();
    runGames(std::move(ready));
}

void AppModel::stop() {
    impl_->runStop.request_stop();
}

void AppModel::progress(const std::string& id, const std::string& label,
                        std::optional<double> fraction) {
    const int row = indexOf(id);
    if (row >= 0 && games_[static_cast<std::size_t>(row)].run.is(RunState::Case::working)) {
        setRun(id, RunState::working(label, fraction));
    }
}

std::optional<Speed> AppModel::uploadSpeed() const {
    if (!impl_->pipeline) return std::nullopt;
    return impl_->pipeline->speed();
}

QCoro::Task<> AppModel::runGames(std::vector<std::string> ready) {
    QPointer<AppModel> self(this);
    const std::stop_token stop = impl_->runStop.get_token();
    auto cloud = impl_->cloud;
    auto pipeline = impl_->pipeline;
    auto relay = impl_->relay;
    const Team team = pipeline->team();
    int done = 0, failed = 0;
    try {
        for (const auto& id : ready) {
            const int row = indexOf(id);
            if (row < 0 || !games_[static_cast<std::size_t>(row)].package) continue;
            if (stop.stop_requested()) break;
            pipeline->setSpeed(speed_);
            setRun(id, RunState::working("Starting", std::nullopt));
            const GameItem& item = games_[static_cast<std::size_t>(row)];
            GamePlan plan{*item.package, item.kind,
                          std::vector<int>(item.angles.begin(), item.angles.end()), item.date};
            // Reports come from the pipeline's thread; each hops to the main thread on its
            // own and counts only while the game is still working.
            Report report = [relay, id](const std::string& label, std::optional<double> fraction) {
                relay->post([id, label, fraction](AppModel* model) {
                    model->progress(id, label, fraction);
                });
            };
            auto job7 = work([cloud, pipeline, plan = std::move(plan), report, stop] {
                pipeline->run(plan, report, stop);
            });
            auto outcome = co_await job7;
            if (!self) co_return;
            try {
                outcome.take();
                setRun(id, RunState::done());
                ++done;
            } catch (const Cancelled&) {
                setRun(id, RunState::stopped());
                break;
            } catch (const std::exception& e) {
                if (stop.stop_requested()) {
                    setRun(id, RunState::stopped());
                    break;
                }
                setRun(id, RunState::failed(e.what()));
                ++failed;
            }
        }
    } catch (...) {
        if (!self) co_return;
        setMessageValue(qDescribe(std::current_exception()));
    }
    if (!self) co_return;
    for (auto& item : games_) {
        if (item.run.is(RunState::Case::queued)) setRun(item.id(), RunState::idle());
    }
    impl_->awake.reset();
    setUploadingValue(false);
    setMessageValue(qText(runSummary(stop.stop_requested(), done, failed)));

    auto job8 = work([cloud, team] { return cloud->onlineGames(team); });
    auto online = co_await job8;
    if (!self) co_return;
    try {
        setOnlineValue(online.take());
    } catch (const std::exception&) {
        // The list stays as it was; the next refresh tries again.
    }
    for (std::size_t row = 0; row < games_.size(); ++row) {
        if (games_[row].run.is(RunState::Case::done)) setSelected(games_[row].id(), false);
    }
}

// --- XML drafts -------------------------------------------------------------------------

QCoro::Task<> AppModel::chooseXMLFiles() {
    QPointer<AppModel> self(this);
    const OpenPanel panel{
        "Add", "Choose the game's XML and its video files.", true, false, true, true, std::nullopt};
    auto chosen = ask(panel);
    if (!self || chosen.empty()) co_return;
    startXML(chosen);
}

QCoro::Task<> AppModel::saveXMLDraft() {
    if (!team_ || !xmlDraft_ || !xmlDraft_->xml) co_return;
    const std::filesystem::path xml = *xmlDraft_->xml;
    XMLGames::save(xmlDraft_->videos, xml, impl_->settings());
    setXmlDraft(std::nullopt);
    impl_->remember(team_->slug, {xml});
    // In place: a copy of the list would copy every package on the main thread.
    const auto gone = std::remove_if(games_.begin(), games_.end(),
                                     [&](const GameItem& item) { return item.url == xml; });
    if (gone != games_.end()) {
        games_.erase(gone, games_.end());
        emit gamesChanged();
    }
    // GCC 12 can't build an initializer list inside a co_await expression; name it first.
    std::set<std::string> added{xml.string()};
    co_await refresh(std::move(added));
}

// --- Live mode ----------------------------------------------------------------------------

void AppModel::chooseLive() {
    QPointer<AppModel> self(this);
    const OpenPanel panel{
        "Go Live",
        "Choose the Sportscode .SCVideo you're coding live. Dashboards will follow its codes.",
        true,
        true,
        false,
        true,
        folder_};
    auto chosen = ask(panel);
    if (!self || chosen.empty()) return;
    if (lowerExtension(chosen.front()) != "scvideo") {
        setMessageValue("Live mode needs a Sportscode .SCVideo package.");
        return;
    }
    setLiveDraft(chosen.front());
}

// A panel is modal and may turn a nested event loop: the caller checks that the model is
// still there when it returns.
std::vector<std::filesystem::path> AppModel::ask(const OpenPanel& panel) {
    Dialogs* dialogs = impl_->setup.dialogs;
    if (!dialogs) return {};
    return dialogs->open(panel);
}

QCoro::Task<> AppModel::startLive(std::filesystem::path url, GameKind kind) {
    if (!team_) co_return;
    setLiveDraft(std::nullopt);
    LiveStatus status;
    status.title = Package::titleOf(url);
    status.started = impl_->clock->now();
    setLiveValue(status);
    liveLoop(std::move(url), kind, *team_);
}

void AppModel::endLive() {
    if (!live_ || live_->ending) return;
    LiveStatus status = *live_;
    status.ending = true;
    setLiveValue(std::move(status));
}

namespace {

// The live loop's view of its follower, worked on one thread at a time.
struct LiveRead {
    std::optional<std::string> id;  // the live game, once opened
    std::size_t changes = 0;        // changes the service accepted in this step
    std::int64_t codes = 0;
};

Json instanceArray(const LiveFollower& follower) {
    Json list = Json::array();
    for (const auto& record : follower.instances()) list.push_back(record);
    return list;
}

}  // namespace

QCoro::Task<> AppModel::liveLoop(std::filesystem::path url, GameKind kind, Team team) {
    QPointer<AppModel> self(this);
    const std::stop_token stop = impl_->liveStop.get_token();
    auto cloud = impl_->cloud;
    auto clock = impl_->clock;
    auto follower = std::make_shared<LiveFollower>(url, kind, team.teamName, *clock);
    std::optional<std::string> gameId;
    std::optional<Clock::TimePoint> lastSave;  // none: the first save is due at once

    // Writes to `live` only while it is present.
    auto updateLive = [this](auto&& change) {
        if (!live_) return;
        LiveStatus status = *live_;
        change(status);
        setLiveValue(std::move(status));
    };

    try {
        while (true) {
            if (stop.stop_requested() || !self) co_return;

            bool stepFailed = false;
            if (!gameId || follower->changed()) {
                auto job9 = work([follower, cloud, team, gameId] {
                    Json document = follower->read();
                    LiveRead result{gameId, 0, 0};
                    if (!gameId) {
                        result.id = cloud->startLive(team, document);
                        follower->changes(std::move(document));
                        follower->changed();
                    } else {
                        const auto changes = follower->changes(std::move(document));
                        cloud->sendLive(team, *gameId, changes);
                        result.changes = changes.size();
                    }
                    result.codes = static_cast<std::int64_t>(follower->instances().size());
                    return result;
                });
                auto outcome = co_await job9;
                if (!self || stop.stop_requested()) co_return;
                try {
                    LiveRead read = outcome.take();
                    gameId = read.id;
                    const auto now = clock->now();
                    updateLive([&](LiveStatus& s) {
                        s.sent += static_cast<std::int64_t>(read.changes);
                        s.codes = read.codes;
                        s.lastRead = now;
                        s.note.reset();
                    });
                } catch (const std::exception& e) {
                    stepFailed = true;
                    const std::string note = e.what();
                    updateLive([&](LiveStatus& s) { s.note = note; });
                }
            }

            if (!stepFailed && gameId &&
                (!lastSave || clock->now() - *lastSave > std::chrono::seconds(60))) {
                const std::string id = *gameId;
                auto job10 = work(
                    [follower, cloud, id] { cloud->saveLiveCodes(id, instanceArray(*follower)); });
                auto outcome = co_await job10;
                if (!self || stop.stop_requested()) co_return;
                try {
                    outcome.take();
                    lastSave = clock->now();
                } catch (const std::exception& e) {
                    const std::string note = e.what();
                    updateLive([&](LiveStatus& s) { s.note = note; });
                }
            }

            if (live_ && live_->ending) {
                if (!gameId) {
                    setLiveValue(std::nullopt);
                    co_await uploadAfterLive(url, kind);
                    co_return;
                }
                const std::string id = *gameId;
                auto job11 = work([follower, cloud, id] {
                    if (follower->changed()) follower->changes(follower->read());
                    cloud->endLive(id, instanceArray(*follower));
                });
                auto outcome = co_await job11;
                if (!self || stop.stop_requested()) co_return;
                try {
                    outcome.take();
                } catch (const std::exception& e) {
                    const std::string note = std::string("Couldn't finish: ") + e.what();
                    updateLive([&](LiveStatus& s) {
                        s.note = note;
                        s.ending = false;
                    });
                    continue;  // the next pass at once, without the pause
                }
                setLiveValue(std::nullopt);
                co_await uploadAfterLive(url, kind);
                co_return;
            }

            // A pause cut short by a stop ends the loop at the top of the next pass.
            auto job12 = work([clock, stop] { clock->wait(std::chrono::seconds(2), stop); });
            co_await job12;
        }
    } catch (...) {
        if (!self) co_return;
        const QString note = qDescribe(std::current_exception());
        setMessageValue(note);
    }
}

QCoro::Task<> AppModel::uploadAfterLive(std::filesystem::path url, GameKind kind) {
    QPointer<AppModel> self(this);
    std::vector<std::filesystem::path> urls{url};
    co_await add(std::move(urls));
    if (!self) co_return;
    const int row = indexOf(url.string());
    if (row < 0) {
        setMessageValue("Live finished. Add the game and upload it to put its video online.");
        co_return;
    }
    setKind(url.string(), kind);
    for (std::size_t i = 0; i < games_.size(); ++i) {
        setSelected(games_[i].id(), games_[i].url == url);
    }
    const GameItem& item = games_[static_cast<std::size_t>(row)];
    if (auto p = problem(item)) {
        setMessageValue("Live finished. Before uploading its video: " + qText(*p));
        co_return;
    }
    setMessageValue("Live finished. Uploading the game's video now.");
    upload();
}

}  // namespace ferry
