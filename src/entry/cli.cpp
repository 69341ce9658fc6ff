#include "entry/cli.hpp"

#include <iostream>

#include "cloud/cloud.hpp"
#include "entry/cli_package.hpp"
#include "entry/cli_service.hpp"
#include "entry/cli_upload.hpp"
#include "entry/config.hpp"

namespace ferry {

const char* const usageLine =
    "commands: signin | teams | status <team> <pkg>… | parse <pkg> <kind> <team> | "
    "live-dry <pkg> <kind> <team> [seconds] | upload <team> <pkg> <kind> <angles> [date] [full]";

namespace {

void printUsage() {
    std::cout << usageLine << "\n" << std::flush;
}

}  // namespace

void cli(const std::vector<std::string>& arguments) {
    // Every command gets the one client; it loads any saved session.
    Cloud cloud(Config::supabaseURL, Config::supabaseKey, Config::siteURL);
    if (arguments.empty()) return printUsage();
    // Names are matched exactly and in this order; anything else is answered with the usage
    // line and a normal exit.
    const std::string& command = arguments[0];
    if (command == "signin") return signinCommand(cloud, arguments);
    if (command == "teams") return teamsCommand(cloud, arguments);
    if (command == "status") return statusCommand(cloud, arguments);
    if (command == "xml") return xmlCommand(arguments);
    if (command == "live-dry") return liveDryCommand(arguments, std::cout);
    if (command == "parse") return parseCommand(arguments, std::cout);
    if (command == "upload") return uploadCommand(cloud, arguments, std::cout);
    printUsage();
}

}  // namespace ferry
