#include "live/session.hpp"

#include <chrono>

#include "live/follower.hpp"
#include "platform/errors.hpp"

namespace ferry {

namespace {

constexpr auto kPause = std::chrono::seconds(2);
constexpr auto kSaveEvery = std::chrono::seconds(60);

Json instanceArray(const LiveFollower& follower) {
    Json list = Json::array();
    for (const auto& record : follower.instances()) list.push_back(record);
    return list;
}

}  // namespace

LiveSession::LiveSession(Cloud& cloud, const Clock& clock, Team team, std::filesystem::path package,
                         GameKind kind, std::optional<std::string> game)
    : cloud_(cloud),
      clock_(clock),
      team_(std::move(team)),
      package_(std::move(package)),
      kind_(kind),
      game_(std::move(game)) {}

bool LiveSession::run(std::stop_token stop, const Listener& listener) {
    LiveFollower follower(package_, kind_, team_.teamName, clock_);
    std::optional<std::string> gameId = game_;
    // Taken up again, the follower starts from nothing: its first read is no change to send,
    // the complete save after it carries every code.
    bool caughtUp = !gameId;
    std::optional<Clock::TimePoint> lastSave;  // none: the first save is due at once
    LiveProgress progress;
    progress.game = gameId;

    while (!stop.stop_requested()) {
        bool readFailed = false;
        if (!gameId || !caughtUp || follower.changed()) {
            try {
                Json document = follower.read();
                if (!gameId || !caughtUp) {
                    if (!gameId) gameId = cloud_.startLive(team_, document, stop);
                    progress.game = gameId;
                    caughtUp = true;
                    // The service has this document: only later saves are changes.
                    follower.changes(std::move(document));
                    follower.changed();
                } else {
                    const auto changes = follower.changes(std::move(document));
                    // The follower counts them as sent now: a refused batch is not offered
                    // again, and the next full save or the end carries the whole list.
                    cloud_.sendLive(team_, *gameId, changes, stop);
                    progress.sent += static_cast<std::int64_t>(changes.size());
                }
                progress.codes = static_cast<std::int64_t>(follower.instances().size());
                progress.lastRead = clock_.now();
                progress.note.reset();
            } catch (const std::exception& e) {
                if (stop.stop_requested()) return false;
                readFailed = true;
                progress.note = e.what();
            }
            listener(progress);
        }

        if (!readFailed && gameId && (!lastSave || clock_.now() - *lastSave > kSaveEvery)) {
            try {
                cloud_.saveLiveCodes(*gameId, instanceArray(follower), stop);
                lastSave = clock_.now();
            } catch (const std::exception& e) {
                if (stop.stop_requested()) return false;
                progress.note = e.what();
                listener(progress);
            }
        }

        if (ending_.load()) {
            if (!gameId) return true;
            try {
                // Never closed with the codes of a package not read yet.
                if (follower.changed() || !caughtUp) follower.changes(follower.read());
                cloud_.endLive(*gameId, instanceArray(follower), stop);
                return true;
            } catch (const std::exception& e) {
                if (stop.stop_requested()) return false;
                progress.note = std::string("Couldn't finish: ") + e.what();
                ending_.store(false);
                listener(progress);
                continue;  // the next pass at once, so the user sees the live game followed
            }
        }

        try {
            clock_.wait(kPause, stop);
        } catch (const Cancelled&) {
            return false;
        }
    }
    return false;
}

}  // namespace ferry
