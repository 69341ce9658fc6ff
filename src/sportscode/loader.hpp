// Game reading: everything a caller needs to load games. Package::load tells a .SCVideo
// package folder, a .sczip archive and an XML game apart and fills one Package; the
// readers it uses are declared in the headers below.
//
// Package::load(url) is synchronous, reads files only and changes nothing on disk. It
// throws:
//   ImportError "Not a Sportscode .SCVideo package or .sczip: <name>" for a missing
//     location, a .SCVideo that is a file, a .sczip that is a folder or another extension;
//   the timeline reader's errors (timeline.hpp) for a package, the archive reader's
//   (sczip.hpp) for a .sczip, and loadXMLGame's (xml_games.hpp) for an ".xml" location;
//   FileError for files that can't be read (a FIFO, socket or device among them), or JSON
//   and XML that are broken, naming the file and the fault in plain words;
//   ImportError "Not enough memory to read <name>." when the game doesn't fit in memory.
// A package's angle folders never fail the load: unusable ones are left out (media.hpp).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sportscode/media.hpp"
#include "sportscode/model.hpp"
#include "sportscode/sczip.hpp"
#include "sportscode/timeline.hpp"
#include "sportscode/xml_games.hpp"

namespace ferry {

// A Package from what a reader found, with what every source shares filled in the same
// way: the title and id from `url`, the date in the title or else `dateElsewhere()` (asked
// only then; nothing gives an empty date), dateGuessed when the title holds no date, and
// the team names of the rows.
Package finishedPackage(const std::filesystem::path& url, PackageSource source,
                        std::string timelineName, std::vector<Row> rows,
                        std::vector<Stream> streams, std::string signature,
                        const std::function<std::optional<std::string>()>& dateElsewhere = {});

// Package::load that also tells the video files its package folder's angles lost for want of
// a length (readStreams' `unmeasured`; none for an archive or an XML game, whose readers
// fail instead): an upload takes no angle that lost a file.
Package loadPackage(const std::filesystem::path& url, std::vector<UnmeasuredVideo>* unmeasured);

// One location's outcome in loadPackages: its package, or the words of the error that
// Package::load threw for it.
struct LoadedPackage {
    std::filesystem::path location;
    std::optional<Package> package;
    std::string error;  // what() of the failure; empty when there is a package
};

// Package::load for every location, on up to `workers` threads at once (0: one a core, at
// most 8; never more than the locations), with the outcomes in the order of `locations`.
// One location's failure is its outcome, not an exception. When `stop` is requested the
// workers finish the package in hand and start no other, and this throws Cancelled (unless
// every location had been loaded by then). Blocks the calling thread; safe to call from
// any thread.
std::vector<LoadedPackage> loadPackages(const std::vector<std::filesystem::path>& locations,
                                        std::stop_token stop = {}, unsigned workers = 0);
// The same, with each package handed to `take` with its place in `locations`, on the worker
// that loaded it, and left out of the outcomes: a caller that keeps a part of each game
// never holds every whole game at once. `take` runs on several threads at once; an exception
// it throws is that location's error.
std::vector<LoadedPackage> loadPackages(const std::vector<std::filesystem::path>& locations,
                                        std::stop_token stop, unsigned workers,
                                        const std::function<void(std::size_t, Package)>& take);

// The date of a package folder's "package.meta": the first 10 characters of its
// "createdDate" text; nothing when the file is missing or unusable.
std::optional<std::string> packageMetaDate(const std::filesystem::path& package);

}  // namespace ferry
