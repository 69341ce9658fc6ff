#include "sportscode/media.hpp"

#include <algorithm>
#include <limits>

#include "platform/utf8.hpp"
#include "sportscode/json_read.hpp"
#include "sportscode/text.hpp"

namespace ferry {
namespace fs = std::filesystem;

bool isVideoFile(const fs::path& path) {
    const std::string extension = asciiLower(extensionOf(path));
    return std::find(videoExtensions.begin(), videoExtensions.end(), extension) !=
           videoExtensions.end();
}

void walkBoxes(const FileHandle& file, std::uint64_t from, std::uint64_t to,
               const std::function<bool(const Box&)>& visit) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t position = from;
    auto fits = [&](std::uint64_t at) { return at <= largest - 8 && at + 8 <= to; };
    while (fits(position)) {
        auto header = file.tryReadAt(position, 8);
        if (!header || header->size() < 8) return;
        std::uint64_t size = detail::be32(*header, 0);
        std::uint64_t headerLength = 8;
        if (size == 0) {
            size = to - position;
        } else if (size == 1) {
            auto large = file.tryReadAt(position + 8, 8);
            if (!large || large->size() < 8) return;
            size = detail::be64(*large, 0);
            headerLength = 16;
            if (size < 16) return;
        }
        if (size < 8) return;
        if (size > largest - position) return;
        Box box{repairedUtf8(std::string_view(*header).substr(4, 4)), position + headerLength,
                position + size};
        if (!visit(box)) return;
        position += size;
    }
}

std::vector<Box> boxes(const FileHandle& file, std::uint64_t from, std::uint64_t to) {
    std::vector<Box> out;
    walkBoxes(file, from, to, [&](const Box& box) {
        out.push_back(box);
        return true;
    });
    return out;
}

namespace {

// A time scale of 0 would make an infinite length, which no video has: the header is
// unusable, so the file has no length.
std::optional<double> seconds(std::uint64_t duration, std::uint32_t timescale) {
    if (timescale == 0) return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(timescale);
}

}  // namespace

namespace {

// The length from the first usable "mvhd" inside `moov`; `done` when one was found, even
// an unusable one (the first movie header decides).
std::optional<double> movieHeaderLength(const FileHandle& file, const Box& moov, bool& done) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::optional<double> result;
    walkBoxes(file, moov.payload, moov.end, [&](const Box& mvhd) {
        if (mvhd.type != "mvhd") return true;
        std::uint64_t p = mvhd.payload;
        auto version = file.tryReadAt(p, 1);
        if (!version || version->empty()) {
            done = true;
            return false;
        }
        if ((*version)[0] == 1 && p <= largest - 20) {
            auto fields = file.tryReadAt(p + 20, 12);
            if (fields && fields->size() == 12) {
                result = seconds(detail::be64(*fields, 4), detail::be32(*fields, 0));
                done = true;
                return false;
            }
        }
        if (p <= largest - 12) {
            auto fields = file.tryReadAt(p + 12, 8);
            if (fields && fields->size() == 8) {
                result = seconds(detail::be32(*fields, 4), detail::be32(*fields, 0));
                done = true;
                return false;
            }
        }
        return true;
    });
    return result;
}

}  // namespace

std::optional<double> mediaDuration(const fs::path& path, std::uint64_t start,
                                    std::optional<std::uint64_t> length) {
    auto file = FileHandle::tryOpenForReading(path);
    if (!file) return std::nullopt;
    if (!length) {
        std::uint64_t end = file->length().value_or(0);
        length = end > start ? end - start : 0;
    }
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t rangeEnd = *length > largest - start ? largest : start + *length;

    std::optional<double> result;
    bool done = false;
    walkBoxes(*file, start, rangeEnd, [&](const Box& moov) {
        if (moov.type != "moov") return true;
        result = movieHeaderLength(*file, moov, done);
        return !done;
    });
    return result;
}

namespace {

// The first direct child of `parent` of `type`.
std::optional<Box> childBox(const FileHandle& file, const Box& parent, std::string_view type) {
    std::optional<Box> found;
    walkBoxes(file, parent.payload, parent.end, [&](const Box& box) {
        if (box.type != type) return true;
        found = box;
        return false;
    });
    return found;
}

// Calls `each` with every `width`-byte big-endian entry of a full box's table: a 4-byte
// version and flags, `skip` bytes, a 4-byte count, then the entries. False when the box
// is too short for its count, can't be read, or `each` says so. Read a slice at a time,
// so a table's stated count never decides what is allocated.
bool tableEntries(const FileHandle& file, const Box& box, std::uint64_t skip, unsigned width,
                  const std::function<bool(std::uint64_t)>& each) {
    if (box.end < box.payload || box.end - box.payload < 8 + skip) return false;
    auto head = file.tryReadAt(box.payload + 4 + skip, 4);
    if (!head || head->size() != 4) return false;
    const std::uint64_t count = detail::be32(*head, 0);
    const std::uint64_t first = box.payload + 8 + skip;
    if (count > (box.end - first) / width) return false;
    constexpr std::uint64_t slice = 16384;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min(slice, count - done);
        auto bytes = file.tryReadAt(first + done * width, static_cast<std::size_t>(n * width));
        if (!bytes || bytes->size() != n * width) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::size_t at = static_cast<std::size_t>(i * width);
            if (!each(width == 8 ? detail::be64(*bytes, at) : detail::be32(*bytes, at))) {
                return false;
            }
        }
        done += n;
    }
    return true;
}

