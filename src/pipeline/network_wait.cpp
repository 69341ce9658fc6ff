/*
 * Turns failures that look temporary into timed waits. The retry loop runs an attempt, classifies
 * what it threw, asks the wait object for the next pause and sits it out before trying again. That
 * object carries the time of the first failure and the next pause length from one call to the
 * next, so one instance must serve all tries of the same work; a success clears it. A shared cut
 * object can end a running pause early from another thread.
 */
#include "pipeline/network_wait.hpp"

#include <algorithm>

#include "cloud/failure.hpp"
#include "platform/errors.hpp"

namespace ferry {

bool unreachable(const std::exception& error) {
    return transient(error);
}

bool unreachable(const std::exception_ptr& error) {
    return classify(error).kind == FailureKind::outOfReach;
}

void PauseCut::cut() {
    std::lock_guard guard(lock_);
    source_.request_stop();
    // A stop source stays stopped once requested, so without a fresh one later pauses would end at
    // once.
    source_ = std::stop_source();
}

std::stop_token PauseCut::token() const {
    std::lock_guard guard(lock_);
    return source_.get_token();
}

NetworkWait::NetworkWait(const Clock& clock) : NetworkWait(clock, Policy{}) {}

NetworkWait::NetworkWait(const Clock& clock, Policy policy, const PauseCut* cut)
    : clock_(&clock), policy_(policy), cut_(cut) {}

// Time spent in the tries counts too, since the span runs from the first failure. With the default
// policy and instant tries the pauses are 30, 60, 120, 240, then 300 s four times; at 1650 s only
// 150 s are left, so the last is 150 s, and the next call returns nothing.
std::optional<Clock::Duration> NetworkWait::nextPause() {
    const Clock::TimePoint now = clock_->now();
    if (!since_) {
        since_ = now;
        next_ = policy_.first;
    }
    const auto spent = std::chrono::duration_cast<Clock::Duration>(now - *since_);
    if (spent >= policy_.total) return std::nullopt;
    const Clock::Duration pause = std::min(next_, policy_.total - spent);
    next_ = std::min(next_ * 2, policy_.longest);
    return pause;
}

void NetworkWait::pause(Clock::Duration length, std::stop_token stop,
                        const std::function<void(std::chrono::seconds)>& left) const {
    using std::chrono::seconds;
    // Each second waits for a stop or a cut, whichever comes first.
    const std::stop_token cut = cut_ ? cut_->token() : std::stop_token();
    // The clock's wait takes one token, so both requests feed this source. It is declared before
    // the callbacks that refer to it and so outlives them.
    std::stop_source either;
    std::stop_callback onStop(stop, [&] { either.request_stop(); });
    std::stop_callback onCut(cut, [&] { either.request_stop(); });
    Clock::Duration remaining = length;
    while (remaining > Clock::Duration::zero() && !cut.stop_requested()) {
        // Whole seconds, rounded up, so the words never say "0 s" while there is time left.
        if (left) left(std::chrono::ceil<seconds>(remaining));
        const Clock::Duration step = std::min<Clock::Duration>(remaining, seconds(1));
        try {
            clock_->wait(step, either.get_token());
        } catch (const Cancelled&) {
            // A stop wins over a cut when both have come.
            if (stop.stop_requested()) throw;
            break;  // cut short: try again now
        }
        remaining -= step;
    }
    if (stop.stop_requested()) throw Cancelled();
    if (left) left(seconds(0));
}

void NetworkWait::reset() {
    since_.reset();
}

void retryOutOfReach(NetworkWait* wait, std::stop_token stop, const std::function<void()>& attempt,
                     const std::function<void(std::chrono::seconds)>& left,
                     const std::function<void()>& over) {
    for (;;) {
        std::exception_ptr error;
        try {
            attempt();
            if (wait) wait->reset();
            return;
        } catch (...) {
            error = std::current_exception();
        }
        if (!wait || stop.stop_requested() || classify(error).kind != FailureKind::outOfReach)
            std::rethrow_exception(error);
        const std::optional<Clock::Duration> pause = wait->nextPause();
        if (!pause) std::rethrow_exception(error);
        // The destructor runs `over` even when the pause throws Cancelled, so `over` must not
        // throw.
        struct Over {
            const std::function<void()>& over;
            ~Over() {
                if (over) over();
            }
        } ended{over};
        wait->pause(*pause, stop, left);
    }
}

std::string waitingLabel(std::chrono::seconds left) {
    std::string when;
    const long long total = std::max<long long>(0, left.count());
    if (total == 0) {
        when = "now";
    } else if (total < 60) {
        when = "in " + std::to_string(total) + " s";
    } else {
        when = "in " + std::to_string(total / 60) + " min";
        if (total % 60 != 0) when += " " + std::to_string(total % 60) + " s";
    }
    return "Waiting for the network · trying again " + when;
}

}  // namespace ferry
