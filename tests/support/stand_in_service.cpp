/*
 * Launches the service as a child process, follows its standard output on a reader thread and
 * sends it control requests over plain loopback sockets. The constructor prepares a temporary
 * folder and seed, then start() spawns the process and waits until the reader has seen the line
 * announcing the port; later requests go to that port. The reader shares the listening and ended
 * flags and the printed codes with the callers under one mutex. A running service must go through
 * stop() before start() is called again, since start() assigns a new reader thread and assigning
 * over a joinable one ends the program.
 */
#include "stand_in_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawn so that the service inherits the test's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace ferry::test {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[maybe_unused]] std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Changes ASCII letters only, whatever the locale. Codes are stored and looked up through it, so
// both sides must keep using it.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct Answer {
    int status = 0;
    std::string body;
};

// One HTTP/1.1 request on its own connection to the service on loopback. Plain sockets, so
// that every test program can use this helper without linking an HTTP library.
Answer request(int port, const std::string& method, const std::string& target,
               const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("stand-in service: can't make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("stand-in service: can't connect to port " + std::to_string(port));
    }
    // "Connection: close" matters: the receive loop below takes everything until the service
    // closes the connection and doesn't look at the answer's length.
    std::string text = method + " " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n";
    if (method != "GET") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    text += "\r\n" + body;
    // send() may accept only part of the text, so the loop carries on from what was sent.
    // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would kill
    // the test program.
    for (std::size_t sent = 0; sent < text.size();) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("stand-in service: can't send a control request");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[65536];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t split = reply.find("\r\n\r\n");
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos) {
        throw std::runtime_error("stand-in service: malformed answer to " + target);
    }
    Answer answer;
    // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 200 OK" is read from its digits and gives
    // 200. The 4 below skips the blank line's "\r\n\r\n".
    answer.status = std::atoi(reply.c_str() + 9);
    answer.body = reply.substr(split + 4);
    return answer;
}

}  // namespace

StandInService::StandInService(const std::string& seedJson, std::vector<std::string> extraArgs,
                               int port)
    : extraArgs_(std::move(extraArgs)), requestedPort_(port) {
#ifndef FERRY_SERVICE
    (void)seedJson;
    throw std::runtime_error(
        "the stand-in service was not built: FERRY_SERVICE is not defined for this test program");
#else
    // mkdtemp replaces the six X's in place, so it needs this writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "ferry-service-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("stand-in service: can't make a temporary folder");
    root_ = pattern;
    dataDir_ = root_ / "data";
    // The unnamed stream closes at the end of this statement, so the seed is fully written before
    // start() launches the service.
    std::ofstream(root_ / "seed.json", std::ios::binary) << seedJson;
    try {
        start();
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so the folder is removed here. The
        // error_code form keeps a failed removal from replacing the original exception.
        std::error_code ec;
        fs::remove_all(root_, ec);
        throw;
    }
#endif
}

StandInService::~StandInService() {
    // The process has to be gone before its folder is removed, or it could still be writing there.
    stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

void StandInService::start() {
#ifdef FERRY_SERVICE
    // The service's standard input is a pipe that only this process holds open, so the
    // service ends with the test even when the test is killed.
    int out[2], in[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child. If the child inherited the write end of
    // its own standard input, it would never see that input end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("stand-in service: pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("stand-in service: pipe failed");
    }
    // The first start uses the requested port; later ones reuse the port the service reported.
    // With 0 requested and 43210 reported, a restart passes 43210, so url() stays valid.
    std::vector<std::string> args{FERRY_SERVICE,
                                  "--data",
                                  dataDir_.string(),
                                  "--seed",
                                  (root_ / "seed.json").string(),
                                  "--port",
                                  std::to_string(port_ ? port_ : requestedPort_),
                                  "--exit-with-stdin"};
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or grow until the spawn
    // is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string errPath = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, and 0 on success.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // This process then closes its copies of the child's ends. While it held out[1], the reader
    // would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(in[1]);
        throw std::runtime_error(std::string("stand-in service: can't start ") + FERRY_SERVICE);
    }
    pid_ = pid;
    stdin_ = in[1];
    {
        // Reset before the reader starts, so nothing from an earlier run counts as this run's port
        // line or codes.
        std::lock_guard lock(mutex_);
        listening_ = ended_ = false;
        codesSeen_ = 0;
        codes_.clear();
    }
    // The reader owns this descriptor from here on and closes it when the output ends.
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (listening_) return;
            // The output ended before the port line came, so the start fails at once instead of
            // waiting out the 20 seconds.
            if (ended_) break;
        }
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stopping first ends the process, so its error output is complete when it is read into the
    // message.
    stop();
    throw std::runtime_error("stand-in service did not start: " + slurp(errPath));
