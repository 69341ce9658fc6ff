// RowView: everything one row of the games list shows and allows, as a plain value computed
// by rowView(). A row takes nothing else, so what it shows is decided here and tested
// without a window.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/values.hpp"

namespace ferry {

struct RowView {
    struct Angle {
        int number = 0;
        std::string name;  // the stream's name; may be empty
        bool chosen = false;
        bool operator==(const Angle&) const = default;
    };

    std::string id;     // the game's id (GameItem::id), which the row's edits name
    std::string title;  // GameItem::title
    // A package was loaded: the details line, the kind switch and the angles show. Otherwise
    // the load error shows in their place.
    bool loaded = false;
    std::optional<std::string> loadError;
    std::string date;          // the match date to upload with
    bool dateGuessed = false;  // the date is an editable field rather than a text
    std::string teams;         // "Blues v Reds" (GameItem::teamsText)
    std::string source;        // "XML and video", ".sczip" or ".SCVideo"
    GameKind kind = GameKind::own;
    // The chosen team's name as coded in games (the kind switch's help); absent without a team.
    std::optional<std::string> ourTeam;
    std::vector<Angle> angles;  // every stream of the package, in its order
    bool selected = false;
    RunState run;  // not idle: the status column shows the run's state and progress
    GameStatus status;
    // Why it can't be uploaded; shown under the badge while it is ticked and not in a run.
    std::optional<std::string> problem;
    bool canTick = false;  // it has a package and no run is under way
    bool canEdit = false;  // date, kind and angles: not while a run is under way
    // The run waits for the network before its next try: Try Now ends the wait.
    bool canTryNow = false;
    // A live session of an earlier launch was never ended for this game: the row offers End
    // Live and Stop Live (status stillLive).
    bool stillLive = false;
    bool operator==(const RowView&) const = default;
};

// What else the list knows of a row beyond the game itself.
struct RowContext {
    OnlineCheck check = OnlineCheck::known;
    bool waiting = false;    // its run waits for the network
    bool stillLive = false;  // left live by an earlier launch
    // The path of another listed game with the same id (uploadProblem).
    std::optional<std::filesystem::path> sameName = std::nullopt;
};

RowView rowView(const GameItem& item, const std::map<std::string, OnlineGame>& online,
                const std::optional<Team>& team, bool uploading, const RowContext& context = {});

}  // namespace ferry
