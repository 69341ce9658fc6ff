// game-ferry-service: the local stand-in of the online service, for development, demos and
// tests. See README.md for its options, seed file, state and control interface.
#include "service.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#ifndef FERRY_SUPABASE_KEY
// Used only if the build does not define a key of its own; --key overrides either at run time.
#define FERRY_SUPABASE_KEY "sb_publishable_gameferry_local_development_000"
#endif

namespace {

constexpr const char* usage =
    "usage: game-ferry-service --data DIR --seed FILE [--port N] [--expires-in SECONDS]\n"
    "                          [--reuse-interval SECONDS] [--key KEY] [--exit-with-stdin]\n";

// At most nine digits are accepted, so std::stol cannot overflow even where long has 32 bits.
// Signs, spaces and an empty text are refused. out is written even when the number lies outside
// the range, so use it only after a true result.
bool wholeNumber(const std::string& text, long least, long most, long& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    out = std::stol(text);
    return out >= least && out <= most;
}

}  // namespace

// Exits with 2 for a faulty command line, 1 for an exception while the service is set up or run,
// and 0 after a normal stop or --help.
int main(int argc, char** argv) {
    gfs::Options options;
    options.key = FERRY_SUPABASE_KEY;
    bool exitWithStdin = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. Call it only once per option, since each call consumes an argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Error: %s needs a value\n%s", arg.c_str(), usage);
                std::exit(2);
            }
            return argv[++i];
        };
        long number = 0;
        if (arg == "--data") {
            options.data = value();
        } else if (arg == "--seed") {
            options.seed = value();
        } else if (arg == "--port") {
            if (!wholeNumber(value(), 0, 65535, number)) {
                std::fprintf(stderr, "Error: --port takes a number from 0 to 65535\n");
                return 2;
            }
            options.port = static_cast<int>(number);
        } else if (arg == "--expires-in") {
            if (!wholeNumber(value(), 1, 100000000, number)) {
                std::fprintf(stderr,
                             "Error: --expires-in takes a whole number of seconds, at least 1\n");
                return 2;
            }
            options.expiresIn = static_cast<double>(number);
        } else if (arg == "--reuse-interval") {
            if (!wholeNumber(value(), 0, 100000000, number)) {
                std::fprintf(stderr, "Error: --reuse-interval takes a whole number of seconds\n");
                return 2;
            }
            options.reuseInterval = static_cast<double>(number);
        } else if (arg == "--exit-with-stdin") {
            exitWithStdin = true;
        } else if (arg == "--key") {
            options.key = value();
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "Error: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    // Both options are required, and one given as an empty text counts as missing.
    if (options.data.empty() || options.seed.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    // Writes to a connection that the client closed must fail, not end the process; the
    // stop signals are taken by one thread, which ends the process between two changes.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Must come before the service and the threads below are created: new threads inherit the
    // mask, and a signal left unblocked in one of them could end the process there instead of
    // waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        gfs::Service service(options);
        int port = service.bind();
        // The number printed is the one returned by bind, not the option as given.
        std::printf("listening on 127.0.0.1:%d\n", port);
        // Output to a pipe is buffered, so without the flush a program waiting for this line might
        // not see it while the service runs.
        std::fflush(stdout);
        // The signal set is copied into the thread, while the service is used by reference.
        std::thread([&service, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            service.halt();
        }).detach();
        if (exitWithStdin) {
            // A test runner holds the other end; when it ends, however it ends, so does this.
            std::thread([&service] {
                char buffer[256];
                while (true) {
                    // The bytes read are thrown away; only the end of the input matters. A read
                    // interrupted by a signal is tried again, and any other error counts as the
                    // end.
                    ssize_t n = ::read(0, buffer, sizeof buffer);
                    if (n == 0 || (n < 0 && errno != EINTR)) break;
                }
                service.halt();
            }).detach();
        }
        service.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
