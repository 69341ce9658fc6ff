// Choosing the run mode from the raw process arguments, and the arguments kept for the
// command-line driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferry {

enum class RunMode { compressor, commandLine, window };

// First matching rule: at least 5 arguments with argument 1 "--compress" runs the
// compressor; at least 2 with argument 1 "--cli" the command line; anything else the window.
RunMode chooseRunMode(const std::vector<std::string>& arguments);

// The compressor's bit rate argument: base-10, an optional sign, digits only, within the
// 64-bit signed range; anything else gives the pipeline's default of 2000 kbit/s.
std::int64_t compressorKbps(const std::string& text);

// The full argument list, kept when the program starts.
const std::vector<std::string>& processArguments();
void keepProcessArguments(std::vector<std::string> arguments);

}  // namespace ferry
