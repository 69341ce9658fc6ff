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
        walkBoxes(*file, moov.payload, moov.end, [&](const Box& mvhd) {
            if (mvhd.type != "mvhd") return true;
            std::uint64_t p = mvhd.payload;
            auto version = file->tryReadAt(p, 1);
            if (!version || version->empty()) {
                done = true;
                return false;
            }
            if ((*version)[0] == 1 && p <= largest - 20) {
                auto fields = file->tryReadAt(p + 20, 12);
                if (fields && fields->size() == 12) {
                    result = seconds(detail::be64(*fields, 4), detail::be32(*fields, 0));
                    done = true;
                    return false;
                }
            }
            if (p <= largest - 12) {
                auto fields = file->tryReadAt(p + 12, 8);
                if (fields && fields->size() == 8) {
                    result = seconds(detail::be32(*fields, 4), detail::be32(*fields, 0));
                    done = true;
                    return false;
                }
            }
            return true;
        });
        return !done;
    });
    return result;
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
    const std::function<std::optional<double>(const fs::path&)>& measure) {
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
            if (!length) break;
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

std::vector<Stream> readStreams(const fs::path& package) {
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
        auto stream = streamFromJson(json, folder, static_cast<int>(i + 1),
                                     [](const fs::path& file) { return mediaDuration(file); });
        if (stream) streams.push_back(std::move(*stream));
    }
    return streams;
}

}  // namespace ferry
