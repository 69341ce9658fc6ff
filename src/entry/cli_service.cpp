#include "entry/cli_service.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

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

std::string quotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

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
        printLine(team.slug + "\t" + team.orgName + " \xC2\xB7 " + team.name + "\t(" +
                  team.teamName + ")");
    }
}

}  // namespace ferry
