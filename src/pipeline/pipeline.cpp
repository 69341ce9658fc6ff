#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <limits>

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
        throw ImportError("The game \"" + package.title + "\" has no usable name for uploading. Rename it.");
    }
    const std::string prefix = team_.slug + "/" + package.id;
    // Stream numbers are ints: a chosen number beyond that range names no stream, and must
    // not wrap round to one that the loop below would then leave out of the upload.
    std::vector<int> angles;
    for (std::int64_t angle : plan.angles) {
        if (angle >= std::numeric_limits<int>::min() && angle <= std::numeric_limits<int>::max()) {
            angles.push_back(static_cast<int>(angle));
        }
    }
    Json game = gameData(package, plan.kind, team_.teamName, angles, prefix);

    const fs::path work = workFolder(package.id);
    createFolders(work);

    for (const Stream& stream : package.streams) {
        bool chosen = std::find(plan.angles.begin(), plan.angles.end(), stream.number) != plan.angles.end();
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
            if (!fs::exists(out, ec)) {
                compress(segment.source, out, label, report, speed_.load(), stop, compressor_);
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
