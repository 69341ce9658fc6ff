// UploadRun: one upload run. It uploads the ready games one after the other with one pipeline,
// keeps the machine awake meanwhile, relays the pipeline's progress reports to the main thread,
// and tells its owner each game's state and, once, how the run ended.
//
// Main thread only; the pipeline works on a worker thread. Destroying a run stops it; its
// worker ends on its own and nothing waits for it.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/cloud.hpp"
#include "model/sleep_inhibitor.hpp"
#include "model/values.hpp"
#include "pipeline/pipeline.hpp"

namespace ferry {

class ProgressRelay;

// How a run ended.
struct RunResult {
    int done = 0;
    int failed = 0;
    bool stopped = false;
    // What the uploaded games now are online, from the plans the run published.
    std::vector<OnlineGame> online;
};

class UploadRun : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        std::shared_ptr<Cloud> cloud;
        Team team;
        Speed speed = Speed::gentle;
        std::shared_ptr<SleepInhibitor> inhibitor;
        std::optional<std::filesystem::path> compressor;  // this executable when absent
    };
    // The game as it is when its turn comes (edits made while it was queued count); absent
    // when it left the list or has no package, and is then skipped without a count.
    using PlanFor = std::function<std::optional<GamePlan>(const std::string& id)>;

    UploadRun(Setup setup, PlanFor planFor, QObject* parent = nullptr);
    ~UploadRun() override;

    // Starts uploading `ready` in order; returns at once.
    void start(std::vector<std::string> ready);
    // Stops the run: the game under way ends stopped, the rest are not started.
    void stop() { stop_.request_stop(); }
    // Read when each game starts.
    void setSpeed(Speed speed) { speed_ = speed; }
    // The speed the pipeline compresses with now: the one of the game under way.
    Speed pipelineSpeed() const { return pipeline_->speed(); }
    const Team& team() const { return pipeline_->team(); }

  signals:
    void stateChanged(const std::string& id, const RunState& state);
    // A pipeline report for the game, on the main thread; it may arrive after the game's end.
    void progressed(const std::string& id, const std::string& label,
                    std::optional<double> fraction);
    // The run is over (the keep-awake hold is released); emitted last.
    void finished(const RunResult& result);

  private:
    QCoro::Task<> runGames(std::vector<std::string> ready);
    QCoro::Task<RunState> uploadGame(std::string id, GamePlan plan);

    std::shared_ptr<Cloud> cloud_;
    PlanFor planFor_;
    Speed speed_;
    std::shared_ptr<SleepInhibitor> inhibitor_;
    std::shared_ptr<Pipeline> pipeline_;
    std::shared_ptr<ProgressRelay> relay_;
    std::unique_ptr<SleepInhibitor::Hold> awake_;
    std::stop_source stop_;
};

}  // namespace ferry
