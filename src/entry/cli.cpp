#include "entry/cli.hpp"

#include <iostream>

#include "entry/cli_package.hpp"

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
    if (arguments.empty()) return printUsage();
    // Names are matched exactly and in this order; anything else is answered with the usage
    // line and a normal exit.
    const std::string& command = arguments[0];
    if (command == "xml") return xmlCommand(arguments);
    if (command == "live-dry") return liveDryCommand(arguments, std::cout);
    if (command == "parse") return parseCommand(arguments, std::cout);
    printUsage();
}

}  // namespace ferry
