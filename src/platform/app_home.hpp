// The application's data folder, shared by the command line and the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferry {

// GAME_FERRY_HOME when set (even empty, resolved against the current folder), otherwise
// the per-user application data folder plus "Game Ferry". Computed once; never created here.
// When it exists, that first use sets it to 0700 (restrictToOwner), so every start of the
// program leaves it the user's alone.
const std::filesystem::path& appHome();

// The rule behind appHome(), for tests: `override` is GAME_FERRY_HOME's value if set.
std::filesystem::path appHomeFor(const std::optional<std::string>& override,
                                 const std::filesystem::path& currentFolder);

}  // namespace ferry
