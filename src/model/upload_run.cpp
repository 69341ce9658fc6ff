#include "model/upload_run.hpp"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "analysis/teams.hpp"
#include "cloud/failure.hpp"
#include "model/async.hpp"
#include "model/time_left.hpp"
#include "platform/errors.hpp"

namespace ferry {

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
        const MatchSides sides = matchSides(package.teams, plan.kind, team.teamName);
        game.teams.push_back(sides.sideA);
        if (sides.opponent) game.teams.push_back(*sides.opponent);
    } catch (const std::exception&) {
    }
    game.hasRowOrder = true;
    return game;
}

}  // namespace

GamePlan readForRun(GamePlan plan, const PackageSummary& listed) {
    plan.package = readAgain(listed, plan.angles);
    return plan;
}

std::string runProgressText(const RunProgress& progress) {
    const double fraction =
        std::isfinite(progress.fraction) ? std::clamp(progress.fraction, 0.0, 1.0) : 0.0;
    const int percent = static_cast<int>(std::floor(fraction * 100 + 1e-9));
    std::string text = "Game " + std::to_string(progress.game) + " of " +
                       std::to_string(progress.games) + " · " + std::to_string(percent) + " %";
    if (progress.left) {
        const long long seconds = std::max<long long>(0, progress.left->count());
        if (seconds < 60) {
            text += " · less than a minute left";
        } else {
            long long minutes = (seconds + 59) / 60;
            // Past ten minutes a finer figure than five would claim more than is known.
            if (minutes > 10) minutes = (seconds + 150) / 300 * 5;
            text += " · about ";
            if (minutes >= 60) {
                text += std::to_string(minutes / 60) + " h";
                if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
            } else {
                text += std::to_string(minutes) + " min";
            }
            text += " left";
        }
    }
    return text;
}

UploadRun::UploadRun(Setup setup, PlansFor plansFor, QObject* parent)
    : QObject(parent),
      cloud_(std::move(setup.cloud)),
      plansFor_(std::move(plansFor)),
      inhibitor_(std::move(setup.inhibitor)),
      clock_(setup.clock ? setup.clock
                         : std::shared_ptr<const Clock>(&systemClock(), [](const Clock*) {})),
      pipeline_(std::make_shared<Pipeline>(
          *cloud_, setup.team, setup.speed,
          Pipeline::Options{setup.compressor.value_or(ownExecutable()), clock_.get(), setup.wait})),
      relay_(std::make_shared<Relay<UploadRun>>(this)) {}

UploadRun::~UploadRun() {
    relay_->unhook();
    stop_.request_stop();
}

void UploadRun::stop() {
    if (!stop_.stop_requested()) {
        stoppedByUser_ = true;
        result_.compressionCut = amount_.compressing;
    }
    stop_.request_stop();
}

void UploadRun::start(std::vector<std::string> ready) {
    awake_ = inhibitor_->hold("Uploading games");
    std::vector<RunGame> plans = plansFor_(ready);
    for (const RunGame& game : plans) {
        games_.push_back(Game{game.id, publishedGame(game.plan, pipeline_->team())});
    }
    progress_ = RunProgress{1, static_cast<int>(games_.size()), 0, std::nullopt};
    emit progressChanged();
    running(std::move(plans));
}

