/*
 * Works out the time spans of a game's periods from its coded rows. Spans coded directly as
 * periods win outright; without them the passages of play from every matching row are merged into
 * one timeline, where the single largest gap decides between one period and two. Nothing is kept
 * between calls, and the result holds copies of the times.
 */
#include "analysis/periods.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>

namespace ferry {

namespace {

bool isBallInPlay(const std::string& name) {
    static const std::string target = "ball in play";
    // Equal lengths keep target[i] in range below and rule out names that merely begin with the
    // phrase.
    if (name.size() != target.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char can be
        // negative for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(name[i])) != target[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<Period> matchPeriods(const std::vector<Row>& rows) {
    auto explicitRow = std::find_if(rows.begin(), rows.end(),
                                    [](const Row& row) { return row.name == "Periods"; });
    if (explicitRow != rows.end() && !explicitRow->instances.empty()) {
        std::vector<std::pair<double, double>> spans;
        for (const auto& instance : explicitRow->instances) {
            spans.emplace_back(instance.start, instance.end);
        }
        std::sort(spans.begin(), spans.end());
        std::vector<Period> periods;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            periods.push_back({static_cast<int>(i + 1), spans[i].first, spans[i].second});
        }
        return periods;
    }

    std::vector<const Instance*> play;
    for (const auto& row : rows) {
        if (!isBallInPlay(row.name)) continue;
        for (const auto& instance : row.instances) play.push_back(&instance);
    }
    if (play.empty()) return {};
    std::stable_sort(play.begin(), play.end(),
                     [](const Instance* a, const Instance* b) { return a->start < b->start; });
    const double first = play.front()->start;
    const double last = play.back()->end;
    if (play.size() == 1) return {{1, first, last}};

    // Ties on the pause go to the later break, so a game coded with two equal pauses splits
    // at the second; a pair must beat (0, 0, 0) to count at all.
    std::tuple<double, double, double> best{0, 0, 0};
    // play.size() stands for "no break found", since a real break index is at most play.size() -
    // 2.
    std::size_t breakAfter = play.size();
    for (std::size_t i = 0; i + 1 < play.size(); ++i) {
        const Instance& a = *play[i];
        const Instance& b = *play[i + 1];
        std::tuple<double, double, double> candidate{b.start - a.end, a.end, b.start};
        if (candidate > best) {
            best = candidate;
            breakAfter = i;
        }
    }
    // Passages 0-2400 and 3000-5400 leave a pause of 600, so they become two periods; were the
    // second to start at 2500, the pause of 100 would give one period, 0-5400.
    if (breakAfter < play.size() && std::get<0>(best) >= halfTimeMinGap) {
        return {{1, first, play[breakAfter]->end}, {2, play[breakAfter + 1]->start, last}};
    }
    return {{1, first, last}};
}

}  // namespace ferry
