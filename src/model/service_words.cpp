#include "model/service_words.hpp"

#include <array>

#include "platform/text.hpp"

namespace ferry {

namespace {

struct KnownAnswer {
    std::string_view text;  // lower case, without a final full stop
    std::string_view sentence;
};

constexpr std::string_view kNoAccount = "No account uses this email address.";
constexpr std::string_view kExpired = "Your sign-in has expired. Sign in again.";

// The service's own texts, as the authentication server and the database word them.
constexpr std::array<KnownAnswer, 10> kKnownAnswers{{
    {"invalid login credentials", "The email or password is wrong."},
    {"signups not allowed for otp", kNoAccount},
    {"signups not allowed for this instance", kNoAccount},
    {"user not found", kNoAccount},
    {"token has expired or is invalid", "That code is wrong or has expired. Send a new code."},
    {"an email address is required", "Enter your email address."},
    {"an email address and a password are required", "Enter your email address and password."},
    {"an email address and a code are required",
     "Enter your email address and the code from the email."},
    {"jwt expired", kExpired},
    {"invalid jwt", kExpired},
}};

constexpr std::string_view kOldBuild =
    "This copy of Game Ferry can't use the service. Install the latest version.";

// For comparing: ASCII lower case, no white space around, no final full stop.
std::string comparable(std::string_view text) {
    std::string plain = asciiLower(trimmedAscii(text));
    if (!plain.empty() && plain.back() == '.') plain.pop_back();
    return plain;
}

ServiceWords replaced(std::string_view sentence, std::string_view details) {
    return {std::string(sentence), std::string(details)};
}

// A service's answer: its text and HTTP status.
ServiceWords answerWords(const std::string& text, int status) {
    const std::string plain = comparable(text);
    if (plain == "invalid api key" || plain == "no api key found in request")
        return replaced(kOldBuild, text);
    for (const KnownAnswer& known : kKnownAnswers) {
        if (plain == known.text) return replaced(known.sentence, text);
    }
    if (status == 429)
        return replaced("The service has had too many requests. Wait a minute, then try again.",
                        text);
    if (status >= 500 && status <= 599)
        return replaced("The service isn't working right now. Try again in a few minutes.", text);
    return {text, ""};
}

}  // namespace

ServiceWords serviceWords(const Failure& failure) {
    if (failure.kind == FailureKind::none) return {};
    // The service answered (any status but 0): its known texts and statuses. The client's own
    // refusals with status 0 say what to do already.
    if (failure.cause == NetworkCause::httpStatus || failure.cause == NetworkCause::refusedRedirect)
        return answerWords(failure.words, failure.status);
    // No answer came, for now: the transfer's own words go to the details.
    if (failure.kind == FailureKind::outOfReach)
        return replaced("Can't reach the service. Check your internet connection.", failure.words);
    return {failure.words, ""};
}

ServiceWords serviceWords(const std::exception_ptr& error) {
    return serviceWords(classify(error));
}

std::string typedCode(std::string_view typed) {
    std::string code;
    code.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size();) {
        const auto byte = [&](std::size_t k) {
            return i + k < typed.size() ? static_cast<unsigned char>(typed[i + k]) : 0u;
        };
        // The space separators (general category Zs) and the tab, in UTF-8.
        std::size_t skip = 0;
        if (byte(0) == 0x20 || byte(0) == 0x09) {
            skip = 1;
        } else if (byte(0) == 0xC2 && byte(1) == 0xA0) {
            skip = 2;  // U+00A0
        } else if (byte(0) == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) {
            skip = 3;  // U+1680
        } else if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF) &&
                   byte(2) >= 0x80) {
            skip = 3;  // U+2000 to U+200A, U+202F
        } else if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) {
            skip = 3;  // U+205F
        } else if (byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
            skip = 3;  // U+3000
        }
        if (skip == 0) code += typed[i++];
        i += skip;
    }
    return code;
}

}  // namespace ferry
