// Runs the stand-in service (game-ferry-service) for a test: on a free loopback port, with a
// fresh data folder and a seed given as JSON text, and gives access to its control interface
// (fault injection, counters, the database rows) and to the one-time codes it prints.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferry::test {

// Runs game-ferry-service (FERRY_SERVICE) on a free loopback port with a fresh data folder,
// seeded with `seedJson`; waits until it listens; stops it (by its pid) when destroyed.
// Throws std::runtime_error when the service was not built into this test program or does
// not start (the message then holds what the service wrote on its standard error).
class StandInService {
  public:
    explicit StandInService(const std::string& seedJson = demoSeed(),
                            std::vector<std::string> extraArgs = {}, int port = 0);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"
    const std::filesystem::path& dataDir() const;
    // POST /__control, returns the answer body; throws std::runtime_error with the service's
    // words when it refuses the request. See service/README.md for what the body may hold.
    std::string control(const std::string& jsonBody);
    std::string state();  // GET /__control/state
    // The last one-time code printed for email ("" if none), whatever the address's case;
    // every code printed before this call is seen.
    std::string lastCode(const std::string& email);
    static std::string demoSeed();  // contents of service/demo-seed.json

    // Stops the service and starts it again on the same port and data folder, as a restart
    // of the real service would; what it stored must survive.
    void restart();
    // An outage in two halves: takeDown() ends the service at once, as a crash would (its
    // open connections are cut, new ones refused), and bringBack() starts it again on the
    // same port and data folder. Its rules, counters and log start afresh.
    void takeDown();
    void bringBack();

  private:
    void start();
    void stop();
    void readOutput(int fd);

    std::filesystem::path root_;
    std::filesystem::path dataDir_;
    std::vector<std::string> extraArgs_;
    int requestedPort_ = 0;
    int port_ = 0;
    int pid_ = -1;
    int stdin_ = -1;  // the write end of the service's standard input
    std::thread reader_;
    std::mutex mutex_;
    bool listening_ = false;
    bool ended_ = false;
    long codesSeen_ = 0;
    std::map<std::string, std::string> codes_;  // by lower-case address
};

}  // namespace ferry::test
