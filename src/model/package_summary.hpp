// What a games list keeps of a loaded game: everything but the coded instances, which are
// most of a game's memory and which only a run or live mode reads. A run reads the game
// again in full when it starts (readAgain), and the signature tells it whether the timeline
// is still the one the list was built from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "sportscode/loader.hpp"
#include "sportscode/model.hpp"

namespace ferry {

struct PackageSummary {
    std::filesystem::path url;
    std::string title;
    std::string id;
    PackageSource source = PackageSource::folder;
    std::string timelineName;
    std::vector<Stream> streams;
    std::string date;  // "YYYY-MM-DD" or empty
    bool dateGuessed = false;
    std::vector<std::string> teams;
    std::string signature;
    std::size_t rowCount = 0;
    // hasPlayerRows of the whole package (analysis/players.hpp), taken while it had its rows.
    bool playerRows = false;

    static PackageSummary of(const Package& package);
    // "XML and video", ".sczip" or ".SCVideo".
    std::string sourceLabel() const;
    // A Package of what the summary holds, with no rows: what names the game until a run
    // reads it again (readAgain).
    Package named() const;

    bool operator==(const PackageSummary&) const = default;
};

// The game `listed` names, read again in full from its url (Package::load, with its errors).
// Throws ImportError "The timeline of <title> changed since the list was read. Refresh the
// list to see what changed." when its signature is no longer listed's: what was chosen for
// the old timeline is not sent with another. Reads files: off the main thread.
Package readAgain(const Package& listed);

// One location's outcome in loadSummaries: its summary, or the words of the error.
struct LoadedSummary {
    std::filesystem::path location;
    std::optional<PackageSummary> summary;
    std::string error;  // what() of the failure; empty when there is a summary
};

// loadPackages (loader.hpp), keeping only each game's summary: a package's instances are
// let go on the worker that read them, so the whole list is never in memory at once.
std::vector<LoadedSummary> loadSummaries(const std::vector<std::filesystem::path>& locations,
                                         std::stop_token stop = {}, unsigned workers = 0);

}  // namespace ferry
