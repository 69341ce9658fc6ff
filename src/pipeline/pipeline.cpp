/*
 * Runs a batch of game plans, or a single one, by handing them to a scheduler together with the
 * per-game steps. Results come back through the report callbacks, with a game's failure given as
 * an exception pointer to `ended`; the single-plan form turns that pointer back into a thrown
 * exception. The steps refer to this object's cloud, team and speed, so it must outlive a run.
 */
#include "pipeline/pipeline.hpp"

#include "pipeline/game_steps.hpp"
#include "pipeline/run_scheduler.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

// The index counts from 0: index 1 of a stream numbered 2 with three segments gives "Angle 2 part
// 2", while a lone segment gives just "Angle 2".
std::string angleLabel(const Stream& stream, const Segment& segment) {
    std::string label = "Angle " + std::to_string(stream.number);
    if (stream.segments.size() >= 2) label += " part " + std::to_string(segment.index + 1);
    return label;
}

Pipeline::Pipeline(Cloud& cloud, Team team, Speed speed, Options options)
    : cloud_(cloud), team_(std::move(team)), speed_(speed), options_(std::move(options)) {}

fs::path Pipeline::workFolder(const std::string& gameId) const {
    return GameSteps(cloud_, team_, speed_, options_.compressor).workFolder(gameId);
}

void Pipeline::runGames(const std::vector<GamePlan>& plans, const GameReports& reports,
                        std::stop_token stop) {
    // Two plans of one id would publish one document twice, each time with other videos:
    // such a run is refused whole, before anything is read or sent.
    for (std::size_t g = 0; g < plans.size(); ++g) {
        for (std::size_t earlier = 0; earlier < g; ++earlier) {
            if (plans[earlier].package.id != plans[g].package.id) continue;
            const std::exception_ptr refused = std::make_exception_ptr(ImportError(
                "Two games of this upload have the same name: " + plans[earlier].package.title +
                " and " + plans[g].package.title + ". Rename one of them, then upload again."));
            // The refusal goes to all plans, not just the clashing pair, and is reported rather
            // than thrown.
            for (std::size_t each = 0; each < plans.size(); ++each) {
                if (reports.ended) reports.ended(each, refused);
            }
            return;
        }
    }
    const GameSteps steps(cloud_, team_, speed_, options_.compressor,
                          options_.streamWhileCompressing);
    RunScheduler(steps, plans, reports, options_.waitClock, options_.wait, &cut_).go(stop);
}

void Pipeline::run(const GamePlan& plan, const Report& report, std::stop_token stop) {
    std::exception_ptr failure;
    GameReports reports;
    reports.progress = [&](std::size_t, const std::string& label, std::optional<double> fraction) {
        if (report) report(label, fraction);
    };
    // The callbacks write to locals of this call, and the failure is read only after runGames
    // returns. With one plan the index can be ignored, and the check for equal ids has nothing to
    // compare.
    reports.ended = [&](std::size_t, std::exception_ptr error) { failure = error; };
    runGames({plan}, reports, stop);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ferry
