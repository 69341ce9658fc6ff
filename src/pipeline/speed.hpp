// How hard the machine may work on compression and copying during an upload.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace ferry {

enum class Speed { gentle, full };

// "gentle" or "full"; any other text gives none.
std::optional<Speed> speedFrom(const std::string& raw);
std::string rawText(Speed speed);  // also the speed's id
std::string label(Speed speed);    // "Gentle (Mac stays responsive)", "Full speed"

// gentle runs copies and the compressor in the lowest scheduling class, full at normal.
Priority priorityFor(Speed speed);

// A pipeline progress report: a label and, when the step shows progress, a fraction 0...1.
using Report = std::function<void(const std::string& label, std::optional<double> fraction)>;

}  // namespace ferry
