/*
 * Builds the values that describe the model's four open panels, without showing any of them. Each
 * public function passes its texts, its choice flags and its starting folder through one helper.
 */
#include "model/dialogs.hpp"

namespace ferry {

namespace {

struct Choosing {
    bool files, folders, multiple;
};

// The braces fill OpenPanel by position, so their order must follow the struct's fields; swapped
// flags would still compile. The fixed true is packagesAsItems, the same for all four panels.
OpenPanel panel(std::string prompt, std::string message, Choosing choosing,
                std::optional<std::filesystem::path> start) {
    return {std::move(prompt), std::move(message), choosing.files,
            choosing.folders,  choosing.multiple,  true,
            std::move(start)};
}

}  // namespace

OpenPanel folderPanel(std::optional<std::filesystem::path> start) {
    return panel("Use This Folder",
                 "Choose the folder where this team's Sportscode games are saved.",
                 {.files = false, .folders = true, .multiple = false}, std::move(start));
}

// Folders are allowed beside files because an .SCVideo package is a folder on disk.
OpenPanel gamesPanel(std::optional<std::filesystem::path> start) {
    return panel("Add Games", "Choose Sportscode .SCVideo packages or .sczip files to add.",
                 {.files = true, .folders = true, .multiple = true}, std::move(start));
}

OpenPanel xmlPanel() {
    return panel("Add", "Choose the game's XML and its video files.",
                 {.files = true, .folders = false, .multiple = true}, std::nullopt);
}

OpenPanel livePanel(std::optional<std::filesystem::path> start) {
    return panel("Go Live",
                 "Choose the Sportscode .SCVideo you're coding live. Dashboards will follow its "
                 "codes.",
                 {.files = true, .folders = true, .multiple = false}, std::move(start));
}

}  // namespace ferry
