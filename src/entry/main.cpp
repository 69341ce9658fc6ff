// The program's entry point: one executable, three run modes chosen from the arguments.
#include <QCoreApplication>
#include <string>
#include <vector>

#include "compressor/compressor.hpp"
#include "compressor/protocol.hpp"
#include "entry/cli.hpp"
#include "entry/config.hpp"
#include "entry/run_mode.hpp"
#include "platform/process.hpp"
#include "ui/shell.hpp"

int main(int argc, char** argv) {
    ferry::tuneAllocator();
    ferry::keepProcessArguments(std::vector<std::string>(argv, argv + argc));
    // Refers to the kept list itself, so it must follow keepProcessArguments, which fills it.
    const std::vector<std::string>& arguments = ferry::processArguments();
    ferry::setProgramPath(argv[0]);
    switch (ferry::chooseRunMode(arguments)) {
        case ferry::RunMode::compressor:
            // chooseRunMode picks this case only with at least five arguments, so indexes 2 to 4
            // exist; the sixth is optional and its presence is tested first.
            ferry::compressMain(
                arguments[2], arguments[3], ferry::compressorKbps(arguments[4]),
                arguments.size() > 5 && arguments[5] == ferry::kReserveIndexArgument);
        case ferry::RunMode::commandLine: {
            // Must exist before runCommandLine, which starts an event loop only when it finds an
            // application instance.
            QCoreApplication app(argc, argv);
            // Drops the program name and "--cli", leaving an empty list when nothing follows.
            return ferry::runCommandLine({arguments.begin() + 2, arguments.end()});
        }
        case ferry::RunMode::window:
            return ferry::ui::runWindowApplication(argc, argv, ferry::Config::supabaseURL,
                                                   ferry::Config::supabaseKey,
                                                   ferry::Config::siteURL);
    }
    return 0;
}
