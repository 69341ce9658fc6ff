/*
 * Remembers which video files go with an XML export and builds a playable package from the pair.
 * The list lives in the settings store as JSON text under a key made from the XML's path, so
 * saving and loading must be given the same path. Loading reads that list back, parses the XML
 * into rows, lays the videos out as one stream per angle and hands rows, streams and signature to
 * finishedPackage.
 */
#include "sportscode/xml_games.hpp"

#include <algorithm>

#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "sportscode/loader.hpp"
#include "sportscode/media.hpp"
#include "sportscode/text.hpp"
#include "sportscode/timeline.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace XMLGames {

std::string key(const fs::path& xml) {
    return "xmlVideos." + xml.string();
}

// All or nothing: one malformed item discards the items already read, so a caller sees a damaged
// list exactly as it sees none. The store is read outside the try, so an exception from that read
// reaches the caller.
std::vector<XMLVideo> videos(const fs::path& xml, SettingsStore& store) {
    auto stored = store.value(key(xml));
    if (!stored) return {};
    std::vector<XMLVideo> out;
    try {
        Json list = parseJson(*stored, key(xml));
        if (!list.is_array()) return {};
        for (const Json& item : list) {
            if (!item.is_object()) return {};
            auto path = item.find("path"), angle = item.find("angle");
            if (path == item.end() || angle == item.end() || !path->is_string() ||
                !angle->is_string()) {
                return {};
            }
            out.push_back({path->get<std::string>(), angle->get<std::string>()});
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

void save(const std::vector<XMLVideo>& videos, const fs::path& xml, SettingsStore& store) {
    try {
        std::string bytes;
        try {
            Json list = Json::array();
            for (const XMLVideo& video : videos)
                list.push_back({{"path", video.path}, {"angle", video.angle}});
            bytes = jsonData(list);
        } catch (const JsonError&) {
            // Without this removal the previous list would stay and be loaded as if it were the
            // new one. A FileError raised here is still reworded by the outer catch.
            store.remove(key(xml));
            return;
        }
        store.setValue(key(xml), bytes);
    } catch (const FileError& e) {
        throw FileError("Couldn't save the videos of " + lastComponent(xml) + ": " + e.what() +
                        ".");
    }
}

}  // namespace XMLGames

std::vector<Stream> xmlStreams(const std::vector<XMLVideo>& videos) {
    std::vector<std::string> angles;
    for (const XMLVideo& video : videos) {
        if (std::find(angles.begin(), angles.end(), video.angle) == angles.end())
            angles.push_back(video.angle);
    }
    std::vector<Stream> streams;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        Stream stream;
        stream.number = static_cast<int>(i + 1);
        stream.folder = "Angle" + std::to_string(i + 1);
        stream.name = angles[i];
        stream.label = angles[i];
        // Each angle has its own clock starting at 0. Files A, B, A lasting 10, 5 and 20 give the
        // first stream segments 0 to 10 and 10 to 30, and the second 0 to 5.
        double position = 0;
        for (const XMLVideo& video : videos) {
            if (video.angle != angles[i]) continue;
            fs::path location(video.path);
            auto length = mediaDuration(location);
            if (!length) {
                throw ImportError("Couldn't read the length of " + lastComponent(location) +
                                  ". Use an .mp4 or .mov file.");
            }
            // Taken before the push, so it equals the segment's place in the vector, counted from
            // 0, while stream numbers start at 1.
            int index = static_cast<int>(stream.segments.size());
            stream.segments.push_back({location, position, position + *length, index});
            position += *length;
        }
        streams.push_back(std::move(stream));
    }
    return streams;
}

Package loadXMLGame(const fs::path& xml, SettingsStore& store) {
    std::vector<XMLVideo> videos = XMLGames::videos(xml, store);
    if (videos.empty()) throw ImportError("Choose this XML's video files with Add XML and Video.");
    // Rows and signature both come from this single read, so they describe the same content.
    std::string data = readFile(xml);
    std::string fileName = lastComponent(xml);
    std::vector<Row> rows = xmlRows(data, fileName);
    if (rows.empty()) {
        throw ImportError("No clips found in " + fileName +
                          ". It needs Sportscode-style instances.");
    }
    std::vector<Stream> streams = xmlStreams(videos);
    return finishedPackage(xml, PackageSource::xml, "XML", std::move(rows), std::move(streams),
                           timelineSignature(data));
}

}  // namespace ferry
