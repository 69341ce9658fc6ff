/*
 * Makes a reader sleep on a condition variable until the bytes it has counted are due at the
 * current rate, or until a rate change wakes it. The mutex guards the rate and its generation;
 * each reader brings its own Body, which nobody else should touch meanwhile.
 */
#include "read_rate.hpp"

namespace gfs {

void ReadRate::set(std::uint64_t bytesPerSecond) {
    {
        std::lock_guard lock(mutex_);
        rate_ = bytesPerSecond;
        ++generation_;
    }
    changed_.notify_all();
}

std::uint64_t ReadRate::get() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

void ReadRate::pace(Body& body, std::uint64_t bytes) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    // A new cap counts from now: what was read under the old one owes it nothing.
    if (body.generation != generation_) {
        body.generation = generation_;
        body.start = Clock::now();
        body.counted = 0;
    }
    body.counted += bytes;
    while (rate_ > 0) {
        // At 1000 bytes per second, 2500 counted bytes are due 2.5 seconds after start.
        const auto due =
            body.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                             static_cast<double>(body.counted) / static_cast<double>(rate_)));
        if (Clock::now() >= due) return;
        const std::uint64_t seen = generation_;
        changed_.wait_until(lock, due, [&] { return generation_ != seen; });
        if (generation_ != seen) {
            body.generation = generation_;
            body.start = Clock::now();
            body.counted = 0;
            return;
        }
    }
}

}  // namespace gfs
