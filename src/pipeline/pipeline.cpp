#include "pipeline/pipeline.hpp"

#include <algorithm>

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

void Pipeline::run(const GamePlan& plan, const Report& report, std::stop_token stop) {
    Package package = plan.package;
    package.date = plan.date;
    if (!plainComponent(team_.slug)) {
        throw ImportError("The team name \"" + team_.slug + "\" can't be used for uploads.");
    }
    if (!plainComponent(package.id)) {
        throw ImportError("The game \"" + package.title +
                          "\" has no usable name for uploading. Rename it.");
    }
    const std::string prefix = team_.slug + "/" + package.id;
    Json game = gameData(package, plan.kind, team_.teamName, plan.angles, prefix);

    const fs::path work = workFolder(package.id);
    // Everything in these folders is written, uploaded and in the end deleted: through a
    // link, that would be done to whatever folder it points at.
    createFolders(work.parent_path());
    requireRealFolder(work.parent_path());
    // Another run of the game may remove its folder at any moment as it finishes; the lock
    // makes it again, so only a link is refused before it and after it.
    requireRealFolder(work, true);
    // Two runs of one game (two commands, or a command and the window) would share its
    // compressed files and resume records, so the second is refused at once.
    const std::optional<FileHandle> held = lockFolder(work, "work folder");
    if (!held) throw ImportError("This game is already being uploaded.");
    requireRealFolder(work);

    for (const Stream& stream : package.streams) {
        bool chosen =
            std::find(plan.angles.begin(), plan.angles.end(), stream.number) != plan.angles.end();
        if (!chosen || stream.segments.empty()) continue;
        for (const Segment& segment : stream.segments) {
            if (stop.stop_requested()) throw Cancelled();
            const std::string name = stream.fileName(segment);
            const std::string key = prefix + "/" + name;
            const std::string label = angleLabel(stream, segment);
            report("Checking " + label, std::nullopt);
            if (cloud_.remoteSize(team_, key, stop)) continue;

            const fs::path out = work / name;
            std::error_code ec;
            // A compression left by an earlier run is used only when it is whole and as long
            // as its source; anything else at its name (a file cut short by a crash, an empty
            // one, a link) goes, with a resume record that would carry its upload on.
            const bool found = fs::exists(fs::symlink_status(out, ec));
            if (found && !usableCompression(out, segment.end - segment.start)) {
                fs::remove(out, ec);
                fs::path resume = out;
                fs::remove(resume += ".upload.json", ec);
            }
            if (!fs::exists(fs::symlink_status(out, ec))) {
                compress(
                    segment.source, out, label, report, [this] { return speed_.load(); }, stop,
                    compressor_);
            }
            cloud_.put(
                team_, key, out, [&](double f) { report("Uploading " + label, f); }, true, stop);
            fs::remove(out, ec);
        }
    }
    if (stop.stop_requested()) throw Cancelled();
    report("Publishing data", std::nullopt);
    cloud_.publish(team_, game, stop);
    std::error_code ec;
    fs::remove_all(work, ec);
}

}  // namespace ferry
