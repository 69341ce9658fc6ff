// How long a run has left: each side (compression, sending) is timed at its own pace so far,
// and as the two work at once the slower side's time is the run's.
#pragma once

#include <chrono>
#include <optional>

#include "pipeline/pipeline.hpp"

namespace ferry {

// The estimate waits for this much of the run, so a first burst (a file found compressed, the
// kernel's buffers taking the start of a part) does not set the pace.
inline constexpr auto kEstimateAfter = std::chrono::seconds(10);

// The time left after `seconds` of counting, from the amounts at its start and now; absent
// before kEstimateAfter, once everything is done, and while either side that has work left
// has not moved yet.
std::optional<std::chrono::seconds> timeLeft(const RunAmount& atStart, const RunAmount& now,
                                             double seconds);

}  // namespace ferry