struct Range {
    std::uint64_t from, to;
};

// A track's media length from its sample table: the sum of its "stts" sample durations
// over its "mdhd" time scale. Nothing when either is missing, short or unusable (a time
// scale of 0, a sum past 64 bits).
std::optional<double> trackLength(const FileHandle& file, const Box& mdia, const Box& stbl) {
    auto mdhd = childBox(file, mdia, "mdhd");
    auto stts = childBox(file, stbl, "stts");
    if (!mdhd || !stts || mdhd->end < mdhd->payload) return std::nullopt;
    auto version = file.tryReadAt(mdhd->payload, 1);
    if (!version || version->size() != 1) return std::nullopt;
    // Version 1 has 64-bit creation and modification times before the time scale.
    const std::uint64_t at = (*version)[0] == 1 ? 20 : 12;
    if (mdhd->end - mdhd->payload < at + 4) return std::nullopt;
    auto scale = file.tryReadAt(mdhd->payload + at, 4);
    if (!scale || scale->size() != 4) return std::nullopt;
    const std::uint32_t timescale = detail::be32(*scale, 0);
    if (timescale == 0) return std::nullopt;

    // Entries are (sample count, sample duration) pairs, read as two 4-byte halves.
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0, count = 0;
    const bool read = tableEntries(file, *stts, 0, 8, [&](std::uint64_t pair) {
        count = pair >> 32;
        const std::uint64_t delta = pair & 0xffffffffu;
        if (delta != 0 && count > (largest - total) / delta) return false;
        total += count * delta;
        return true;
    });
    if (!read) return std::nullopt;
    return static_cast<double>(total) / static_cast<double>(timescale);
}

// The handler type of a track's media ("vide", "soun"), "" when it can't be read.
std::string handlerOf(const FileHandle& file, const Box& mdia) {
    auto hdlr = childBox(file, mdia, "hdlr");
    if (!hdlr || hdlr->end < hdlr->payload || hdlr->end - hdlr->payload < 12) return "";
    auto type = file.tryReadAt(hdlr->payload + 8, 4);
    return type && type->size() == 4 ? *type : "";
}

// Whether a track's sample table reads: its chunks start inside the media data and its
// samples are no more bytes than the media data holds. Adds the samples to `samples`.
bool trackReads(const FileHandle& file, const Box& trak, const std::vector<Range>& media,
                std::uint64_t mediaBytes, std::uint64_t& samples,
                std::optional<double>& videoLength) {
    auto mdia = childBox(file, trak, "mdia");
    auto minf = mdia ? childBox(file, *mdia, "minf") : std::nullopt;
    auto stbl = minf ? childBox(file, *minf, "stbl") : std::nullopt;
    if (!stbl) return false;
    if (!videoLength && handlerOf(file, *mdia) == "vide") {
        videoLength = trackLength(file, *mdia, *stbl);
        if (!videoLength) return false;
    }
    auto stsz = childBox(file, *stbl, "stsz");
    auto stsc = childBox(file, *stbl, "stsc");
    auto stts = childBox(file, *stbl, "stts");
    auto stco = childBox(file, *stbl, "stco");
    auto co64 = stco ? std::nullopt : childBox(file, *stbl, "co64");
    if (!stsz || !stsc || !stts || (!stco && !co64)) return false;

    auto insideMedia = [&](std::uint64_t offset) {
        return std::any_of(media.begin(), media.end(),
                           [&](const Range& r) { return offset >= r.from && offset < r.to; });
    };
    std::uint64_t chunks = 0;
    bool chunksRead =
        tableEntries(file, stco ? *stco : *co64, 0, stco ? 4 : 8, [&](std::uint64_t offset) {
            ++chunks;
            return insideMedia(offset);
        });
    if (!chunksRead) return false;

    // "stsz": a size for every sample, or one size (not 0) for all of them.
    if (stsz->end < stsz->payload || stsz->end - stsz->payload < 12) return false;
    auto fields = file.tryReadAt(stsz->payload + 4, 8);
    if (!fields || fields->size() != 8) return false;
    const std::uint64_t common = detail::be32(*fields, 0), count = detail::be32(*fields, 4);
    std::uint64_t bytes = 0;
    if (common != 0) {
        if (count > mediaBytes / common) return false;
        bytes = common * count;
    } else if (!tableEntries(file, *stsz, 4, 4, [&](std::uint64_t size) {
                   bytes += size;
                   return bytes <= mediaBytes;
               })) {
        return false;
    }
    if (count > 0 && chunks == 0) return false;
    samples += count;
    return bytes <= mediaBytes;
}

}  // namespace

