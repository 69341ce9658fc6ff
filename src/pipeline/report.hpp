// A pipeline progress report: a label and, when the step shows progress, a fraction 0...1.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ferry {

// Called on the thread that runs the pipeline, or, while an archive member is unpacked, on
// the copy's worker thread; never from two threads at once (the run waits for the copy).
// A receiver that keeps state on another thread (a window's) moves the values there.
using Report = std::function<void(const std::string& label, std::optional<double> fraction)>;

}  // namespace ferry
