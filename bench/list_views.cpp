// How long the window's thread is ever kept busy while the games list of a whole season is
// shown in the real views: a MainView (offscreen) over an AppModel on the stand-in service,
// a folder of 300 games chosen, then listed again by a refresh. A 1 ms timer runs on the main
// thread and its worst lateness is taken until every row is made; the process's resident
// memory is read before and after. Prints milliseconds and MiB; goal: under 16 ms (a frame).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "cloud/http.hpp"
#include "model/app_model.hpp"
#include "platform/app_home.hpp"
#include "platform/json.hpp"
#include "platform/settings.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"
#include "timer_lateness.hpp"
#include "ui/main_view.hpp"

namespace fs = std::filesystem;
using namespace ferry;

namespace {

constexpr int kGames = 300;

// A small coded game: two teams' rows of a few instances.
std::string timeline(int variant) {
    Json rows = Json::array();
    for (const char* name : {"Blues Carry", "Reds Tackle", "Blues Kick", "Reds Carry"}) {
        Json row = {{"name", name}, {"instances", Json::array()}};
        for (int i = 0; i < 8; ++i) {
            const double start = i * 7.5 + variant % 5;
            row["instances"].push_back({{"uniqueId", std::string(name) + std::to_string(i)},
                                        {"startTime", start},
                                        {"endTime", start + 4.0},
                                        {"labels", Json::array()},
                                        {"notes", ""}});
        }
        rows.push_back(std::move(row));
    }
    return Json{{"timeline", {{"rows", rows}}}}.dump();
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    test::TempDir dir;
    ::setenv("GAME_FERRY_HOME", (dir.path() / "home").c_str(), 1);
    appHome();
    setUserDefaults(std::make_shared<MemorySettings>());
    test::StandInService service(test::oneTeamSeed);

    const fs::path folder = dir / "games";
    for (int i = 0; i < kGames; ++i) {
        char title[64];
        std::snprintf(title, sizeof title, "NZ24%02d%02d Blues v Reds %d", 1 + i % 12, 1 + i % 28,
                      i);
        const fs::path package = folder / (std::string(title) + ".SCVideo");
        test::writeFile(package / "Game.SCTimeline", timeline(i));
    }

    ModelSetup setup;
    setup.supabase = service.url();
    setup.key = "sb_publishable_gameferry_local_development_000";
    setup.site = service.url();
    setup.home = dir / "home";
    setup.inhibitor = std::make_shared<NoSleepInhibitor>();
    AppModel model(std::move(setup));
    model.account().setEmail("coach@example.com");
    model.account().setPassword("coach-pass-1");
    QCoro::waitFor(model.account().signIn());
    if (!model.account().team()) {
        std::fprintf(stderr, "Error: sign-in failed: %s\n", model.account().errorText().toUtf8().constData());
        return 1;
    }

    ui::MainView view(model);
    view.resize(1100, 700);
    view.show();
    QCoreApplication::processEvents();
    const double before = residentMiB();

    for (int round = 0; round < 2; ++round) {
        bool loading = true;
        QObject::connect(&model.list(), &GameList::loadingChanged, &app,
                         [&] { loading = model.list().loading(); });
        auto listing = round == 0 ? model.setFolder(folder) : model.refresh();
        QElapsedTimer took;
        took.start();
        const double worst = worstLateness([&] { return loading || view.buildingRows(); });
        std::printf(
            "%s %zu games in the views: %.0f ms in all, main thread blocked at most %.2f ms\n",
            round == 0 ? "listing" : "listing again after a refresh,", model.list().games().size(),
            static_cast<double>(took.nsecsElapsed()) / 1e6, worst);
        QObject::disconnect(&model.list(), &GameList::loadingChanged, &app, nullptr);
        QCoro::waitFor(std::move(listing));
    }
    std::printf("resident memory: %.0f MiB with an empty list, %.0f MiB with %d rows\n", before,
                residentMiB(), kGames);
    std::printf("goal: under 16 ms\n");
    closeIdleConnections();
    return 0;
}
