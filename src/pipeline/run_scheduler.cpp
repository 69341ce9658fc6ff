#include "pipeline/run_scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "cloud/failure.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

// What a compression of the segment is expected to weigh: the video at Pipeline::kbps and the
// sound at the compressor's 96 kbit/s over the segment's length. A file of unknown length
// still counts for a little, so its steps show on the run's whole progress.
std::uint64_t expectedBytes(const Segment& segment) {
    constexpr double kSoundKbps = 96;
    constexpr std::uint64_t kUnknown = 1'000'000;
    const double seconds = segment.end - segment.start;
    if (!std::isfinite(seconds) || seconds <= 0) return kUnknown;
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(seconds * (Pipeline::kbps + kSoundKbps) * 1000 / 8));
}

}  // namespace

RunScheduler::RunScheduler(const GameSteps& steps, const std::vector<GamePlan>& plans,
                           const GameReports& reports, const Clock* waitClock,
                           NetworkWait::Policy wait, const PauseCut* cut)
    : steps_(steps), reports_(reports), games_(plans.size()) {
    for (std::size_t g = 0; g < plans.size(); ++g) {
        Game& game = games_[g];
        game.plan = &plans[g];
        game.firstStep = files_.size();
        for (const Stream& stream : plans[g].package.streams) {
            const auto& angles = plans[g].angles;
            if (std::find(angles.begin(), angles.end(), stream.number) == angles.end()) continue;
            for (const Segment& segment : stream.segments) {
                files_.push_back(Step{
                    g, FileStep{stream.fileName(segment), angleLabel(stream, segment), &segment},
                    expectedBytes(segment)});
            }
        }
        game.endStep = files_.size();
    }
    if (waitClock) {
        checkWait_ = std::make_unique<NetworkWait>(*waitClock, wait, cut);
        sendWait_ = std::make_unique<NetworkWait>(*waitClock, wait, cut);
    }
}

void RunScheduler::go(std::stop_token stop) {
    {
        // Both sides end at once: each game's running step has that game's own stop.
        std::stop_callback onStop(stop, [this] {
            {
                std::lock_guard guard(lock_);
                stopped_ = true;
            }
            changed_.notify_all();
            for (Game& game : games_) game.stop.request_stop();
        });
        std::thread compression([this] { compressSide(); });
        uploadSide();
        compression.join();
    }
    // What a stop kept from starting or finishing ends now, in the games' order.
    for (std::size_t g = 0; g < games_.size(); ++g) {
        std::unique_lock guard(lock_);
        Game& game = games_[g];
        if (game.ended) continue;
        if (!game.failure) game.failure = std::make_exception_ptr(Cancelled());
        endLocked(g, guard);
    }
}

// --- the compression side ---------------------------------------------------------------

void RunScheduler::compressSide() {
    for (std::size_t g = 0; g < games_.size(); ++g) {
        {
            std::unique_lock guard(lock_);
            if (stopped_) return;
            ++games_[g].running;
        }
        try {
            setUp(g);
        } catch (...) {
            fail(g, std::current_exception());
        }
        {
            std::unique_lock guard(lock_);
            games_[g].ready = true;
            leaveLocked(g, guard);
        }
        changed_.notify_all();
        for (std::size_t s = games_[g].firstStep; s < games_[g].endStep; ++s) {
            {
                std::unique_lock guard(lock_);
                // At most one finished compression waits for the upload side.
                changed_.wait(
                    guard, [&] { return stopped_ || games_[g].failure || !compressionWaiting(); });
                if (stopped_) return;
                if (games_[g].failure) break;
                ++games_[g].running;
            }
            State outcome = State::waiting;
            try {
                outcome = prepare(s);
            } catch (...) {
                fail(g, std::current_exception());
            }
            {
                std::unique_lock guard(lock_);
                files_[s].state = outcome;
                leaveLocked(g, guard);
            }
            changed_.notify_all();
        }
    }
}

// A finished compression of a failed game waits for no upload: it stays for the next run.
bool RunScheduler::compressionWaiting() const {
    return std::any_of(files_.begin(), files_.end(), [this](const Step& s) {
        return s.state == State::ready && !games_[s.game].failure;
    });
}

void RunScheduler::setUp(std::size_t g) {
    Game& game = games_[g];
    GameSetUp made = steps_.setUp(*game.plan);
    const std::uint64_t bytes = made.document.dump().size();
    std::lock_guard guard(lock_);
    game.setUp = std::move(made);
    game.documentBytes = bytes;
}

