/*
 * Finds a package's id in the caller's map and compares signatures for a state, which a separate
 * function turns into fixed text.
 */
#include "cloud/online_state.hpp"

namespace ferry {

std::string_view onlineStateText(OnlineState state) {
    switch (state) {
        case OnlineState::newGame:
            return "new";
        case OnlineState::online:
            return "online";
        case OnlineState::timelineChanged:
            return "timeline changed";
    }
    // Reached only by a value outside the enumerators.
    return "new";
}

OnlineMatch onlineMatch(const std::map<std::string, OnlineGame>& online, const std::string& id,
                        const std::string& signature) {
    auto found = online.find(id);
    if (found == online.end()) return {};
    const OnlineGame& game = found->second;
    // Presence is tested first, because dereferencing an empty optional is undefined.
    const bool same = game.signature && *game.signature == signature;
    return {same ? OnlineState::online : OnlineState::timelineChanged, &game};
}

}  // namespace ferry
