#include "analysis/instances.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

// Each key of a record is added once, so members are appended in place: operator[] would
// search the members for the key first and build a null to assign over.
Json::object_t& membersOf(Json& object, std::size_t expected) {
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(expected);
    return members;
}

Json textOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json zoneObject(const std::optional<std::string>& side, const std::string& area) {
    Json zone = Json::object();
    auto& members = membersOf(zone, 2);
    members.emplace_back("side", textOrNull(side));
    members.emplace_back("area", area);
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
    // A member's key is const, so a regrowth copies each group's list instead of moving it.
    auto& groups = membersOf(labels, instance.labels.size());
    for (const auto& label : instance.labels) {
        if (std::string_view(label.name).starts_with(kFlagPrefix)) continue;
        const std::string_view group =
            label.group.empty() ? std::string_view("Other") : label.group;
        if (std::find(kSkipLabelGroups.begin(), kSkipLabelGroups.end(), group) !=
            kSkipLabelGroups.end()) {
            continue;
        }
        auto names = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& member) { return member.first == group; });
        if (names == groups.end()) {
            Json list = Json::array();
            list.get_ref<Json::array_t&>().emplace_back(label.name);
            groups.emplace_back(std::string(group), std::move(list));
            continue;
        }
        auto& list = names->second.get_ref<Json::array_t&>();
        if (std::find(list.begin(), list.end(), label.name) == list.end()) {
            list.emplace_back(label.name);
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

// The zone rows ("<team> 22", "<team> 50") and their spans; a later row for the same team
// and line replaces the earlier one's spans.
std::vector<ZoneRow> zoneRowsOf(const Package& package, const std::vector<SplitName>& splits) {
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
    return zoneRows;
}

// What a row says about each of its instances.
struct RowFacts {
    bool isPlayer = false;
    std::optional<std::string> team;
    std::string event;
    bool isZone = false;
};

RowFacts factsOf(const Row& row, const SplitName& split, const std::string& ourTeam,
                 const std::set<std::string>& players) {
    RowFacts fact;
    fact.isPlayer = players.count(row.name) > 0;
    if (fact.isPlayer) {
        fact.team = ourTeam;
        fact.event = "Player";
    } else {
        fact.team = split.team;
        fact.event = split.rest;
    }
    fact.isZone = fact.team && isZoneLine(fact.event);
    return fact;
}

bool hasRecords(const Row& row) {
    return row.name != "Periods" && row.name != "Game Time";
}

// Where one record comes from, with its sort key.
struct Place {
    double start;  // rounded
    std::uint32_t row;
    std::uint32_t index;
};

// Every instance of the rows that have records, in the records' order: by rounded start,
// stable, so equal starts keep row and instance order.
std::vector<Place> placesInOrder(const Package& package) {
    std::vector<Place> places;
    for (std::size_t r = 0; r < package.rows.size(); ++r) {
        const Row& row = package.rows[r];
        if (!hasRecords(row)) continue;
        for (std::size_t i = 0; i < row.instances.size(); ++i) {
            places.push_back({round2(row.instances[i].start), static_cast<std::uint32_t>(r),
                              static_cast<std::uint32_t>(i)});
        }
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.start < b.start; });
    return places;
}

// "half" and "clock": the period the instance falls in and the minutes since its start.
void addPeriodMembers(Json::object_t& members, const Instance& instance,
                      const std::vector<Period>& periods) {
    if (periods.empty()) {
        members.emplace_back("half", nullptr);
        members.emplace_back("clock", nullptr);
        return;
    }
    // An instance just after a period's end (within the slack) still belongs to it.
    auto period = std::find_if(periods.begin(), periods.end(), [&](const Period& p) {
        return !(p.end + kPeriodSlack < instance.start);
    });
    const Period& chosen = period != periods.end() ? *period : periods.back();
    members.emplace_back("half", chosen.number);
    members.emplace_back("clock", round2(std::max(0.0, (instance.start - chosen.start) / 60)));
}

// The zone: a zone row's own, else a Territory label's (when allowed), else the zone row
// whose span holds the instance's start (just after it) or else its middle.
Json zoneOf(const Instance& instance, const RowFacts& fact, const std::vector<ZoneRow>& zoneRows,
            bool territory, const std::string& ourTeam,
            const std::optional<std::string>& opponent) {
    if (fact.isZone) return zoneObject(fact.team, fact.event);
    if (territory) {
        if (auto labelled = territoryZone(instance, ourTeam, opponent)) return std::move(*labelled);
    }
    Json zone = zoneAt(zoneRows, instance.start + kZoneProbeOffset);
    if (zone.is_null()) zone = zoneAt(zoneRows, (instance.start + instance.end) * 0.5);
    return zone;
}

}  // namespace

Json buildInstances(const Package& package, const std::vector<Period>& periods,
                    const std::string& ourTeam, const std::optional<std::string>& opponent,
                    const std::set<std::string>& players, bool territory) {
    std::vector<SplitName> splits;
    splits.reserve(package.rows.size());
    for (const auto& row : package.rows) splits.push_back(splitRowName(row.name, package.teams));
    const std::vector<ZoneRow> zoneRows = zoneRowsOf(package, splits);
    std::vector<RowFacts> facts(package.rows.size());
    for (std::size_t r = 0; r < package.rows.size(); ++r) {
        if (hasRecords(package.rows[r]))
            facts[r] = factsOf(package.rows[r], splits[r], ourTeam, players);
    }
    // The records are built in their final order, so that each lies next to its
    // neighbours in memory: writing and comparing documents walk them in that order.
    const std::vector<Place> places = placesInOrder(package);

    Json result = Json::array();
    auto& records = result.get_ref<Json::array_t&>();
    records.reserve(places.size());
    for (const Place& place : places) {
        const Row& row = package.rows[place.row];
        const RowFacts& fact = facts[place.row];
        const Instance& instance = row.instances[place.index];

        Json record = Json::object();
        auto& members = membersOf(record, 12);
        members.emplace_back("id", instance.uniqueId);
        members.emplace_back("row", row.name);
        members.emplace_back("team", textOrNull(fact.team));
        members.emplace_back("event", fact.event);
        members.emplace_back("start", place.start);
        members.emplace_back("end", round2(instance.end));
        addPeriodMembers(members, instance, periods);
        members.emplace_back("zone",
                             zoneOf(instance, fact, zoneRows, territory, ourTeam, opponent));
        members.emplace_back("labels", groupedLabels(instance));
        if (fact.isPlayer) members.emplace_back("player", row.name);
        if (!instance.notes.empty()) members.emplace_back("notes", instance.notes);
        records.push_back(std::move(record));
    }
    return result;
}

}  // namespace ferry
