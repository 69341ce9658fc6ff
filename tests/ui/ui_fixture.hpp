// The views over a real AppModel on the stand-in service, offscreen: settings in memory,
// open panels the test answers, games written to a temporary folder, and every screen a
// test checks written as a PNG into the build folder's ui-screens/ for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "model/app_model.hpp"
#include "model_test_support.hpp"
#include "platform/json.hpp"
#include "platform/settings.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {

namespace fs = std::filesystem;

// Turns the event loop until `done` holds or `ms` have passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);
// Awaits a model action on the event loop.
void await(QCoro::Task<> task);
// Lets queued events and repaints run.
void settle(int ms = 30);

// A dark palette as a dark desktop theme gives it.
QPalette darkPalette();

// Writes `widget` as ui-screens/<name>.png in the build folder.
void writeScreen(QWidget* widget, const std::string& name);

// The view held in `slot`, made over the model on first use, resized when a size is given,
// shown and settled; tests make their view after signing in or seeding the model.
template <class View>
View& shownView(std::unique_ptr<View>& slot, AppModel& model, std::optional<QSize> size = {}) {
    if (!slot) {
        slot = std::make_unique<View>(model);
        if (size) slot->resize(*size);
        slot->show();
        settle();
    }
    return *slot;
}

// Teams in three organisations whose names sort by character codes as Alpha, Gamma, beta;
// the coach edits all of them. "blues" plays as "Blues".
inline const char* const kThreeOrgs = R"({
  "organisations": [{"id": "o-b", "name": "beta"}, {"id": "o-a", "name": "Alpha"},
                    {"id": "o-g", "name": "Gamma"}],
  "teams": [{"id": "t-1", "org_id": "o-b", "slug": "blues", "name": "Blues", "team_name": "Blues"},
            {"id": "t-2", "org_id": "o-a", "slug": "alpha-1", "name": "Alpha Firsts",
             "team_name": "Alpha"},
            {"id": "t-3", "org_id": "o-g", "slug": "gamma-1", "name": "Gamma Firsts",
             "team_name": "Gamma"},
            {"id": "t-4", "org_id": "o-a", "slug": "alpha-2", "name": "Alpha Colts",
             "team_name": "Alpha Colts"}],
  "users": [{"email": "coach@example.com", "password": "coach-pass-1",
             "organisations": ["o-b", "o-a", "o-g"], "edits": ["t-1", "t-2", "t-3", "t-4"]},
            {"email": "nobody@example.com", "password": "nobody-pass-1",
             "organisations": [], "edits": []}]
})";

// A stream of a package written by writePackage: its folder name, its angle name and the
// number of video files.
struct Angle {
    std::string name;
    int files = 1;
};

class UiTest : public ::testing::Test {
  protected:
    explicit UiTest(const char* seed = oneTeamSeed);
    ~UiTest() override;

    // Password sign-in; the teams are loaded and the saved or first team chosen.
    void signIn(const std::string& email = "coach@example.com",
                const std::string& password = "coach-pass-1");
    // A .SCVideo package in `folder`: one row with one instance per entry of `rows`, its
    // angles as Stream1, Stream2, … each with its files (copies of one short real video).
    fs::path writePackage(const fs::path& folder, const std::string& title,
                          const std::vector<std::string>& rows = {"Blues Carry", "Reds Tackle"},
                          const std::vector<Angle>& angles = {{"Wide"}});
    // Publishes the package's document so that the game is online for the chosen team.
    void putOnline(const fs::path& package, const std::string& kind = "own");
    // Chooses `folder` as the team's games folder and waits for its games.
    void useFolder(const fs::path& folder);
    int indexOf(const fs::path& url) const;
    // Slows every answer of the service, so that an upload stays under way.
    void slowService(int ms);
    // Three games in `folder`, listed: `firstTitle` with two angles and no date in its name,
    // "NZ240315 Blues v Reds" with one angle and "NZ240322 Blues v Chiefs" with three.
    void listThreeGames(const fs::path& folder, const std::string& firstTitle);
    // Waits until a game of the run is at work (with a fraction shown, when `withFraction`).
    bool waitForAGameAtWork(bool withFraction = false);
    // Makes the model anew with `program` as its compressor; before signing in.
    void useCompressor(const fs::path& program);

    StandInService service;
    TempDir dir;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    AnsweringDialogs dialogs;
    std::unique_ptr<AppModel> model;
};

}  // namespace ferry::test
