// How hard the machine may work on compression and copying during an upload.
#pragma once

#include <optional>
#include <string>

#include "platform/process.hpp"

namespace ferry {

enum class Speed { gentle, full };

// "gentle" or "full"; any other text gives none.
std::optional<Speed> speedFrom(const std::string& raw);
std::string rawText(Speed speed);  // also the speed's id

// gentle runs copies and the compressor in the lowest scheduling class, full at normal.
Priority priorityFor(Speed speed);

}  // namespace ferry
