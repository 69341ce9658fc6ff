#include "model/time_left.hpp"

#include <algorithm>
#include <cmath>

namespace ferry {

namespace {

// One side's time left at its pace since counting began; nothing while it has not moved.
std::optional<double> sideLeft(std::uint64_t done, std::uint64_t total, std::uint64_t atStart,
                               double seconds) {
    if (done >= total) return 0.0;
    if (done <= atStart || seconds <= 0) return std::nullopt;
    const double rate = static_cast<double>(done - atStart) / seconds;
    return static_cast<double>(total - done) / rate;
}

}  // namespace

std::optional<std::chrono::seconds> timeLeft(const RunAmount& atStart, const RunAmount& now,
                                             double seconds) {
    if (now.done() >= now.total() ||
        seconds < std::chrono::duration<double>(kEstimateAfter).count()) {
        return std::nullopt;
    }
    const auto compressing = sideLeft(now.compressed, now.toCompress, atStart.compressed, seconds);
    const auto sending = sideLeft(now.sent, now.toSend, atStart.sent, seconds);
    if (!compressing || !sending) return std::nullopt;
    return std::chrono::seconds(
        static_cast<long long>(std::ceil(std::max(*compressing, *sending))));
}

}  // namespace ferry
