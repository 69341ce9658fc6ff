// An AppModel on a Qt event loop against a fresh stand-in service, with settings in memory,
// open panels the test answers, a clock the test moves and games written to a temporary
// folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <qcoro/qcorotask.h>

#include "cloud/http.hpp"
#include "model/app_model.hpp"
#include "model/desktop_signals.hpp"
#include "model_test_support.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/settings.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {

namespace fs = std::filesystem;

// The process's one application object, made at first use.
QCoreApplication& qtApp();

// Turns the event loop until `done` holds or `ms` have passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);

// Awaits a model action on the event loop; an action that throws, or does not end within `ms`,
// fails the test (the action itself is left to end on its own).
void await(QCoro::Task<> task, int ms = 60000);

// The program's data folder (the pipeline's work folders) is fixed at its first use, so
// every test of this program shares one, set before anything asks for it.
const fs::path& testHome();

// The smallest file with a media length: a movie box holding a version-0 movie header of
// `seconds` at time scale 1000, then `padding` bytes of nothing.
std::string movieBytes(std::uint32_t seconds, std::size_t padding = 0);

// Two teams in two organisations; the coach edits both.
inline const char* const kTwoTeams = R"({
  "organisations": [{"id": "org-1", "name": "Blues RFC"}, {"id": "org-2", "name": "Alpha RFC"}],
  "teams": [{"id": "team-1", "org_id": "org-1", "slug": "blues-1xv", "name": "Blues",
             "team_name": "Blues"},
            {"id": "team-2", "org_id": "org-2", "slug": "alpha", "name": "Alpha",
             "team_name": "Alpha"}],
  "users": [{"email": "coach@example.com", "password": "coach-pass-1",
             "organisations": ["org-1", "org-2"], "edits": ["team-1", "team-2"]}]
})";

// A clock whose pauses wait for the test: each wait() blocks until the test lets that pause
// end, so a test sees the live loop between two passes.
class GatedClock final : public Clock {
  public:
    TimePoint now() const override { return inner.now(); }
    void wait(Duration duration, std::stop_token stop) const override;
    // Waits (turning the event loop) until the loop sits in its `n`th pause.
    bool reachPause(int n);
    // Lets the current pause end.
    void release();
    // Lets every pause end at once from now on.
    void open();
    int pauses() const;
    // Waits (turning the event loop) until `n` pauses have been ended by a stop.
    bool reachStopped(int n);
    void advance(Duration d) { inner.advance(d); }

    ManualClock inner;

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable_any wake_;
    mutable int entered_ = 0;
    mutable int stopped_ = 0;
    int released_ = 0;
    bool open_ = false;
};

// Settings kept in memory that refuse to store keys starting with `refused` (every key for
// ""), as a settings file on a full or read-only disk does.
class RefusingSettings final : public MemorySettings {
  public:
    void setValue(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::string> refused;

  private:
    void check(const std::string& key) const;
};

// Counts a model signal's emissions while it lives.
class SignalCount {
  public:
    template <typename Sender, typename Signal>
    SignalCount(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }

  private:
    QObject context_;
    int count_ = 0;
};

// One sign-in away from a model on the stand-in service.
class ModelTest : public ::testing::Test {
  protected:
    explicit ModelTest(const char* seed = oneTeamSeed);
    ~ModelTest() override;

    // A fresh model on the same session folder and settings.
    void makeModel();
    // Password sign-in of the coach; the teams are loaded and the first chosen.
    void signIn();
    Json state() { return Json::parse(service.state()); }
    // Requests the service has seen whose path starts with `prefix`.
    int requests(const std::string& prefix);
    // Publishes a game document for the package as the command line's upload would, so the
    // game is online.
    void putOnline(const fs::path& package, const std::string& kind = "own",
                   std::optional<std::string> date = std::nullopt);

    // A .SCVideo package without video: `rows` names rows with one instance each.
    fs::path writePackage(const fs::path& folder, const std::string& title,
                          const std::vector<std::string>& rows = {"Blues Carry", "Reds Tackle"},
                          const std::string& date = "2024-03-05");
    const GameItem* item(const fs::path& url) const;

    StandInService service;
    TempDir dir;
    std::shared_ptr<RefusingSettings> settings = std::make_shared<RefusingSettings>();
    AnsweringDialogs dialogs;
    std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
    std::shared_ptr<SleepInhibitor> inhibitor = std::make_shared<NoSleepInhibitor>();
    // Nothing reaches the desktop of whoever runs the tests unless a test says where.
    std::shared_ptr<DesktopSignals> desktop = std::make_shared<NoDesktopSignals>();
    fs::path compressor = FERRY_PROGRAM;
    std::unique_ptr<AppModel> model;
};

}  // namespace ferry::test
