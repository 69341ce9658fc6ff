// The upload run: every chosen angle's video files of each game made sure to be online
// (checked, unpacked, compressed, sent in resumable parts), then each game's document
// published. A stopped or failed run can simply be run again: finished work is not redone.
//
// A run works on two things at once: one compression (with its check and unpacking) and one
// upload (or publishing) side by side, so the processor and the line are both kept busy.
// While a file uploads, the next file that needs compressing (of the same game, then of the
// games after it) is compressed; at most one finished compression waits for its upload. What
// each step does, what it sends and what its resume file records are the same as when the
// steps run one after another; only the order of independent steps differs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "pipeline/network_wait.hpp"
#include "pipeline/speed.hpp"
#include "pipeline/video_preparation.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "sportscode/model.hpp"

namespace ferry {

struct GamePlan {
    Package package;
    GameKind kind = GameKind::own;
    std::vector<int> angles;  // the numbers (Stream::number) of the streams to upload
    std::string date;         // as it is to be published
};

// How far a run is on its two sides, in bytes; done <= to do on each.
struct RunAmount {
    std::uint64_t compressed = 0, toCompress = 0;
    std::uint64_t sent = 0, toSend = 0;
    // Some file is part way through its compression (a stop would start it again).
    bool compressing = false;
    std::uint64_t done() const { return compressed + sent; }
    std::uint64_t total() const { return toCompress + toSend; }
    bool operator==(const RunAmount&) const = default;
};

// What a run of several games tells its caller. The run makes every call of both functions
// one at a time (never two at once), from its own threads: the thread that called runGames
// (uploads and publishing), the run's compression thread (checks, compression), while an
// archive member is unpacked the copy's worker thread, and while a file is sent as it is
// compressed the thread that sends it. During a call the run holds only
// the lock that keeps calls one at a time, so a call may request the run's stop or change
// the speed, but must never wait for another call (that one waits for it). A receiver that
// keeps state on another thread (a window's) moves the values there.
struct GameReports {
    // Progress of the game at `game` (its index in the plans): the labels and fractions of
    // Pipeline::run. Two games may report in turn while one compresses and the other uploads,
    // and so may two files of one game. An exception it throws fails that game.
    std::function<void(std::size_t game, const std::string& label, std::optional<double> fraction)>
        progress;
    // The game at `game` has ended: `failure` is null when its document was published, else
    // the error that ended it (Cancelled after a stop). Called exactly once for every game,
    // also for games that a stop kept from starting, after the game's last progress report and
    // after its work folder is free for another run. Must not throw (std::terminate).
    std::function<void(std::size_t game, std::exception_ptr failure)> ended;
    // How far the whole run is, in bytes, on each side: each file weighs its compressed size
    // (expected from its length at Pipeline::kbps and the sound's rate until the file exists)
    // once on the compression side and once on the upload side (parts sent while the file is
    // compressed count there as they go), and each game's document,
    // once it is built, on the upload side. A file found online counts as done on both; a
    // failed game counts only what it got done. Called after the progress reports that move
    // it and after each game's end.
    std::function<void(const RunAmount& amount)> amount;
    // The game's row began counting a pause for the network down (true), or that pause is
    // over however it ended (false): the window offers Try Now meanwhile. Called like
    // `progress`, before the pause's first countdown report.
    std::function<void(std::size_t game, bool waiting)> waiting;
};

// What a pipeline is made with besides its cloud, team and speed.
struct PipelineOptions {
    // Where the compressor is run from; this program's own executable unless a test says.
    std::filesystem::path compressor = ownExecutable();
    // Waiting out a blip (off when null): a check, an upload or a publish that fails
    // because the service can't be reached for now (unreachable()) is tried again after the
    // pauses of a NetworkWait on this clock with `wait`, the game reporting waitingLabel()
    // each second of a pause, until the side's waiting time since its first failure is used
    // up; then the game fails with that error. Each side (compressing, uploading) has its own
    // wait, begun afresh by a step that succeeds or a part that gets through, so while the
    // service is out of reach the other games wait too instead of failing one after another,
    // and once a side has waited the whole time in vain its next failures end their games at
    // once. A stop ends a pause at once. Finished parts stay recorded: a try sends only what
    // is left. The clock must outlive the pipeline.
    const Clock* waitClock = nullptr;
    NetworkWait::Policy wait = {};
    // Files go up while they are compressed: the compressor reserves the index's room at the
    // start, parts 2, 3, … are sent as it writes past them, and part 1 and the rest once it
    // has finished (streamed_compression.hpp); a file whose index would not fit is
    // compressed again the usual way and sent once finished. Off: every file is sent once
    // its compression has finished.
    bool streamWhileCompressing = true;
};

class Pipeline {
  public:
    static constexpr std::int64_t kbps = pipelineKbps;
    using Options = PipelineOptions;

