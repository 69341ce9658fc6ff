// The window's settings, each under its own typed key, over the settings store the model is
// given. Reads never fail (a missing or unreadable value reads as none); a write that the
// store refuses returns the store's words, so the caller decides what to tell the user and
// what to keep for this session.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "model/values.hpp"
#include "pipeline/speed.hpp"
#include "platform/settings.hpp"
#include "sportscode/xml_games.hpp"

namespace ferry {

// The upload limits the user may choose, in MB/s (1,000,000 bytes a second), in the menu's
// order; 0 is no limit.
inline constexpr std::array<int, 5> kUploadLimits{0, 10, 5, 2, 1};

class Preferences {
  public:
    // Absent when the write was stored; else why not ("the settings file … can't be written").
    using Failure = std::optional<std::string>;

    // The store must outlive the preferences.
    explicit Preferences(SettingsStore& store) : store_(store) {}

    // "speed": gentle when missing or another text.
    Speed speed() const;
    [[nodiscard]] Failure setSpeed(Speed speed);
    // "uploadLimit": one of kUploadLimits in decimal; 0 (no limit) when missing or another text.
    int uploadLimit() const;
    [[nodiscard]] Failure setUploadLimit(int megabytesPerSecond);
    // "team": the last chosen team's slug.
    std::optional<std::string> team() const;
    [[nodiscard]] Failure setTeam(const std::string& slug);
    // "folder." + slug: the team's games folder.
    std::optional<std::filesystem::path> folder(const std::string& slug) const;
    [[nodiscard]] Failure setFolder(const std::string& slug, const std::filesystem::path& folder);
    // "dropped." + slug: the games added by hand, in the order added, as stored (also those
    // not on disk now). Absent when the setting is missing.
    std::optional<std::vector<std::filesystem::path>> handAdded(const std::string& slug) const;
    [[nodiscard]] Failure setHandAdded(const std::string& slug,
                                       const std::vector<std::filesystem::path>& games);
    // "xmlVideos." + path: an XML game's videos.
    std::vector<XMLVideo> xmlVideos(const std::filesystem::path& xml) const;
    [[nodiscard]] Failure setXmlVideos(const std::filesystem::path& xml,
                                       const std::vector<XMLVideo>& videos);
    // "teams": the last team list the service gave, so a start without network still shows
    // the chosen team. Empty when missing or unreadable.
    std::vector<Team> teams() const;
    [[nodiscard]] Failure setTeams(const std::vector<Team>& teams);
    // "liveSession": the live session under way, or the one a quit or crash cut off. Absent
    // when missing or unreadable; clearLiveSession removes it.
    std::optional<LiveRecord> liveSession() const;
    [[nodiscard]] Failure setLiveSession(const LiveRecord& record);
    [[nodiscard]] Failure clearLiveSession();

  private:
    template <typename Write>
    Failure attempt(Write write);

    SettingsStore& store_;
};

}  // namespace ferry
