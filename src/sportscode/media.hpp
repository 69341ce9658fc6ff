// Video streams of a package and the media length of MP4/QuickTime files, read from the
// movie header without decoding anything. Nothing here throws: what can't be read is
// left out or gives no length.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// Lower-case file extensions that count as video when picking files.
inline constexpr std::array<std::string_view, 3> videoExtensions{"mp4", "mov", "m4v"};
bool isVideoFile(const std::filesystem::path& path);

struct Box {
    std::string type;           // the 4-character type, invalid UTF-8 replaced
    std::uint64_t payload = 0;  // file offset just after the box header
    std::uint64_t end = 0;      // file offset just after the box; may lie past the range
    bool operator==(const Box&) const = default;
};

// Walks the boxes in [from, to) in order, calling `visit` for each until it returns false.
// A size-0 box runs to `to`; size 1 takes a 64-bit size (below 16 ends the walk); a size
// below 8, a short read or an end past the largest offset ends it. Each step moves on by
// at least 8 bytes, so the walk always ends.
void walkBoxes(const FileHandle& file, std::uint64_t from, std::uint64_t to,
               const std::function<bool(const Box&)>& visit);
std::vector<Box> boxes(const FileHandle& file, std::uint64_t from, std::uint64_t to);

// The media length in seconds from the first usable "mvhd" in a top-level "moov" of the
// bytes [start, start + length) of `file` (to the end of the file when `length` is
// absent). Nothing when the file can't be opened (or isn't a regular file) or holds no
// usable movie header; the first movie header decides, and one whose time scale is 0 gives
// nothing.
std::optional<double> mediaDuration(const std::filesystem::path& file, std::uint64_t start = 0,
                                    std::optional<std::uint64_t> length = std::nullopt);

// The length of the picture of an MP4 that is whole: its top-level boxes start with "ftyp"
// and cover the file exactly, with a movie header, media data and at least one track, and
// every track's sample table reads: its chunks start inside the media data and its samples
// hold no more bytes than the media data does. The length is the first video track's
// ("vide" handler): the sum of its "stts" durations over its "mdhd" time scale, never the
// movie header's claim. Nothing for anything else (an empty file, one cut short or
// overwritten part way, a file that isn't an MP4, one without a video track or whose
// video track's length can't be read). Reads the tables a slice at a time, whatever their
// counts say.
std::optional<double> wholeMp4Length(const FileHandle& file);

// The angle folders "Video/Stream*" of a package, numbered from 1 in plain text order of
// their names (a folder left out keeps its number). An angle is left out when its
// "stream.json" can't be read or holds no measurable first file; a later unmeasurable
// file ends its angle. A "fileName" with folder parts is never followed out of its angle
// folder: it counts as unmeasurable.
// When `unmeasured` is given, each file that so ended an angle (or left it out) is added to
// it: what a list may leave out quietly, an upload must not.
struct UnmeasuredVideo {
    std::string folder;    // the angle folder's name
    std::string fileName;  // as "stream.json" names it
    bool operator==(const UnmeasuredVideo&) const = default;
};
std::vector<Stream> readStreams(const std::filesystem::path& package,
                                std::vector<UnmeasuredVideo>* unmeasured = nullptr);

// The angle of one "stream.json" (its bytes) whose files lie in `folder`; nothing when it
// isn't a JSON object or no first file can be measured. `measure` gives a file's length.
// `unmeasured`, when given, gets the "fileName" of the file that ended the angle, if one did.
std::optional<Stream> streamFromJson(
    std::string_view json, const std::filesystem::path& folder, int number,
    const std::function<std::optional<double>(const std::filesystem::path&)>& measure,
    std::optional<std::string>* unmeasured = nullptr);

}  // namespace ferry
