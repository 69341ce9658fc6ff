#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/errors.hpp"
#include "platform/files.hpp"

extern char** environ;

namespace ferry {
namespace fs = std::filesystem;

namespace {

std::mutex programPathLock;
fs::path& programPathSlot() {
    static fs::path path;
    return path;
}

#ifdef __linux__
// From linux/ioprio.h, which not every libc ships.
constexpr int ioprioClassIdle = 3;
constexpr int ioprioClassShift = 13;
constexpr int ioprioWhoProcess = 1;
#endif

// Only async-signal-safe calls: this also runs between fork and exec.
void lowerPriority(pid_t who) noexcept {
#ifdef __linux__
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(who), 19);
    sched_param param{};
    param.sched_priority = 0;
    ::sched_setscheduler(who, SCHED_IDLE, &param);
    ::syscall(SYS_ioprio_set, ioprioWhoProcess, who, ioprioClassIdle << ioprioClassShift);
#elif defined(__APPLE__)
    (void)who;
    ::setpriority(PRIO_DARWIN_THREAD, 0, PRIO_DARWIN_BG);
#else
    (void)who;
    ::setpriority(PRIO_PROCESS, 0, 19);
#endif
}

}  // namespace

void applyThreadPriority(Priority priority) noexcept {
    if (priority != Priority::background) return;
#ifdef __linux__
    lowerPriority(static_cast<pid_t>(::syscall(SYS_gettid)));
#else
    lowerPriority(0);
#endif
}

void yieldThreadPriority(int steps) noexcept {
#ifdef __linux__
    if (steps <= 0) return;
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, tid, std::min(19, now + steps));
#else
    (void)steps;
#endif
}

void setProgramPath(const fs::path& argv0) {
    std::lock_guard guard(programPathLock);
    programPathSlot() = argv0;
}

void tuneAllocator() noexcept {
#ifdef __GLIBC__
    // glibc keeps small freed blocks in fast bins unmerged, and merges every one of them
    // whenever a larger block is asked for. A game document is some hundred thousand small
    // blocks, made and freed together: those merge passes took more time than building the
    // document. Without fast bins, small blocks still go through the per-thread cache.
    mallopt(M_MXFAST, 0);
#endif
}

fs::path ownExecutable() {
#ifdef __linux__
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe;
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0) return fs::path(buffer);
#endif
    std::lock_guard guard(programPathLock);
    return fs::absolute(programPathSlot());
}

ChildResult runChild(const fs::path& program, const std::vector<std::string>& arguments,
                     Priority priority, const std::function<void(std::string_view)>& onOutput,
                     std::stop_token stop) {
    // Everything the child needs is made before fork: after it, only system calls.
    std::string programText = program.string();
    std::vector<std::string> argStrings{programText};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    FileHandle outRead, outWrite, errRead, errWrite, execRead, execWrite;
    int p[2];
    auto makePipe = [&](FileHandle& r, FileHandle& w) {
        if (::pipe2(p, O_CLOEXEC) != 0) {
            throw FileError("Couldn't start " + program.filename().string() + ": " +
                            systemMessage(errno));
        }
        r.reset(p[0]);
        w.reset(p[1]);
    };
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);
    makePipe(execRead, execWrite);  // carries errno when exec fails; closes on success

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        throw FileError("Couldn't start " + program.filename().string() + ": " +
                        systemMessage(errno));
    }
    if (pid == 0) {
#ifdef __linux__
        // A child whose parent was killed has no one to read its work: it ends too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
#else
        (void)parent;
#endif
        if (priority == Priority::background) lowerPriority(0);
        ::dup2(outWrite.get(), 1);
        ::dup2(errWrite.get(), 2);
        int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::execve(programText.c_str(), argv.data(), environ);
        int error = errno;
        ssize_t ignored = ::write(execWrite.get(), &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    outWrite.reset();
    errWrite.reset();
    execWrite.reset();

    int execError = 0;
    ssize_t n;
    do {
        n = ::read(execRead.get(), &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status;
        ::waitpid(pid, &status, 0);
        throw FileError("Couldn't start " + program.filename().string() + ": " +
                        systemMessage(execError));
    }

    ChildResult result;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> terminatedAt;
    auto terminate = [&] {
        if (!terminatedAt) {
            ::kill(pid, SIGTERM);
            terminatedAt = Clock::now();
        } else if (Clock::now() - *terminatedAt > std::chrono::seconds(5)) {
            ::kill(pid, SIGKILL);
        }
    };

    char buffer[65536];
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    int open = 2;
    // Reads what is there on both pipes; a closed pipe is taken out of the poll.
    auto readReady = [&](int timeoutMs) {
        if (::poll(fds, 2, timeoutMs) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (i == 0) {
                    if (onOutput) onOutput(std::string_view(buffer, static_cast<std::size_t>(got)));
                } else {
                    result.err.append(buffer, static_cast<std::size_t>(got));
                }
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    };
    int status = 0;
    try {
        bool exited = false;
        while (!exited) {
            if (stop.stop_requested()) terminate();
            if (open > 0) {
                readReady(50);
            } else {
                ::usleep(20000);
            }
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
        }
    } catch (...) {
        // The output handler failed: the child must not live on unattended.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw;
    }
    // What it wrote just before it ended is still in the pipes: read them to the end.
    // Each read is bounded: once a pipe is empty and its writers are gone, it closes.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    }
    while (open > 0) {
        int before = open;
        readReady(0);
        bool pending = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & POLLIN)) pending = true;
        }
        // A grandchild may hold a pipe open: once nothing is readable, stop.
        if (!pending && open == before) break;
    }
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.status = WTERMSIG(status);
    } else {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace ferry
