// The error types of the program. Every error carries the words a user sees in what();
// callers show what() as it is, so messages are complete sentences or named causes.
#pragma once

#include <stdexcept>
#include <string>

namespace ferry {

// Reading games and preparing videos.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const std::string& message) : std::runtime_error(message) {}
    const char* message() const noexcept { return what(); }
};

// A file, JSON or XML problem of the platform: names the file and what went wrong.
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& message) : std::runtime_error(message) {}
};

// The service client's errors: the user-facing message and the HTTP status (0 when none).
class CloudError : public std::runtime_error {
public:
    CloudError(const std::string& message, int status = 0)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// A stop that the user asked for; never shown as a failure.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled") {}
};

}  // namespace ferry
