// Where a local game stands against the service: not online yet, online as it is, or online
// with another timeline. The command line's status prints this; the window's fuller status
// starts from it and goes on to compare teams, kind, angles and date with the game it found.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cloud/cloud.hpp"

namespace ferry {

enum class OnlineState {
    newGame,          // no online game has the package's id
    online,           // the online game's signature is present and equal to the package's
    timelineChanged,  // the online game has no signature, or another one
};

// "new", "online" or "timeline changed", as the command line prints them.
std::string_view onlineStateText(OnlineState state);

struct OnlineMatch {
    OnlineState state = OnlineState::newGame;
    // The online game of the package's id; null exactly when state is newGame. Points into
    // the map given to onlineMatch, so it lives as long as that map is left unchanged.
    const OnlineGame* game = nullptr;
};

// Inputs: `online` is Cloud::onlineGames() of the chosen team (keyed by slug, which is a
// package's id); `id` and `signature` are the loaded package's Package::id and
// Package::signature (the timeline signature, 24 lowercase hex digits). Texts are compared
// exactly. Never fails.
OnlineMatch onlineMatch(const std::map<std::string, OnlineGame>& online, const std::string& id,
                        const std::string& signature);

}  // namespace ferry