RunScheduler::State RunScheduler::prepare(std::size_t s) {
    const Step& step = files_[s];
    Game& game = games_[step.game];
    const std::stop_token stop = game.stop.get_token();
    if (stop.stop_requested()) throw Cancelled();
    std::optional<std::int64_t> online;
    patiently(step.game, checkWait_.get(), [&] {
        report(step.game, StepKind::checking, step.file.angle, std::nullopt);
        online = steps_.check(game.setUp, step.file, stop);
    });
    if (online) {
        moved(s, [](Step& done) { done.compressed = done.sent = 1; });
        return State::online;
    }
    std::optional<double> compressing;  // the last fraction reported, for the part count
    const StreamSteps streaming{LinePlace{&line_, s}, [&](std::uint64_t parts) {
                                    moved(s, [&](Step& going) {
                                        going.partsStreamed = parts;
                                        going.streamed = parts * Cloud::partSize;
                                    });
                                    report(step.game, StepKind::compressing, step.file.angle,
                                           compressing, s);
                                }};
    const std::uint64_t size = steps_.compress(
        game.setUp, step.file,
        [&](StepKind kind, std::optional<double> fraction) {
            if (kind == StepKind::compressing) compressing = fraction;
            report(step.game, kind, step.file.angle, fraction, s);
        },
        // A file expected to be shorter than three parts would send at most its second
        // while it is made: not worth the reserved room it then carries.
        stop, step.bytes > 2 * Cloud::partSize ? &streaming : nullptr);
    moved(s, [&](Step& done) {
        done.compressed = 1;
        if (size > 0) done.bytes = size;
    });
    return State::ready;
}

// --- the upload side --------------------------------------------------------------------

void RunScheduler::uploadSide() {
    for (std::size_t g = 0; g < games_.size(); ++g) {
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return stopped_ || games_[g].ready; });
            if (stopped_) return;
        }
        for (std::size_t s = games_[g].firstStep; s < games_[g].endStep; ++s) {
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] {
                    return stopped_ || games_[g].failure || files_[s].state != State::waiting;
                });
                if (stopped_) return;
                if (games_[g].failure) break;
                const bool online = files_[s].state == State::online;
                files_[s].state = State::taken;
                if (online) continue;
                ++games_[g].running;
            }
            changed_.notify_all();  // the compression side may start the next file
            try {
                upload(s);
            } catch (...) {
                fail(g, std::current_exception());
            }
            std::unique_lock guard(lock_);
            leaveLocked(g, guard);
        }
        {
            std::unique_lock guard(lock_);
            if (stopped_) return;
            if (games_[g].failure) continue;
            ++games_[g].running;
        }
        try {
            publish(g);
        } catch (...) {
            fail(g, std::current_exception());
        }
        std::unique_lock guard(lock_);
        leaveLocked(g, guard);
        if (!games_[g].ended) endLocked(g, guard);
    }
}

void RunScheduler::upload(std::size_t s) {
    const Step& step = files_[s];
    Game& game = games_[step.game];
    const fs::path out = game.setUp.work / step.file.name;
    // A part that gets through is progress: the next blip may wait the whole time again.
    std::error_code ec;
    const auto size = fs::file_size(out, ec);
    const double parts =
        ec ? 1.0 : std::max(1.0, std::ceil(static_cast<double>(size) / Cloud::partSize));
    double partsDone = -1;
    // A try after a blip starts its count at the parts recorded, behind where the last try
    // got within its part: the bar keeps the furthest point.
    double furthest = 0;
    patiently(step.game, sendWait_.get(), [&] {
        steps_.send(
            game.setUp, step.file,
            [&](double f) {
                furthest = std::max(furthest, f);
                report(step.game, StepKind::uploading, step.file.angle, furthest, s);
                const double whole = std::floor(f * parts + 1e-9);
                if (whole > partsDone) {
                    if (partsDone >= 0 && sendWait_) sendWait_->reset();
                    partsDone = whole;
                }
            },
            game.stop.get_token(), LinePlace{&line_, s});
    });
    moved(s, [](Step& done) { done.sent = 1; });
}

void RunScheduler::publish(std::size_t g) {
    Game& game = games_[g];
    const std::stop_token stop = game.stop.get_token();
    if (stop.stop_requested()) throw Cancelled();
    patiently(g, sendWait_.get(), [&] {
        report(g, StepKind::publishing, "", std::nullopt);
        steps_.publish(game.setUp, stop);
    });
    {
        std::lock_guard guard(lock_);
        game.published = true;
    }
    tellAmount();
    steps_.clearWork(game.setUp);
}

