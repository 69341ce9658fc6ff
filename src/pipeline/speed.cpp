/*
 * Converts a speed to and from text, and to a process priority.
 */
#include "pipeline/speed.hpp"

namespace ferry {

std::optional<Speed> speedFrom(const std::string& raw) {
    if (raw == "gentle") return Speed::gentle;
    if (raw == "full") return Speed::full;
    return std::nullopt;
}

std::string rawText(Speed speed) {
    // A speed added to the enum would come out as "full" here.
    return speed == Speed::gentle ? "gentle" : "full";
}

Priority priorityFor(Speed speed) {
    return speed == Speed::gentle ? Priority::background : Priority::normal;
}

}  // namespace ferry
