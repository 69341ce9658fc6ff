// The game model: one loaded game (package folder, .sczip archive or XML game) as a plain
// value, and the rules that name a game from its title. Values are immutable once built
// and may be passed between threads; a loaded Package is not tied to its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors.hpp"

namespace ferry {

struct Label {
    std::string group;  // may be empty
    std::string name;
    bool operator==(const Label&) const = default;
};

// One coded clip. Times are seconds on the recording's timeline.
struct Instance {
    std::string uniqueId;
    double start = 0;
    double end = 0;
    std::vector<Label> labels;
    std::string notes;
    bool operator==(const Instance&) const = default;
};

struct Row {
    std::string name;
    std::vector<Instance> instances;
    bool operator==(const Row&) const = default;
};

// A stored (uncompressed) member of a .sczip: a byte range of the archive.
struct ZipMember {
    std::filesystem::path zip;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string name;  // the video's file name
    bool operator==(const ZipMember&) const = default;
};

// Where a segment's video bytes are: a plain file or a member of an archive.
using VideoSource = std::variant<std::filesystem::path, ZipMember>;

// One video file's span on its stream's timeline.
struct Segment {
    VideoSource source;
    double start = 0;
    double end = 0;  // start + the file's media length
    int index = 0;   // position in its stream, from 0
    bool operator==(const Segment&) const = default;
};

// One camera angle's video.
struct Stream {
    int number = 0;      // the angle number, from 1
    std::string folder;  // angle folder name, or "Angle<n>"; base of the upload file name
    std::string name;
    std::vector<Segment> segments;
    std::optional<std::string> label;  // the user's angle name (XML games only)

    // folder + ".mp4" for a one-file angle, else folder + "_" + (index + 1) + ".mp4".
    std::string fileName(const Segment& segment) const;
    bool operator==(const Stream&) const = default;
};

enum class GameKind { own, scouting };

// "own" or "scouting"; any other text gives no kind.
std::optional<GameKind> gameKindFrom(const std::string& raw);
std::string rawText(GameKind kind);

// Where a game was read from.
enum class PackageSource {
    folder,   // a .SCVideo package folder
    archive,  // a .sczip archive
    xml,      // an XML export with videos the user chose
};

// "XML and video", ".sczip" or ".SCVideo".
std::string sourceLabel(PackageSource source);

struct Package {
    std::filesystem::path url;  // the folder, .sczip or XML file that was loaded
    std::string title;
    std::string id;
    PackageSource source = PackageSource::folder;
    std::string timelineName;
    std::vector<Row> rows;
    std::vector<Stream> streams;
    std::string date;  // "YYYY-MM-DD" or empty
    bool dateGuessed = false;
    std::vector<std::string> teams;
    std::string signature;  // 24 lowercase hexadecimal digits

    // "XML and video", ".sczip" or ".SCVideo".
    std::string sourceLabel() const;

    // True when the extension, lower-cased, is "scvideo" or "sczip"; looks at the name only.
    static bool isGame(const std::filesystem::path& url);
    // Last path component without its extension and without a leading "HudlUpload-".
    static std::string titleOf(const std::filesystem::path& url);
    // Title lower-cased, runs outside [a-z0-9] replaced by "-", "-" trimmed at both ends.
    static std::string gameId(const std::string& title);

    // Reads a package folder, .sczip or XML game (see loader.hpp). Throws ImportError,
    // FileError or the readers' parse errors; changes nothing on disk.
    static Package load(const std::filesystem::path& url);
};

// "20YY-MM-DD" from a title that starts with letters and then six digits (YYMMDD) not
// followed by a seventh; nothing when the month or day is out of range.
std::optional<std::string> dateInTitle(const std::string& title);

}  // namespace ferry
