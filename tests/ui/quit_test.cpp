// Quitting the real program ends its process at once, even while a request to the service is
// still waiting for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "cloud/cloud.hpp"
#include "platform/json.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

// The exit status once the process ended within `limit`, else none (and it is killed).
std::optional<int> exitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

TEST(Quit, TheProcessIsGoneWithinTwoSecondsWhileTheTeamsRequestWaits) {
    StandInService service(oneTeamSeed, {}, FERRY_TEST_PORT);
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    Cloud(service.url(), FERRY_TEST_KEY, service.url(), home)
        .signIn("coach@example.com", "coach-pass-1");
    service.control(
        R"({"faults": [{"path": "/rest/v1/teams", "every": true, "delay_ms": 60000}]})");

    std::vector<std::string> env =
        environmentWith({{"GAME_FERRY_HOME", home.string()},
                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                         {"QT_QPA_PLATFORM", "offscreen"},
                         // Not the user's bus, where a window of
                         // theirs would take this launch over.
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                         {"GAME_FERRY_SNAPSHOT", std::nullopt}});
    std::vector<char*> envp = pointersTo(env);
    std::vector<std::string> args{FERRY_TEST_PROGRAM};
    std::vector<char*> argv = pointersTo(args);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execve(FERRY_TEST_PROGRAM, argv.data(), envp.data());
        ::_exit(127);
    }

    // The window is up and waits for its teams.
    const bool asked = [&] {
        for (int tries = 0; tries < 2000; ++tries) {
            const Json state = Json::parse(service.state());
            if (state["requests"].value("/rest/v1/teams", 0) > 0) return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }();
    if (!asked) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the program never asked for the teams";
    }

    ::kill(pid, SIGTERM);
    const auto status = exitWithin(pid, std::chrono::seconds(2));
    ASSERT_TRUE(status) << "still running 2 s after the quit";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal, not by quitting";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace ferry::test
