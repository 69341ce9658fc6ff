// The two timeline readers: the JSON .SCTimeline file of a package folder and the
// Sportscode XML export (a flat list of instances, each naming its row by its code). Both
// keep the source's order and leave the meaning of row names and labels to analysis/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sportscode/model.hpp"

namespace ferry {

struct Timeline {
    std::string name;       // the chosen file's name without its extension
    std::vector<Row> rows;  // in the file's order
    std::string bytes;      // the chosen file's raw content
    std::string signature;  // timelineSignature(bytes), worked out while the rows are parsed
};

// Reads the largest file with the extension "SCTimeline" (exact case) directly inside
// `package`; among equal sizes the folder listing's order decides. Throws
//   ImportError "No .SCTimeline files found in the package." (none, or no listing),
//   FileError from reading the file (one above 64 MiB is refused before it is read, see
//     readFile), or naming it when it isn't valid JSON,
//   ImportError "Couldn't read the timeline <file name>." when it holds no
//     "timeline" object with a "rows" array of objects.
// A smaller timeline is never tried when the largest one fails.
Timeline loadTimeline(const std::filesystem::path& package);

// The timeline file that loadTimeline reads: the largest entry directly in the package whose
// extension is exactly ".SCTimeline" (an unreadable size counts as 0; equal sizes keep the
// folder's order); nothing when there is none or the folder can't be listed.
std::optional<std::filesystem::path> chosenTimeline(const std::filesystem::path& package);

// The rows of .SCTimeline JSON bytes; `fileName` names the file in errors (as above).
std::vector<Row> timelineRows(std::string_view bytes, const std::string& fileName);

// Groups the "//instance" elements of Sportscode XML into rows by their `code` text, rows
// in order of first appearance. A stray "&" that starts no entity or character reference
// is read as the character itself. Throws FileError "Couldn't read <source>: it isn't
// valid XML (<reason> at line L, column C)." for XML that is broken otherwise.
std::vector<Row> xmlRows(std::string_view data, const std::string& source = "the XML timeline");

}  // namespace ferry
