#include "pipeline/network_wait.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "cloud/http.hpp"
#include "platform/errors.hpp"

namespace ferry {

namespace {

// NetworkError carries its cause only in its words (cloud/http.cpp); these are the ones that
// say the other end could not be reached or stopped answering.
constexpr std::array<std::string_view, 6> kUnreachableWords{
    "Could not connect to the server.",
    "The request timed out.",
    "The request took too long and was stopped.",
    "A server with the specified hostname could not be found.",
    "The proxy server could not be found.",
    "The network connection was lost.",
};

}  // namespace

bool unreachable(const std::exception& error) {
    if (dynamic_cast<const Cancelled*>(&error)) return false;
    if (dynamic_cast<const NetworkError*>(&error)) {
        const std::string_view words = error.what();
        return std::find(kUnreachableWords.begin(), kUnreachableWords.end(), words) !=
               kUnreachableWords.end();
    }
    if (const auto* answer = dynamic_cast<const CloudError*>(&error)) {
        const int status = answer->status();
        return status == 408 || status == 429 || (status >= 500 && status <= 599);
    }
    return false;
}

bool unreachable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return unreachable(e);
    } catch (...) {
        return false;
    }
}

NetworkWait::NetworkWait(const Clock& clock) : NetworkWait(clock, Policy{}) {}

NetworkWait::NetworkWait(const Clock& clock, Policy policy) : clock_(&clock), policy_(policy) {}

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
    Clock::Duration remaining = length;
    while (remaining > Clock::Duration::zero()) {
        // Whole seconds, rounded up, so the words never say "0 s" while there is time left.
        if (left) left(std::chrono::ceil<seconds>(remaining));
        const Clock::Duration step = std::min<Clock::Duration>(remaining, seconds(1));
        clock_->wait(step, stop);
        remaining -= step;
    }
    if (stop.stop_requested()) throw Cancelled();
    if (left) left(seconds(0));
}

void NetworkWait::reset() {
    since_.reset();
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
