// Sorting a caught failure by its kind: whether trying the same request later may succeed,
// and what a caller does with it (stop quietly, sign out, wait for the network, or show
// its words). Everything here reads an error's type, cause and status, never its words.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "cloud/http.hpp"

namespace ferry {

// The cause of a failed request: a NetworkError's own cause; for a CloudError with an HTTP
// status, refusedRedirect (3xx) or httpStatus; nothing for any other error (the client's own
// checks, such as "Bad address: ", whose status is 0).
std::optional<NetworkCause> causeOf(const std::exception& error);

// True when trying the same request later may succeed: no connection, a connection lost,
// nothing moving for the idle limit, a request outlasting its deadline, and the service's
// "not now" answers (408, 429 and every 5xx: a gateway that can't reach the service, a
// service that is down or overloaded). False for what would fail again the same way: a TLS
// certificate or setup refused, an answer too large, a request that couldn't be made, a
// redirect and every other 3xx or 4xx answer.
bool transient(NetworkCause cause, int status = 0);
// transient() of the error's cause and status; false for errors that are no request's
// (files, packages, a stop).
bool transient(const std::exception& error);

enum class FailureKind {
    none,        // no failure at all (a null exception_ptr)
    cancelled,   // a stop that was asked for (Cancelled)
    signedOut,   // the sign-in is over: no session, or the service refused it (a 401)
    outOfReach,  // the service couldn't be reached or answer for now (transient())
    other,       // anything else, which would fail the same way again
};

struct Failure {
    FailureKind kind = FailureKind::none;
    std::string words;                  // what() of the error; "Something went wrong." for a
                                        // throw of something that is no std::exception
    int status = 0;                     // a CloudError's HTTP status, else 0
    std::optional<NetworkCause> cause;  // causeOf() the error
};

// The one place that looks into a caught failure.
Failure classify(const std::exception_ptr& error);

}  // namespace ferry
