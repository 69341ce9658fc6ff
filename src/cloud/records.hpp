// The service's records as plain values: a team and an online game. Free of the HTTP client,
// so value headers above the client can name them without pulling it in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ferry {

// A team the signed-in user may upload for.
struct Team {
    std::string id;
    std::string orgId;
    std::string slug;      // first segment of every uploaded object's key
    std::string name;      // display name
    std::string teamName;  // the team's name as coded in games ("our team")
    std::string orgName;
    bool operator==(const Team&) const = default;
};

// A game already in the database, as far as the comparison with a local package needs it.
struct OnlineGame {
    std::string slug;
    std::string title;
    std::string kind;
    std::optional<std::string> signature;  // the stored document's "timelineSig"
    std::optional<std::string> date;
    std::vector<std::string> angleFolders;
    std::vector<std::string> teams;
    bool hasRowOrder = false;
    bool operator==(const OnlineGame&) const = default;
};

}  // namespace ferry
