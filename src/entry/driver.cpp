#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <semaphore>
#include <string>
#include <thread>

#include "entry/cli.hpp"

namespace ferry {

int runCommandLine(const std::vector<std::string>& arguments) {
    std::binary_semaphore finished(0);
    int status = 0;  // written before the release, read only after the acquire
    std::thread task([&] {
        try {
            cli(arguments);
        } catch (const std::exception& e) {
            std::string line = std::string("Error: ") + e.what() + "\n";
            std::fflush(stdout);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            status = 1;
        }
        std::fflush(stdout);
        finished.release();
    });
    // Work that is posted to the main thread keeps running while the command waits.
    while (!finished.try_acquire()) {
        if (QCoreApplication::instance()) {
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    task.join();
    return status;
}

}  // namespace ferry
