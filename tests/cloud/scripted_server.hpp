// A small HTTP/1.1 server on 127.0.0.1 for the HTTP layer's tests: every request is
// recorded and answered by the test's handler, so a test can script exact statuses,
// bodies, redirects and stalls that a real service would not produce on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferry::test {

struct SeenRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    int connection = 0;  // which accepted connection carried it, from 1
    bool has(const std::string& name) const { return headers.contains(name); }
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hangUp = false;  // close the connection without answering
    // Sends the body in eight pieces with this pause before each, to show a slow transfer.
    int pauseMs = 0;
};

class ScriptedServer {
  public:
    using Handler = std::function<Reply(const SeenRequest&)>;
    explicit ScriptedServer(Handler handler);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<SeenRequest> requests() const;
    int connections() const { return connections_; }
    // Blocks until at least `count` requests have arrived (or 10 s have passed).
    void waitForRequests(std::size_t count) const;

  private:
    void acceptLoop();
    void serve(int fd, int connection);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<SeenRequest> requests_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace ferry::test
