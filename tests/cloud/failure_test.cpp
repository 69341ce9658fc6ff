// Failures sorted by their kind: each way a request really fails (against a raw socket, the
// scripted server, the stand-in service and a TLS server with a certificate nobody trusts)
// carries its cause from where it was made, and whether it is worth trying again is read
// from that cause and the status alone.
#include "cloud/failure.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cloud/cloud.hpp"
#include "platform/errors.hpp"
#include "scripted_server.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

// Provokes request failures one at a time and checks how each is sorted. Small local servers that
// reset, hang up, stall or show an unknown certificate stand at the far end. A table pairs each
// failing call with its expected cause, kind and retry verdict. The test loop runs a call,
// captures what it throws as an exception pointer, and hands that to classify and, rethrown, to
// transient. The servers and the flag they wait on are set up before the table, because its
// lambdas refer to them.
std::string freePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, so bind picks an unused one and getsockname reads it back. The socket
    // is closed before returning, so nothing listens there: the refused connection case counts on
    // that, and openssl can bind the port itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return std::to_string(ntohs(address.sin_port));
}

// Takes connections, reads what the client sends first (a request, or a TLS client hello)
// and ends the connection there: with a reset, or with a plain end of stream.
class Hangup {
  public:
    // The listener is bound and its port read before the thread starts, so address() is valid as
    // soon as the constructor returns.
    explicit Hangup(bool reset) : reset_(reset) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Accepting fails once the destructor has shut the listener down, and that is how
                // the thread ends.
                if (fd < 0) return;
                // Waiting for the first bytes puts the failure after the client has sent
                // something, not at connect. Linux resets a connection closed with unread bytes,
                // so the buffer must hold the whole first message for the plain end of stream to
                // stay plain.
                char first[4096];
                (void)::recv(fd, first, sizeof first, 0);
                if (reset_) {
                    // Lingering switched on with a time of 0 makes close send a reset instead of a
                    // normal end of stream.
                    linger now{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                }
                ::close(fd);
            }
        });
    }
    // The shutdown wakes the thread blocked in accept4, which close alone wouldn't do on Linux;
    // without it the join would never return.
    ~Hangup() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    // One port serves both http and https, since the thread never looks at the bytes it receives.
    std::string address(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/x";
    }

  private:
    bool reset_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A TLS server whose certificate is its own, made for the test; it serves one connection.
class UntrustedTls {
  public:
    // Makes a key and a certificate in dir, then runs openssl's server in a child process and
    // returns once it listens. Throws if the certificate or the pipe can't be made.
    explicit UntrustedTls(const fs::path& dir) {
        const RunResult made =
            run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
                            "-subj", "/CN=127.0.0.1", "-days", "1"});
        if (made.status != 0) throw std::runtime_error("openssl req: " + made.err);
        port_ = freePort();
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // The child's stdout becomes the pipe the parent reads. If exec fails, _exit ends the
        // child without running the exit handlers it inherited from the test program.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const int none = ::open("/dev/null", O_RDONLY);
            ::dup2(none, 0);
            ::dup2(none, 2);
            const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
            ::execlp("openssl", "openssl", "s_server", "-accept", ("127.0.0.1:" + port_).c_str(),
                     "-cert", cert.c_str(), "-key", key.c_str(), "-naccept", "1", "-www",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // It says ACCEPT once it listens.
        std::string said;
        char chunk[256];
        // The text is gathered across reads because the word may arrive split between two of them.
        while (said.find("ACCEPT") == std::string::npos) {
            ssize_t n = ::read(out[0], chunk, sizeof chunk);
            // The read gives 0 once the child is gone, because the parent closed its own copy of
            // the write end; otherwise a failed exec would leave this loop waiting forever.
            if (n <= 0) break;
            said.append(chunk, static_cast<std::size_t>(n));
        }
        // The read end stays open while the child runs: with no reader, its next output would
        // raise SIGPIPE.
        output_ = out[0];
    }
    // Even if the server has ended after its one connection, its pid stays taken until waitpid
    // reaps it, so the signal can't reach an unrelated process.
    ~UntrustedTls() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }
    std::string address() const { return "https://127.0.0.1:" + port_ + "/x"; }

  private:
    std::string port_;
    pid_t pid_ = -1;
    int output_ = -1;
};

