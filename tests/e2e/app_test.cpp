// The window application of the test build in a real X display against the stand-in
// service, driven as a user and an assistive tool would: typing and clicking with the X
// pointer and keyboard, reading the window through the accessibility bus.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <chrono>
#include <thread>

#include "desktop.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFirst = "NZ240315 Blues v Reds 24-17";
const std::string kSecond = "NZ240322 Blues v Reds 31-20";

// The sample game, and a second game made from it under another title.
fs::path makeGames(const fs::path& folder) {
    RunResult made =
        run((sourceDir() / "scripts" / "make-sample-game").string(), {folder.string()});
    if (made.status != 0) throw std::runtime_error("make-sample-game failed: " + made.err);
    fs::copy(folder / (kFirst + ".SCVideo"), folder / (kSecond + ".SCVideo"),
             fs::copy_options::recursive);
    return folder;
}

// The settings the window reads at start: the demo team last chosen, its games folder.
void writeSettings(const fs::path& configHome, const fs::path& games) {
    QSettings settings(
        QString::fromStdString((configHome / "Game Ferry" / "Game Ferry.conf").string()),
        QSettings::IniFormat);
    settings.setValue(QStringLiteral("team"), QByteArray("blues-sample"));
    settings.setValue(QStringLiteral("folder.blues-sample"),
                      QByteArray::fromStdString(games.string()));
    settings.sync();
}

bool isPng(const fs::path& file) {
    if (!fs::exists(file)) return false;
    return readFile(file).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// Whether a PNG appears at `file` within `limit`.
bool pngAppears(const fs::path& file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!isPng(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST(AppWindow, SignsInUploadsAGameAndAsksBeforeQuittingDuringTheNextUpload) {
    Desktop desktop;
    StandInService service(StandInService::demoSeed(), {}, FERRY_TEST_PORT);
    TempDir home;
    const fs::path games = makeGames(home / "games");
    writeSettings(home / "config", games);
    const fs::path snapshot = home / "window.png";

    auto env = desktop.environment();
    env["GAME_FERRY_HOME"] = (home / "data").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["GAME_FERRY_SNAPSHOT"] = snapshot.string();
    Process app({FERRY_TEST_PROGRAM}, env, home / "app.log");

    // Signing in by typing into the window.
    auto email = desktop.find("text", "Email", 60s);
    ASSERT_TRUE(email) << readFile(home / "app.log");
    desktop.click(*email);
    desktop.type("demo@example.com");
    auto password = desktop.find("text", "Password", 5s);
    ASSERT_TRUE(password) << desktop.dump();
    desktop.click(*password);
    desktop.type("demo-password");
    desktop.key("Return");

    // The games of the remembered folder; both are new and start ticked.
    ASSERT_TRUE(desktop.find("label", kFirst, 60s)) << desktop.dump();
    ASSERT_TRUE(desktop.find("label", kSecond, 5s));
    auto secondTick = desktop.find("check box", "Upload " + kSecond, 5s);
    ASSERT_TRUE(secondTick);
    EXPECT_TRUE(desktop.checked(*secondTick));
    ASSERT_TRUE(desktop.find("push button", "Upload 2 Games", 10s));

    // Uploading one of them.
    desktop.click(*secondTick);
    auto upload = desktop.find("push button", "Upload 1 Game", 10s);
    ASSERT_TRUE(upload);
    desktop.click(*upload);
    ASSERT_TRUE(desktop.find("label", "1 game uploaded. You can quit the app.", 240s))
        << readFile(home / "app.log");
    const std::string state = service.state();
    EXPECT_NE(state.find("nz240315-blues-v-reds-24-17"), std::string::npos);
    EXPECT_EQ(state.find("nz240322-blues-v-reds-31-20"), std::string::npos);

    // The second upload, slowed by the service, is under way when the window is closed.
    service.control(R"({"delay_ms": 5000})");
    desktop.click(*secondTick);
    upload = desktop.find("push button", "Upload 1 Game", 10s);
    ASSERT_TRUE(upload);
    desktop.click(*upload);
    ASSERT_TRUE(desktop.find("push button", "Stop", 20s));
    auto window = desktop.findWindow(app.pid(), Desktop::WindowType::Normal, 5s);
    ASSERT_TRUE(window);

    // Closing the window as its title bar's close button does asks first: the alert is the
    // program's dialog window, then its words on the accessibility bus.
    auto closeAndFindAlert = [&] {
        desktop.closeWindow(*window);
        return desktop.findWindow(app.pid(), Desktop::WindowType::Dialog, 30s) &&
               desktop.find("label", "Stop uploading and quit?", 30s);
    };
    ASSERT_TRUE(closeAndFindAlert()) << (app.running() ? "running\n" : "ended\n")
                                     << readFile(home / "app.log") << desktop.dump();

    // "Keep Uploading" (Escape) closes the alert and keeps the program and the upload going.
    desktop.key("Escape");
    ASSERT_TRUE(desktop.windowGone(app.pid(), Desktop::WindowType::Dialog, 30s)) << desktop.dump();
    EXPECT_TRUE(app.running()) << "the program quit though the user kept uploading";
    EXPECT_TRUE(desktop.find("push button", "Stop", 5s)) << desktop.dump();

    // Snapshot mode writes the window while it runs (its first picture 3 s after launch).
    EXPECT_TRUE(pngAppears(snapshot, 60s));

    // Asked again, Return answers with the default, "Quit": the process ends at once.
    ASSERT_TRUE(closeAndFindAlert()) << desktop.dump();
    desktop.key("Return");
    auto status = app.waitFor(15s);
    ASSERT_TRUE(status) << "the program did not quit";
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace ferry::test