#endif
}

void StandInService::readOutput(int fd) {
    static const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    static const std::regex code(R"(code for (\S+): (\S+))");
    std::string pending;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        // A read may end in the middle of a line; the unfinished part stays in pending until the
        // next read brings its newline.
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            std::smatch m;
            std::lock_guard lock(mutex_);
            if (!listening_ && std::regex_match(line, m, listening)) {
                // Set before listening_ under the same lock, so start() returns only once the port
                // is known.
                port_ = std::stoi(m[1]);
                listening_ = true;
            } else if (std::regex_match(line, m, code)) {
                // A newer code replaces the older one for the same address, but the counter still
                // rises, because it counts printed lines and not addresses.
                codes_[lower(m[1])] = m[2];
                ++codesSeen_;
            }
        }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // Also releases start() and lastCode() from waiting for output that can no longer come.
    ended_ = true;
}

// Can be called repeatedly: each part checks whether there is still something to close, end or
// join.
void StandInService::stop() {
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // With WNOHANG, 0 means still running. Any other result ends the wait, and after 5 seconds
        // the process is killed and then reaped.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    // Joined last, because the reader returns only when the output pipe ends; joining while the
    // service still ran would block.
    if (reader_.joinable()) reader_.join();
}

void StandInService::restart() {
    stop();
    start();
}

void StandInService::takeDown() {
    stop();
}

void StandInService::bringBack() {
    start();
}

// Keeps its value while the service is down, so a test can still aim at the port that now refuses
// connections.
int StandInService::port() const {
    return port_;
}

std::string StandInService::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

const fs::path& StandInService::dataDir() const {
    return dataDir_;
}

std::string StandInService::control(const std::string& jsonBody) {
    Answer a = request(port_, "POST", "/__control", jsonBody);
    if (a.status != 200)
        throw std::runtime_error("stand-in service refused the control request: " + a.body);
    return a.body;
}

std::string StandInService::state() {
    Answer a = request(port_, "GET", "/__control/state", "");
    if (a.status != 200) throw std::runtime_error("stand-in service: state failed: " + a.body);
    return a.body;
}

std::string StandInService::lastCode(const std::string& email) {
    // The service counts the codes it has printed; wait until this side has read as many,
    // so that a code printed just before the answer to the request is never missed.
    static const std::regex sent(R"("codes_sent":(\d+))");
    std::smatch m;
    std::string s = state();
    // If the state says "codes_sent":3 and two code lines have been read, the loop below waits for
    // the third. Without that field it expects 0 and doesn't wait.
    long expected = std::regex_search(s, m, sent) ? std::stol(m[1]) : 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        {
            std::lock_guard lock(mutex_);
            // When the service has ended or 5 seconds have passed, the answer is whatever code is
            // known by then.
            if (codesSeen_ >= expected || ended_ || Clock::now() > deadline) {
                auto it = codes_.find(lower(email));
                return it == codes_.end() ? std::string() : it->second;
            }
        }
        // The lock is released before sleeping, so the reader can record the code being waited
        // for.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string StandInService::demoSeed() {
#ifdef FERRY_SOURCE_DIR
    // Read from the source tree, so the tests need that folder at run time.
    std::ifstream in(fs::path(FERRY_SOURCE_DIR) / "service" / "demo-seed.json", std::ios::binary);
    if (!in) throw std::runtime_error("can't read service/demo-seed.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
#else
    throw std::runtime_error("FERRY_SOURCE_DIR is not defined for this test program");
#endif
}

}  // namespace ferry::test
