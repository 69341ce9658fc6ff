// The open panels the model asks for (games folder, games, XML and videos, the live
// package). The window implements Dialogs with its file dialogs; tests answer it directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferry {

// What one open panel asks for. The texts are shown as they are.
struct OpenPanel {
    std::string prompt;     // the confirming button's title, e.g. "Use This Folder"
    std::string message;    // the line above the file list
    bool files = false;     // files may be chosen
    bool folders = false;   // folders may be chosen
    bool multiple = false;  // several items at once
    // A package folder (.SCVideo) is offered as one item rather than entered as a folder.
    bool packagesAsItems = true;
    std::optional<std::filesystem::path> start;  // the folder shown first; none: the panel's own
    bool operator==(const OpenPanel&) const = default;
};

// The model's four panels, each starting in `start` when given.
OpenPanel folderPanel(std::optional<std::filesystem::path> start);
OpenPanel gamesPanel(std::optional<std::filesystem::path> start);
OpenPanel xmlPanel();
OpenPanel livePanel(std::optional<std::filesystem::path> start);

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows the panel and returns the chosen locations, empty when the user cancelled. Called
    // on the main thread; may run a nested event loop (a modal dialog) before it returns.
    virtual std::vector<std::filesystem::path> open(const OpenPanel& panel) = 0;
};

}  // namespace ferry