std::optional<double> wholeMp4Length(const FileHandle& file) {
    const std::uint64_t length = file.length().value_or(0);
    if (length == 0) return std::nullopt;
    std::vector<Box> top;
    std::uint64_t reached = 0;
    bool fits = true;
    walkBoxes(file, 0, length, [&](const Box& box) {
        // A box that runs past the end is a file cut short; and there are never many
        // top-level boxes in a file that is whole.
        if (box.end > length || top.size() >= 64) {
            fits = false;
            return false;
        }
        top.push_back(box);
        reached = box.end;
        return true;
    });
    if (!fits || reached != length || top.empty() || top.front().type != "ftyp") {
        return std::nullopt;
    }
    std::vector<Range> media;
    std::uint64_t mediaBytes = 0;
    const Box* moov = nullptr;
    for (const Box& box : top) {
        if (box.type == "mdat") {
            media.push_back({box.payload, box.end});
            mediaBytes += box.end - box.payload;
        } else if (box.type == "moov" && !moov) {
            moov = &box;
        }
    }
    if (!moov || media.empty()) return std::nullopt;
    bool done = false;
    std::optional<double> movieLength = movieHeaderLength(file, *moov, done);
    if (!movieLength) return std::nullopt;

    bool tracksRead = true;
    int tracks = 0;
    std::uint64_t samples = 0;
    std::optional<double> videoLength;
    walkBoxes(file, moov->payload, moov->end, [&](const Box& trak) {
        if (trak.type != "trak") return true;
        ++tracks;
        tracksRead = trackReads(file, trak, media, mediaBytes, samples, videoLength);
        return tracksRead;
    });
    if (!tracksRead || tracks == 0 || samples == 0) return std::nullopt;
    // The movie header is only a claim about the tracks; what plays is the picture's samples.
    return videoLength;
}

namespace {

// A "fileName" that names anything but a plain entry of the angle folder is not followed.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<Stream> streamFromJson(
    std::string_view json, const fs::path& folder, int number,
    const std::function<std::optional<double>(const fs::path&)>& measure,
    std::optional<std::string>* unmeasured) {
    simdjson::dom::parser& parser = detail::threadParser();
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (detail::parseJson(parser, json, root) || root.get_object().get(object)) {
        return std::nullopt;
    }
    Stream stream;
    stream.number = number;
    stream.folder = lastComponent(folder);
    stream.name = detail::stringMember(object, "name");
    if (auto segments = detail::arrayOfObjects(object, "segments")) {
        double position = 0;
        int index = 0;
        for (simdjson::dom::object segment : *segments) {
            std::string fileName = detail::stringMember(segment, "fileName");
            std::optional<double> length;
            if (isPlainName(fileName)) length = measure(folder / fileName);
            if (!length) {
                if (unmeasured) *unmeasured = std::move(fileName);
                break;
            }
            double start = position + detail::numberMember(segment, "offset");
            double end = start + *length;
            position = end;
            stream.segments.push_back({folder / fileName, start, end, index});
            ++index;
        }
    }
    if (stream.segments.empty()) return std::nullopt;
    return stream;
}

std::vector<Stream> readStreams(const fs::path& package, std::vector<UnmeasuredVideo>* unmeasured) {
    std::vector<std::string> names;
    for (const fs::path& entry : listFolder(package / "Video")) {
        std::string name = entry.filename().string();
        if (name.starts_with("Stream")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Stream> streams;
    for (std::size_t i = 0; i < names.size(); ++i) {
        fs::path folder = package / "Video" / names[i];
        std::string json;
        try {
            json = readFile(folder / "stream.json");
        } catch (const std::exception&) {
            continue;
        }
        std::optional<std::string> cut;
        auto stream = streamFromJson(
            json, folder, static_cast<int>(i + 1),
            [](const fs::path& file) { return mediaDuration(file); }, &cut);
        if (cut && unmeasured) unmeasured->push_back({names[i], std::move(*cut)});
        if (stream) streams.push_back(std::move(*stream));
    }
    return streams;
}

}  // namespace ferry