void RunScheduler::patiently(std::size_t g, NetworkWait* wait,
                             const std::function<void()>& attempt) {
    // Both sides may wait for one game at once: its row counts one pause down, not two by
    // turns. The side that shows a countdown first keeps the row until its pause ends.
    const auto mine = [&] {
        std::lock_guard guard(lock_);
        if (!games_[g].counting) games_[g].counting = wait;
        return games_[g].counting == wait;
    };
    bool told = false;
    retryOutOfReach(
        wait, games_[g].stop.get_token(), attempt,
        [&](std::chrono::seconds left) {
            if (!mine()) return;
            if (!told) {
                told = true;
                tellWaiting(g, true);
            }
            reportText(g, waitingLabel(left), std::nullopt);
        },
        [&] {
            {
                std::lock_guard guard(lock_);
                if (games_[g].counting == wait) games_[g].counting = nullptr;
            }
            if (std::exchange(told, false)) tellWaiting(g, false);
        });
}

// --- both sides -------------------------------------------------------------------------

void RunScheduler::report(std::size_t g, StepKind kind, const std::string& angle,
                          std::optional<double> fraction, std::optional<std::size_t> step) {
    std::string label = stepLabel(kind, angle);
    if (kind == StepKind::compressing && step) {
        // The compression stays the file's step while its parts go up; their count follows.
        std::uint64_t parts = 0;
        {
            std::lock_guard guard(lock_);
            parts = files_[*step].partsStreamed;
        }
        if (parts > 0)
            label += " · " + std::to_string(parts) + (parts == 1 ? " part sent" : " parts sent");
    }
    reportText(g, label, fraction);
    if (!step || !fraction) return;
    if (kind == StepKind::compressing) {
        moved(*step, [f = *fraction](Step& going) { going.compressed = f; });
    } else if (kind == StepKind::uploading) {
        moved(*step, [f = *fraction](Step& going) { going.sent = f; });
    }
}

void RunScheduler::tellWaiting(std::size_t g, bool waiting) {
    std::lock_guard one(reportLock_);
    if (reports_.waiting) reports_.waiting(g, waiting);
}

void RunScheduler::reportText(std::size_t g, const std::string& label,
                              std::optional<double> fraction) {
    std::lock_guard one(reportLock_);
    if (reports_.progress) reports_.progress(g, label, fraction);
}

// Changes step s's share of the run, then tells the caller how far the run is.
template <class Change>
void RunScheduler::moved(std::size_t s, const Change& change) {
    {
        std::lock_guard guard(lock_);
        change(files_[s]);
    }
    tellAmount();
}

void RunScheduler::tellAmount() {
    if (!reports_.amount) return;
    // Counted under the report lock, so two sides' counts reach the caller in order.
    std::lock_guard one(reportLock_);
    RunAmount amount;
    {
        std::lock_guard guard(lock_);
        for (const Step& step : files_) {
            const auto part = [&](double f) {
                return static_cast<std::uint64_t>(std::clamp(f, 0.0, 1.0) *
                                                  static_cast<double>(step.bytes));
            };
            const bool dropped = games_[step.game].dropped;
            amount.compressed += part(step.compressed);
            if (!dropped && step.compressed > 0 && step.compressed < 1) amount.compressing = true;
            amount.toCompress += dropped ? part(step.compressed) : step.bytes;
            // Parts sent while the file grew count at once; a file that outgrows its expected
            // size weighs what was sent until its size is known.
            const std::uint64_t sent = std::max(part(step.sent), step.streamed);
            amount.sent += sent;
            amount.toSend += dropped ? sent : std::max(step.bytes, step.streamed);
        }
        for (const Game& game : games_) {
            if (game.published) amount.sent += game.documentBytes;
            if (game.published || !game.dropped) amount.toSend += game.documentBytes;
        }
    }
    reports_.amount(amount);
}

// The first error ends the game: its step on the other side is stopped as well.
void RunScheduler::fail(std::size_t g, std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        if (!games_[g].failure) {
            games_[g].failure = error;
            games_[g].dropped = classify(error).kind != FailureKind::cancelled;
        }
    }
    games_[g].stop.request_stop();
    changed_.notify_all();
}

// A step of game g is over; a failed game ends with its last running step.
void RunScheduler::leaveLocked(std::size_t g, std::unique_lock<std::mutex>& guard) {
    Game& game = games_[g];
    --game.running;
    if (game.failure && game.running == 0 && !game.ended) endLocked(g, guard);
}

// Ends game g: frees its work folder, then tells the caller, without the lock held.
void RunScheduler::endLocked(std::size_t g, std::unique_lock<std::mutex>& guard) {
    Game& game = games_[g];
    game.ended = true;
    std::optional<FileHandle> held = std::move(game.setUp.held);
    game.setUp.held.reset();
    std::exception_ptr failure = game.failure;
    guard.unlock();
    held.reset();
    changed_.notify_all();
    [&]() noexcept {
        {
            std::lock_guard one(reportLock_);
            if (reports_.ended) reports_.ended(g, failure);
        }
        tellAmount();
    }();
    guard.lock();
}

}  // namespace ferry
