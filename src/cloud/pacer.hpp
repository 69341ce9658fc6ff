// Holding a client's part uploads to its upload limit; shared by the sends of whole files
// and of files still being written.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "platform/clock.hpp"

namespace ferry {

constexpr auto kPacedInterval = std::chrono::milliseconds(200);

// Holds one put to the upload limit. curl hands the body to the network in pieces of up to
// its upload buffer; after each, the sent-bytes callback waits here until the limit allows
// what has gone so far, so the put's average rate is the limit's whatever the pieces' size.
// The time curl itself took to send counts (a line slower than the limit is not slowed more),
// but never more than a second of it, so a stall does not buy a burst afterwards.
class Pacer {
  public:
    Pacer(const std::atomic<std::uint64_t>& limit, const Clock& clock)
        : limit_(limit), clock_(clock), paidUpTo_(clock.now()) {}

    // `bytes`: the current request's body bytes sent so far (from 0 again for each request).
    // Returns once the limit allows them; until then calls `moving` every 200 ms with how
    // many of them the limit has let through, and once more when all of them are.
    void pace(std::uint64_t bytes, std::stop_token stop,
              const std::function<void(std::uint64_t)>& moving) {
        const std::uint64_t added = bytes >= last_ ? bytes - last_ : bytes;
        last_ = bytes;
        std::uint64_t rate = limit_.load();
        Clock::TimePoint now = clock_.now();
        // Whatever was owed is paid before this returns: a time ahead of now means the clock
        // was set back.
        if (paidUpTo_ > now) paidUpTo_ = now;
        if (rate == 0 || added == 0) {
            if (rate == 0) paidUpTo_ = now;
            return;
        }
        const Seconds cost = Seconds(static_cast<double>(added) / static_cast<double>(rate));
        const Seconds credit = std::max(Seconds(1), cost);
        Clock::TimePoint due = std::max(paidUpTo_, now - toClock(credit)) + toClock(cost);
        const bool held = now < due;
        while (now < due) {
            // Rounded up: a wait of nothing would leave the clock where it is.
            clock_.wait(std::chrono::ceil<Clock::Duration>(
                            std::min<Clock::TimePoint::duration>(due - now, kPacedInterval)),
                        stop);
            now = clock_.now();
            const std::uint64_t current = limit_.load();
            if (current == 0) {
                due = now;
                break;
            }
            if (current != rate) {  // what is still owed is owed at the new rate
                due = now + toClock(Seconds(due - now) * static_cast<double>(rate) /
                                    static_cast<double>(current));
                rate = current;
            }
            if (now < due && moving) {
                const double owed = Seconds(due - now).count() * static_cast<double>(rate);
                moving(bytes - std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(owed)));
            }
        }
        paidUpTo_ = due;
        if (held && moving) moving(bytes);  // all of it through: the bar stays in step
    }

  private:
    using Seconds = std::chrono::duration<double>;
    static Clock::TimePoint::duration toClock(Seconds s) {
        return std::chrono::duration_cast<Clock::TimePoint::duration>(s);
    }

    const std::atomic<std::uint64_t>& limit_;
    const Clock& clock_;
    Clock::TimePoint paidUpTo_;
    std::uint64_t last_ = 0;
};

}  // namespace ferry
