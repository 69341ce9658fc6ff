// The live follower: watches one .SCVideo package while it is being coded and turns each
// saved state of its timeline into numbered "put" and "delete" changes of instance records.
// It does no network work and never sleeps; its owner polls it, in this order each time:
// changed(); when true, read(); when that succeeds, changes(in) with the document.
// Not synchronized: one task owns a follower and calls it from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cloud/code_change.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "sportscode/model.hpp"

namespace ferry {

class LiveFollower {
  public:
    // The sequence seed is the clock's time now in whole milliseconds since 1970 times 1000,
    // so a follower created later hands out larger numbers than an earlier one. The clock is
    // read only here.
    LiveFollower(std::filesystem::path package, GameKind kind, std::string ourTeam,
                 const Clock& clock = systemClock());
    // Its memory of what was sent points into its own records: a copy would point into the
    // original.
    LiveFollower(const LiveFollower&) = delete;
    LiveFollower& operator=(const LiveFollower&) = delete;
    ~LiveFollower();

    // The watched timeline: the largest file directly in the package whose extension is
    // exactly "SCTimeline" (an unreadable size counts as 0; the first listed wins a tie),
    // the same file the loader reads. Nothing when there is none or the folder can't be listed.
    std::optional<std::filesystem::path> timelineFile() const;

    // True when the timeline's modification time or size differs from what the last call
    // saw, and remembers the new stamp. False when there is no timeline file or its
    // attributes can't be read (the remembered stamp then stays). Never fails.
    bool changed();

    // Loads the package and builds its document with no angles and an empty key prefix.
    // Throws the loader's or the document builder's error unchanged; the follower's state
    // is untouched either way.
    Json read() const;

    // Compares the document's "instances" with what was reported before, by the records'
    // sorted-key canonical bytes: puts first in document order, then deletes for reported
    // ids that are gone. Records without a non-empty text "id" are skipped, so an id that
    // loses its record (or its id) is deleted. Never fails. The follower keeps the records,
    // so pass a document that is no longer needed with std::move.
    std::vector<CodeChange> changes(Json document);

    const std::filesystem::path& package() const { return package_; }
    GameKind kind() const { return kind_; }
    const std::string& ourTeam() const { return ourTeam_; }
    // The bytes last reported for `id`, or null when it was never reported or was deleted since.
    const std::string* sentBytes(std::string_view id) const;
    // How many ids are reported and not deleted.
    std::size_t sentCount() const { return sent_.size(); }
    // All records of the last document given to changes(), the skipped ones included.
    const std::vector<Json>& instances() const { return instances_; }

  private:
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::int64_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::filesystem::path package_;
    GameKind kind_;
    std::string ourTeam_;
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>()(id);
        }
    };
    struct Reported {
        std::string bytes;       // the canonical bytes last reported
        const Json* record;      // a record in instances_ whose bytes these are
        std::uint64_t call = 0;  // the call of changes() that last found the id
    };

    std::unordered_map<std::string, Reported, IdHash, std::equal_to<>> sent_;
    // Each entry of sent_ points at one of these records, so an unchanged record is
    // recognised by comparing values, without encoding it again.
    std::vector<Json> instances_;
    std::uint64_t calls_ = 0;
    // Frees the records of the document before last. Freeing ten thousand records takes
    // longer than comparing them, and nothing waits for it.
    std::thread releaser_;
    void release(std::vector<Json> records);
    std::optional<Stamp> stamp_;
    std::int64_t seq_ = 0;
};

}  // namespace ferry
