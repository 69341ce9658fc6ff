#include "model/time_left.hpp"

#include <algorithm>
#include <cmath>

namespace ferry {

namespace {

double secondsOf(Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}
double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// Before a side has a usual interval, a gap longer than this is taken for a wait, not work.
constexpr double kLongestGap = 60;
// How far a count may stray from the one it is checked against (less the time gone by) and
// still agree with it: a fifth, or this many seconds when that is more.
constexpr double kStrayShare = 0.2;
constexpr double kStraySeconds = 20;

}  // namespace

void TimeLeft::Side::moved(double moved, Clock::TimePoint at) {
    // A side's first move only starts its clock: what came before it was no work of its own.
    if (!last) {
        last = at;
        return;
    }
    const double gap = std::max(0.0, secondsBetween(*last, at));
    last = at;
    // A gap far longer than the side's usual one is mostly waiting (for the other side, for
    // the network): it counts as a usual step or two.
    const double longest = interval > 0 ? std::max(2.0, 3 * interval) : kLongestGap;
    const double step = std::min(gap, longest);
    interval = interval > 0 ? 0.8 * interval + 0.2 * step : step;
    moves.push_back({step, moved});
    seconds += step;
    bytes += moved;
    const double window = secondsOf(kPaceWindow);
    while (moves.size() > 1 && seconds - moves.front().seconds >= window) {
        seconds -= moves.front().seconds;
        bytes -= moves.front().bytes;
        moves.pop_front();
    }
}

std::optional<double> TimeLeft::Side::pace() const {
    if (seconds < secondsOf(kPaceAfter) || bytes <= 0) return std::nullopt;
    return bytes / seconds;
}

std::optional<double> TimeLeft::estimate(const RunAmount& amount, Clock::TimePoint at) const {
    const auto rest = [](std::uint64_t done, std::uint64_t total) {
        return total > done ? static_cast<double>(total - done) : 0.0;
    };
    const double toCompress = rest(amount.compressed, amount.toCompress);
    const double toSend = rest(amount.sent, amount.toSend);
    if (toCompress == 0 && toSend == 0) return std::nullopt;
    double compressing = 0, sending = 0;
    if (toCompress > 0) {
        const auto pace = compressing_.pace();
        if (!pace) return std::nullopt;
        compressing = toCompress / *pace;
    }
    if (toSend > 0) {
        if (const auto pace = sending_.pace()) {
            sending = toSend / *pace;
        } else if (toCompress == 0) {
            return std::nullopt;  // everything waits for the upload, and its pace is unknown
        }
    }
    double left = std::max(compressing, sending);
    // The whole run's pace so far bounds it: a side timed over a few slow seconds must not
    // promise hours. Only worked bytes count: files found done say nothing of the pace.
    const double elapsed = secondsBetween(began_, at);
    if (worked_ > 0 && elapsed > 0) {
        const double whole = elapsed * rest(amount.done(), amount.total()) / worked_;
        left = std::min(left, 2 * whole);
    }
    return left;
}

void TimeLeft::add(const RunAmount& amount, Clock::TimePoint at) {
    if (!counted_) {
        counted_ = true;
        began_ = at;
        last_ = amount;
        return;
    }
    // A count moves one side by one step's report. A count that moves both (a file found
    // online) or changes what there is to do (a finished compression's real size replacing
    // the expected one) is no pace of either side.
    const bool sameWork = amount.toCompress == last_.toCompress && amount.toSend == last_.toSend;
    const bool compressed = amount.compressed > last_.compressed;
    const bool sent = amount.sent > last_.sent;
    if (sameWork && compressed != sent) {
        const double moved = static_cast<double>(compressed ? amount.compressed - last_.compressed
                                                            : amount.sent - last_.sent);
        (compressed ? compressing_ : sending_).moved(moved, at);
        worked_ += moved;
    }
    last_ = amount;

    const std::optional<double> now = estimate(amount, at);
    if (!now) {
        watched_.reset();
        shown_.reset();
        return;
    }
    if (!watched_) {
        watched_ = {*now, at};
        shown_.reset();
        return;
    }
    const double gone = secondsBetween(watched_->second, at);
    const double expected = std::max(0.0, watched_->first - gone);
    if (std::abs(*now - expected) > std::max(kStrayShare * expected, kStraySeconds)) {
        // It moved more than time alone explains: watched afresh, and hidden meanwhile.
        watched_ = {*now, at};
        shown_.reset();
        return;
    }
    if (shown_ || gone >= secondsOf(kStableFor)) {
        shown_ = std::chrono::seconds(static_cast<long long>(std::ceil(*now)));
    }
}

}  // namespace ferry
