// The command-line tool: runs one command named by its first argument.
#pragma once

#include <string>
#include <vector>

namespace ferry {

// The usage line, printed for no command or an unknown one.
extern const char* const usageLine;

// Runs one command with the arguments after "--cli". Results go to standard output; a
// failure is thrown with its user-facing words, which the driver prints as "Error: ...".
void cli(const std::vector<std::string>& arguments);

// Runs cli() on a background thread while this thread turns the Qt event loop in
// 0.1-second slices; prints "Error: " + description on failure. Returns the exit status.
int runCommandLine(const std::vector<std::string>& arguments);

}  // namespace ferry
