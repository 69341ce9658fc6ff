// Riding out a network blip during an upload run: which failures mean that the network or
// the service could not be reached for now, and the growing pauses between tries of the same
// game, up to a limit in all, after which the game fails as it would have at once.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/clock.hpp"

namespace ferry {

// True when `error` says the service could not be reached or could not answer for now, so
// trying the same work again later may succeed: transient() of cloud/failure.hpp, read from
// the error's cause and status.
bool unreachable(const std::exception& error);
bool unreachable(const std::exception_ptr& error);

// Cuts pauses short: a pause waited out with it ends as soon as cut() is called (the user's
// Try Now), and the step is tried again at once. Pauses begun after a cut wait their time.
// Safe from any thread.
class PauseCut {
  public:
    void cut();
    // Requested by the next cut().
    std::stop_token token() const;

  private:
    mutable std::mutex lock_;
    std::stop_source source_;
};

// The pauses of one game's waiting: the first is `first`, each next one twice the last but
// at most `longest`, and all of them, with the tries in between, end within `total` of the
// first failure (the last pause is shortened to fit). Time comes from the one Clock, so a
// test on a ManualClock runs without sleeping.
class NetworkWait {
  public:
    struct Policy {
        Clock::Duration first = std::chrono::seconds(30);
        Clock::Duration longest = std::chrono::minutes(5);
        Clock::Duration total = std::chrono::minutes(30);
    };

    explicit NetworkWait(const Clock& clock);
    // `cut` (none: pauses are never cut short) must outlive the wait.
    NetworkWait(const Clock& clock, Policy policy, const PauseCut* cut = nullptr);

    // The pause before the next try, counted from the first failure since construction or
    // reset(); nothing once `total` has passed since then (the game fails). Each call is one
    // more failure: the first call starts the count.
    std::optional<Clock::Duration> nextPause();

    // Waits `length` on the clock, one second at a time, calling `left` with the whole
    // seconds still to wait (rounded up) before each second and with 0 when the pause is
    // over (also when a PauseCut ended it early). Throws Cancelled as soon as `stop` is
    // requested. Blocks the calling thread; `left` is called on it.
    void pause(Clock::Duration length, std::stop_token stop,
               const std::function<void(std::chrono::seconds)>& left = {}) const;

    // Forgets the failures so far: after a try that got further, the next blip gets the
    // whole waiting time again.
    void reset();

  private:
    const Clock* clock_;
    Policy policy_;
    const PauseCut* cut_ = nullptr;
    std::optional<Clock::TimePoint> since_;
    Clock::Duration next_{};
};

// Runs `attempt` until it succeeds. When it fails out of reach (classify() says outOfReach)
// and `wait` (none: no waiting) gives a pause, the pause is waited out, `left` called as
// NetworkWait::pause says and `over` once the pause has ended however it ends, and `attempt`
// runs again; any other failure, one after the waiting time, and one after a stop pass on.
// A success resets `wait`: the next blip gets the whole waiting time. Runs on the calling
// thread, as do the callbacks.
void retryOutOfReach(NetworkWait* wait, std::stop_token stop, const std::function<void()>& attempt,
                     const std::function<void(std::chrono::seconds)>& left = {},
                     const std::function<void()>& over = {});

// The row's words while a game waits: "Waiting for the network · trying again in 30 s"
// ("in 2 min", "in 1 min 30 s"; "now" at 0).
std::string waitingLabel(std::chrono::seconds left);

}  // namespace ferry
