/*
 * Detects saves of a package's timeline and works out which instance records differ from those
 * already reported. changed() compares file stamps, read() builds the document, and changes()
 * turns it into puts and deletes. What was reported lives in sent_, whose entries point into the
 * records held by instances_, so the two must be brought up to date together. Records no longer
 * needed are freed on a background thread that release() starts and the destructor joins.
 */
#include "live/follower.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "analysis/document.hpp"
#include "platform/files.hpp"
#include "sportscode/timeline.hpp"

namespace ferry {

namespace {

// Equal types, values and member order: values that are the same here are written as the
// same bytes. Looser equality (1 against 1.0, reordered members) is left to the bytes.
bool sameValue(const Json& a, const Json& b) {
    // Signed and unsigned integers are distinct types here, so an equal number stored both ways
    // counts as different and is settled by encoding.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        case Json::value_t::number_integer:
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        case Json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::array: {
            const auto& x = a.get_ref<const Json::array_t&>();
            const auto& y = b.get_ref<const Json::array_t&>();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!sameValue(x[i], y[i])) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            const auto& x = a.get_ref<const Json::object_t&>();
            const auto& y = b.get_ref<const Json::object_t&>();
            if (x.size() != y.size()) return false;
            // One end test serves both iterators because the sizes are equal.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !sameValue(i->second, j->second)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

LiveFollower::LiveFollower(std::filesystem::path package, GameKind kind, std::string ourTeam,
                           const Clock& clock)
    : package_(std::move(package)), kind_(kind), ourTeam_(std::move(ourTeam)) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    // Leaves room for 1000 numbers per millisecond: at 5 ms the seed is 5000 and the first change
    // is 5001.
    seq_ = static_cast<std::int64_t>(millis.count()) * 1000;
}

std::optional<std::filesystem::path> LiveFollower::timelineFile() const {
    return chosenTimeline(package_);  // the same file that loading reads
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
    // Remembered before the caller reads the file, so a save made during that read differs from
    // this stamp and is seen next time.
    stamp_ = now;
    return true;
}

Json LiveFollower::read() const {
    return gameData(Package::load(package_), kind_, ourTeam_, {}, "");
}

LiveFollower::~LiveFollower() {
    // Destroying a std::thread that is still joinable ends the program.
    if (releaser_.joinable()) releaser_.join();
}

void LiveFollower::release(std::vector<Json> records) {
    // Assigning to a joinable thread would end the program too, so at most one release runs at a
    // time and a slow one is waited for.
    if (releaser_.joinable()) releaser_.join();
    if (records.empty()) return;
    try {
        releaser_ = std::thread([old = std::move(records)]() mutable { old.clear(); });
    } catch (const std::system_error&) {
        // No thread to be had: the records are freed here, when `records` goes.
    }
}

const std::string* LiveFollower::sentBytes(std::string_view id) const {
    auto found = sent_.find(id);
    return found == sent_.end() ? nullptr : &found->second.bytes;
}

std::vector<CodeChange> LiveFollower::changes(Json document) {
    std::vector<Json> list;
    if (document.is_object()) {
        auto found = document.find("instances");
        // One element that isn't an object leaves the list empty, which turns the ids reported so
        // far into deletes.
        if (found != document.end() && found->is_array() &&
            std::all_of(found->begin(), found->end(),
                        [](const Json& r) { return r.is_object(); })) {
            list = std::move(found->get_ref<Json::array_t&>());
        }
    }

    // Marks the entries found this time; those with an older number afterwards are the ids that
    // are gone.
    const std::uint64_t call = ++calls_;
    std::vector<CodeChange> result;
    for (const Json& record : list) {
        auto id = record.find("id");
        if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::string& key = id->get_ref<const std::string&>();
        auto previous = sent_.find(std::string_view(key));
        if (previous != sent_.end() && sameValue(*previous->second.record, record)) {
            // The pointer must move to the new record even when nothing changed, since the old one
            // is given up for freeing at the end.
            previous->second.record = &record;
            previous->second.call = call;
            continue;
        }
        std::string bytes;
        try {
            bytes = jsonData(record, true);
        } catch (const JsonError&) {
            // Skipped without renewing the entry's call number, so an id reported before is
            // deleted below.
            continue;
        }
        if (previous == sent_.end()) {
            sent_.emplace(key, Reported{std::move(bytes), &record, call});
        } else {
            Reported& reported = previous->second;
            reported.record = &record;
            reported.call = call;
            // Records that differ only in member order encode alike with sorted keys, so there is
            // nothing to report.
            if (reported.bytes == bytes) continue;
            reported.bytes = std::move(bytes);
        }
        result.push_back({"put", record, ++seq_});
    }

    // Ids not found in this document; deleted in id order, so that a run is repeatable.
    std::vector<std::string> gone;
    // erase() returns the next entry, so the iterator is advanced by hand only when the entry
    // stays.
    for (auto it = sent_.begin(); it != sent_.end();) {
        if (it->second.call == call) {
            ++it;
            continue;
        }
        gone.push_back(it->first);
        it = sent_.erase(it);
    }
    std::sort(gone.begin(), gone.end());
    for (auto& id : gone) {
        Json record = Json::object();
        record.get_ref<Json::object_t&>().emplace_back("id", std::move(id));
        result.push_back({"delete", std::move(record), ++seq_});
    }
    // Moving the vector keeps its elements where they are, so the entries' pointers stay
    // valid; every entry left points into `list`, as each was found in it.
    release(std::exchange(instances_, std::move(list)));
    return result;
}

}  // namespace ferry
