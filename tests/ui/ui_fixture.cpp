/*
 * Runs a real AppModel against a local service and drives it as a user would: signs in, writes
 * packages to disk, puts them online and chooses a games folder. The constructor fixes the data
 * folder and the settings before it builds the model, and useCompressor builds that model again
 * from the same service, folder and dialogs. Sign-in comes before putOnline, which reads the
 * chosen team. Helpers that wait do so by turning the event loop, so the model's coroutines go on
 * meanwhile.
 */
#include "ui_fixture.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPalette>
#include <QPixmap>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "analysis/document.hpp"
#include "cloud/http.hpp"
#include "model/desktop_signals.hpp"
#include "model/sleep_inhibitor.hpp"
#include "platform/app_home.hpp"

namespace ferry::test {

namespace {

// The program's data folder is fixed at its first use, so every test shares one.
const fs::path& testHome() {
    static TempDir home;
    // The initialiser runs once. It sets the variable before calling appHome(), so the first use
    // of the data folder has to happen here and not earlier in the program.
    static const fs::path path = [] {
        ::setenv("GAME_FERRY_HOME", home.path().c_str(), 1);
        return appHome();
    }();
    return path;
}

// One short real video, copied into every angle folder.
const fs::path& video() {
    static TempDir folder;
    static const fs::path path = [] {
        const fs::path out = folder / "clip.mp4";
        makeVideo(out, 1.0, 64, 36);
        return out;
    }();
    return path;
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, int ms) {
    return pumpEventsUntil(done, ms);
}

void await(QCoro::Task<> task) {
    // The task is moved in because it has a single owner. waitFor turns an event loop until the
    // task ends and has no time limit, unlike waitUntil.
    QCoro::waitFor(std::move(task));
}

void settle(int ms) {
    // Spends the full time even when nothing is queued; where there is a condition to test,
    // waitUntil returns sooner.
    QTest::qWait(ms);
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#262626"));
    p.setColor(QPalette::WindowText, QColor("#eeeeee"));
    p.setColor(QPalette::Base, QColor("#1d1d1d"));
    p.setColor(QPalette::AlternateBase, QColor("#2b2b2b"));
    p.setColor(QPalette::Text, QColor("#eeeeee"));
    p.setColor(QPalette::Button, QColor("#353535"));
    p.setColor(QPalette::ButtonText, QColor("#eeeeee"));
    p.setColor(QPalette::Highlight, QColor("#3d7fd6"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor("#555555"));
    // The calls above name no colour group and so set all groups, disabled included. These three
    // must follow them or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#7a7a7a"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7a7a7a"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#7a7a7a"));
    return p;
}

void writeScreen(QWidget* widget, const std::string& name) {
    const fs::path folder = fs::path(FERRY_BINARY_DIR) / "ui-screens";
    fs::create_directories(folder);
    // A hidden widget is shown and then settled, so that its layout is done before it is grabbed.
    // It stays shown afterwards.
    if (!widget->isVisible()) widget->show();
    settle();
    widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
}

// ModelSetup has no field filled with the settings, so they are installed as user defaults before
// the model is built.
UiTest::UiTest(const char* seed) : service(seed) {
    testHome();
    setUserDefaults(settings);
    useCompressor(FERRY_PROGRAM);
}

void UiTest::useCompressor(const fs::path& program) {
    // The old model goes before the new one is made, so two never share the dialogs and the home
    // folder. A view holds a reference to its model, so no view may exist at this point.
    model.reset();
    ModelSetup setup;
    setup.supabase = service.url();
    setup.key = FERRY_TEST_KEY;
    setup.site = service.url();
    setup.home = dir / "home";
    setup.dialogs = &dialogs;
    setup.inhibitor = std::make_shared<NoSleepInhibitor>();
    setup.compressor = program;
    // Nothing reaches the desktop of whoever runs the tests.
    setup.desktop = std::make_shared<NoDesktopSignals>();
    model = std::make_unique<AppModel>(std::move(setup));
}

// The model is dropped first and the idle connections are closed next, while the service member is
// still alive. Views in derived fixtures must already be gone, which their own destructors see to.
UiTest::~UiTest() {
    model.reset();
    closeIdleConnections();
}

void UiTest::signIn(const std::string& email, const std::string& password) {
    model->account().setEmail(QString::fromStdString(email));
    model->account().setPassword(QString::fromStdString(password));
    await(model->account().signIn());
    // A failed ASSERT returns from this helper alone; the calling test runs on.
    ASSERT_TRUE(model->account().signedIn()) << model->account().errorText().toStdString();
}

fs::path UiTest::writePackage(const fs::path& folder, const std::string& title,
                              const std::vector<std::string>& rows,
                              const std::vector<Angle>& angles) {
    Json list = Json::array();
    int n = 0;
    for (const auto& row : rows) {
        // Braced lists are evaluated from left to right, so ++n takes effect before both times are
        // read. The second row of "T" gets the id "T-2", start 2 and end 3.
        Json instance = {
            {"uniqueId", title + "-" + std::to_string(++n)}, {"startTime", n}, {"endTime", n + 1}};
        list.push_back({{"name", row}, {"instances", Json::array({instance})}});
    }
    const fs::path package = folder / (title + ".SCVideo");
    writeFile(package / (title + ".SCTimeline"), Json{{"timeline", {{"rows", list}}}}.dump());
    int number = 0;
    for (const Angle& angle : angles) {
        const std::string stream = "Stream" + std::to_string(++number);
        Json segments = Json::array();
        for (int f = 0; f < angle.files; ++f) {
            const std::string file = "part" + std::to_string(f + 1) + ".mp4";
            fs::create_directories(package / "Video" / stream);
            // copy_file fails when the target exists, so a title with video files can be written
            // once per folder.
            fs::copy_file(video(), package / "Video" / stream / file);
            segments.push_back({{"fileName", file}});
        }
        writeFile(package / "Video" / stream / "stream.json",
                  Json{{"name", angle.name}, {"segments", segments}}.dump());
    }
    return package;
}

// Publishes the document alone, with every stream's number as its angles, and sends no video. It
// uses a Cloud of its own, so the model learns of the game at its next refresh. A kind that is not
// recognised counts as own.
void UiTest::putOnline(const fs::path& package, const std::string& kind) {
    Cloud cloud(service.url(), FERRY_TEST_KEY, service.url(), dir / "home");
    const Package loaded = Package::load(package);
    std::vector<int> angles;
    for (const auto& stream : loaded.streams) angles.push_back(stream.number);
    const GameKind gameKind = gameKindFrom(kind).value_or(GameKind::own);
    const Json document = gameData(loaded, gameKind, model->account().team()->teamName, angles,
                                   "games/" + loaded.id + "/video");
    cloud.publish(*model->account().team(), document);
}

void UiTest::useFolder(const fs::path& folder) {
    await(model->setFolder(folder));
    // A refresh begun elsewhere (the window's start) may still be loading.
    ASSERT_TRUE(waitUntil([&] { return !model->list().loading(); }));
}

// Compares whole paths and gives -1 when the game is not listed, so check the result before using
// it as an index.
int UiTest::indexOf(const fs::path& url) const {
    const auto& games = model->list().games();
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (games[i].path == url) return static_cast<int>(i);
    }
    return -1;
}

void UiTest::slowService(int ms) {
    service.control(R"({"delay_ms": )" + std::to_string(ms) + "}");
}

void UiTest::listThreeGames(const fs::path& folder, const std::string& firstTitle) {
    writePackage(folder, firstTitle, {"Blues Carry", "Hawks Tackle"}, {{"Wide"}, {"Tight"}});
    writePackage(folder, "NZ240315 Blues v Reds");
    writePackage(folder, "NZ240322 Blues v Chiefs", {"Blues Carry", "Chiefs Tackle"},
                 {{"Wide"}, {"Tight"}, {"End"}});
    useFolder(folder);
    // The count is exact, so the folder must hold no other games beforehand.
    ASSERT_EQ(model->list().games().size(), 3u);
}

bool UiTest::waitForAGameAtWork(bool withFraction) {
    return waitUntil([&] {
        // The list is read anew at each check, so whichever game starts first ends the wait; after
        // waitUntil's default 20 seconds the result is false.
        for (const GameItem& item : model->list().games()) {
            if (item.run.is(RunState::Case::working) && (!withFraction || item.run.fraction))
                return true;
        }
        return false;
    });
}

}  // namespace ferry::test