// A named member coroutine, never a lambda: a lambda coroutine's captures die with the lambda
// while the coroutine is suspended.
QCoro::Task<> UploadRun::running(std::vector<RunGame> plans) {
    QPointer<QObject> self(this);
    const std::stop_token stop = stop_.get_token();
    auto pipeline = pipeline_;
    auto cloud = cloud_;  // the pipeline refers to it
    auto clock = clock_;  // and to this, while it waits
    auto relay = relay_;
    GameReports reports;
    reports.progress = [relay](std::size_t game, const std::string& label,
                               std::optional<double> fraction) {
        relay->post(
            [game, label, fraction](UploadRun& run) { run.onReport(game, label, fraction); });
    };
    // Told on the pipeline's thread, so a refused sign-in stops the other side at once.
    reports.ended = [relay, source = stop_](std::size_t game, std::exception_ptr failure) mutable {
        RunState end = RunState::done();
        bool expired = false;
        const Failure failed = classify(failure);
        const std::string words = failed.words;
        if (failed.kind == FailureKind::signedOut) {
            // The session is gone (the refresh was refused, or there is none): every later
            // request of the run would be refused the same way.
            expired = !source.stop_requested();
            source.request_stop();
            end = RunState::failed(words);
        } else if (failed.kind != FailureKind::none) {
            const bool stopped = source.stop_requested() || failed.kind == FailureKind::cancelled;
            end = stopped ? RunState::stopped() : RunState::failed(words);
        }
        relay->post([game, end, expired, words](UploadRun& run) {
            run.onEnded(game, end, expired, words);
        });
    };
    reports.waiting = [relay](std::size_t game, bool waiting) {
        relay->post([game, waiting](UploadRun& run) {
            if (game < run.games_.size() && !run.games_[game].ended)
                emit run.waitingChanged(run.games_[game].id, waiting);
        });
    };
    // Timed where it is counted: the main thread may handle it a little later.
    reports.amount = [relay, clock](const RunAmount& amount) {
        relay->post([amount, at = clock->now()](UploadRun& run) { run.onAmount(amount, at); });
    };
    auto upload = work([cloud, clock, pipeline, plans = std::move(plans), reports, stop] {
        // Each game is read again in full first: one whose timeline or chosen videos changed
        // since the listing fails on its own, and the run goes on with the others (told by
        // their own index).
        std::vector<GamePlan> read;
        std::vector<std::size_t> index;
        for (std::size_t g = 0; g < plans.size(); ++g) {
            try {
                read.push_back(readForRun(plans[g].plan, plans[g].listed));
                index.push_back(g);
            } catch (...) {
                reports.ended(g, std::current_exception());
            }
        }
        GameReports mapped = reports;
        mapped.progress = [&](std::size_t game, const std::string& label,
                              std::optional<double> fraction) {
            reports.progress(index[game], label, fraction);
        };
        mapped.ended = [&](std::size_t game, std::exception_ptr failure) {
            reports.ended(index[game], failure);
        };
        mapped.waiting = [&](std::size_t game, bool waiting) {
            reports.waiting(index[game], waiting);
        };
        pipeline->runGames(read, mapped, stop);
    });
    try {
        co_await settle(self, std::move(upload));
    } catch (const OwnerGone&) {
        co_return;  // the run went with its model; nothing is told
    } catch (const std::exception&) {
        // runGames reports every game's own error through `ended`; nothing else is thrown.
    }
    // The relayed reports were posted before the worker ended, so they have all been handled
    // by now (queued events keep their order); an ending that never came counts as stopped.
    for (std::size_t g = 0; g < games_.size(); ++g) {
        if (!games_[g].ended) onEnded(g, RunState::stopped(), false, {});
    }
    result_.stopped = stoppedByUser_ && !result_.expired;
    if (!result_.stopped) result_.compressionCut = false;
    awake_.reset();
    emit finished(result_);
}

void UploadRun::onReport(std::size_t g, const std::string& label, std::optional<double> fraction) {
    if (g >= games_.size() || games_[g].ended) return;
    Game& game = games_[g];
    if (!game.started) {
        game.started = true;
        emit stateChanged(game.id, RunState::working(label, fraction));
        return;
    }
    emit progressed(game.id, label, fraction);
}

void UploadRun::onEnded(std::size_t g, const RunState& end, bool expired,
                        const std::string& words) {
    if (g >= games_.size() || games_[g].ended) return;
    Game& game = games_[g];
    game.ended = true;
    if (expired && !result_.expired) result_.expired = words;
    if (end.is(RunState::Case::done)) {
        ++result_.done;
        result_.online.push_back(game.published);
    } else if (end.is(RunState::Case::failed)) {
        ++result_.failed;
    }
    // A game the run never got to stays queued; its owner makes it idle at the end.
    if (end.is(RunState::Case::stopped) && !game.started) {
        updateProgress();
        return;
    }
    emit stateChanged(game.id, end);
    updateProgress();
}

void UploadRun::onAmount(const RunAmount& amount, Clock::TimePoint at) {
    amount_ = amount;
    timeLeft_.add(amount, at);
    updateProgress();
}

void UploadRun::updateProgress() {
    RunProgress now;
    now.games = static_cast<int>(games_.size());
    now.game = now.games;
    for (std::size_t g = 0; g < games_.size(); ++g) {
        if (!games_[g].ended) {
            now.game = static_cast<int>(g) + 1;
            break;
        }
    }
    now.game = std::max(now.game, 1);
    const std::uint64_t done = amount_.done(), total = amount_.total();
    now.fraction =
        total > 0 ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0.0;
    now.left = timeLeft_.left();
    if (progress_ == now) return;
    progress_ = now;
    emit progressChanged();
}

}  // namespace ferry
