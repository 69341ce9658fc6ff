/*
 * Picks the run mode from the argument list and holds one process-wide copy of that list, which
 * keepProcessArguments replaces and processArguments lends out by reference.
 */
#include "entry/run_mode.hpp"

#include <charconv>

#include "pipeline/video_preparation.hpp"
#include "sportscode/text.hpp"

namespace ferry {

namespace {
std::vector<std::string>& keptArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

RunMode chooseRunMode(const std::vector<std::string>& arguments) {
    // The size is tested before the index; "--compress" with too few arguments falls through to
    // the window.
    if (arguments.size() >= 5 && arguments[1] == "--compress") return RunMode::compressor;
    if (arguments.size() >= 2 && arguments[1] == "--cli") return RunMode::commandLine;
    return RunMode::window;
}

std::int64_t compressorKbps(const std::string& text) {
    return detail::plainInteger(text).value_or(pipelineKbps);
}

const std::vector<std::string>& processArguments() {
    return keptArguments();
}

void keepProcessArguments(std::vector<std::string> arguments) {
    keptArguments() = std::move(arguments);
}

}  // namespace ferry
