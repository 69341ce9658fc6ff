// The command-line commands that work on local files only: `parse` prints a game's
// document, `xml` remembers an XML game's videos, and `live-dry` follows a package being
// coded and prints what live mode would send, without sending anything.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace ferry {

// A command called with missing or unusable arguments; what() is that command's one-line
// usage, which the driver prints after "Error: ".
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& usage) : std::runtime_error(usage) {}
};

// A location typed by the user as the file system would open it: made absolute against
// the current folder, "." dropped, each ".." taken as the parent of what the path before it
// really is (so "link/../Q.SCVideo" with link -> real/sub is real/Q.SCVideo), and without a
// trailing separator ("Game.SCVideo/" names the folder Game.SCVideo). Throws ImportError
// for an empty location.
std::filesystem::path absoluteLocation(const std::string& text);

// parse <pkg> own|scouting <team>: writes the document of the package, archive or XML game
// (every angle, keys under "games/<id>/video") unsorted to `out`, with no line feed.
// Throws UsageError, or the loader's or document builder's error unchanged.
void parseCommand(const std::vector<std::string>& arguments, std::ostream& out);

// xml <file.xml> [<video>=<angle>]...: stores the videos (split at the first "=", both
// sides non-empty) for the XML file, replacing any list stored before. Video paths and the
// XML file's path are stored absolute, so any folder the window or a later command runs in
// finds the same files. Checks nothing on disk. Throws UsageError, ImportError for a path
// that isn't valid UTF-8, and XMLGames::save's error when the list can't be stored.
void xmlCommand(const std::vector<std::string>& arguments);

// live-dry <pkg> own|scouting <team> [seconds]: polls a live follower every 0.5 s for the
// duration (30 s when it is missing or not a number) and prints one line per change of the
// timeline file: "start: N codes" after the first successful read, "changed: ..." after
// each later one, "can't read yet: <error>" when a read fails; `out` is flushed after each.
// Throws only UsageError; read errors are printed and the loop goes on. `clock` times the
// run and its pauses and seeds the follower's sequence numbers.
void liveDryCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    const Clock& clock = systemClock());

// ["a", "b"]: each text in double quotes with quotes, backslashes and line breaks escaped,
// separated by ", "; an empty list is [].
std::string debugList(const std::vector<std::string>& texts);

}  // namespace ferry
