// What the control interface can do to the stand-in's answers, and what it counts: rules
// that fail, delay or cut off chosen requests, a delay for every answer, counters of the
// requests seen per path and of the parts stored, and a log of recent requests. Control
// requests themselves are neither counted nor subject to the rules.
#pragma once

#include "query.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gfs {

// What to do with one request.
struct FaultAction {
    std::optional<int> status;                                 // answer with this status instead
    std::optional<Json> body;                                  // JSON body of that answer
    std::optional<std::string> text;                           // or a raw body
    std::string contentType;                                   // of the raw body
    std::vector<std::pair<std::string, std::string>> headers;  // added to that answer
    std::vector<std::string> strip;         // members removed from the real answer's JSON object
    bool drop = false;                      // close the connection without an answer
    std::optional<std::size_t> afterBytes;  // drop or stall after this much of the body
    long delayMs = 0;                       // wait before answering (or, with afterBytes, stall)
    long trickleMs = 0;                     // send the answer one byte at a time, this far apart
    std::string revoke;  // "access" or "sessions": tokens revoked before the request is handled
};

class Faults {
  public:
    // Applies a control request (see README.md). Throws std::invalid_argument with words
    // for the caller on a malformed one.
    void configure(const Json& control);

    // Counts the request and returns the action of the first rule whose turn it is.
    std::optional<FaultAction> begin(const std::string& method, const std::string& path,
                                     const Params& params, const Json& logEntry);
    void finish(int status);  // records the answer's status for the current request
    long delayAll() const;

    void partStored();
    void codeSent();
    Json state() const;

  private:
    struct Rule {
        std::string method;
        std::string path;
        std::map<std::string, std::string> query;
        long nth = 1;
        long times = 1;  // 0: every matching request from the nth on
        long seen = 0;
        FaultAction action;
    };
    static Rule parseRule(const Json& given);

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    long delayAllMs_ = 0;
    std::map<std::string, long> requests_;
    long parts_ = 0;
    long codes_ = 0;
    long logNumber_ = 0;
    std::deque<Json> log_;
};

}  // namespace gfs