// Returns what the call threw, of whatever type, or null if it returned normally.
std::exception_ptr failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(FailureKind, EachWayARequestFailsCarriesItsCauseAndSaysWhetherToTryAgain) {
    TempDir dir;
    StandInService service(oneTeamSeed);
    const std::string teams = service.url() + "/rest/v1/teams";

    // The scripted server answers each path with the status its name gives; "/held" answers
    // only once the test lets it, after the client has given up.
    std::mutex lock;
    // Declared before the server whose handler refers to them, so they are destroyed after it.
    std::condition_variable released;
    bool letGo = false;
    ScriptedServer scripted([&](const SeenRequest& request) {
        if (request.target == "/held") {
            std::unique_lock guard(lock);
            released.wait(guard, [&] { return letGo; });
            return Reply{};
        }
        if (request.target == "/moved") {
            // If the client followed this, the case would end with whatever that address gives
            // instead of refusedRedirect.
            return Reply{302, {{"Location", "http://127.0.0.1:1/elsewhere"}}, ""};
        }
        // The status is the path without its slash: "/503" gives 503.
        return Reply{std::stoi(request.target.substr(1)), {}, R"({"message":"scripted"})"};
    });
    // The status is captured by value because the returned lambda outlives this call.
    const auto status = [&](int s) {
        return [&scripted, s] { Cloud::call("GET", scripted.url() + "/" + std::to_string(s)); };
    };

    Hangup resets(true), ends(false);
    // It serves a single connection, so one row of the table may use it.
    UntrustedTls tls(dir.path());

    // The cause is empty where the failure didn't come from the network or an answer, as with a
    // bad address or a stop.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::optional<NetworkCause> cause;
        bool transient;
        FailureKind kind;
    };
    const Case cases[] = {
        {"refused connection", [] { Cloud::call("GET", "http://127.0.0.1:" + freePort() + "/"); },
         NetworkCause::unreachable, true, FailureKind::outOfReach},
        {"reset", [&] { Cloud::call("GET", resets.address("http")); }, NetworkCause::connectionLost,
         true, FailureKind::outOfReach},
        {"end of stream before the answer", [&] { Cloud::call("GET", ends.address("http")); },
         NetworkCause::connectionLost, true, FailureKind::outOfReach},
        {"timeout",
         [&] {
             try {
                 Cloud::call("GET", scripted.url() + "/held", {}, {}, 1);
             } catch (...) {
                 {
                     // The flag changes under the lock, so the handler can't miss the wake-up
                     // between testing it and going to sleep. The bare throw then passes on the
                     // same exception.
                     std::lock_guard guard(lock);
                     letGo = true;
                 }
                 released.notify_all();
                 throw;
             }
         },
         NetworkCause::timeout, true, FailureKind::outOfReach},
        {"deadline",
         [&] {
             service.control(R"({"faults": [{"path": "/rest/v1/teams", "trickle_ms": 200}]})");
             // The idle limit is 30 s and the request has no body to extend its deadline of 1 s,
             // so the deadline is what ends it.
             Cloud::call("GET", teams, {}, {}, 30, {}, {}, Deadline{1, 32 * 1024});
         },
         NetworkCause::deadline, true, FailureKind::outOfReach},
        {"TLS handshake reset", [&] { Cloud::call("GET", resets.address("https")); },
         NetworkCause::connectionLost, true, FailureKind::outOfReach},
        {"end of stream in the TLS handshake", [&] { Cloud::call("GET", ends.address("https")); },
         NetworkCause::connectionLost, true, FailureKind::outOfReach},
        {"certificate nobody trusts", [&] { Cloud::call("GET", tls.address()); }, NetworkCause::tls,
         false, FailureKind::other},
        {"500", status(500), NetworkCause::httpStatus, true, FailureKind::outOfReach},
        {"502", status(502), NetworkCause::httpStatus, true, FailureKind::outOfReach},
        {"503", status(503), NetworkCause::httpStatus, true, FailureKind::outOfReach},
        {"408", status(408), NetworkCause::httpStatus, true, FailureKind::outOfReach},
        {"429", status(429), NetworkCause::httpStatus, true, FailureKind::outOfReach},
        {"401", status(401), NetworkCause::httpStatus, false, FailureKind::signedOut},
        {"403", status(403), NetworkCause::httpStatus, false, FailureKind::other},
        {"404", status(404), NetworkCause::httpStatus, false, FailureKind::other},
        {"redirect", [&] { Cloud::call("GET", scripted.url() + "/moved"); },
         NetworkCause::refusedRedirect, false, FailureKind::other},
        {"bad address", [] { Cloud::call("GET", "no address"); }, std::nullopt, false,
         FailureKind::other},
        {"stop",
         [] {
             std::stop_source stop;
             // Stopped before the call begins, so the outcome doesn't depend on the address.
             stop.request_stop();
             Cloud::call("GET", "http://127.0.0.1:1/", {}, {}, 30, stop.get_token());
         },
         std::nullopt, false, FailureKind::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeIdleConnections();  // each on a fresh connection: curl resends on a kept one
        const std::exception_ptr error = failureOf(c.fail);
        // An assertion that ends the test, because rethrowing a null pointer below would be
        // undefined.
        ASSERT_TRUE(error) << "the request succeeded";
        const Failure failure = classify(error);
        EXPECT_EQ(failure.cause, c.cause);
        EXPECT_EQ(failure.kind, c.kind);
        try {
            // Rethrown because transient takes the exception itself, while classify takes the
            // pointer.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            EXPECT_EQ(transient(e), c.transient);
            EXPECT_EQ(failure.words, e.what());
        }
    }
    EXPECT_EQ(classify(nullptr).kind, FailureKind::none);
    // A thrown int has no message of its own, so the general sentence stands in.
    EXPECT_EQ(classify(std::make_exception_ptr(42)).words, "Something went wrong.");
    closeIdleConnections();
}

}  // namespace
}  // namespace ferry::test
