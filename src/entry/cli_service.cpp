/*
 * Runs the signin, teams and status commands against a Cloud the caller supplies and keeps no
 * state between them. For status, the argument count is checked first, then cliTeam finds the
 * team, its online games are fetched once, and each package is loaded and compared with that one
 * list. An error in a later package leaves the lines already printed in place.
 */
#include "entry/cli_service.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cloud/online_state.hpp"
#include "entry/cli_package.hpp"
#include "sportscode/model.hpp"

namespace ferry {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void printLine(const std::string& line) {
    std::cout << line << "\n" << std::flush;
}

}  // namespace

Team cliTeam(Cloud& cloud, const std::string& slug) {
    for (Team& team : cloud.teams()) {
        if (team.slug == slug) return team;
    }
    throw CloudError("You can't upload to " + slug + ".", 0);
}

void signinCommand(Cloud& cloud, const std::vector<std::string>&) {
    cloud.signIn(environment("FERRY_EMAIL"), environment("FERRY_PASSWORD"));
    printLine("Signed in as " + cloud.email().value_or(""));
}

void teamsCommand(Cloud& cloud, const std::vector<std::string>&) {
    for (const Team& team : cloud.teams()) {
        // The bytes C2 B7 are the middle dot in UTF-8; the space after them also ends the hex
        // escape.
        printLine(team.slug + "\t" + team.orgName + " \xC2\xB7 " + team.name + "\t(" +
                  team.teamName + ")");
    }
}

void statusCommand(Cloud& cloud, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) throw UsageError("usage: status <team> <pkg>…");
    Team team = cliTeam(cloud, arguments[1]);
    auto online = cloud.onlineGames(team);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        Package package = Package::load(absoluteLocation(arguments[i]));
        const OnlineMatch match = onlineMatch(online, package.id, package.signature);
        // A package without an online game still gets its third column, as an empty list.
        const std::vector<std::string> none;
        printLine(package.id + "\t" + std::string(onlineStateText(match.state)) + "\t" +
                  debugList(match.game ? match.game->angleFolders : none));
    }
}

}  // namespace ferry
