// The command-line commands that talk to the service: signin, teams and status, and the
// team lookup that status and upload share. Each prints plain lines to standard output
// and throws its failure for the driver to print as "Error: ...".
#pragma once

#include <string>
#include <vector>

#include "cloud/cloud.hpp"

namespace ferry {

// The user's team with exactly this slug; CloudError "You can't upload to <slug>." (status
// 0) when there is none.
Team cliTeam(Cloud& cloud, const std::string& slug);

// FERRY_EMAIL and FERRY_PASSWORD (empty when unset) -> "Signed in as <email>".
void signinCommand(Cloud& cloud, const std::vector<std::string>& arguments);
// One line per team: slug, tab, organisation " · " name, tab, "(" team name ")".
void teamsCommand(Cloud& cloud, const std::vector<std::string>& arguments);
// status <team> <pkg>...: one line per package: id, tab, "new" / "online" / "timeline
// changed", tab, the online game's angle folders as a bracketed list of quoted texts.
void statusCommand(Cloud& cloud, const std::vector<std::string>& arguments);

}  // namespace ferry
