#include "live/follower.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "analysis/document.hpp"
#include "platform/files.hpp"

namespace ferry {

LiveFollower::LiveFollower(std::filesystem::path package, GameKind kind, std::string ourTeam,
                           std::chrono::system_clock::time_point createdAt)
    : package_(std::move(package)), kind_(kind), ourTeam_(std::move(ourTeam)) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(createdAt.time_since_epoch());
    seq_ = static_cast<std::int64_t>(millis.count()) * 1000;
}

std::optional<std::filesystem::path> LiveFollower::timelineFile() const {
    std::optional<std::filesystem::path> best;
    std::uint64_t bestSize = 0;
    for (const auto& entry : listFolder(package_)) {
        if (entry.extension() != ".SCTimeline") continue;
        const std::uint64_t size = fileSize(entry).value_or(0);
        if (!best || size > bestSize) {
            best = entry;
            bestSize = size;
        }
    }
    return best;
}

bool LiveFollower::changed() {
    const auto file = timelineFile();
    if (!file) return false;
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(*file, error);
    if (error) return false;
    const auto size = std::filesystem::file_size(*file, error);
    if (error) return false;
    const Stamp now{modified, static_cast<std::int64_t>(size)};
    if (stamp_ && *stamp_ == now) return false;
    stamp_ = now;
    return true;
}

Json LiveFollower::read() const {
    return gameData(Package::load(package_), kind_, ourTeam_, {}, "");
}

std::vector<CodeChange> LiveFollower::changes(Json document) {
    std::vector<Json> list;
    if (document.is_object()) {
        auto found = document.find("instances");
        if (found != document.end() && found->is_array() &&
            std::all_of(found->begin(), found->end(),
                        [](const Json& r) { return r.is_object(); })) {
            list = std::move(found->get_ref<Json::array_t&>());
        }
    }

    std::vector<CodeChange> result;
    // Views of the records' own ids, which live on in `list`.
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const auto& record : list) {
        auto id = record.find("id");
        if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            continue;
        }
        std::string bytes;
        try {
            bytes = jsonData(record, true);
        } catch (const JsonError&) {
            continue;
        }
        const auto& key = id->get_ref<const std::string&>();
        seen.insert(key);
        auto previous = sent_.find(key);
        if (previous == sent_.end()) {
            sent_.emplace(key, std::move(bytes));
        } else if (previous->second != bytes) {
            previous->second = std::move(bytes);
        } else {
            continue;
        }
        result.push_back({"put", record, ++seq_});
    }
    for (auto it = sent_.begin(); it != sent_.end();) {
        if (seen.count(std::string_view(it->first))) {
            ++it;
            continue;
        }
        Json gone = Json::object();
        gone["id"] = it->first;
        result.push_back({"delete", std::move(gone), ++seq_});
        it = sent_.erase(it);
    }
    instances_ = std::move(list);
    return result;
}

}  // namespace ferry
