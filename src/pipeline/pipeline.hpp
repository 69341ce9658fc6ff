// The upload run of one game: every chosen angle's video files made sure to be online
// (checked, unpacked, compressed, sent in resumable parts), then the game document
// published. A stopped or failed run can simply be run again: finished work is not redone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "pipeline/report.hpp"
#include "pipeline/speed.hpp"
#include "pipeline/video_preparation.hpp"
#include "sportscode/model.hpp"

namespace ferry {

struct GamePlan {
    Package package;
    GameKind kind = GameKind::own;
    std::vector<int> angles;  // the numbers (Stream::number) of the streams to upload
    std::string date;                  // as it is to be published
};

class Pipeline {
public:
    static constexpr std::int64_t kbps = pipelineKbps;

    Pipeline(Cloud& cloud, Team team, Speed speed);

    // Uploads one game. Reports, in order per file: "Checking <angle>", then unless the file
    // is already online "Unpacking <angle>" (archive members), "Compressing <angle>" (unless a
    // finished compression is in the work folder: one that usableCompression accepts; anything
    // else at its name goes, with its resume record) and "Uploading <angle>"; finally
    // "Publishing data". The work folder (appHome/Uploads/<team>/<game id>) keeps compressed
    // files and resume files until the run succeeds, then it is deleted; a team or work
    // folder that is a link is refused (FileError). Errors of the steps pass through
    // unchanged; a stop ends the run with Cancelled at the next check.
    // Blocks the calling thread; `report` is called on it, and on the copy's worker thread
    // while an archive member is unpacked (see Report).
    void run(const GamePlan& plan, const Report& report, std::stop_token stop = {});

    // Read when each copy or compression starts, so it may change during a run.
    void setSpeed(Speed speed) { speed_.store(speed); }
    Speed speed() const { return speed_.load(); }
    const Team& team() const { return team_; }

    // The work folder of a game of this pipeline's team.
    std::filesystem::path workFolder(const std::string& gameId) const;

    // Where the compressor is run from; this program's own executable unless a test says.
    void setCompressorProgram(std::filesystem::path program) { compressor_ = std::move(program); }

private:
    Cloud& cloud_;
    Team team_;
    std::atomic<Speed> speed_;
    std::filesystem::path compressor_;
};

// "Angle 2", or "Angle 2 part 3" for the third file of a stream of several.
std::string angleLabel(const Stream& stream, const Segment& segment);

}  // namespace ferry
