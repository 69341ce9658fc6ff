/*
 * Reads a game straight out of a ZIP archive without unpacking it. zipEntries finds the directory
 * from the archive's end and turns it into a list of entries; zipRead fetches the bytes of one
 * stored member. loadSczip joins the two: the metadata, if there is any, names the timeline and
 * the videos, the timeline is parsed into rows, and each video found is measured where it lies and
 * kept as a byte range. Offsets and sizes come from the archive itself, so they are checked before
 * use, and a bad one ends in an ImportError.
 */
#include "sportscode/sczip.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "sportscode/json_read.hpp"
#include "sportscode/media.hpp"
#include "sportscode/text.hpp"
#include "sportscode/timeline.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
// Signatures as little-endian numbers; in the file each begins with the bytes "PK".
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEscape32 = 0xFFFFFFFF;
// Lengths of the records' fixed parts; names, extra fields and comments follow them and vary.
constexpr std::size_t kEndLength = 22, kLocatorLength = 20, kZip64EndLength = 56;
constexpr std::size_t kHeaderLength = 46, kLocalLength = 30;

[[noreturn]] void damaged() {
    throw ImportError("The .sczip is damaged.");
}

// Compares by subtraction because the sum itself would wrap round, and a huge offset would then
// pass for a small one.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    if (b > kLargest - a) damaged();
    return a + b;
}

// Exactly `count` bytes at `offset`; fewer means the archive is damaged.
std::string readExact(const FileHandle& file, std::uint64_t offset, std::size_t count) {
    std::string bytes = file.readAt(offset, count);
    if (bytes.size() != count) damaged();
    return bytes;
}

std::string compressedMessage(const std::string& name) {
    return name + " is compressed inside the .sczip; unzip it and add the .SCVideo instead.";
}

// Takes the ZIP64 values that the 32-bit fields ask for from the extra field's block 1.
void readZip64Extra(std::string_view extra, std::uint64_t& size, bool compressedEscaped,
                    std::uint64_t& localOffset) {
    // A 64-bit value is present only for a 32-bit field that is all ones, so these flags decide
    // which values to take from the block.
    bool needSize = size == kEscape32, needOffset = localOffset == kEscape32;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        std::size_t id = detail::le16(extra, at), length = detail::le16(extra, at + 2);
        // A block that claims more than is left is cut to what is there; next() then throws if a
        // needed value is missing.
        std::string_view data = extra.substr(at + 4, std::min(length, extra.size() - at - 4));
        if (id == 1) {
            std::size_t field = 0;
            auto next = [&]() {
                if (field + 8 > data.size()) damaged();
                std::uint64_t value = detail::le64(data, field);
                field += 8;
                return value;
            };
            if (needSize) size = next();
            // Read only to step over it. With all three fields escaped the offset is in bytes 16
            // to 23 of the block; with the offset alone escaped it is in bytes 0 to 7.
            if (compressedEscaped) next();
            if (needOffset) localOffset = next();
            return;
        }
        at += 4 + length;
    }
}

}  // namespace

