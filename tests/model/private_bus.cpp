/*
 * Writes a bus configuration into a temporary directory, forks a dbus-daemon on it and takes the
 * bus address from the first line the daemon prints into a pipe. The destructor stops that child
 * and reaps it while the directory still exists.
 */
#include "private_bus.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferry::test {

PrivateBus::PrivateBus() {
    const std::string config = (dir_ / "bus.conf").string();
    writeFile(config, R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() +
                          R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const std::string option = "--config-file=" + config;
        ::execlp("dbus-daemon", "dbus-daemon", option.c_str(), "--nofork", "--nopidfile",
                 "--print-address=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    std::string text;
    pollfd wait{out[0], POLLIN, 0};
    // The address may arrive in pieces, so reading goes on until a newline. Five seconds of
    // silence ends the wait, and so does end of file, as when exec fails and the child leaves with
    // 127; without a newline `address` stays empty.
    while (text.find('\n') == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (auto end = text.find('\n'); end != std::string::npos) address = text.substr(0, end);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ferry::test
