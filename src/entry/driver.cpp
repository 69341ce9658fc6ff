#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "entry/cli.hpp"

namespace ferry {

int runCommandLine(const std::vector<std::string>& arguments) {
    int status = 0;  // written by the task, read only after it has been joined
    // Work that is posted to the main thread keeps running while the command runs; the task
    // ends the loop as its last act, so the process exits as soon as the command is done.
    QCoreApplication* app = QCoreApplication::instance();
    std::optional<QEventLoop> loop;
    if (app) loop.emplace();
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
            std::string where =
                e.path1().empty() ? std::string() : " " + e.path1().filename().string();
            fail("Couldn't use" + where + ": " + e.code().message() + ".");
        } catch (const std::exception& e) {
            fail(e.what());
        }
        std::fflush(stdout);
        // Queued, so it is seen even when the loop has not started yet.
        if (loop) QMetaObject::invokeMethod(&*loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (loop) loop->exec();
    task.join();
    return status;
}

}  // namespace ferry