    Pipeline(Cloud& cloud, Team team, Speed speed, Options options = {});

    // Uploads the games in `plans`, in their order: files are taken game after game, each
    // game's files in stream and segment order, and a game is published as soon as all its
    // chosen files are online, so games are published in the order of `plans`. A failure of
    // one game (reading it, its work folder, a request, a compression) ends that game only:
    // its step that is running on the other side is stopped too (finished parts and finished
    // compressions stay for the next run), its later steps are skipped, and the other games go
    // on. A stop ends both running steps at once, and every game not yet ended ends with
    // Cancelled. Only one compressor child runs at a time, at the speed read when it starts.
    // Blocks the calling thread until every game has ended (the end of the run); the games'
    // own errors are reported through `reports.ended`, never thrown. The plans must stay
    // unchanged until it returns. Plans must have distinct package ids (one document each):
    // a run holding two of one id is refused whole, every game ending at once with ImportError
    // "Two games of this upload have the same name: <title> and <title>. Rename one of them,
    // then upload again." before anything is sent.
    void runGames(const std::vector<GamePlan>& plans, const GameReports& reports,
                  std::stop_token stop = {});

    // Uploads one game (runGames with one plan) and throws its error. Reports, in order per
    // file: "Checking <angle>", then unless the file is already online "Unpacking <angle>"
    // (archive members), "Compressing <angle>" (unless a finished compression is in the work
    // folder: one that usableCompression accepts; anything else at its name goes, with its
    // resume record) and "Uploading <angle>"; finally "Publishing data". While a file's parts go
    // up during its compression, its compression reports say how many have gone:
    // "Compressing <angle> · 2 parts sent". Reports of two files
    // may alternate while one compresses and the other uploads. The work folder
    // (appHome/Uploads/<team>/<game id>) keeps compressed files and resume files until the
    // run succeeds, then it is deleted; a team or work folder that is a link is refused
    // (FileError). Errors of the steps pass through unchanged; a stop ends the run with
    // Cancelled at once. `report` is called one call at a time, from the threads that
    // runGames names.
    void run(const GamePlan& plan, const Report& report, std::stop_token stop = {});

    // Ends the pauses for the network under way now, in every game of the run: each tries
    // again at once. Safe from any thread.
    void tryNow() { cut_.cut(); }

    // Read when each copy or compression starts, so it may change during a run.
    void setSpeed(Speed speed) { speed_.store(speed); }
    Speed speed() const { return speed_.load(); }
    const Team& team() const { return team_; }

    // The work folder of a game of this pipeline's team.
    std::filesystem::path workFolder(const std::string& gameId) const;

  private:
    Cloud& cloud_;
    Team team_;
    std::atomic<Speed> speed_;
    Options options_;
    PauseCut cut_;
};

// "Angle 2", or "Angle 2 part 3" for the third file of a stream of several.
std::string angleLabel(const Stream& stream, const Segment& segment);

}  // namespace ferry
