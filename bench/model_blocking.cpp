// How long the window's thread is ever kept busy by the model: a 1 ms timer runs on the main
// thread and its worst lateness is taken while the model refreshes 100 packages of 2,000
// instances each, and while live mode follows a 10,000-instance game that is rewritten every
// 2 s, against the stand-in service; and the memory the list keeps per loaded game. Prints
// milliseconds (goal: under 16 ms, one frame) and MiB (goal: at most 0.1 MiB a game).
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cloud/http.hpp"
#include "model/app_model.hpp"
#include "platform/app_home.hpp"
#include "platform/json.hpp"
#include "platform/settings.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"
#include "timer_lateness.hpp"

namespace fs = std::filesystem;
using namespace ferry;

namespace {

std::string timeline(int instances, int rows, int variant) {
    Json list = Json::array();
    const int perRow = instances / rows;
    for (int r = 0; r < rows; ++r) {
        Json row = {
            {"name", std::string(r % 2 ? "Reds " : "Blues ") + "Carry " + std::to_string(r)},
            {"instances", Json::array()}};
        for (int i = 0; i < perRow; ++i) {
            const double start = r * 3.1 + i * 2.7;
            row["instances"].push_back(
                {{"uniqueId", std::to_string(r) + "-" + std::to_string(i)},
                 {"startTime", start},
                 {"endTime", start + 4.25 + (i == 0 ? variant : 0)},
                 {"labels", Json::array({{{"group", "Outcome"}, {"name", "Won"}}})},
                 {"notes", ""}});
        }
        list.push_back(std::move(row));
    }
    list.push_back({{"name", "Blues Carry"}, {"instances", Json::array()}});
    list.push_back({{"name", "Reds Carry"}, {"instances", Json::array()}});
    return Json{{"timeline", {{"rows", list}}}}.dump();
}

// Bytes the allocator has handed out and not had back, over every thread's arena.
double heapInUse() {
    malloc_trim(0);
    return static_cast<double>(mallinfo2().uordblks);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::TempDir dir;
    ::setenv("GAME_FERRY_HOME", (dir.path() / "home").c_str(), 1);
    appHome();
    setUserDefaults(std::make_shared<MemorySettings>());
    test::StandInService service(test::oneTeamSeed);

    const fs::path folder = dir / "games";
    for (int i = 0; i < 100; ++i) {
        const fs::path package = folder / ("Game " + std::to_string(i) + ".SCVideo");
        test::writeFile(package / "Game.SCTimeline", timeline(2000, 20, i));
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

    // Refreshing 100 packages, three times (the later ones reuse every item).
    const double heapBefore = heapInUse();
    double keptPerGame = 0;
    for (int round = 0; round < 3; ++round) {
        bool done = false;
        auto refresh = round == 0 ? model.setFolder(folder) : model.refresh();
        QObject::connect(&model.list(), &GameList::loadingChanged, &app, [&] {
            if (!model.list().loading()) done = true;
        });
        QElapsedTimer took;
        took.start();
        const double worst = worstLateness([&] { return !done; });
        std::printf(
            "refresh of %zu packages of 2,000 instances (%s): %.1f ms in all, main thread "
            "blocked at most %.2f ms\n",
            model.list().games().size(), round == 0 ? "first" : "reusing",
            static_cast<double>(took.nsecsElapsed()) / 1e6, worst);
        QObject::disconnect(&model.list(), &GameList::loadingChanged, &app, nullptr);
        if (round == 0) {
            keptPerGame = (heapInUse() - heapBefore) / static_cast<double>(model.list().games().size()) /
                          (1024.0 * 1024.0);
        }
    }
    std::printf("memory the list keeps per loaded game: %.3f MiB (goal: at most 0.1)\n",
                keptPerGame);

    // Live mode on a 10,000-instance game rewritten every 2 s, for 12 s.
    const fs::path live = dir / "live" / "Live Game.SCVideo";
    test::writeFile(live / "Game.SCTimeline", timeline(10000, 40, 0));
    auto starting = model.startLive(live, GameKind::own);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 1; i <= 6 && writing; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const std::string bytes = timeline(10000, 40, i);
            test::writeFile(live / "Game.SCTimeline.tmp", bytes);
            fs::rename(live / "Game.SCTimeline.tmp", live / "Game.SCTimeline");
        }
    });
    QElapsedTimer followed;
    followed.start();
    const double worst = worstLateness([&] { return followed.elapsed() < 13000; });
    writing = false;
    writer.join();
    if (!model.live() || !model.live()->lastRead) {
        std::fprintf(stderr, "Error: live mode did not read the game: %s\n",
                     model.live() && model.live()->note ? model.live()->note->c_str() : "");
        return 1;
    }
    std::printf(
        "live mode following %lld codes, %lld changes sent: main thread blocked at most "
        "%.2f ms\n",
        static_cast<long long>(model.live()->codes), static_cast<long long>(model.live()->sent),
        worst);
    std::printf("goal: under 16 ms\n");
    closeIdleConnections();
    return 0;
}
