#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "analysis/document.hpp"
#include "platform/app_home.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

// A slug or game id becomes a folder name: it must be one plain path component, or the
// work folder (deleted after the run) could be somewhere else entirely.
bool plainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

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

bool cancelled(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string angleLabel(const Stream& stream, const Segment& segment) {
    std::string label = "Angle " + std::to_string(stream.number);
    if (stream.segments.size() >= 2) label += " part " + std::to_string(segment.index + 1);
    return label;
}

Pipeline::Pipeline(Cloud& cloud, Team team, Speed speed)
    : cloud_(cloud), team_(std::move(team)), speed_(speed), compressor_(ownExecutable()) {}

fs::path Pipeline::workFolder(const std::string& gameId) const {
    return appHome() / "Uploads" / team_.slug / gameId;
}

// One run of several games on two sides: the compression thread checks, unpacks and
// compresses files in order; the calling thread uploads them in the same order and publishes
// each game once its files are online. Everything shared is guarded by lock_; no report is
// made while it is held, so a report may stop the run.
class Pipeline::Run {
  public:
    Run(Pipeline& pipeline, const std::vector<GamePlan>& plans, const GameReports& reports)
        : p_(pipeline), reports_(reports), games_(plans.size()) {
        for (std::size_t g = 0; g < plans.size(); ++g) {
            Game& game = games_[g];
            game.plan = &plans[g];
            game.firstStep = steps_.size();
            for (const Stream& stream : plans[g].package.streams) {
                const auto& angles = plans[g].angles;
                if (std::find(angles.begin(), angles.end(), stream.number) == angles.end())
                    continue;
                for (const Segment& segment : stream.segments) {
                    steps_.push_back(Step{g, stream.fileName(segment), angleLabel(stream, segment),
                                          &segment, expectedBytes(segment)});
                }
            }
            game.endStep = steps_.size();
        }
        if (p_.waitClock_) {
            checkWait_ = std::make_unique<NetworkWait>(*p_.waitClock_, p_.waitPolicy_);
            sendWait_ = std::make_unique<NetworkWait>(*p_.waitClock_, p_.waitPolicy_);
        }
    }

    void go(std::stop_token stop) {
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

  private:
    enum class State { waiting, ready, online, taken };

    struct Step {
        std::size_t game;
        std::string name;   // the file's name in the work folder and in its key
        std::string label;  // "Angle 2 part 1"
        const Segment* segment;
        std::uint64_t bytes;  // the compressed file's size, expected until it exists
        State state = State::waiting;
        double compressed = 0, sent = 0;  // how far each of its two steps is, 0 to 1
    };

    struct Game {
        const GamePlan* plan = nullptr;
        std::size_t firstStep = 0, endStep = 0;
        std::string prefix;
        Json document;
        fs::path work;
        std::optional<FileHandle> held;  // the work folder's lock
        std::stop_source stop;
        std::exception_ptr failure;
        int running = 0;     // steps of this game running now, on either side
        bool ready = false;  // set up (or failed doing so) by the compression side
        bool ended = false;
        std::uint64_t documentBytes = 0;  // once the document is built
        bool published = false;
        bool dropped = false;  // failed by its own error: what it did not do is not to do
        // The side whose pause the game's row counts down, when both sides of one game wait.
        const NetworkWait* counting = nullptr;
    };

    // --- the compression side -----------------------------------------------------------

    void compressSide() {
        for (std::size_t g = 0; g < games_.size(); ++g) {
            {
                std::unique_lock guard(lock_);
                // Two plans of one game share its work folder: the later waits for the earlier.
                changed_.wait(guard, [&] { return stopped_ || !sameGameRunning(g); });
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
                    changed_.wait(guard, [&] {
                        return stopped_ || games_[g].failure || !compressionWaiting();
                    });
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
                    steps_[s].state = outcome;
                    leaveLocked(g, guard);
                }
                changed_.notify_all();
            }
        }
    }

    bool sameGameRunning(std::size_t g) const {
        for (std::size_t earlier = 0; earlier < g; ++earlier) {
            if (!games_[earlier].ended &&
                games_[earlier].plan->package.id == games_[g].plan->package.id)
                return true;
        }
        return false;
    }

    // A finished compression of a failed game waits for no upload: it stays for the next run.
    bool compressionWaiting() const {
        return std::any_of(steps_.begin(), steps_.end(), [this](const Step& s) {
            return s.state == State::ready && !games_[s.game].failure;
        });
    }

    // What every later step of the game needs: its names checked, its document built, its
    // work folder made and held.
    void setUp(std::size_t g) {
        Game& game = games_[g];
        Package package = game.plan->package;
        package.date = game.plan->date;
        if (!plainComponent(p_.team_.slug)) {
            throw ImportError("The team name \"" + p_.team_.slug + "\" can't be used for uploads.");
        }
        if (!plainComponent(package.id)) {
            throw ImportError("The game \"" + package.title +
                              "\" has no usable name for uploading. Rename it.");
        }
        game.prefix = p_.team_.slug + "/" + package.id;
        game.document =
            gameData(package, game.plan->kind, p_.team_.teamName, game.plan->angles, game.prefix);
        {
            std::lock_guard guard(lock_);
            game.documentBytes = game.document.dump().size();
        }
        game.work = p_.workFolder(package.id);
        // Everything in these folders is written, uploaded and in the end deleted: through a
        // link, that would be done to whatever folder it points at.
        createFoldersBelow(appHome(), game.work.parent_path());
        // Another run of the game may remove its folder at any moment as it finishes; the lock
        // makes it again, so only a link is refused before it and after it.
        requireRealFolder(game.work, true);
        // Two runs of one game (two commands, or a command and the window) would share its
        // compressed files and resume records, so the second is refused at once.
        game.held = lockFolder(game.work, "work folder");
        if (!game.held) throw ImportError("This game is already being uploaded.");
        requireRealFolder(game.work);
    }

    // Checks one file and compresses it unless it is online or already compressed.
    State prepare(std::size_t s) {
        const Step& step = steps_[s];
        Game& game = games_[step.game];
        const std::stop_token stop = game.stop.get_token();
        if (stop.stop_requested()) throw Cancelled();
        const Report report = forGame(step.game);
        std::optional<std::int64_t> online;
        patiently(step.game, checkWait_.get(), [&] {
            report("Checking " + step.label, std::nullopt);
            online = p_.cloud_.remoteSize(p_.team_, key(step), stop);
        });
        if (online) {
            moved(s, [](Step& done) { done.compressed = done.sent = 1; });
            return State::online;
        }
        const fs::path out = game.work / step.name;
        std::error_code ec;
        // A compression left by an earlier run is used only when it is whole and as long as
        // its source; anything else at its name (a file cut short by a crash, an empty one, a
        // link) goes, with a resume record that would carry its upload on.
        const bool found = fs::exists(fs::symlink_status(out, ec));
        const bool kept = found && usableCompression(out, step.segment->end - step.segment->start);
        if (found && !kept) {
            fs::remove(out, ec);
            fs::path resume = out;
            fs::remove(resume += ".upload.json", ec);
        }
        if (!kept) {
            const Report compressing = [this, s, &report](const std::string& label,
                                                          std::optional<double> fraction) {
                report(label, fraction);
                if (fraction && label.rfind("Compressing ", 0) == 0) {
                    moved(s, [f = *fraction](Step& going) { going.compressed = f; });
                }
            };
            compress(
                step.segment->source, out, step.segment->end - step.segment->start, step.label,
                compressing, [this] { return p_.speed_.load(); }, stop, p_.compressor_);
            // The compressor's last line is short of the end; the file is complete now.
            report("Compressing " + step.label, 1.0);
        }
        const auto size = fs::file_size(out, ec);
        moved(s, [&](Step& done) {
            done.compressed = 1;
            if (!ec && size > 0) done.bytes = size;
        });
        return State::ready;
    }

    // --- the upload side ----------------------------------------------------------------

    void uploadSide() {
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
                        return stopped_ || games_[g].failure || steps_[s].state != State::waiting;
                    });
                    if (stopped_) return;
                    if (games_[g].failure) break;
                    const bool online = steps_[s].state == State::online;
                    steps_[s].state = State::taken;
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

    void upload(std::size_t s) {
        const Step& step = steps_[s];
        Game& game = games_[step.game];
        const fs::path out = game.work / step.name;
        const Report report = forGame(step.game);
        // A part that gets through is progress: the next blip may wait the whole time again.
        std::error_code ec;
        const auto size = fs::file_size(out, ec);
        const double parts =
            ec ? 1.0 : std::max(1.0, std::ceil(static_cast<double>(size) / Cloud::partSize));
        double partsDone = -1;
        patiently(step.game, sendWait_.get(), [&] {
            p_.cloud_.put(
                p_.team_, key(step), out,
                [&](double f) {
                    report("Uploading " + step.label, f);
                    moved(s, [f](Step& going) { going.sent = f; });
                    const double whole = std::floor(f * parts + 1e-9);
                    if (whole > partsDone) {
                        if (partsDone >= 0 && sendWait_) sendWait_->reset();
                        partsDone = whole;
                    }
                },
                true, game.stop.get_token());
        });
        moved(s, [](Step& done) { done.sent = 1; });
        fs::remove(out, ec);
    }

    void publish(std::size_t g) {
        Game& game = games_[g];
        const std::stop_token stop = game.stop.get_token();
        if (stop.stop_requested()) throw Cancelled();
        patiently(g, sendWait_.get(), [&] {
            forGame(g)("Publishing data", std::nullopt);
            p_.cloud_.publish(p_.team_, game.document, stop);
        });
        {
            std::lock_guard guard(lock_);
            game.published = true;
        }
        tellAmount();
        std::error_code ec;
        fs::remove_all(game.work, ec);
    }

    // Runs one network step of game g. While the service is out of reach and the side's
    // wait allows, the step is tried again after a pause that the game's row counts down.
    template <class Try>
    void patiently(std::size_t g, NetworkWait* wait, const Try& attempt) {
        const std::stop_token stop = games_[g].stop.get_token();
        for (;;) {
            std::exception_ptr error;
            try {
                attempt();
                if (wait) wait->reset();
                return;
            } catch (...) {
                error = std::current_exception();
            }
            if (!wait || stop.stop_requested() || !unreachable(error))
                std::rethrow_exception(error);
            const std::optional<Clock::Duration> pause = wait->nextPause();
            if (!pause) std::rethrow_exception(error);
            const Report report = forGame(g);
            // Both sides may wait for one game at once: its row counts one pause down, not
            // two by turns.
            struct Counting {
                Run& run;
                std::size_t g;
                const NetworkWait* wait;
                bool mine() {
                    std::lock_guard guard(run.lock_);
                    if (!run.games_[g].counting) run.games_[g].counting = wait;
                    return run.games_[g].counting == wait;
                }
                ~Counting() {
                    std::lock_guard guard(run.lock_);
                    if (run.games_[g].counting == wait) run.games_[g].counting = nullptr;
                }
            } counting{*this, g, wait};
            wait->pause(*pause, stop, [&](std::chrono::seconds left) {
                if (counting.mine()) report(waitingLabel(left), std::nullopt);
            });
        }
    }

    // --- both sides ---------------------------------------------------------------------

    std::string key(const Step& step) const { return games_[step.game].prefix + "/" + step.name; }

    Report forGame(std::size_t g) {
        return [this, g](const std::string& label, std::optional<double> fraction) {
            std::lock_guard one(reportLock_);
            if (reports_.progress) reports_.progress(g, label, fraction);
        };
    }

    // Changes step s's share of the run, then tells the caller how far the run is.
    template <class Change>
    void moved(std::size_t s, const Change& change) {
        {
            std::lock_guard guard(lock_);
            change(steps_[s]);
        }
        tellAmount();
    }

    void tellAmount() {
        if (!reports_.amount) return;
        // Counted under the report lock, so two sides' counts reach the caller in order.
        std::lock_guard one(reportLock_);
        RunAmount amount;
        {
            std::lock_guard guard(lock_);
            for (const Step& step : steps_) {
                const auto part = [&](double f) {
                    return static_cast<std::uint64_t>(std::clamp(f, 0.0, 1.0) *
                                                      static_cast<double>(step.bytes));
                };
                const bool dropped = games_[step.game].dropped;
                amount.compressed += part(step.compressed);
                amount.toCompress += dropped ? part(step.compressed) : step.bytes;
                amount.sent += part(step.sent);
                amount.toSend += dropped ? part(step.sent) : step.bytes;
            }
            for (const Game& game : games_) {
                if (game.published) amount.sent += game.documentBytes;
                if (game.published || !game.dropped) amount.toSend += game.documentBytes;
            }
        }
        reports_.amount(amount);
    }

    // The first error ends the game: its step on the other side is stopped as well.
    void fail(std::size_t g, std::exception_ptr error) {
        {
            std::lock_guard guard(lock_);
            if (!games_[g].failure) {
                games_[g].failure = error;
                games_[g].dropped = !cancelled(error);
            }
        }
        games_[g].stop.request_stop();
        changed_.notify_all();
    }

    // A step of game g is over; a failed game ends with its last running step.
    void leaveLocked(std::size_t g, std::unique_lock<std::mutex>& guard) {
        Game& game = games_[g];
        --game.running;
        if (game.failure && game.running == 0 && !game.ended) endLocked(g, guard);
    }

    // Ends game g: frees its work folder, then tells the caller, without the lock held.
    void endLocked(std::size_t g, std::unique_lock<std::mutex>& guard) {
        Game& game = games_[g];
        game.ended = true;
        std::optional<FileHandle> held = std::move(game.held);
        game.held.reset();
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

    Pipeline& p_;
    const GameReports& reports_;
    std::vector<Game> games_;
    std::vector<Step> steps_;
    // Each side's waiting out of a blip; none unless the pipeline waits for the network.
    std::unique_ptr<NetworkWait> checkWait_, sendWait_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::mutex reportLock_;  // one report at a time, never under lock_
};

void Pipeline::runGames(const std::vector<GamePlan>& plans, const GameReports& reports,
                        std::stop_token stop) {
    Run(*this, plans, reports).go(stop);
}

void Pipeline::run(const GamePlan& plan, const Report& report, std::stop_token stop) {
    std::exception_ptr failure;
    GameReports reports;
    reports.progress = [&](std::size_t, const std::string& label, std::optional<double> fraction) {
        if (report) report(label, fraction);
    };
    reports.ended = [&](std::size_t, std::exception_ptr error) { failure = error; };
    runGames({plan}, reports, stop);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ferry
