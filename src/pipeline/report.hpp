// A pipeline progress report: a label and, when the step shows progress, a fraction 0...1.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ferry {

// Called from the run's threads (the one that runs the pipeline, its compression thread, the
// copy's worker thread while an archive member is unpacked, and the thread that sends a file's
// parts while it is compressed), never from two at once: the
// run makes its reports one at a time.
// A receiver that keeps state on another thread (a window's) moves the values there.
using Report = std::function<void(const std::string& label, std::optional<double> fraction)>;

}  // namespace ferry
