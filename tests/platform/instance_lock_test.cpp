// The window's lock on its data folder: one holder at a time, let go however the holder
// ends, never kept by a child it starts, and never taken through a planted link.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/instance_lock.hpp"
#include "test_support.hpp"

// POSIX leaves the declaration of this to the program. It is handed to posix_spawnp further down,
// so the child runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using ferry::InstanceLock;
using ferry::test::TempDir;

TEST(InstanceLock, OneHolderAtATimeAndTheNextOnceItGoes) {
    TempDir dir;
    const fs::path home = dir / "data" / "Game Ferry";
    // Neither "data" nor "Game Ferry" exists yet, so taking the lock has to create both. The
    // optional lets the test end the lock by hand with reset().
    std::optional<InstanceLock> first(std::in_place, home);
    ASSERT_EQ(first->state(), InstanceLock::State::held);
    EXPECT_EQ(first->file(), home / "window.lock");
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder is the user's own";

    // The first holder is in this same process, so the lock has to conflict between two objects of
    // one process. An fcntl record lock would not, as it belongs to the process as a whole.
    EXPECT_EQ(InstanceLock(home).state(), InstanceLock::State::elsewhere);
    first.reset();
    EXPECT_EQ(InstanceLock(home).state(), InstanceLock::State::held);
}

TEST(InstanceLock, AHolderKilledLetsGo) {
    TempDir dir;
    // The child reports through this pipe once it has tried for the lock. Without it the parent
    // could try first and find the folder free.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock(dir.path());
        const char byte = lock.held() ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits for the child's report. The parent has closed its own write end, so a child that dies
    // early gives 0 here instead of a wait without end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(InstanceLock(dir.path()).state(), InstanceLock::State::elsewhere);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // kill only sends the signal. Once waitpid has returned, the child is gone and its descriptors
    // are closed, so the lock must be free.
    EXPECT_EQ(InstanceLock(dir.path()).state(), InstanceLock::State::held);
}

TEST(InstanceLock, AChildStartedByTheHolderDoesNotKeepIt) {
    TempDir dir;
    std::optional<InstanceLock> lock(std::in_place, dir.path());
    ASSERT_TRUE(lock->held());
    // A compressor still running when the window has gone must not keep the next window out.
    std::string name = "sleep", seconds = "60";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t child = -1;
    // With no file actions, the child inherits each descriptor that isn't marked close-on-exec.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    lock.reset();
    // Tried while sleep is still running. After the kill, this would succeed even if the child had
    // kept the lock.
    const auto state = InstanceLock(dir.path()).state();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(state, InstanceLock::State::held);
}

TEST(InstanceLock, FailsRatherThanFollowAPlantedLinkOrUseAFileAsTheFolder) {
    TempDir dir;
    const fs::path target = dir / "elsewhere";
    ferry::test::writeFile(target, "keep");
    // The link has the lock file's own name and leads to an existing file, whose unchanged text
    // shows that it wasn't written through.
    ferry::test::makeLink(dir / "window.lock", target);
    EXPECT_EQ(InstanceLock(dir.path()).state(), InstanceLock::State::failed);
    EXPECT_EQ(ferry::test::readFile(target), "keep");

    ferry::test::writeFile(dir / "plain", "a file, not a folder");
    EXPECT_EQ(InstanceLock(dir / "plain").state(), InstanceLock::State::failed);
}
