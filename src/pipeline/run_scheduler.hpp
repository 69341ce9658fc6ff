// The run's two sides: a compression side (its own thread: setting games up, checking and
// compressing files) and an upload side (the caller's thread: sending files, publishing)
// over the games' steps (game_steps.hpp), in the games' order, with at most one finished
// compression waiting for its upload; a compression may send its file's parts as it goes,
// sharing the line with the upload side one part at a time. Pipeline::runGames is its one user;
// what a run does and reports is said there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "cloud/part_line.hpp"
#include "pipeline/game_steps.hpp"
#include "pipeline/network_wait.hpp"
#include "pipeline/pipeline.hpp"

namespace ferry {

class RunScheduler {
  public:
    // `wait` (none: no waiting) sets both sides' waiting out of a blip; `cut` (may be null,
    // else outliving the scheduler) ends its pauses early.
    RunScheduler(const GameSteps& steps, const std::vector<GamePlan>& plans,
                 const GameReports& reports, const Clock* waitClock, NetworkWait::Policy wait,
                 const PauseCut* cut = nullptr);

    // Runs every game to its end; blocks until then.
    void go(std::stop_token stop);

  private:
    enum class State { waiting, ready, online, taken };

    struct Step {
        std::size_t game;
        FileStep file;
        std::uint64_t bytes;  // the compressed file's size, expected until it exists
        State state = State::waiting;
        double compressed = 0, sent = 0;  // how far each of its two steps is, 0 to 1
        // Parts sent while the file was compressed, and their bytes.
        std::uint64_t partsStreamed = 0, streamed = 0;
    };

    struct Game {
        const GamePlan* plan = nullptr;
        std::size_t firstStep = 0, endStep = 0;
        GameSetUp setUp;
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

    void compressSide();
    bool compressionWaiting() const;
    void setUp(std::size_t g);
    State prepare(std::size_t s);

    void uploadSide();
    void upload(std::size_t s);
    void publish(std::size_t g);

    // A network step of game g, tried again while the service is out of reach and the side's
    // wait allows; its row counts each pause down.
    void patiently(std::size_t g, NetworkWait* wait, const std::function<void()>& attempt);

    // The game's reports, one at a time; `fraction` moves the run's byte count by the kind.
    void report(std::size_t g, StepKind kind, const std::string& angle,
                std::optional<double> fraction, std::optional<std::size_t> step = std::nullopt);
    void reportText(std::size_t g, const std::string& label, std::optional<double> fraction);
    void tellWaiting(std::size_t g, bool waiting);
    template <class Change>
    void moved(std::size_t s, const Change& change);
    void tellAmount();

    void fail(std::size_t g, std::exception_ptr error);
    void leaveLocked(std::size_t g, std::unique_lock<std::mutex>& guard);
    void endLocked(std::size_t g, std::unique_lock<std::mutex>& guard);

    const GameSteps& steps_;
    const GameReports& reports_;
    std::vector<Game> games_;
    std::vector<Step> files_;
    // Each side's waiting out of a blip; none unless the pipeline waits for the network.
    std::unique_ptr<NetworkWait> checkWait_, sendWait_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::mutex reportLock_;  // one report at a time, never under lock_
    // Both sides' parts, one at a time, the earlier file's first.
    PartLine line_;
};

}  // namespace ferry
