/*
 * Carries out the commands that need only local files. Each one checks its argument count and form
 * first and throws its own usage line, then makes the typed locations absolute before handing them
 * to the package loader, the XML store or the live follower. Output goes to the stream the caller
 * passes in. Failures leave as exceptions, except that the live command prints a failed read and
 * keeps polling.
 */
#include "entry/cli_package.hpp"

#include <chrono>

#include "analysis/document.hpp"
#include "live/follower.hpp"
#include "sportscode/model.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "sportscode/text.hpp"
#include "sportscode/xml_games.hpp"

namespace ferry {

namespace {

const char* const kParseUsage = "usage: parse <pkg> own|scouting <team>";
const char* const kXmlUsage = "usage: xml <file.xml> [<video path>=<angle>]…";
const char* const kLiveDryUsage = "usage: live-dry <pkg> own|scouting <team> [seconds]";

// `usage` is the calling command's line, so a wrong kind is answered with the right command's
// help.
GameKind kindArgument(const std::string& text, const char* usage) {
    auto kind = gameKindFrom(text);
    if (!kind) throw UsageError(usage);
    return *kind;
}

// Gives a field as text for printing: a missing or null one is empty, a string comes without its
// JSON quotes, and anything else as JSON writes it, so the number 12 gives 12.
std::string plainText(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

}  // namespace

namespace {

// The absolute location as text that the settings store can keep: it keeps text, so a path
// in another encoding would come back as other characters and name no file.
std::string storablePath(const std::string& text, const char* what) {
    std::string path = absoluteLocation(text).string();
    // Checked on the absolute path, since the current folder can bring in bytes the typed text
    // didn't have. The message shows a repaired copy, so that it is valid text itself.
    if (!isValidUtf8(path)) {
        throw ImportError(std::string("The ") + what + " path " + repairedUtf8(path) +
                          " isn't valid UTF-8 text, which the settings can't keep; rename the "
                          "file or its folder.");
    }
    return path;
}

}  // namespace

// Builds the path part by part, resolving links only where a ".." follows. With /a/link pointing
// to /x/sub, "/a/link/../Q" grows to /a/link, becomes /x at the "..", and ends as /x/Q.
std::filesystem::path absoluteLocation(const std::string& text) {
    namespace fs = std::filesystem;
    if (text.empty()) {
        throw ImportError(
            "The location is empty: give the path of a .SCVideo package, a .sczip or an XML "
            "file.");
    }
    fs::path given(text);
    if (given.is_relative()) {
        std::error_code error;
        fs::path here = fs::current_path(error);
        if (error) {
            throw ImportError("Couldn't find the current folder for " + text + ": " +
                              systemMessage(error.value()));
        }
        given = here / given;
    }
    // ".." is the parent of what the path so far really is, as the file system sees it:
    // after a symbolic link that is the parent of the link's target, not the folder that
    // holds the link. Everything else is kept as written, links included, so a linked
    // package keeps its own name.
    fs::path out = given.root_path();
    for (const fs::path& part : given.relative_path()) {
        // A trailing separator shows up as an empty last part; appending it would put the
        // separator back.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            std::error_code error;
            fs::path real = fs::canonical(out, error);
            // Where the path so far can't be resolved, for instance because it doesn't exist, ".."
            // just drops the last part as written. At the root it stays at the root.
            out = (error ? out : real).parent_path();
            continue;
        }
        out /= part;
    }
    return out;
}

// Escapes only the five characters below; other bytes, UTF-8 included, pass through unchanged. The
// text a"b is shown as "a\"b".
std::string debugList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : texts[i]) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

void parseCommand(const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.size() < 4) throw UsageError(kParseUsage);
    const GameKind kind = kindArgument(arguments[2], kParseUsage);
    const Package package = Package::load(absoluteLocation(arguments[1]));
    std::vector<int> angles;
    for (const auto& stream : package.streams) angles.push_back(stream.number);
    // The whole document is built before anything is written, so a failure leaves `out` untouched.
    const Json document =
        gameData(package, kind, arguments[3], angles, "games/" + package.id + "/video");
    const std::string bytes = jsonData(document, false);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
}

void xmlCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[1].empty()) throw UsageError(kXmlUsage);
    std::vector<XMLVideo> videos;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& entry = arguments[i];
        // The first "=" splits, so "a.mp4=Wide=2" gives the path a.mp4 and the angle Wide=2, and a
        // video path can't itself contain "=".
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size()) {
            throw UsageError(kXmlUsage);
        }
        videos.push_back(
            {storablePath(entry.substr(0, equals), "video"), entry.substr(equals + 1)});
    }
    // Reached only when every entry was well formed, so one bad entry leaves the stored list as it
    // was. With no entries, an empty list is saved.
    XMLGames::save(videos, storablePath(arguments[1], "XML"));
}

void liveDryCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    const Clock& clock) {
    if (arguments.size() < 4) throw UsageError(kLiveDryUsage);
    const GameKind kind = kindArgument(arguments[2], kLiveDryUsage);
    LiveFollower follower(absoluteLocation(arguments[1]), kind, arguments[3], clock);
    double seconds = 30;
    if (arguments.size() > 4) {
        // Text that isn't a plain number leaves the 30 seconds in place.
        if (auto given = detail::plainNumber(arguments[4])) seconds = *given;
    }
    // Compared as elapsed seconds, so that any number given (huge, negative) is safe.
    const Clock::TimePoint start = clock.now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock.now() - start).count(); };
    bool waiting = true;
    // Zero or a negative number of seconds ends the loop before the first poll, and nothing is
    // printed.
    while (elapsed() < seconds) {
        if (follower.changed()) {
            try {
                // A throw here skips the clearing of `waiting`, so after failed reads the first
                // one that succeeds still prints the "start" line.
                const auto changes = follower.changes(follower.read());
                if (waiting) {
                    out << "start: " << follower.instances().size() << " codes\n";
                } else {
                    std::vector<std::string> rows, ids;
                    for (const auto& change : changes) {
                        // Puts are listed by their row and deletes by their id; a change with
                        // another op is counted in neither.
                        if (change.op == "put") rows.push_back(plainText(change.instance, "row"));
                        if (change.op == "delete") ids.push_back(plainText(change.instance, "id"));
                    }
                    out << "changed: " << rows.size() << " put " << debugList(rows) << " · "
                        << ids.size() << " delete " << debugList(ids) << "\n";
                }
                waiting = false;
            } catch (const std::exception& e) {
                out << "can't read yet: " << e.what() << "\n";
            }
            out.flush();
        }
        // The time is checked only between pauses, so a run can last up to about half a second
        // longer than asked: 0.7 seconds polls at 0 and 0.5 and ends near 1.0.
        clock.wait(std::chrono::milliseconds(500), {});
    }
}

}  // namespace ferry
