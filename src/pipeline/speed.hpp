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
// Called on the thread that runs the pipeline, or, while an archive member is unpacked, on
// the copy's worker thread; never from two threads at once (the run waits for the copy).
// A receiver that keeps state on another thread (a window's) moves the values there.
using Report = std::function<void(const std::string& label, std::optional<double> fraction)>;

}  // namespace ferry
