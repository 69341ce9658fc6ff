/*
 * Turns the words of an upload command into a GamePlan and runs it through a Pipeline, printing
 * progress as it goes. Argument count, game kind and upload limit are checked before the team is
 * looked up or the package loaded, so a mistyped command fails early. The text helpers keep no
 * state; the one memory is uploadCommand's map of the last line per label.
 */
#include "entry/cli_upload.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "entry/cli_package.hpp"
#include "entry/cli_service.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/errors.hpp"
#include "sportscode/text.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

const char* const uploadUsage = "usage: upload <team> <pkg> own|scouting <angles> [date] [full]";

}  // namespace

std::uint64_t uploadLimitFrom(const char* text) {
    if (!text || !*text) return 0;
    auto value = detail::plainInteger(text);
    // The largest KB/s whose product with 1000 still fits 64 signed bits; 500 becomes 500000.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
    if (!value || *value < 0 || *value > most || text[0] == '+') {
        throw UsageError(
            "FERRY_UPLOAD_LIMIT must be a whole number of KB/s, such as 500 (0 for "
            "no limit).");
    }
    return static_cast<std::uint64_t>(*value) * 1000;
}

std::vector<int> angleList(const std::string& text) {
    std::vector<int> out;
    std::size_t start = 0;
    // With <= the piece after a trailing comma is visited too, and the loop still ends: for
    // "1,,3,x" start goes 0, 2, 3, 5 and then 7, past the size of 6.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        auto value = detail::plainInteger(std::string_view(text).substr(start, comma - start));
        if (value && *value >= std::numeric_limits<int>::min() &&
            *value <= std::numeric_limits<int>::max()) {
            out.push_back(static_cast<int>(*value));
        }
        start = comma + 1;
    }
    return out;
}

std::string progressLine(const std::string& label, std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction) || std::fabs(*fraction) > 1e15) return label;
    // 0.37 gives 3.7, cut to 3, so "30%"; the 1e15 bound above keeps this cast and the product
    // within long long.
    auto tens = static_cast<long long>(std::trunc(*fraction * 10));
    return label + " " + std::to_string(tens * 10) + "%";
}

void uploadCommand(Cloud& cloud, const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.size() < 5) throw UsageError(uploadUsage);
    const auto kind = gameKindFrom(arguments[3]);
    if (!kind) throw UsageError(uploadUsage);
    cloud.setUploadLimit(uploadLimitFrom(std::getenv("FERRY_UPLOAD_LIMIT")));

    Team team = cliTeam(cloud, arguments[1]);
    Package package = Package::load(absoluteLocation(arguments[2]));
    GamePlan plan;
    // Must read package.date before the package is moved into the plan below; an empty date
    // argument counts as none.
    plan.date = arguments.size() > 5 && !arguments[5].empty() ? arguments[5] : package.date;
    plan.kind = *kind;
    plan.angles = angleList(arguments[4]);
    plan.package = std::move(package);
    const Speed speed = arguments.size() > 6 ? Speed::full : Speed::gentle;

    Pipeline pipeline(cloud, team, speed);
    // The run reports one call at a time, but the steps of two files may take turns (one
    // compresses while the other uploads): a line is left out when it repeats the last one of
    // its own step, so neither step's progress is printed over and over.
    std::map<std::string, std::string> lastOfStep;
    pipeline.run(plan, [&](const std::string& label, std::optional<double> fraction) {
        std::string line = progressLine(label, fraction);
        // A label seen for the first time starts with an empty last line. Fractions 0.31 and 0.38
        // both give 30%, so the second is dropped.
        std::string& last = lastOfStep[label];
        if (line == last) return;
        last = line;
        out << line << "\n" << std::flush;
    });
    out << "Done\n" << std::flush;
}

}  // namespace ferry
