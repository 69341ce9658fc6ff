// The steps of one game's upload, each on its own: setting the game up (its names, document
// and work folder), checking a file online, compressing it, sending it and publishing the
// document. They know nothing of the order they run in or of other games; the run's
// scheduler (run_scheduler.hpp) decides that.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/cloud.hpp"
#include "pipeline/speed.hpp"
#include "platform/files.hpp"
#include "sportscode/model.hpp"

namespace ferry {

struct GamePlan;

// What a step is doing, for its row's words and the run's byte count.
enum class StepKind { checking, unpacking, compressing, uploading, publishing };

// The row's words for a step of the file `angle` ("Compressing Angle 2 part 1"); publishing
// is the game's and says "Publishing data".
std::string stepLabel(StepKind kind, const std::string& angle);

// Where one step has got: absent when it has begun and shows no bar. Called on the step's
// thread (and, while an archive member is unpacked, on the copy's worker thread).
using StepReport = std::function<void(StepKind kind, std::optional<double> fraction)>;

// One video file of a game.
struct FileStep {
    std::string name;   // its name in the work folder and at the end of its key
    std::string angle;  // "Angle 2 part 1"
    const Segment* segment = nullptr;
};

// A game ready for its file steps.
struct GameSetUp {
    std::string prefix;  // team slug "/" game id: every key of the game starts with it
    Json document;
    std::filesystem::path work;
    std::optional<FileHandle> held;  // the work folder's lock, for as long as the game runs
};

// How a compression sends its file while it grows (streamed_compression.hpp): its place
// on the run's line and where the count of parts sent goes (called on the sending thread).
struct StreamSteps {
    LinePlace line;
    std::function<void(std::uint64_t parts)> sent;
};

class GameSteps {
  public:
    // `stream`: compressions send their files while they grow when the caller lets them.
    GameSteps(Cloud& cloud, const Team& team, const std::atomic<Speed>& speed,
              std::filesystem::path compressor, bool stream = false);

    // appHome/Uploads/<team slug>/<game id>.
    std::filesystem::path workFolder(const std::string& gameId) const;

    // Checks the team's and the game's names (ImportError), builds the document, makes and
    // locks the work folder (FileError for a link, ImportError "This game is already being
    // uploaded." when another run holds it).
    GameSetUp setUp(const GamePlan& plan) const;

    // The file's size online, or nothing when it is not there.
    std::optional<std::int64_t> check(const GameSetUp& game, const FileStep& file,
                                      std::stop_token stop) const;

    // Makes the compressed file in the work folder unless a usable one is there already (a
    // file that usableCompression refuses goes, with its resume record). Returns its size
    // (0 when it can't be read). With `streaming` (and streaming on), a compression sends
    // the file's parts 2, 3, … while it grows, and send() then sends only the rest.
    std::uint64_t compress(const GameSetUp& game, const FileStep& file, const StepReport& report,
                           std::stop_token stop, const StreamSteps* streaming = nullptr) const;

    // Sends the compressed file (Cloud::put, resumable; each part in its turn on `line`),
    // then deletes it. `progress` gets the put's fractions.
    void send(const GameSetUp& game, const FileStep& file,
              const std::function<void(double)>& progress, std::stop_token stop,
              LinePlace line = {}) const;

    // Publishes the document.
    void publish(const GameSetUp& game, std::stop_token stop) const;
    // Deletes the work folder with everything in it, after the game is published.
    void clearWork(const GameSetUp& game) const;

    std::string key(const GameSetUp& game, const FileStep& file) const {
        return game.prefix + "/" + file.name;
    }

  private:
    Cloud& cloud_;
    const Team& team_;
    const std::atomic<Speed>& speed_;
    std::filesystem::path compressor_;
    bool stream_ = false;
};

}  // namespace ferry
