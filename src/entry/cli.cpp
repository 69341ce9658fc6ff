#include "entry/cli.hpp"

#include <cstdio>
#include <iostream>

namespace ferry {

const char* const usageLine =
    "commands: signin | teams | status <team> <pkg>… | parse <pkg> <kind> <team> | "
    "live-dry <pkg> <kind> <team> [seconds] | upload <team> <pkg> <kind> <angles> [date] [full]";

void cli(const std::vector<std::string>& arguments) {
    (void)arguments;
    std::cout << usageLine << "\n" << std::flush;
}

}  // namespace ferry
