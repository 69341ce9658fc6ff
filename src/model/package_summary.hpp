// What a games list keeps of a loaded game: everything but the coded instances, which are
// most of a game's memory and which only a run or live mode reads. A run reads the game
// again in full when it starts (readAgain), and the signature and the videos' files tell it
// whether the game is still the one the list was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sportscode/loader.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// A file as it was when looked at: its size and when it was last written, each absent when
// it couldn't be read.
struct FileStamp {
    std::filesystem::path file;
    std::optional<std::uint64_t> size;
    std::optional<std::filesystem::file_time_type> modified;

    // Looks at the file (no link is followed past what the file system resolves).
    static FileStamp of(const std::filesystem::path& file);
    bool operator==(const FileStamp&) const = default;
};

// The files an angle's video is read from, in order: for a package folder its
// "stream.json" and each segment's file, for an archive the archive, for an XML game each
// video. Looks at the files.
std::vector<FileStamp> streamFiles(const Stream& stream, const std::filesystem::path& url,
                                   PackageSource source);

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
    // streamFiles() of each of `streams`, in their order, as they were when listed.
    std::vector<std::vector<FileStamp>> videoFiles;

    // Looks at the streams' files (videoFiles): on the worker that loaded the package.
    static PackageSummary of(const Package& package);
    // "XML and video", ".sczip" or ".SCVideo".
    std::string sourceLabel() const;
    // A Package of what the summary holds, with no rows: what names the game until a run
    // reads it again (readAgain).
    Package named() const;

    bool operator==(const PackageSummary&) const = default;
};

// The game `listed` names, read again in full from its url (Package::load, with its errors),
// for uploading the angles numbered `angles`: what was chosen for the listed game is not sent
// with another. Throws ImportError
// - "The timeline of <title> changed since the list was read. Refresh the list to see what
//   changed." when its signature is no longer listed's;
// - "The videos of <title> changed since the list was read. Refresh the list to see what
//   changed." when one of those angles is not as listed: another folder under its number,
//   other segments, or a file of another size or time (a file removed or added, a folder
//   added before it, a file still growing);
// - "Couldn't read the length of <folder>/<file> in <title>." when "stream.json" of one of
//   those angles names a file that gives no length, which the list leaves out with the rest
//   of its angle.
// Reads files: off the main thread.
Package readAgain(const PackageSummary& listed, const std::vector<int>& angles);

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
