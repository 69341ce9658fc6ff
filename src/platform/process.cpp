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
#include <string>
#include <utility>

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

std::string signalDescription(int signal) {
    // The platform's own names differ (and some carry the number again), so the ones a
    // child is likely to end by are named here.
    static constexpr std::pair<int, const char*> names[] = {
        {SIGHUP, "Hangup"},
        {SIGINT, "Interrupt"},
        {SIGQUIT, "Quit"},
        {SIGILL, "Illegal instruction"},
        {SIGTRAP, "Trace/breakpoint trap"},
        {SIGABRT, "Aborted"},
        {SIGBUS, "Bus error"},
        {SIGFPE, "Floating point exception"},
        {SIGKILL, "Killed"},
        {SIGUSR1, "User defined signal 1"},
        {SIGSEGV, "Segmentation fault"},
        {SIGUSR2, "User defined signal 2"},
        {SIGPIPE, "Broken pipe"},
        {SIGALRM, "Alarm clock"},
        {SIGTERM, "Terminated"},
        {SIGXCPU, "CPU time limit exceeded"},
        {SIGXFSZ, "File size limit exceeded"},
        {SIGSYS, "Bad system call"},
    };
    std::string text = "signal " + std::to_string(signal);
    for (const auto& [number, name] : names) {
        if (number == signal) return text + " (" + name + ")";
    }
    return text;
}

std::vector<std::string> environmentWithout(
    const std::function<bool(std::string_view name)>& drop) {
    std::vector<std::string> kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (!drop || !drop(name)) kept.emplace_back(text);
    }
    return kept;
}

namespace {

struct Spawned {
    pid_t pid = -1;
    FileHandle out;
    FileHandle err;
};

// Starts the child with its standard output and error on pipes and its input on /dev/null.
// Everything the child needs is made before fork: after it, only system calls.
Spawned spawnChild(const fs::path& program, const std::vector<std::string>& arguments,
                   Priority priority, const std::optional<std::vector<std::string>>& environment) {
    std::string programText = program.string();
    std::vector<std::string> argStrings{programText};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment) {
        envStrings = *environment;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    char** childEnvironment = environment ? envp.data() : environ;

    Spawned child;
    FileHandle outWrite, errWrite, execRead, execWrite;
    int p[2];
    auto makePipe = [&](FileHandle& r, FileHandle& w) {
        if (::pipe2(p, O_CLOEXEC) != 0) {
            throw FileError("Couldn't start " + program.filename().string() + ": " +
                            systemMessage(errno));
        }
        r.reset(p[0]);
        w.reset(p[1]);
    };
    makePipe(child.out, outWrite);
    makePipe(child.err, errWrite);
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
        ::execve(programText.c_str(), argv.data(), childEnvironment);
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
    child.pid = pid;
    return child;
}

// The two pipes of a running child: standard output goes to a handler as it comes,
// standard error is collected.
class ChildPipes {
  public:
    ChildPipes(Spawned& child, const std::function<void(std::string_view)>& onOutput,
               std::string& err)
        : onOutput_(onOutput), err_(err) {
        fds_[0] = {child.out.get(), POLLIN, 0};
        fds_[1] = {child.err.get(), POLLIN, 0};
    }

    bool open() const { return open_ > 0; }

    // Reads what is there on both pipes, waiting up to `timeoutMs` for something; a closed
    // pipe is taken out of the poll. True when a pipe still had bytes to read.
    bool readReady(int timeoutMs) {
        if (::poll(fds_, 2, timeoutMs) <= 0) return false;
        bool pending = false;
        for (int i = 0; i < 2; ++i) {
            if (fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds_[i].fd, buffer_, sizeof buffer_);
            if (got > 0) {
                pending = true;
                if (i == 0) {
                    if (onOutput_)
                        onOutput_(std::string_view(buffer_, static_cast<std::size_t>(got)));
                } else {
                    err_.append(buffer_, static_cast<std::size_t>(got));
                }
            } else if (got == 0 || errno != EINTR) {
                fds_[i].fd = -1;
                --open_;
            }
        }
        return pending;
    }

    void nonBlocking() {
        for (auto& p : fds_) {
            if (p.fd >= 0) ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
        }
    }

  private:
    const std::function<void(std::string_view)>& onOutput_;
    std::string& err_;
    pollfd fds_[2];
    int open_ = 2;
    char buffer_[65536];
};

// Reads the pipes until the child has exited, terminating it politely, then for good, once
// a stop is requested. Returns its wait status. A failing output handler kills the child
// before it passes on: the child must not live on unattended.
int pumpChild(pid_t pid, ChildPipes& pipes, std::stop_token stop) {
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> terminatedAt;
    auto terminate = [&] {
        if (!terminatedAt) {
            ::kill(pid, SIGTERM);
            terminatedAt = Steady::now();
        } else if (Steady::now() - *terminatedAt > std::chrono::seconds(5)) {
            ::kill(pid, SIGKILL);
        }
    };
    int status = 0;
    try {
        for (;;) {
            if (stop.stop_requested()) terminate();
            if (pipes.open()) {
                pipes.readReady(50);
            } else {
                ::usleep(20000);
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw;
    }
}

// What the child wrote just before it ended is still in the pipes: read them to the end.
// Each read is bounded: once a pipe is empty and its writers are gone, it closes. A
// grandchild may hold a pipe open: once nothing is readable, stop.
void drainChild(ChildPipes& pipes) {
    pipes.nonBlocking();
    while (pipes.open()) {
        if (!pipes.readReady(0)) break;
    }
}

}  // namespace

ChildResult runChild(const fs::path& program, const std::vector<std::string>& arguments,
                     Priority priority, const std::function<void(std::string_view)>& onOutput,
                     std::stop_token stop,
                     const std::optional<std::vector<std::string>>& environment) {
    Spawned child = spawnChild(program, arguments, priority, environment);
    ChildResult result;
    ChildPipes pipes(child, onOutput, result.err);
    const int status = pumpChild(child.pid, pipes, stop);
    drainChild(pipes);
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.status = WTERMSIG(status);
    } else {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace ferry
