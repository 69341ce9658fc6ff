// UploadRun: one upload run. It hands the ready games to one pipeline run, which compresses
// one file while it uploads another (so two games may be under way at once), keeps the
// machine awake meanwhile, relays each game's progress and the run's whole progress to the
// main thread, and tells its owner each game's state and, once, how the run ended.
//
// While the service can't be reached the pipeline waits and tries again (on the clock given,
// up to its limit), the row counting the pause down. A sign-in that has expired ends the whole
// run at once: every other game would fail the same way.
//
// Main thread only; the pipeline works on a worker thread. Destroying a run stops it; its
// worker ends on its own and nothing waits for it.
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/cloud.hpp"
#include "model/relay.hpp"
#include "model/sleep_inhibitor.hpp"
#include "model/time_left.hpp"
#include "model/values.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/clock.hpp"

namespace ferry {

// How a run ended.
struct RunResult {
    int done = 0;
    int failed = 0;
    bool stopped = false;  // by the user
    // An angle was being compressed when the user stopped: it starts again next time.
    bool compressionCut = false;
    // The words of a refused sign-in that ended the run; the session is gone.
    std::optional<std::string> expired;
    // What the uploaded games now are online, from the plans the run published.
    std::vector<OnlineGame> online;
};

// How far a run is as a whole: the first game not yet ended (from 1) of all the run's games,
// the fraction of the bytes of every step done and to do, and the time left once an estimate
// means something (TimeLeft, time_left.hpp).
struct RunProgress {
    int game = 1;
    int games = 1;
    double fraction = 0;
    std::optional<std::chrono::seconds> left;
    bool operator==(const RunProgress&) const = default;
};

// "Game 1 of 2 · 38 %", with " · about 7 min left" (" · less than a minute left",
// " · about 25 min left", " · about 1 h 5 min left") when the time left is known: whole
// minutes up to ten, then to the nearest five. The percentage is rounded down, so it says
// 100 % only when everything is done.
std::string runProgressText(const RunProgress& progress);

// A game as a run takes it from the list: its id, the plan of its current choices (its
// package holding what the list keeps, no rows) and the summary the list was showing.
struct RunGame {
    std::string id;
    GamePlan plan;
    PackageSummary listed;
};

// The plan with its game read again in full for the run (readAgain, package_summary.hpp):
// what the run uploads, and its failure when the timeline or the chosen angles' videos
// changed since the list was read. Reads files: on a worker.
GamePlan readForRun(GamePlan plan, const PackageSummary& listed);

class UploadRun : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        std::shared_ptr<Cloud> cloud;
        Team team;
        Speed speed = Speed::gentle;
        std::shared_ptr<SleepInhibitor> inhibitor;
        std::optional<std::filesystem::path> compressor;  // this executable when absent
        // The network wait's pauses and the time-left estimate; the system clock when null.
        std::shared_ptr<const Clock> clock;
        NetworkWait::Policy wait;
    };
    // The plan of each game, in the order given, when the run starts; a game that left the
    // list or has no package is skipped without a count. The run reads each game again in
    // full on its worker (readForRun) before it begins; a game that can't be read so fails on
    // its own.
    using PlansFor = std::function<std::vector<RunGame>(const std::vector<std::string>& ids)>;

    UploadRun(Setup setup, PlansFor plansFor, QObject* parent = nullptr);
    ~UploadRun() override;

    // Starts uploading `ready` in order; returns at once.
    void start(std::vector<std::string> ready);
    // Stops the run: the games under way end stopped, the rest are not started.
    void stop();
    // Read when each compression starts, also within this run.
    void setSpeed(Speed speed) { pipeline_->setSpeed(speed); }
    // The speed the next compression starts with.
    Speed pipelineSpeed() const { return pipeline_->speed(); }
    const Team& team() const { return pipeline_->team(); }
    // The run's whole progress; absent until it has started.
    const std::optional<RunProgress>& progress() const { return progress_; }
    // An angle is part way through its compression (as far as the main thread has heard).
    bool compressing() const { return amount_.compressing; }
    // Every game waiting for the network tries again now.
    void tryNow() { pipeline_->tryNow(); }

  signals:
    void stateChanged(const std::string& id, const RunState& state);
    // The game's row counts a pause for the network down (true), or that pause is over.
    void waitingChanged(const std::string& id, bool waiting);
    // A pipeline report for the game, on the main thread, while the game is under way.
    void progressed(const std::string& id, const std::string& label,
                    std::optional<double> fraction);
    // progress() changed.
    void progressChanged();
    // The run is over (the keep-awake hold is released); emitted last.
    void finished(const RunResult& result);

  private:
    QCoro::Task<> running(std::vector<RunGame> plans);
    void onReport(std::size_t game, const std::string& label, std::optional<double> fraction);
    void onEnded(std::size_t game, const RunState& end, bool expired, const std::string& words);
    void onAmount(const RunAmount& amount, Clock::TimePoint at);
    void updateProgress();

    std::shared_ptr<Cloud> cloud_;
    PlansFor plansFor_;
    std::shared_ptr<SleepInhibitor> inhibitor_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Pipeline> pipeline_;
    std::shared_ptr<Relay<UploadRun>> relay_;
    std::unique_ptr<SleepInhibitor::Hold> awake_;
    std::stop_source stop_;
    bool stoppedByUser_ = false;

    // The run's games, in the plans' order, and what the main thread knows of them.
    struct Game {
        std::string id;
        OnlineGame published;
        bool started = false;
        bool ended = false;
    };
    std::vector<Game> games_;
    RunResult result_;
    std::optional<RunProgress> progress_;
    TimeLeft timeLeft_;
    RunAmount amount_;
};

}  // namespace ferry
