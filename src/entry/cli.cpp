#include "entry/cli.hpp"

#include "cloud/cloud.hpp"
#include "entry/cli_service.hpp"
#include "entry/config.hpp"

#include <cstdio>
#include <iostream>

namespace ferry {

const char* const usageLine =
    "commands: signin | teams | status <team> <pkg>… | parse <pkg> <kind> <team> | "
    "live-dry <pkg> <kind> <team> [seconds] | upload <team> <pkg> <kind> <angles> [date] [full]";

void cli(const std::vector<std::string>& arguments) {
    Cloud cloud(Config::supabaseURL, Config::supabaseKey, Config::siteURL);
    const std::string command = arguments.empty() ? "" : arguments[0];
    if (command == "signin") return signinCommand(cloud, arguments);
    if (command == "teams") return teamsCommand(cloud, arguments);
    if (command == "status") return statusCommand(cloud, arguments);
    std::cout << usageLine << "\n" << std::flush;
}

}  // namespace ferry
