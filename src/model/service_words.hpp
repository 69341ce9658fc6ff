// The words a user reads when signing in, asking for a code or loading the teams fails: the
// service's known answers become sentences that say what happened and what to do, and the
// service's own text is kept beside them for the details. Plain functions, no Qt.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "cloud/failure.hpp"

namespace ferry {

struct ServiceWords {
    std::string sentence;  // what the user reads first
    std::string details;   // the service's or the transport's own text, when `sentence`
                           // replaces it; empty when the sentence is that text itself
    bool operator==(const ServiceWords&) const = default;
};

// The words for a failure of a sign-in, a code request or check, or a team list:
// - the authentication server's known answers ("Invalid login credentials", "Signups not
//   allowed for otp", "User not found", "Token has expired or is invalid", the missing email,
//   password or code) and the database's refused tokens ("JWT expired", "Invalid JWT"), by
//   their text whatever the status;
// - a refused API key (this build can't use the service), a rate limit (HTTP 429) and the
//   service's own failures (5xx), by status;
// - a transfer that could not reach the service (no connection, lost, timed out, no name
//   service): "Can't reach the service. Check your internet connection.";
// - anything else: its own description as the sentence, no details (our own errors already
//   say what to do).
// Read from the failure's kind, cause and status (classify(), cloud/failure.hpp); no failure
// gives empty words.
ServiceWords serviceWords(const Failure& failure);
ServiceWords serviceWords(const std::exception_ptr& error);

// A one-time code as the user typed or pasted it: the spaces of a code mailed as "272 971",
// tabs and the other Unicode space separators (a no-break space from a mail) are dropped,
// wherever they are. Everything else, line breaks included, is kept as typed.
std::string typedCode(std::string_view typed);

}  // namespace ferry
