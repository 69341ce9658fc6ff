#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <semaphore>
#include <string>
#include <thread>

#include "entry/cli.hpp"

namespace ferry {

int runCommandLine(const std::vector<std::string>& arguments) {
    std::binary_semaphore finished(0);
    int status = 0;  // written before the release, read only after the acquire
    std::thread task([&] {
        auto fail = [&](const std::string& words) {
            std::string line = "Error: " + words + "\n";
            std::fflush(stdout);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            status = 1;
        };
        // Our own errors carry the user's words; the two library errors that can still get
        // this far are put in plain words here rather than shown with the library's prefix.
        try {
            cli(arguments);
        } catch (const std::bad_alloc&) {
            fail("Not enough memory to finish the command.");
        } catch (const std::filesystem::filesystem_error& e) {
            std::string where = e.path1().empty() ? std::string() : " " + e.path1().filename().string();
            fail("Couldn't use" + where + ": " + e.code().message() + ".");
        } catch (const std::exception& e) {
            fail(e.what());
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
