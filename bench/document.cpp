// Speed of the game document and of the live follower's comparison on a large game:
// 10,000 instances over 60 rows. Figures are printed in milliseconds.
#include <benchmark/benchmark.h>

#include "analysis/document.hpp"
#include "live/follower.hpp"
#include "platform/process.hpp"

using namespace ferry;

namespace {

// The package is built in memory with fixed values, so each benchmark works on the same game and
// reads no timeline file.
Package largeGame() {
    const char* events[] = {"Carry",
                            "Ruck",
                            "Tackle",
                            "Possession",
                            "Lineout",
                            "Scrum",
                            "Kick in Play",
                            "Penalty Conceded",
                            "Try",
                            "Pass",
                            "Breakdown",
                            "Turnover",
                            "Maul",
                            "Restart",
                            "Exit",
                            "Entry",
                            "22",
                            "50",
                            "Linebreak",
                            "Offload",
                            "Carry Dominant",
                            "Missed Tackle",
                            "Knock On",
                            "Ball in play"};
    Package package;
    package.title = "NZ240315 Blues v Reds 24-17";
    package.id = "nz240315-blues-v-reds-24-17";
    package.timelineName = "Game";
    package.signature = "0123456789abcdef01234567";
    package.teams = {"Blues", "Reds"};
    package.rows.push_back({"Periods", {{"p1", 0, 2400, {}, ""}, {"p2", 2700, 5100, {}, ""}}});
    // Periods is already row 0, so r runs from 0 to 58. The first 48 rows pair each of the 24
    // events with both teams (r = 5 gives "Reds Tackle"), and the last 11 are "Player 48" to
    // "Player 58". Changing the event list means changing the 48 too, or r / 2 runs past its end.
    for (int r = 0; package.rows.size() < 60; ++r) {
        std::string name = r < 48 ? std::string(r % 2 ? "Reds " : "Blues ") + events[r / 2]
                                  : "Player " + std::to_string(r);
        package.rows.push_back({name, {}});
    }
    for (int i = 0; i < 10000; ++i) {
        // Adding 1 skips Periods, which keeps just its two halves. The other 59 rows take turns
        // and end up with 169 or 170 instances each.
        Row& row = package.rows[1 + i % 59];
        // The multiplier scatters the starts, so a row's instances are not in time order: row 1
        // begins with 0, 3121.59 and 1142.18. The largest product, 9999 * 7919, still fits an int.
        const double start = (i * 7919) % 5100 + (i % 100) / 100.0;
        // The different divisors mix the label combinations: i = 12 gives Lost, Def 50 and Note 5.
        // The last label has an empty group.
        std::vector<Label> labels = {{"Outcome", i % 3 ? "Won" : "Lost"},
                                     {"Territory", i % 4 ? "Att 22" : "Def 50"},
                                     {"", "Note " + std::to_string(i % 7)}};
        // Player rows alone carry a fourth label, with values from 40 to 80.
        if (row.name.starts_with("Player")) {
            labels.push_back({"Minutes Played", std::to_string(40 + i % 41)});
        }
        row.instances.push_back(
            {"id" + std::to_string(i), start, start + 5.5, labels, i % 10 ? "" : "check"});
    }
    return package;
}

void BM_BuildAndWriteDocument(benchmark::State& state) {
    const Package package = largeGame();
    std::size_t bytes = 0;
    // The package is made before the loop and stays untimed. Each pass counts building the
    // document, writing it and destroying it.
    for (auto _ : state) {
        Json document = gameData(package, GameKind::own, "Blues", {}, "games/x/video");
        bytes = jsonData(document, false).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndWriteDocument)->Unit(benchmark::kMillisecond);

void BM_BuildDocumentOnly(benchmark::State& state) {
    const Package package = largeGame();
    for (auto _ : state) {
        Json document = gameData(package, GameKind::own, "Blues", {}, "games/x/video");
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_BuildDocumentOnly)->Unit(benchmark::kMillisecond);

void BM_WriteDocumentOnly(benchmark::State& state) {
    // Building happens once, ahead of the loop, which leaves only the writing in the figure.
    const Json document = gameData(largeGame(), GameKind::own, "Blues", {}, "games/x/video");
    for (auto _ : state) benchmark::DoNotOptimize(jsonData(document, false).size());
}
BENCHMARK(BM_WriteDocumentOnly)->Unit(benchmark::kMillisecond);

void BM_FollowerChangesOnePercent(benchmark::State& state) {
    const Json before = gameData(largeGame(), GameKind::own, "Blues", {}, "");
    Json after = before;
    auto& records = after["instances"];
    // Starts at index 0 and changes every hundredth record, leaving the rest equal to those in
    // before.
    for (std::size_t i = 0; i < records.size(); i += 100) records[i]["end"] = 99999;
    LiveFollower follower("/nowhere", GameKind::own, "Blues");
    // This untimed call gives the follower its starting document. As flip begins false, the first
    // timed call passes after and already finds differences.
    follower.changes(before);
    bool flip = false;
    std::size_t count = 0;
    for (auto _ : state) {
        // Alternating documents makes every call find the same 1 % changed. The live loop
        // hands over each freshly read document, so the copy is not part of the figure.
        state.PauseTiming();
        // The call below moves its argument away, so it gets a copy and both originals survive for
        // later passes.
        Json document = flip ? before : after;
        state.ResumeTiming();
        count = follower.changes(std::move(document)).size();
        flip = !flip;
        benchmark::DoNotOptimize(count);
    }
    state.counters["changes"] = static_cast<double>(count);
}
BENCHMARK(BM_FollowerChangesOnePercent)->Unit(benchmark::kMillisecond);

}  // namespace

// The program's own allocator policy, as its main() sets it.
int main(int argc, char** argv) {
    // Comes first so that the allocations of every benchmark fall under this policy.
    tuneAllocator();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistyped or
    // unknown argument and ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