std::vector<ZipEntry> zipEntries(const fs::path& archive) {
    FileHandle file = FileHandle::openForReading(archive);
    std::uint64_t length = file.length().value_or(0);
    // 65557 is the 22-byte end record plus the longest comment it can have, 65535 bytes. A shorter
    // archive is taken whole, so the subtraction below can't go under zero.
    std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(length, 65557));
    std::string tail = readExact(file, length - tailLength, tailLength);
    if (tail.size() < kEndLength) throw ImportError("The .sczip isn't a zip file.");

    std::optional<std::size_t> endAt;
    // Goes backwards from the last place where a whole end record fits: in a tail of 100 bytes the
    // first place tried is 78. Place 0 is tried too.
    for (std::size_t at = tail.size() - kEndLength + 1; at-- > 0;) {
        if (detail::le32(tail, at) == kEndSignature) {
            endAt = at;
            break;
        }
    }
    if (!endAt) throw ImportError("The .sczip isn't a zip file.");

    std::uint64_t count = detail::le16(tail, *endAt + 10);
    std::uint64_t position = detail::le32(tail, *endAt + 16);
    // A ZIP64 locator stands right before the end record. When there is one, the 64-bit count and
    // position replace the short ones; the first test keeps the subtraction from wrapping.
    if (*endAt >= kLocatorLength &&
        detail::le32(tail, *endAt - kLocatorLength) == kLocatorSignature) {
        std::uint64_t recordAt = detail::le64(tail, *endAt - kLocatorLength + 8);
        std::string record = readExact(file, recordAt, kZip64EndLength);
        count = detail::le64(record, 32);
        position = detail::le64(record, 48);
    }
    // Every entry takes at least a header's bytes, so a count the file can't hold is a
    // damaged archive, found before anything is allocated for it.
    if (count > length / kHeaderLength) damaged();

    std::vector<ZipEntry> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string header = readExact(file, position, kHeaderLength);
        if (detail::le32(header, 0) != kHeaderSignature) damaged();
        ZipEntry entry;
        entry.method = static_cast<std::uint16_t>(detail::le16(header, 10));
        // The compressed size itself isn't kept, but whether it is escaped must be known to find
        // the offset in the ZIP64 block.
        bool compressedEscaped = detail::le32(header, 20) == kEscape32;
        entry.size = detail::le32(header, 24);
        std::size_t nameLength = detail::le16(header, 28), extraLength = detail::le16(header, 30),
                    commentLength = detail::le16(header, 32);
        std::uint64_t localOffset = detail::le32(header, 42);
        std::string variable =
            readExact(file, add(position, kHeaderLength), nameLength + extraLength);
        entry.name = repairedUtf8(std::string_view(variable).substr(0, nameLength));
        readZip64Extra(std::string_view(variable).substr(nameLength), entry.size, compressedEscaped,
                       localOffset);

        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so only it tells where the data begin: offset 1000 with lengths 12 and 8
        // gives 1000 + 30 + 20 = 1050.
        std::string local = readExact(file, localOffset, kLocalLength);
        entry.dataOffset =
            add(add(localOffset, kLocalLength), detail::le16(local, 26) + detail::le16(local, 28));
        entries.push_back(std::move(entry));
        // The entry's comment is never read, but it must be stepped over to reach the next header.
        position = add(position, kHeaderLength + nameLength + extraLength + commentLength);
    }
    return entries;
}

namespace {

// A stored member's bytes must lie inside the archive.
void checkInside(const FileHandle& file, const ZipEntry& entry) {
    std::uint64_t length = file.length().value_or(0);
    // Written without adding offset and size, which could overflow; the first test makes the
    // subtraction valid. In 100 bytes, offset 90 allows a size of 10 but not 20.
    if (entry.dataOffset > length || entry.size > length - entry.dataOffset) damaged();
}

}  // namespace

std::string zipRead(const fs::path& archive, const ZipEntry& entry) {
    if (entry.method != 0) throw ImportError(compressedMessage(entry.name));
    // The metadata and the timeline are read whole, so a member is judged by the size its
    // entry states before anything is allocated or read for it.
    if (entry.size > kLargestReadFile) {
        throw ImportError("Couldn't read " + lastComponent(entry.name) +
                          " in the .sczip: " + tooLargeReason(entry.size, kLargestReadFile));
    }
    FileHandle file = FileHandle::openForReading(archive);
    checkInside(file, entry);
    return file.readAt(entry.dataOffset, static_cast<std::size_t>(entry.size));
}

