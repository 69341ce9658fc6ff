// The HTTP transport of the service client: one blocking request on libcurl, with a
// connection cache shared by every thread of the process. Cloud::call and Cloud::callJSON
// are built on it; nothing else in the program talks HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files.hpp"

namespace ferry {

// Why a request failed, set where the failure is made. The first group is a NetworkError's
// (no HTTP answer came back); the last two are the service's answers that Cloud::call turns
// into a CloudError with their status. Code decides by the cause, never by the words.
enum class NetworkCause {
    unreachable,      // no connection was made: refused, no route, the host or proxy not found
    connectionLost,   // the connection broke before the whole answer came: reset, end of
                      // stream, also during the TLS handshake
    timeout,          // nothing moved for the request's idle limit
    deadline,         // the whole request outlasted its deadline
    tls,              // the peer's certificate or the TLS setup was refused: fails the same again
    answerTooLarge,   // the answer outgrew what a service answer can be
    setup,            // the request couldn't be made here (the network layer, a header)
    other,            // any other failure of the transfer; the words say which
    refusedRedirect,  // a 3xx answer, never followed
    httpStatus,       // any other answer outside 200-299
};

// A transfer that failed before any HTTP answer came back: no connection, nothing moving
// for longer than the request's timeout, a whole request outlasting its deadline, a TLS
// failure. what() says so in plain words; cause() says which.
class NetworkError : public std::runtime_error {
  public:
    NetworkError(NetworkCause cause, const std::string& message)
        : std::runtime_error(message), cause_(cause) {}
    NetworkCause cause() const noexcept { return cause_; }

  private:
    NetworkCause cause_;
};

// Header names compare without regard to case, as HTTP wants; a later entry with the same
// name replaces the earlier one.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, HeaderNameLess>;

// A byte range of an open file, sent straight from the file so an upload part is never
// copied into memory. The file must stay open for the request.
struct FileRange {
    const FileHandle* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What a request carries: nothing, bytes in memory, or a range of a file.
using RequestBody = std::variant<std::monostate, std::string, FileRange>;

struct HttpAnswer {
    long status = 0;  // the HTTP status of the answer
    std::string body;
    // Where a 3xx answer's "Location" points, made absolute; empty for other answers and
    // for a redirect without a usable address. Redirects are never followed.
    std::string redirect;
};

// How long a whole request may take, however steadily its bytes come and go: a trickling
// answer would otherwise keep a caller waiting for ever within the idle limit. `seconds`
// covers a request and its answer; a body adds the time it needs at the slowest line that
// is still served, so a 48 MiB part gets about half an hour and a small call 2 minutes.
struct Deadline {
    double seconds = 120;
    double floorBytesPerSecond = 32 * 1024;
    double forBody(std::uint64_t bytes) const {
        return seconds + static_cast<double>(bytes) / floorBytesPerSecond;
    }
};

// Sends one request and waits for its answer, whatever its status. `timeout` is an idle
// limit in seconds: the connection must be made within it and the transfer fails when
// nothing moves for that long. Besides, the whole request must be over within
// `deadline.forBody(the body's length)` seconds, or it fails with "The request took too
// long and was stopped.".
// Redirects are not followed: a 3xx answer comes back as it is, with its target in
// `redirect`, so no body, password or token ever goes to an address the caller did not
// name. Cookies are kept in memory for the process; proxies come from the usual
// environment variables; TLS peers are verified.
// Throws NetworkError for a failed transfer, Cancelled as soon as `stop` is requested,
// and the file's FileError when a FileRange body cannot be read.
// `sent`, when given, gets the number of body bytes sent so far, on the calling thread from
// inside the transfer, many times a second; it starts again from 0 when curl sends the body
// again (a kept-open connection that the server had closed). An exception it throws ends
// the request and passes on.
using SentBytes = std::function<void(std::uint64_t)>;
HttpAnswer httpRequest(const std::string& method, const std::string& url, const Headers& headers,
                       const RequestBody& body, double timeout, std::stop_token stop,
                       const SentBytes& sent = {}, const Deadline& deadline = {});

// The scheme, host and port of an absolute address ("https://host:8443"), for words that
// name where something points without repeating its path or query; "" when it has none.
std::string originOf(const std::string& url);

// Closes the connections that idle lanes keep open for the next request. Requests running
// now are not touched. For a peer that is about to stop and waits for open connections.
void closeIdleConnections();

// True when `url` is an absolute http or https address that curl can parse (no spaces).
bool isAbsoluteAddress(const std::string& url);

// Percent-encodes everything but unreserved characters and "/", for a query value.
std::string percentEncode(std::string_view text);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD (a maximal invalid
// subpart, such as a cut multi-byte character, becomes one replacement character).
std::string validUtf8(std::string_view bytes);

}  // namespace ferry
