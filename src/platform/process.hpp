// Child processes with piped output and a scheduling class, and the program's own executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ferry {

// How much of the machine a child or a worker thread may take.
enum class Priority {
    normal,
    // The lowest class there is: nice 19, the idle CPU scheduler and the idle I/O class on
    // Linux; the background class on macOS.
    background,
};

// Puts the calling thread into `priority` (Linux applies nice and I/O class per thread).
void applyThreadPriority(Priority priority) noexcept;

// Settles the memory allocator's policy for this process; called first thing in main().
void tuneAllocator() noexcept;

// Raises the calling thread's nice value by `steps` (never past 19), so that the process's
// other threads win the processor from it when both want it; threads it starts afterwards
// inherit the value. An unprivileged thread cannot take it back. Linux only, where nice is
// per thread; elsewhere, and when the call fails, it does nothing.
void yieldThreadPriority(int steps) noexcept;

// The running program's executable file; argv[0] (as recorded by setProgramPath) when the
// platform cannot name it.
std::filesystem::path ownExecutable();
void setProgramPath(const std::filesystem::path& argv0);

struct ChildResult {
    bool signalled = false;  // ended by a signal (terminated, killed)
    int status = 0;          // exit status, or the signal number when signalled
    std::string err;         // all of its standard error
};

// Starts `program` with `arguments` (no shell, the parent's environment and folder) at
// `priority`, hands every chunk of its standard output to `onOutput` as it arrives, collects
// its standard error, and waits for it to end. A stop request terminates the child with
// SIGTERM (SIGKILL if it is still there after a grace period) and the call then returns
// its result like any other end; callers decide what a stop means. Throws FileError when
// the child cannot be started. `onOutput` is called on the calling thread, which reads the
// pipes while it waits; an exception from it kills the child and passes on.
// `environment` ("NAME=value" texts) replaces the parent's environment when given.
ChildResult runChild(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, Priority priority,
                     const std::function<void(std::string_view)>& onOutput, std::stop_token stop,
                     const std::optional<std::vector<std::string>>& environment = std::nullopt);

// "signal 11 (Segmentation fault)": a signal's number and its name in words, the same on
// every platform; "signal 77" for one without a name here.
std::string signalDescription(int signal);

// This process's environment as "NAME=value" texts, less every variable whose name `drop`
// accepts.
std::vector<std::string> environmentWithout(const std::function<bool(std::string_view name)>& drop);

}  // namespace ferry
