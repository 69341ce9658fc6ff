#include "pipeline/game_steps.hpp"

#include <system_error>

#include "analysis/document.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/streamed_compression.hpp"
#include "pipeline/video_preparation.hpp"
#include "platform/app_home.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

// A slug or game id becomes a folder name: it must be one plain path component, or the
// work folder (deleted after the run) could be somewhere else entirely.
bool plainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

std::string stepLabel(StepKind kind, const std::string& angle) {
    switch (kind) {
        case StepKind::checking:
            return "Checking " + angle;
        case StepKind::unpacking:
            return "Unpacking " + angle;
        case StepKind::compressing:
            return "Compressing " + angle;
        case StepKind::uploading:
            return "Uploading " + angle;
        case StepKind::publishing:
            return "Publishing data";
    }
    return angle;
}

GameSteps::GameSteps(Cloud& cloud, const Team& team, const std::atomic<Speed>& speed,
                     fs::path compressor, bool stream)
    : cloud_(cloud),
      team_(team),
      speed_(speed),
      compressor_(std::move(compressor)),
      stream_(stream) {}

fs::path GameSteps::workFolder(const std::string& gameId) const {
    return appHome() / "Uploads" / team_.slug / gameId;
}

GameSetUp GameSteps::setUp(const GamePlan& plan) const {
    Package package = plan.package;
    package.date = plan.date;
    if (!plainComponent(team_.slug)) {
        throw ImportError("The team name \"" + team_.slug + "\" can't be used for uploads.");
    }
    if (!plainComponent(package.id)) {
        throw ImportError("The game \"" + package.title +
                          "\" has no usable name for uploading. Rename it.");
    }
    GameSetUp game;
    game.prefix = team_.slug + "/" + package.id;
    game.document = gameData(package, plan.kind, team_.teamName, plan.angles, game.prefix);
    game.work = workFolder(package.id);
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
    return game;
}

std::optional<std::int64_t> GameSteps::check(const GameSetUp& game, const FileStep& file,
                                             std::stop_token stop) const {
    return cloud_.remoteSize(team_, key(game, file), stop);
}

std::uint64_t GameSteps::compress(const GameSetUp& game, const FileStep& file,
                                  const StepReport& report, std::stop_token stop,
                                  const StreamSteps* streaming) const {
    const fs::path out = game.work / file.name;
    std::error_code ec;
    // A compression left by an earlier run is used only when it is whole and as long as its
    // source; anything else at its name (a file cut short by a crash, an empty one, a link)
    // goes, with a resume record that would carry its upload on.
    const bool found = fs::exists(fs::symlink_status(out, ec));
    const bool kept = found && usableCompression(out, file.segment->end - file.segment->start);
    if (found && !kept) {
        fs::remove(out, ec);
        fs::path resume = out;
        fs::remove(resume += ".upload.json", ec);
    }
    if (!kept) {
        const PreparationReport prepared = [&](Preparing step, std::optional<double> fraction) {
            report(step == Preparing::unpacking ? StepKind::unpacking : StepKind::compressing,
                   fraction);
        };
        const auto speed = [this] { return speed_.load(); };
        const double length = file.segment->end - file.segment->start;
        if (stream_ && streaming) {
            streamedCompress(
                file.segment->source, out, length, prepared, speed, stop, compressor_,
                StreamTarget{&cloud_, &team_, key(game, file), streaming->line, streaming->sent});
        } else {
            ferry::compress(file.segment->source, out, length, prepared, speed, stop, compressor_);
        }
        // The compressor's last line is short of the end; the file is complete now.
        report(StepKind::compressing, 1.0);
    }
    const auto size = fs::file_size(out, ec);
    return ec ? 0 : size;
}

void GameSteps::send(const GameSetUp& game, const FileStep& file,
                     const std::function<void(double)>& progress, std::stop_token stop,
                     LinePlace line) const {
    const fs::path out = game.work / file.name;
    cloud_.put(team_, key(game, file), out, progress, true, stop, line);
    std::error_code ec;
    fs::remove(out, ec);
}

void GameSteps::publish(const GameSetUp& game, std::stop_token stop) const {
    cloud_.publish(team_, game.document, stop);
}

void GameSteps::clearWork(const GameSetUp& game) const {
    std::error_code ec;
    fs::remove_all(game.work, ec);
}

}  // namespace ferry
