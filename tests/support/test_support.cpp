/*
 * Gives the tests their surroundings: folders and files on disk, child processes with captured
 * output, and video clips made by ffmpeg. Child processes are started by run(), which builds the
 * environment and argument list with environmentWith() and pointersTo() and drains both output
 * pipes before it collects the exit status. The media makers hand their arguments to run() and
 * turn a non-zero status into an exception that carries ffmpeg's error text.
 * returnsWithoutWaiting() runs a call on another thread and frees it from FIFOs that have no
 * writer.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ferry::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() /
            ("ferry-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        // With an error code, create_directory returns false both for a name already in use and
        // for a failure such as a missing parent, so either leads to another attempt with a new
        // random number.
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("can't make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner full rights back on the top folder first, because a test may have taken them
    // away and remove_all could then not list or empty it. Errors go into ec, as a destructor must
    // not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& data) {
    // A bare file name has an empty parent path, so there is nothing to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("can't write " + path.string());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path.string());
    std::ostringstream s;
    // An empty file makes this insertion set the fail bit on s, but s.str() still returns the
    // empty string, so empty files read correctly.
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" becomes the name "A" with the value "b=c". An entry
        // without '=' is dropped.
        if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
        // An empty string is a value and stays as "NAME="; nullopt takes the name out.
        if (value)
            environment[key] = *value;
        else
            environment.erase(key);
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : environment) out.push_back(key + "=" + value);
    return out;
}

// The pointers lead into the strings' own storage, so the vector passed in must outlive the result
// and must not be changed while the result is in use.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::optional<std::string>>& env,
              const std::optional<fs::path>& cwd) {
    std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char*> envp = pointersTo(envStrings);
    // By convention the first argument is the program's own name; the caller's arguments follow
    // it.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argStrings);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe descriptors out of started programs. A write end
    // inherited by some other child would hold back the end of file that the reading loop waits
    // for.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 don't carry close-on-exec, so descriptors 1 and 2 stay open in the
    // started program.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // A program that reads its standard input gets end of file at once instead of waiting for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next, before any reading: while it held them, the pipes
    // would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("can't start " + program);
    }
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    // Reads both pipes side by side. Reading one to its end first could block the child on the
    // other once that pipe is full, and neither process would go on.
    while (open > 0) {
        // A poll interrupted by a signal is tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips an entry whose descriptor is -1. A hang-up may come without POLLIN and
            // still needs the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that exits with 3 gives 3; one killed by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string programPath() {
    return FERRY_PROGRAM;
}

fs::path sourceDir() {
    return FERRY_SOURCE_DIR;
}

void makeVideo(const fs::path& out, double seconds, int width, int height,
               const std::vector<std::string>& extra, bool audio) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string duration = std::to_string(seconds);
    std::vector<std::string> args{
        "-hide_banner", "-loglevel",
        "error",        "-y",
        "-f",           "lavfi",
        "-i",           "testsrc2=size=" + size + ":rate=25:duration=" + duration};
    if (audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=" + duration});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    // ffmpeg applies output options to the file named after them, so the extra ones must come
    // before the path.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    RunResult r = run("ffmpeg", args);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

void makeGrainVideo(const fs::path& out) {
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    fs::path clip = out;
    // Appends to the whole name, so "a.mp4" gives "a.mp4.clip.mp4" beside it; the ending tells
    // ffmpeg which container to write.
    clip += ".clip.mp4";
    RunResult r =
        run("ffmpeg",
            {"-hide_banner", "-loglevel",
             "error",        "-y",
             "-f",           "lavfi",
             "-i",           "color=gray:size=192x108:rate=25:duration=10,noise=alls=80:allf=t",
             "-f",           "lavfi",
             "-i",           "sine=frequency=300:sample_rate=48000:duration=10",
             "-c:v",         "libx264",
             "-preset",      "ultrafast",
             "-g",           "25",
             "-crf",         "28",
             "-c:a",         "aac",
             clip.string()});
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    // Looping 41 times plays the clip 42 times in all: 42 × 10 s = 420 s, which is also the limit
    // set by -t.
    r = run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "41", "-i",
                       clip.string(), "-c", "copy", "-t", "420", out.string()});
    // The clip goes before the status is looked at, so a failed copy doesn't leave it behind.
    fs::remove(clip);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

void makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
}

void makeLink(const fs::path& path, const fs::path& target) {
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
}

bool returnsWithoutWaiting(const std::function<void()>& call, const std::vector<fs::path>& fifos) {
    auto done = std::async(std::launch::async, [&] {
        // A throw counts as returning, so the exception is dropped here.
        try {
            call();
        } catch (...) {
        }
    });
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    // Keep releasing until the call is through: it may open several of them in turn.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const fs::path& fifo : fifos) {
            // A non-blocking open for writing fails while nobody reads the FIFO. When it succeeds,
            // it releases a reader stuck in open(), and the close then gives that reader end of
            // file.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return false;
}

}  // namespace ferry::test
