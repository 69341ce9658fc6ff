#include "model_fixture.hpp"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <qcoro/qcorotask.h>

#include "analysis/document.hpp"
#include "platform/app_home.hpp"
#include "platform/errors.hpp"

namespace ferry::test {

QCoreApplication& qtApp() {
    // QCoreApplication keeps using argc and argv for as long as it lives, so they are static too.
    static int argc = 1;
    static char name[] = "model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* made = new QCoreApplication(argc, argv);
        return made;
    }();
    return *app;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    qtApp();
    return pumpEventsUntil(done, ms);
}

namespace {

struct Awaited {
    bool done = false;
    std::exception_ptr error;
};

QCoro::Task<> finish(QCoro::Task<> task, std::shared_ptr<Awaited> awaited) {
    try {
        co_await std::move(task);
    } catch (...) {
        awaited->error = std::current_exception();
    }
    // Set last, and after a throw as well, so whoever sees done also sees the error.
    awaited->done = true;
}

}  // namespace

void await(QCoro::Task<> task, int ms) {
    qtApp();
    // Shared with the coroutine, which may still write here after a timeout has ended this
    // function.
    auto awaited = std::make_shared<Awaited>();
    [[maybe_unused]] QCoro::Task<> running = finish(std::move(task), awaited);
    if (!pumpEventsUntil([&] { return awaited->done; }, ms)) {
        ADD_FAILURE() << "the action did not end within " << ms << " ms";
        return;
    }
    if (awaited->error) {
        try {
            std::rethrow_exception(awaited->error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the action threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the action threw something that is not an exception";
        }
    }
}

const fs::path& testHome() {
    static TempDir dir;
    static const fs::path path = [] {
        ::setenv("GAME_FERRY_HOME", dir.path().c_str(), 1);
        return appHome();
    }();
    return path;
}

void GatedClock::wait(Duration duration, std::stop_token stop) const {
    std::unique_lock guard(lock_);
    // Each pause takes the next number and passes once that many releases were made in total: the
    // third pause needs three, and a release made early still counts.
    const int mine = ++entered_;
    wake_.notify_all();
    wake_.wait(guard, stop, [&] { return open_ || released_ >= mine; });
    if (stop.stop_requested()) ++stopped_;
    // The inner wait runs without the lock, so the test can go on reading the counts and
    // releasing.
    guard.unlock();
    inner.wait(duration, stop);
}

bool GatedClock::reachPause(int n) {
    const bool reached = waitUntil([&] {
        std::lock_guard guard(lock_);
        // Counts pauses since the clock was made, so a pause already passed satisfies this at
        // once.
        return entered_ >= n;
    });
    // What the loop posted to the main thread before it paused is delivered now.
    QCoreApplication::processEvents();
    return reached;
}

void GatedClock::release() {
    std::lock_guard guard(lock_);
    ++released_;
    wake_.notify_all();
}

void GatedClock::open() {
    std::lock_guard guard(lock_);
    // Stays set, so later pauses pass the gate too.
    open_ = true;
    wake_.notify_all();
}

bool GatedClock::reachStopped(int n) {
    return waitUntil([&] {
        std::lock_guard guard(lock_);
        return stopped_ >= n;
    });
}

int GatedClock::pauses() const {
    std::lock_guard guard(lock_);
    return entered_;
}

void RefusingSettings::check(const std::string& key) const {
    // Matches only at the start of the key: "dropped." refuses "dropped.blues-1xv". The throw
    // comes before the store is touched, so the old value stays.
    if (refused && key.rfind(*refused, 0) == 0) {
        throw FileError("the settings file /test/Game Ferry.conf can't be written");
    }
}

void RefusingSettings::setValue(const std::string& key, const std::string& value) {
    check(key);
    MemorySettings::setValue(key, value);
}

void RefusingSettings::remove(const std::string& key) {
    check(key);
    MemorySettings::remove(key);
}

ModelTest::ModelTest(const char* seed) : service(seed) {
    qtApp();
    testHome();
    setUserDefaults(settings);
    makeModel();
}

ModelTest::~ModelTest() {
    // Opened first, so no loop is still held at the gate while the model is destroyed.
    clock->open();
    model.reset();
    closeIdleConnections();
}

void ModelTest::makeModel() {
    // The old model goes before the new one is built, so two never share the settings and clock.
    model.reset();
    ModelSetup setup;
    setup.supabase = service.url();
    setup.key = FERRY_TEST_KEY;
    setup.site = service.url();
    setup.home = dir / "home";
    setup.dialogs = &dialogs;
    setup.inhibitor = inhibitor;
    setup.clock = clock;
    setup.compressor = compressor;
    setup.settings = settings;
    setup.desktop = desktop;
    model = std::make_unique<AppModel>(std::move(setup));
}

void ModelTest::signIn() {
    model->account().setEmail("coach@example.com");
    model->account().setPassword("coach-pass-1");
    await(model->account().signIn());
    ASSERT_TRUE(model->account().signedIn()) << model->account().errorText().toStdString();
    ASSERT_TRUE(model->account().team().has_value());
}

int ModelTest::requests(const std::string& prefix) {
    int n = 0;
    // Kept in a local because items() only refers to the object it walks.
    const Json all = state();
    for (const auto& [path, count] : all["requests"].items()) {
        if (path.rfind(prefix, 0) == 0) n += count.get<int>();
    }
    return n;
}

void ModelTest::putOnline(const fs::path& package, const std::string& kind,
                          std::optional<std::string> date) {
    // Publishes past the model, which must already have a team chosen; an unknown kind counts as
    // the user's own game.
    Cloud cloud(service.url(), FERRY_TEST_KEY, service.url(), dir / "home");
    const Package loaded = Package::load(package);
    std::vector<int> angles;
    for (const auto& stream : loaded.streams) angles.push_back(stream.number);
    const GameKind gameKind = gameKindFrom(kind).value_or(GameKind::own);
    Json document = gameData(loaded, gameKind, model->account().team()->teamName, angles,
                             "games/" + loaded.id + "/video");
    if (date) document["date"] = *date;
    cloud.publish(*model->account().team(), document);
}

fs::path ModelTest::writePackage(const fs::path& folder, const std::string& title,
                                 const std::vector<std::string>& rows, const std::string& date) {
    Json list = Json::array();
    int n = 0;
    for (const auto& row : rows) {
        Json instance = {
            {"uniqueId", title + "-" + std::to_string(++n)}, {"startTime", n}, {"endTime", n + 1}};
        list.push_back({{"name", row}, {"instances", Json::array({instance})}});
    }
    const fs::path package = folder / (title + ".SCVideo");
    writeFile(package / (title + ".SCTimeline"), Json{{"timeline", {{"rows", list}}}}.dump());
    // An empty date leaves the package without a package.meta.
    if (!date.empty()) {
        writeFile(package / "package.meta", Json{{"createdDate", date + "T10:00:00Z"}}.dump());
    }
    return package;
}

std::string movieBytes(std::uint32_t seconds, std::size_t padding) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::string header =
        be32(28) + "mvhd" + be32(0) + be32(0) + be32(0) + be32(1000) + be32(seconds * 1000);
    return be32(8 + static_cast<std::uint32_t>(header.size())) + "moov" + header +
           std::string(padding, '\0');
}

// Points into the model's list, so look the game up again after the list may have changed; null
// when it is not listed.
const GameItem* ModelTest::item(const fs::path& url) const {
    for (const auto& game : model->list().games()) {
        if (game.path == url) return &game;
    }
    return nullptr;
}

}  // namespace ferry::test
