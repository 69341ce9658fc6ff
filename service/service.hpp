// The stand-in service: one HTTP server on 127.0.0.1 that answers the authentication
// requests under /auth/v1/, the database requests under /rest/v1/, the site's upload
// interface under /api/upload/ and the test control interface under /__control.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace gfs {

struct Options {
    std::filesystem::path data;
    std::filesystem::path seed;
    int port = 54321;
    double expiresIn = 3600;
    double reuseInterval = 10;  // seconds a used refresh token is still honoured
    std::string key;
};

class Service {
  public:
    explicit Service(const Options& options);  // reads the seed and the state; throws
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    int bind();  // binds the port (0: any free one) and returns it; throws
    void run();  // serves until stop()
    void stop();
    // Ends the process at once, between two changes of the state: everything is already on
    // disk, and waiting for idle keep-alive connections to time out would only cost seconds.
    [[noreturn]] void halt();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gfs
