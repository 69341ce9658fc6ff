// The words of a failed sign-in, code or team list: each known answer of the service becomes
// its sentence with the service's text kept for the details, also for the answers the
// stand-in service really gives; and a code typed with the spaces of the mail.
#include "model/service_words.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cloud/cloud.hpp"
#include "cloud/http.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

// The tests below compare these in full. Several texts of the service lead to one sentence, such
// as 400 "User not found" and 422 "Signups not allowed for otp" to kNoAccount.
const char* const kWrongPassword = "The email or password is wrong.";
const char* const kNoAccount = "No account uses this email address.";
const char* const kWrongCode = "That code is wrong or has expired. Send a new code.";
const char* const kExpired = "Your sign-in has expired. Sign in again.";
const char* const kOffline = "Can't reach the service. Check your internet connection.";
const char* const kOldBuild =
    "This copy of Game Ferry can't use the service. Install the latest version.";
const char* const kBusy = "The service has had too many requests. Wait a minute, then try again.";
const char* const kDown = "The service isn't working right now. Try again in a few minutes.";

// Runs the action and returns what it threw without looking at its type, so CloudError,
// NetworkError and FileError all go through one path. The exception_ptr keeps the error alive
// after the catch block has ended; the result is null when nothing was thrown.
std::exception_ptr failure(const std::function<void()>& fail) {
    try {
        fail();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ServiceWords, EachKnownAnswerSaysWhatToDoAndKeepsTheServicesText) {
    struct Case {
        std::function<void()> fail;
        const char* sentence;
        const char* details;  // "" when the sentence is the error's own text
    };
    // The status alone doesn't pick the sentence: 401 gives kWrongCode for "Token has expired or
    // is invalid", kExpired for "JWT expired" and kOldBuild for "Invalid API key". Nor does a
    // matching start: "Invalid login credentials" is also known in lower case with a full stop,
    // but with "for this account" added it passes through unchanged.
    const Case cases[] = {
        {[] { throw CloudError("Invalid login credentials", 400); }, kWrongPassword,
         "Invalid login credentials"},
        {[] { throw CloudError("invalid login credentials.", 400); }, kWrongPassword,
         "invalid login credentials."},
        {[] { throw CloudError("Signups not allowed for otp", 422); }, kNoAccount,
         "Signups not allowed for otp"},
        {[] { throw CloudError("Signups not allowed for this instance", 422); }, kNoAccount,
         "Signups not allowed for this instance"},
        {[] { throw CloudError("User not found", 400); }, kNoAccount, "User not found"},
        {[] { throw CloudError("Token has expired or is invalid", 403); }, kWrongCode,
         "Token has expired or is invalid"},
        {[] { throw CloudError("Token has expired or is invalid", 401); }, kWrongCode,
         "Token has expired or is invalid"},
        {[] { throw CloudError("An email address is required", 400); }, "Enter your email address.",
         "An email address is required"},
        {[] { throw CloudError("An email address and a password are required", 400); },
         "Enter your email address and password.", "An email address and a password are required"},
        {[] { throw CloudError("An email address and a code are required", 400); },
         "Enter your email address and the code from the email.",
         "An email address and a code are required"},
        {[] { throw CloudError("JWT expired", 401); }, kExpired, "JWT expired"},
        {[] { throw CloudError("Invalid JWT", 401); }, kExpired, "Invalid JWT"},
        {[] { throw CloudError("Invalid API key", 401); }, kOldBuild, "Invalid API key"},
        {[] { throw CloudError("No API key found in request", 401); }, kOldBuild,
         "No API key found in request"},
        {[] { throw CloudError("Too Many Requests", 429); }, kBusy, "Too Many Requests"},
        {[] { throw CloudError("Email rate limit exceeded", 429); }, kBusy,
         "Email rate limit exceeded"},
        {[] { throw CloudError("Service Unavailable", 503); }, kDown, "Service Unavailable"},
        {[] { throw CloudError("Bad Gateway", 502); }, kDown, "Bad Gateway"},
        {[] { throw CloudError("Internal Server Error", 500); }, kDown, "Internal Server Error"},
        {[] { throw NetworkError(NetworkCause::unreachable, "Could not connect to the server."); },
         kOffline, "Could not connect to the server."},
        {[] {
             throw NetworkError(NetworkCause::connectionLost, "The network connection was lost.");
         },
         kOffline, "The network connection was lost."},
        {[] { throw NetworkError(NetworkCause::timeout, "The request timed out."); }, kOffline,
         "The request timed out."},
        {[] {
             throw NetworkError(NetworkCause::unreachable,
                                "A server with the specified hostname could not be found.");
         },
         kOffline, "A server with the specified hostname could not be found."},
        // Our own words, and answers that only look like known ones, stay as they are.
        {[] {
             // Also a NetworkError, but the cause decides: tls keeps its own text, and the details
             // are empty because there is no second wording to keep.
             throw NetworkError(NetworkCause::tls,
                                "A TLS error caused the secure connection to fail.");
         },
         "A TLS error caused the secure connection to fail.", ""},
        {[] { throw CloudError(kExpired, 401); }, kExpired, ""},
        {[] { throw CloudError("Sign-in failed.", 0); }, "Sign-in failed.", ""},
        {[] { throw CloudError("Invalid login credentials for this account", 400); },
         "Invalid login credentials for this account", ""},
        {[] { throw CloudError("You can't upload for this team.", 403); },
         "You can't upload for this team.", ""},
        {[] { throw FileError("Couldn't write session.json: No space left on device"); },
         "Couldn't write session.json: No space left on device", ""},
    };
    for (const Case& c : cases) {
        // The error is thrown here, inside failure(), not when the table is built. Comparing whole
        // ServiceWords checks sentence and details together, so a right sentence that lost the
        // service's text still fails.
        const std::exception_ptr error = failure(c.fail);
        EXPECT_EQ(serviceWords(error), (ServiceWords{c.sentence, c.details})) << c.sentence;
    }
    // A null pointer is what failure() returns for an action that threw nothing. It must give
    // default words and not be rethrown, which the language doesn't allow for null.
    EXPECT_EQ(serviceWords(std::exception_ptr()), ServiceWords{});
}

TEST(ServiceWords, TheStandInServicesAnswersBecomeTheirSentences) {
    StandInService service(oneTeamSeed);
    TempDir home;
    ManualClock clock;
    // Built last and so destroyed first: the service, the home directory and the clock it was
    // given outlive it.
    Cloud cloud(service.url(), FERRY_TEST_KEY, service.url(), home.path(), clock);

    // Compares the sentence only, leaving the details to the table above. An action that throws
    // nothing comes back as default words, so an unexpected success fails the comparison.
    auto wordsOf = [](const std::function<void()>& fail) {
        return serviceWords(failure(fail)).sentence;
    };
    EXPECT_EQ(wordsOf([&] { cloud.signIn("coach@example.com", "not-the-password"); }),
              kWrongPassword);
    EXPECT_EQ(wordsOf([&] { cloud.sendCode("nobody@example.com"); }), kNoAccount);
    EXPECT_EQ(wordsOf([&] { cloud.verifyCode("coach@example.com", "000000"); }), kWrongCode);
    // With both fields empty the sentence must name both, not the email address alone.
    EXPECT_EQ(wordsOf([&] { cloud.signIn("", ""); }), "Enter your email address and password.");

    // On a fresh connection: curl sends again at once on a kept one that was closed.
    closeIdleConnections();
    // Both calls use the same credentials, so only the fault differs: a dropped request ends in
    // kOffline, an answered 503 in kDown.
    service.control(R"({"faults": [{"path": "/auth/v1/token", "drop": true}]})");
    EXPECT_EQ(wordsOf([&] { cloud.signIn("coach@example.com", "coach-pass-1"); }), kOffline);
    service.control(R"({"faults": [{"path": "/auth/v1/token", "status": 503}]})");
    EXPECT_EQ(wordsOf([&] { cloud.signIn("coach@example.com", "coach-pass-1"); }), kDown);
    closeIdleConnections();
}

// Removal goes by kind of character, wherever it stands: tabs and Unicode space separators go,
// while a newline or a hyphen stays. Nothing is checked for being a code, so an empty string stays
// empty and "é 1" becomes "é1" with its two-byte letter whole.
TEST(TypedCode, TheSpacesOfTheMailAreIgnored) {
    const std::pair<const char*, const char*> cases[] = {
        {"272971", "272971"},
        {"272 971", "272971"},
        {" 272971 ", "272971"},
        {"27 29 71", "272971"},
        {"272\t971", "272971"},
        {"272\u00a0971", "272971"},        // no-break space, as a mail may give it
        {"272\u2009971", "272971"},        // thin space
        {"272\u202f971", "272971"},        // narrow no-break space
        {"272\u3000971", "272971"},        // ideographic space
        {"272\u200b971", "272\u200b971"},  // a zero-width space is no space separator
        {"272\u2028971", "272\u2028971"},  // nor a line separator
        {"272\n971", "272\n971"},
        {"272-971", "272-971"},
        {"é 1", "é1"},
        {"", ""},
    };
    for (const auto& [typed, code] : cases) EXPECT_EQ(typedCode(typed), code) << typed;
}

TEST(TypedCode, ACodeTypedWithItsSpaceSignsIn) {
    StandInService service(oneTeamSeed);
    TempDir home;
    ManualClock clock;
    Cloud cloud(service.url(), FERRY_TEST_KEY, service.url(), home.path(), clock);
    // The code has to be asked for first: lastCode is read for this address afterwards, and
    // verifyCode must be given that same code.
    cloud.sendCode("coach@example.com");
    const std::string code = service.lastCode("coach@example.com");
    // Stops the test before the split, since substr(3) throws on a string shorter than three
    // characters. A code such as 272971 then becomes "272 971", which typedCode must turn back
    // before it is verified.
    ASSERT_EQ(code.size(), 6u);
    const std::string asMailed = code.substr(0, 3) + " " + code.substr(3);
    EXPECT_NO_THROW(cloud.verifyCode("coach@example.com", typedCode(asMailed)));
    EXPECT_TRUE(cloud.signedIn());
    closeIdleConnections();
}

}  // namespace
}  // namespace ferry::test
