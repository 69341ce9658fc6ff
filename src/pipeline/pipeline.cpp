#include "pipeline/pipeline.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Holds a game's work folder for one run. Two runs of one game (two commands, or a command
// and the window) would share its compressed files and resume records, so the second is
// refused at once. The lock is the kernel's, so it goes with the process however it ends.
class WorkLock {
  public:
    explicit WorkLock(const fs::path& folder) {
        const fs::path file = folder / ".lock";
        // The run that held the lock may delete the folder as it lets go: a lock taken on a
        // file that is no longer at its name holds nothing, so take it again.
        for (int tries = 0; tries < 8; ++tries) {
            fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (!fd_) {
                throw FileError("Couldn't lock the work folder " + folder.filename().string() +
                                ": " + systemMessage(errno));
            }
            int rc;
            do {
                rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int error = errno;
                fd_.reset();
                if (error == EWOULDBLOCK) throw ImportError("This game is already being uploaded.");
                throw FileError("Couldn't lock the work folder " + folder.filename().string() +
                                ": " + systemMessage(error));
            }
            struct stat held {
            }, named{};
            if (::fstat(fd_.get(), &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return;
            }
            fd_.reset();
            createFolders(folder);
        }
        throw FileError("Couldn't lock the work folder " + folder.filename().string() + ".");
    }

  private:
    FileHandle fd_;
};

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
    createFolders(work);
    const WorkLock held(work);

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
            if (!fs::exists(out, ec)) {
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
