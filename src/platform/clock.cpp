/*
 * Two clocks share one interface: one reads the system time and blocks for real, the other only
 * adds to a stored time. The second guards its time and list of waits with one mutex. Both check
 * for a stop before and after pausing.
 */
#include "platform/clock.hpp"

#include <condition_variable>

#include "platform/errors.hpp"

namespace ferry {

namespace {

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

    void wait(Duration duration, std::stop_token stop) const override {
        if (stop.stop_requested()) throw Cancelled();
        if (duration <= Duration::zero()) return;
        // A steady deadline, so that setting the wall clock neither shortens nor stretches
        // a pause.
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock guard(m);
        // The predicate stays false, so a spurious wakeup can't end the pause; only the deadline
        // or the stop does.
        wake.wait_until(guard, stop, std::chrono::steady_clock::now() + duration,
                        [] { return false; });
        if (stop.stop_requested()) throw Cancelled();
    }
};

}  // namespace

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

void ManualClock::wait(Duration duration, std::stop_token stop) const {
    if (stop.stop_requested()) throw Cancelled();
    {
        std::lock_guard guard(lock_);
        waits_.push_back(duration);
        // A negative wait is recorded but doesn't turn time back.
        if (duration > Duration::zero()) now_ += duration;
    }
    // The lock is released by now, so the callback may call now() or advance() without deadlock.
    if (onWait) onWait(duration);
    if (stop.stop_requested()) throw Cancelled();
}

void ManualClock::advance(Duration duration) {
    std::lock_guard guard(lock_);
    now_ += duration;
}

std::vector<Clock::Duration> ManualClock::waits() const {
    std::lock_guard guard(lock_);
    return waits_;
}

}  // namespace ferry
