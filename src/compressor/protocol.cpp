/*
 * Formats and parses progress percentages, and words the message for a video that ends before its
 * stated length. The functions keep no state, and values such as NaN are replaced before they are
 * cast or printed.
 */
#include "compressor/protocol.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferry {

std::string progressLine(int percent) {
    return std::to_string(percent) + "%\n";
}

std::optional<double> progressIn(std::string_view chunk) {
    std::optional<double> last;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != '%' || i == 0) continue;
        std::size_t b = i;
        while (b > 0 && chunk[b - 1] >= '0' && chunk[b - 1] <= '9') --b;
        if (b == i) continue;
        double value = 0;
        // Stopping past 100 keeps a long run of digits from growing without limit: 1234% stops at
        // 123 and counts as 100.
        for (std::size_t k = b; k < i && value <= 100; ++k) value = value * 10 + (chunk[k] - '0');
        // Later matches replace earlier ones, so a chunk holding 12% and then 57% gives 0.57.
        last = std::min(value, 100.0) / 100.0;
    }
    return last;
}

std::string clockText(double seconds) {
    // NaN compares false with everything: it is sent to 0 here, before the cast.
    if (!(seconds > 0)) seconds = 0;
    // The cap keeps the cast within the range of long long. Fractions are dropped: 3725.9 becomes
    // 1:02:05.
    const auto whole = static_cast<long long>(std::min(seconds, 1e12));
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

std::optional<std::string> incompleteVideo(double endsAt, double length) {
    if (!std::isfinite(length) || length <= 0) return std::nullopt;
    // A source with no end to speak of (nothing decoded) ends at its start.
    if (!std::isfinite(endsAt) || endsAt < 0) endsAt = 0;
    if (endsAt >= length - kLengthTolerance) return std::nullopt;
    return "The video ends at " + clockText(endsAt) + " of " + clockText(length) +
           ": the file is incomplete.";
}

}  // namespace ferry
