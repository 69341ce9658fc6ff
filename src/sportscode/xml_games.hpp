// XML-and-video games: a Sportscode-style XML export paired with video files that the
// user chose. The pairing is remembered per XML file in the user-defaults store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings.hpp"
#include "sportscode/model.hpp"

namespace ferry {

struct XMLVideo {
    std::string path;   // the video file's full path
    std::string angle;  // the camera angle it belongs to
    bool operator==(const XMLVideo&) const = default;
};

namespace XMLGames {

// "xmlVideos." followed by the XML file's path.
std::string key(const std::filesystem::path& xml);
// The remembered list; empty when there is none or its bytes aren't a JSON array of
// objects that each have the string members "path" and "angle".
std::vector<XMLVideo> videos(const std::filesystem::path& xml,
                             SettingsStore& store = userDefaults());
// Replaces the remembered list (compact JSON); removes the setting if it can't be encoded.
// Throws FileError "Couldn't save the videos of <file name>: <reason>." when the store
// can't be written.
void save(const std::vector<XMLVideo>& videos, const std::filesystem::path& xml,
          SettingsStore& store = userDefaults());

}  // namespace XMLGames

// One stream per distinct angle name (first appearance decides the order; exact text),
// "Angle<n>", its files back to back in list order. Throws ImportError "Couldn't read the
// length of <file name>. Use an .mp4 or .mov file." for any file without a length.
std::vector<Stream> xmlStreams(const std::vector<XMLVideo>& videos);

// Loads an XML game with its remembered videos. Throws ImportError "Choose this XML's
// video files with Add XML and Video." (no videos remembered), FileError (unreadable or
// broken XML), ImportError "No clips found in <file name>. It needs Sportscode-style
// instances." (no rows; checked before any video is measured) and the errors of
// xmlStreams. The signature depends on the XML file's bytes alone.
Package loadXMLGame(const std::filesystem::path& xml, SettingsStore& store = userDefaults());

}  // namespace ferry
