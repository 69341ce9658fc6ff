#include "platform/app_home.hpp"

#include <cstdlib>

#include "platform/files.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

fs::path userDataFolder() {
    std::string home = env("HOME").value_or("");
#ifdef __APPLE__
    return fs::path(home) / "Library" / "Application Support";
#else
    // XDG: an unset, empty or relative value is to be ignored.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg);
    }
    return fs::path(home) / ".local" / "share";
#endif
}

}  // namespace

fs::path appHomeFor(const std::optional<std::string>& override, const fs::path& currentFolder) {
    if (override) {
        fs::path p(*override);
        return p.is_absolute() ? p : currentFolder / p;
    }
    return userDataFolder() / "Game Ferry";
}

const fs::path& appHome() {
    static const fs::path home = [] {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        fs::path found = appHomeFor(env("GAME_FERRY_HOME"), cwd);
        // It holds the session and the work files: the user's alone, whatever an older
        // version, a copy or a restore left it with.
        restrictToOwner(found);
        return found;
    }();
    return home;
}

}  // namespace ferry