namespace {

// The defaults serve an archive without usable metadata: the first member ending in ".xml" is the
// timeline, and an empty list makes loadSczip look for the videos itself.
struct Metadata {
    std::string data = ".xml";
    std::vector<std::string> videos;
};

// Takes an object, or an array whose first item is one; other valid JSON gives the defaults.
// simdjson's get returns an error code, so a true condition means failure. The result owns its
// strings and doesn't depend on the thread's parser afterwards.
Metadata readMetadata(std::string_view json, const std::string& name) {
    simdjson::dom::parser& parser = detail::threadParser();
    simdjson::dom::element root = detail::parseJsonFile(parser, json, name);
    simdjson::dom::object object;
    simdjson::dom::array array;
    Metadata metadata;
    if (root.get_object().get(object)) {
        simdjson::dom::element first;
        if (root.get_array().get(array) || array.at(0).get(first) ||
            first.get_object().get(object)) {
            return metadata;
        }
    }
    metadata.data = detail::stringMember(object, "data", ".xml");
    if (auto videos = detail::arrayOfStrings(object, "videos")) {
        for (std::string_view video : *videos) metadata.videos.emplace_back(video);
    }
    return metadata;
}

}  // namespace

SczipGame loadSczip(const fs::path& archive) {
    std::vector<ZipEntry> entries = zipEntries(archive);
    // Matches by ending, so a member in a subfolder is found too; the first in directory order
    // wins. The pointer leads into `entries`, which must stay unchanged while it is used.
    auto firstEnding = [&](const std::string& ending) -> const ZipEntry* {
        for (const ZipEntry& entry : entries) {
            if (entry.name.ends_with(ending)) return &entry;
        }
        return nullptr;
    };

    Metadata metadata;
    if (const ZipEntry* member = firstEnding("metadata.json")) {
        metadata = readMetadata(zipRead(archive, *member), lastComponent(member->name));
    }
    const ZipEntry* timeline = firstEnding(metadata.data);
    if (!timeline) throw ImportError("No Sportscode XML timeline found in the .sczip.");

    SczipGame game;
    game.timelineBytes = zipRead(archive, *timeline);
    game.rows = xmlRows(game.timelineBytes, lastComponent(timeline->name));

    std::vector<std::string> videos = metadata.videos;
    if (videos.empty()) {
        for (const ZipEntry& entry : entries) {
            std::string name = lastComponent(entry.name);
            std::string lower = asciiLower(name);
            if (lower.ends_with(".mov") || lower.ends_with(".mp4")) videos.push_back(name);
        }
        // Sorted so that the angle numbers don't depend on the archive's order. The order is by
        // bytes: "Cam10.mp4" comes before "Cam2.mp4".
        std::sort(videos.begin(), videos.end());
    }

    FileHandle file = FileHandle::openForReading(archive);
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const std::string& video = videos[i];
        const ZipEntry* member = nullptr;
        for (const ZipEntry& entry : entries) {
            // The "/" keeps "a.mp4" from matching "extra.mp4".
            if (entry.name == video || entry.name.ends_with("/" + video)) {
                member = &entry;
                break;
            }
        }
        // A listed video that isn't in the archive is passed over but uses up its number: without
        // the second of three, the angles are 1 and 3.
        if (!member) continue;
        if (member->method != 0) throw ImportError(compressedMessage(video));
        // Must come before the measuring, so that the range handed to mediaDuration and kept in
        // the segment lies inside the archive.
        checkInside(file, *member);
        auto length = mediaDuration(archive, member->dataOffset, member->size);
        if (!length) throw ImportError("Couldn't read the length of " + video + ".");
        int number = static_cast<int>(i + 1);
        Stream stream;
        stream.number = number;
        stream.folder = "Angle" + std::to_string(number);
        stream.name = video;
        // One segment from 0 to the video's length. Being alone, it gets the upload name
        // "Angle1.mp4" from Stream::fileName, while `video` keeps the name used in the archive.
        stream.segments.push_back(
            {ZipMember{archive, member->dataOffset, member->size, video}, 0, *length, 0});
        game.streams.push_back(std::move(stream));
    }
    return game;
}

}  // namespace ferry
