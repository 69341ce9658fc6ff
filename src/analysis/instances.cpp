#include "analysis/instances.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

#include "analysis/document.hpp"
#include "analysis/teams.hpp"

namespace ferry {

namespace {

const std::array<std::string_view, 5> kSkipLabelGroups = {"GameTime", "Period", "Match Quarter",
                                                          "Match Time", "Minutes Played"};
constexpr std::string_view kFlagPrefix = "<flag>";
constexpr double kPeriodSlack = 60;
constexpr double kZoneProbeOffset = 0.5;

bool isZoneLine(std::string_view text) {
    return text == "22" || text == "50";
}

struct ZoneRow {
    std::string team;
    std::string line;
    std::vector<std::pair<double, double>> spans;
};

Json zoneObject(const std::optional<std::string>& side, const std::string& area) {
    Json zone = Json::object();
    zone["side"] = side ? Json(*side) : Json(nullptr);
    zone["area"] = area;
    return zone;
}

Json zoneAt(const std::vector<ZoneRow>& zoneRows, double time) {
    for (const auto& zoneRow : zoneRows) {
        for (const auto& [start, end] : zoneRow.spans) {
            if (start <= time && time <= end) return zoneObject(zoneRow.team, zoneRow.line);
        }
    }
    return nullptr;
}

Json groupedLabels(const Instance& instance) {
    Json labels = Json::object();
    for (const auto& label : instance.labels) {
        if (std::string_view(label.name).starts_with(kFlagPrefix)) continue;
        const std::string& group = label.group.empty() ? std::string("Other") : label.group;
        if (std::find(kSkipLabelGroups.begin(), kSkipLabelGroups.end(), group) !=
            kSkipLabelGroups.end()) {
            continue;
        }
        Json& names = labels[group];
        if (names.is_null()) names = Json::array();
        if (std::find(names.begin(), names.end(), label.name) == names.end()) {
            names.push_back(label.name);
        }
    }
    return labels;
}

// The zone a Territory label names, when the instance has exactly one distinct such name.
std::optional<Json> territoryZone(const Instance& instance, const std::string& ourTeam,
                                  const std::optional<std::string>& opponent) {
    const std::string* name = nullptr;
    for (const auto& label : instance.labels) {
        if (label.group != "Territory") continue;
        if (name && *name != label.name) return std::nullopt;
        name = &label.name;
    }
    if (!name) return std::nullopt;
    if (*name == "Def 22") return zoneObject(ourTeam, "22");
    if (*name == "Def 50") return zoneObject(ourTeam, "50");
    if (*name == "Att 50") return zoneObject(opponent, "50");
    if (*name == "Att 22") return zoneObject(opponent, "22");
    return std::nullopt;
}

}  // namespace

Json buildInstances(const Package& package, const std::vector<Period>& periods,
                    const std::string& ourTeam, const std::optional<std::string>& opponent,
                    const std::set<std::string>& players, bool territory) {
    std::vector<SplitName> splits;
    splits.reserve(package.rows.size());
    for (const auto& row : package.rows) splits.push_back(splitRowName(row.name, package.teams));

    // A later row for the same team and line replaces the earlier one's spans.
    std::vector<ZoneRow> zoneRows;
    for (std::size_t r = 0; r < package.rows.size(); ++r) {
        const auto& split = splits[r];
        if (!split.team || !isZoneLine(split.rest)) continue;
        std::vector<std::pair<double, double>> spans;
        for (const auto& instance : package.rows[r].instances) {
            spans.emplace_back(instance.start, instance.end);
        }
        auto existing = std::find_if(zoneRows.begin(), zoneRows.end(), [&](const ZoneRow& z) {
            return z.team == *split.team && z.line == split.rest;
        });
        if (existing != zoneRows.end()) {
            existing->spans = std::move(spans);
        } else {
            zoneRows.push_back({*split.team, split.rest, std::move(spans)});
        }
    }

    std::vector<Json> records;
    std::vector<double> starts;
    for (std::size_t r = 0; r < package.rows.size(); ++r) {
        const Row& row = package.rows[r];
        if (row.name == "Periods" || row.name == "Game Time") continue;
        const bool isPlayer = players.count(row.name) > 0;
        std::optional<std::string> team;
        std::string event;
        if (isPlayer) {
            team = ourTeam;
            event = "Player";
        } else {
            team = splits[r].team;
            event = splits[r].rest;
        }
        const bool rowIsZone = team && isZoneLine(event);

        for (const auto& instance : row.instances) {
            Json record = Json::object();
            // The members' pairs have constant keys, so every regrowth would copy them.
            record.get_ref<Json::object_t&>().reserve(12);
            record["id"] = instance.uniqueId;
            record["row"] = row.name;
            record["team"] = team ? Json(*team) : Json(nullptr);
            record["event"] = event;
            const double start = round2(instance.start);
            record["start"] = start;
            record["end"] = round2(instance.end);

            if (periods.empty()) {
                record["half"] = nullptr;
                record["clock"] = nullptr;
            } else {
                // An instance just after a period's end (within the slack) still belongs to it.
                auto period = std::find_if(periods.begin(), periods.end(), [&](const Period& p) {
                    return !(p.end + kPeriodSlack < instance.start);
                });
                const Period& chosen = period != periods.end() ? *period : periods.back();
                record["half"] = chosen.number;
                record["clock"] = round2(std::max(0.0, (instance.start - chosen.start) / 60));
            }

            if (rowIsZone) {
                record["zone"] = zoneObject(team, event);
            } else if (auto labelled =
                           territory ? territoryZone(instance, ourTeam, opponent) : std::nullopt) {
                record["zone"] = std::move(*labelled);
            } else {
                Json zone = zoneAt(zoneRows, instance.start + kZoneProbeOffset);
                if (zone.is_null()) zone = zoneAt(zoneRows, (instance.start + instance.end) * 0.5);
                record["zone"] = std::move(zone);
            }

            record["labels"] = groupedLabels(instance);
            if (isPlayer) record["player"] = row.name;
            if (!instance.notes.empty()) record["notes"] = instance.notes;
            records.push_back(std::move(record));
            starts.push_back(start);
        }
    }

    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
    Json sorted = Json::array();
    sorted.get_ref<Json::array_t&>().reserve(records.size());
    for (std::size_t i : order) sorted.push_back(std::move(records[i]));
    return sorted;
}

}  // namespace ferry
