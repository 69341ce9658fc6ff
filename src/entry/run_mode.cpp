#include "entry/run_mode.hpp"

#include <charconv>

#include "pipeline/video_preparation.hpp"

namespace ferry {

namespace {
std::vector<std::string>& keptArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

RunMode chooseRunMode(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 5 && arguments[1] == "--compress") return RunMode::compressor;
    if (arguments.size() >= 2 && arguments[1] == "--cli") return RunMode::commandLine;
    return RunMode::window;
}

std::int64_t compressorKbps(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return pipelineKbps;
    for (char c : digits) {
        if (c < '0' || c > '9') return pipelineKbps;
    }
    // Parsed with the sign attached so that INT64_MIN itself is in range.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return pipelineKbps;
    return value;
}

const std::vector<std::string>& processArguments() {
    return keptArguments();
}

void keepProcessArguments(std::vector<std::string> arguments) {
    keptArguments() = std::move(arguments);
}

}  // namespace ferry
