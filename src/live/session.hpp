// The live session loop: follows one .SCVideo package while it is being coded and keeps the
// service's live copy of its codes up to date. It opens the live game with the whole document,
// checks every 2 seconds whether the timeline was saved and sends the changes, saves all codes
// when more than 60 seconds have passed since the last save, and, once an end is asked for,
// closes the live game with the final codes. Blocking and Qt-free: the window runs it on a
// worker thread, tests on theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/cloud.hpp"
#include "platform/clock.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// What the loop has achieved so far, for the live banner.
struct LiveProgress {
    // When the package was last read and its codes accepted; absent until the first success.
    std::optional<Clock::TimePoint> lastRead;
    std::int64_t sent = 0;            // changes the service accepted, puts and deletes alike
    std::int64_t codes = 0;           // instance records of the latest document
    std::optional<std::string> note;  // the latest error's description; absent after a success
    std::optional<std::string> game;  // the service's row id of the live game, once open
    bool operator==(const LiveProgress&) const = default;
};

class LiveSession {
  public:
    // Called on the thread that runs run(), after each pass that read the package or met an
    // error, and when finishing failed (with the note "Couldn't finish: …"). It must not call
    // back into the session except ending().
    using Listener = std::function<void(const LiveProgress&)>;

    // The client and the clock must outlive run(). With `game`, the live game is already open
    // on the service under that id (a session of an earlier launch taken up again): it is not
    // opened again, and the first pass's complete save brings its codes up to date.
    LiveSession(Cloud& cloud, const Clock& clock, Team team, std::filesystem::path package,
                GameKind kind, std::optional<std::string> game = std::nullopt);

    // Runs passes until an asked-for end has closed the live game (or, when it was never
    // opened, at once without a service call): then true. False as soon as `stop` is
    // requested: the live game then stays open on the service. Never throws; every failure
    // becomes the progress note. One pass:
    //  1. until the live game is open, or when the timeline changed: read the package; open
    //     the live game with the document, or send its changes;
    //  2. after a pass whose step 1 succeeded or was not needed: save all codes when the last
    //     save is more than 60 seconds ago (the first pass saves at once);
    //  3. when an end is asked: read a last change and close the live game with the final
    //     codes; on failure the end is withdrawn and the next pass starts without a pause;
    //  4. pause 2 seconds on the clock.
    bool run(std::stop_token stop, const Listener& listener);

    // Asks the loop to finish at its next pass. Safe from any thread.
    void end() { ending_.store(true); }
    // An end is asked for and has not failed since.
    bool ending() const { return ending_.load(); }

    const Team& team() const { return team_; }
    const std::filesystem::path& package() const { return package_; }
    GameKind kind() const { return kind_; }

  private:
    Cloud& cloud_;
    const Clock& clock_;
    Team team_;
    std::filesystem::path package_;
    GameKind kind_;
    std::optional<std::string> game_;
    std::atomic<bool> ending_{false};
};

}  // namespace ferry
