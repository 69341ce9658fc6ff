// The program's one sense of time: what time it is, and a pause that a stop cuts short.
// Everything whose behaviour depends on time (token expiry, retry waits, live polling and
// saving, sequence seeds) takes a Clock, so tests run on a ManualClock and never sleep.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ferry {

class Clock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;
    // Wall-clock time. Safe to call from any thread.
    virtual TimePoint now() const = 0;
    // Returns after `duration` (at once for zero or less), or throws Cancelled as soon as
    // `stop` is requested, also when it was requested before the call. Safe to call from any
    // number of threads at once.
    virtual void wait(Duration duration, std::stop_token stop) const = 0;
};

// The real clock, shared by the whole program; lives as long as the process.
const Clock& systemClock();

// A clock that moves only when told to: wait() returns at once after moving it forward by
// the duration (still throwing Cancelled when `stop` is requested), and advance() moves it
// by hand. Every wait is recorded, and `onWait`, when set, runs after each one on the
// waiting thread (outside the clock's lock), so a test can act at a given pause.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000)));

    TimePoint now() const override;
    void wait(Duration duration, std::stop_token stop) const override;

    void advance(Duration duration);
    // The durations of all waits so far, in order.
    std::vector<Duration> waits() const;

    std::function<void(Duration)> onWait;

  private:
    mutable std::mutex lock_;
    mutable TimePoint now_;
    mutable std::vector<Duration> waits_;
};

}  // namespace ferry
