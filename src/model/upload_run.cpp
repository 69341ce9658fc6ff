#include "model/upload_run.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <mutex>

#include "analysis/players.hpp"
#include "model/async.hpp"
#include "model/game_list.hpp"
#include "platform/errors.hpp"

namespace ferry {

// Carries the pipeline's reports from its worker thread to the run. The run unhooks it when it
// goes; a report posted before that is dropped with the run's pending events.
class ProgressRelay {
  public:
    explicit ProgressRelay(UploadRun* run) : run_(run) {}
    void unhook() {
        std::lock_guard guard(lock_);
        run_ = nullptr;
    }
    void post(std::string id, std::string label, std::optional<double> fraction) {
        std::lock_guard guard(lock_);
        if (!run_) return;
        QMetaObject::invokeMethod(
            run_,
            [run = run_, id = std::move(id), label = std::move(label), fraction] {
                emit run->progressed(id, label, fraction);
            },
            Qt::QueuedConnection);
    }

  private:
    std::mutex lock_;
    UploadRun* run_;
};

namespace {

// What the service holds for the game once its plan is published, as far as its status needs.
OnlineGame publishedGame(const GamePlan& plan, const Team& team) {
    const Package& package = plan.package;
    OnlineGame game;
    game.slug = package.id;
    game.title = package.title;
    game.kind = rawText(plan.kind);
    game.signature = package.signature;
    if (!plan.date.empty()) game.date = plan.date;
    for (const auto& stream : package.streams) {
        if (std::find(plan.angles.begin(), plan.angles.end(), stream.number) != plan.angles.end()) {
            game.angleFolders.push_back(stream.folder);
        }
    }
    // The document names side A and its first opponent; the upload succeeded, so side A exists.
    try {
        const std::string side = sideA(package, plan.kind, team.teamName);
        game.teams.push_back(side);
        for (const auto& name : package.teams) {
            if (name != side) {
                game.teams.push_back(name);
                break;
            }
        }
    } catch (const std::exception&) {
    }
    game.hasRowOrder = true;
    return game;
}

}  // namespace

UploadRun::UploadRun(Setup setup, PlanFor planFor, QObject* parent)
    : QObject(parent),
      cloud_(std::move(setup.cloud)),
      planFor_(std::move(planFor)),
      speed_(setup.speed),
      inhibitor_(std::move(setup.inhibitor)),
      pipeline_(std::make_shared<Pipeline>(*cloud_, setup.team, setup.speed)),
      relay_(std::make_shared<ProgressRelay>(this)) {
    if (setup.compressor) pipeline_->setCompressorProgram(*setup.compressor);
}

UploadRun::~UploadRun() {
    relay_->unhook();
    stop_.request_stop();
}

void UploadRun::start(std::vector<std::string> ready) {
    awake_ = inhibitor_->hold("Uploading games");
    runGames(std::move(ready));
}

// Named member coroutines, never lambdas: a lambda coroutine's captures die with the lambda
// while the coroutine is suspended.
QCoro::Task<> UploadRun::runGames(std::vector<std::string> ready) {
    QPointer<QObject> self(this);
    const std::stop_token stop = stop_.get_token();
    RunResult result;
    for (const auto& id : ready) {
        std::optional<GamePlan> plan = planFor_(id);
        if (!plan) continue;
        if (stop.stop_requested()) break;
        const OnlineGame published = publishedGame(*plan, pipeline_->team());
        RunState end;
        try {
            end = co_await uploadGame(id, std::move(*plan));
        } catch (const OwnerGone&) {
            co_return;  // the run went with its model; nothing is told
        }
        emit stateChanged(id, end);
        if (end.is(RunState::Case::stopped)) break;
        if (end.is(RunState::Case::done)) {
            result.online.push_back(published);
            ++result.done;
        } else {
            ++result.failed;
        }
    }
    result.stopped = stop.stop_requested();
    awake_.reset();
    emit finished(result);
}

// One game through the pipeline, with its reports relayed; how it ended.
QCoro::Task<RunState> UploadRun::uploadGame(std::string id, GamePlan plan) {
    QPointer<QObject> self(this);
    const std::stop_token stop = stop_.get_token();
    auto pipeline = pipeline_;
    auto cloud = cloud_;  // the pipeline refers to it
    auto relay = relay_;
    pipeline->setSpeed(speed_);
    emit stateChanged(id, RunState::working("Starting", std::nullopt));
    // Reports come from the pipeline's thread; each hops to the main thread on its own.
    Report report = [relay, id](const std::string& label, std::optional<double> fraction) {
        relay->post(id, label, fraction);
    };
    auto upload = work([cloud, pipeline, plan = std::move(plan), report, stop] {
        pipeline->run(readForRun(plan), report, stop);
    });
    try {
        co_await settle(self, std::move(upload));
        co_return RunState::done();
    } catch (const Cancelled&) {
        co_return RunState::stopped();
    } catch (const std::exception& e) {
        co_return stop.stop_requested() ? RunState::stopped() : RunState::failed(e.what());
    }
}

}  // namespace ferry
