// A program of the build run as a child the test can watch line by line and kill.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ferry::test {

// The CLI as a child the test can watch line by line and kill.
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
          const std::string& program = FERRY_TEST_PROGRAM) {
        std::vector<std::string> envStrings = environmentWith({env.begin(), env.end()});
        std::vector<char*> envp = pointersTo(envStrings);
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = pointersTo(argStrings);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            ::close(out_);
            throw std::runtime_error("can't start the test program");
        }
    }
    ~Child() {
        if (pid_ > 0) kill();
        ::close(out_);
    }

    // Reads standard output until a line starting with `prefix` has arrived; false when the
    // program ends or nothing comes within the time limit.
    bool waitForLine(const std::string& prefix,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Only whole lines count: a line is whole once its newline has arrived.
            for (std::size_t at = 0, next; (next = text_.find('\n', at)) != std::string::npos;
                 at = next + 1) {
                if (text_.compare(at, prefix.size(), prefix) == 0 && next - at >= prefix.size())
                    return true;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

    // Waits for the program to end by itself and returns its wait status, with all that it
    // printed read.
    int wait() {
        waitForLine("\x01never", std::chrono::seconds(600));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // SIGKILL, as a crash or a force quit would end it; returns the wait status.
    int kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    const std::string& output() const { return text_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

}  // namespace ferry::test
