// Waiting out a network blip: which failures count as the service being out of reach (also
// as the transport really reports them against the stand-in service's faults), the growing
// pauses within the waiting time, the countdown and a stop during it, and the row's words.
// On a manual clock: nothing here sleeps.
#include "pipeline/network_wait.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "cloud/http.hpp"
#include "platform/errors.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// Each case throws for real and the test catches whatever comes, so unreachable() is asked about
// an exception_ptr of the exact thrown type. For a NetworkError the cause decides, for a
// CloudError the status, and everything else counts as a failure of its own that waiting can't
// mend.
TEST(NetworkWait, OnlyFailuresToReachTheServiceAreWaitedOut) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool waited;
    };
    const Case cases[] = {
        {"no connection",
         [] { throw NetworkError(NetworkCause::unreachable, "Could not connect to the server."); },
         true},
        {"timeout", [] { throw NetworkError(NetworkCause::timeout, "The request timed out."); },
         true},
        {"deadline",
         [] {
             // The deadline cause is waited out like the timeout cause, though the two are told
             // apart as separate values.
             throw NetworkError(NetworkCause::deadline,
                                "The request took too long and was stopped.");
         },
         true},
        {"no name service",
         [] {
             // Same cause as "no connection" with other words: the answer has to follow from the
             // cause, not from the text.
             throw NetworkError(NetworkCause::unreachable,
                                "A server with the specified hostname could not be found.");
         },
         true},
        {"no proxy",
         [] {
             throw NetworkError(NetworkCause::unreachable, "The proxy server could not be found.");
         },
         true},
        {"connection lost",
         [] {
             throw NetworkError(NetworkCause::connectionLost, "The network connection was lost.");
         },
         true},
        {"bad gateway", [] { throw CloudError("Bad Gateway", 502); }, true},
        {"unavailable", [] { throw CloudError("Service Unavailable", 503); }, true},
        {"gateway timeout", [] { throw CloudError("Gateway Timeout", 504); }, true},
        {"server error", [] { throw CloudError("Internal Server Error", 500); }, true},
        {"request timeout", [] { throw CloudError("Request Timeout", 408); }, true},
        {"rate limit", [] { throw CloudError("Too Many Requests", 429); }, true},
        {"refused sign-in", [] { throw CloudError("Invalid login credentials", 400); }, false},
        {"sign-in expired",
         [] { throw CloudError("Your sign-in has expired. Sign in again.", 401); }, false},
        {"not this team", [] { throw CloudError("You can't upload for this team.", 403); }, false},
        {"no such upload", [] { throw CloudError("No such upload.", 404); }, false},
        {"conflict", [] { throw CloudError("duplicate key", 409); }, false},
        {"no status", [] { throw CloudError("Couldn't add the game online.", 0); }, false},
        {"TLS",
         [] {
             // A NetworkError too, so the type alone isn't enough to be waited out: this cause and
             // answerTooLarge must give false.
             throw NetworkError(NetworkCause::tls,
                                "A TLS error caused the secure connection to fail.");
         },
         false},
        {"redirect",
         [] {
             throw CloudError(
                 "The service answered with a redirect to http://127.0.0.1:1, which isn't "
                 "followed.",
                 302);
         },
         false},
        {"answer too large",
         [] {
             throw NetworkError(NetworkCause::answerTooLarge, "The service's answer is too large.");
         },
         false},
        {"bad package", [] { throw ImportError("Compressing failed: no video stream"); }, false},
        {"file", [] { throw FileError("Couldn't read Wide.mp4: No such file"); }, false},
        {"stop", [] { throw Cancelled(); }, false},
        {"not an exception", [] { throw 42; }, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each case starts from null. A case that threw nothing
        // would then reach unreachable() as "no failure" instead of with the error of the case
        // before it.
        std::exception_ptr error;
        try {
            c.fail();
        } catch (...) {
            // Keeps the exception alive after the handler ends. The catch-all is needed because
            // the last case throws an int, which no handler for std::exception would take.
            error = std::current_exception();
        }
        EXPECT_EQ(unreachable(error), c.waited) << c.name;
    }
    // A null pointer has to be tested for before any rethrow, since std::rethrow_exception on null
    // is undefined behaviour.
    EXPECT_FALSE(unreachable(std::exception_ptr())) << "no failure";
}

// What the transport throws for a request to `url`, or null when it answers.
std::exception_ptr failureOf(const std::string& url, double timeout = 30) {
    try {
        httpRequest("GET", url, {}, {}, timeout, {});
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(NetworkWait, TheTransportsOwnFailuresToReachAPeerAreWaitedOut) {
    // A port that nothing listens on: bound, then closed again.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    // Zeroed, so sin_port is 0 and bind() lets the system pick a free port. A fixed number could
    // collide with a listener already on the machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname() reads this as the room available and writes back the length used, so it must
    // hold the full size beforehand.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The chosen port is known only after bind(), and must be read while the socket is still open.
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::exception_ptr refused = failureOf(closed + "/");
    // Checked apart from the next line: unreachable() is also false for null, so a request that
    // succeeded would otherwise look like a failure wrongly classed.
    ASSERT_TRUE(refused);
    EXPECT_TRUE(unreachable(refused));

    StandInService service(oneTeamSeed);
    const std::string url = service.url() + "/rest/v1/teams";
    // On a fresh connection: curl sends again at once on a kept one that was closed.
    closeIdleConnections();
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "drop": true}]})");
    std::exception_ptr dropped = failureOf(url);
    ASSERT_TRUE(dropped) << "the service hung up without an answer";
    EXPECT_TRUE(unreachable(dropped));

    // The request's idle limit is one second; the service answers after three.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "delay_ms": 3000}]})");
    std::exception_ptr slow = failureOf(url, 1);
    ASSERT_TRUE(slow) << "the answer came within the idle limit";
    EXPECT_TRUE(unreachable(slow));
    // Lets go of the kept connections while the service still exists; its destructor runs right
    // after, at the end of this scope.
    closeIdleConnections();
}

TEST(NetworkWait, PausesGrowToTheirLongestAndEndWithinTheWaitingTime) {
    ManualClock clock;
    NetworkWait wait(clock);
    std::vector<Clock::Duration> pauses;
    // Time moves only inside wait.pause(), which advances the manual clock. The loop ends when
    // nextPause() returns nullopt.
    while (auto pause = wait.nextPause()) {
        pauses.push_back(*pause);
        wait.pause(*pause, {});
        ASSERT_LT(pauses.size(), 100u) << "the waiting never ends";
    }
    // The pause doubles from 30 s until it is held at 300 s. The first eight add up to 450 s + 4 ×
    // 300 s = 1650 s, which leaves 150 s of the 1800 s.
    EXPECT_EQ(pauses,
              (std::vector<Clock::Duration>{30s, 60s, 120s, 240s, 300s, 300s, 300s, 300s, 150s}))
        << "the last pause is cut to end at 30 minutes";
    EXPECT_EQ(clock.now() - ManualClock().now(), 30min);

    // The tries between the pauses count too: a try that takes 10 minutes to fail leaves
    // 20 minutes of waiting.
    ManualClock slowClock;
    NetworkWait slow(slowClock);
    Clock::Duration waited{};
    while (auto pause = slow.nextPause()) {
        slow.pause(*pause, {});
        // Adds up the pauses alone. With the tries, the clock stands at 630 s, 1290 s and 2010 s
        // after each round; the last is past 1800 s, so no fourth pause is given.
        waited += *pause;
        slowClock.advance(10min);
    }
    EXPECT_EQ(waited, 30s + 60s + 120s) << "three tries of 10 minutes use the time up";

    // After a try that got further, the next blip starts again from the first pause.
    ManualClock resetClock;
    // First pause 10 s, longest pause 40 s, 100 s of waiting in all. From here the test advances
    // the clock itself instead of calling pause().
    NetworkWait resets(resetClock, {10s, 40s, 100s});
    EXPECT_EQ(resets.nextPause(), 10s);
    resetClock.advance(10s);
    EXPECT_EQ(resets.nextPause(), 20s);
    resetClock.advance(20s);
    EXPECT_EQ(resets.nextPause(), 40s);
    resetClock.advance(40s);
    // 10 + 20 + 40 = 70 s are gone, so the 40 s pause is cut to the 30 s left.
    EXPECT_EQ(resets.nextPause(), 30s) << "100 s in all";
    resetClock.advance(30s);
    EXPECT_EQ(resets.nextPause(), std::nullopt);
    resets.reset();
    // The clock was not turned back, so reset() must start both the pause length and the waiting
    // time afresh.
    EXPECT_EQ(resets.nextPause(), 10s);
}

TEST(NetworkWait, APauseCountsDownEachSecondAndAStopEndsIt) {
    ManualClock clock;
    NetworkWait wait(clock);
    std::vector<long long> shown;
    // The time left is rounded up to whole seconds: 2.5 s shows 3, 1.5 s shows 2, 0.5 s shows 1. A
    // final 0 follows the last wait, which makes four reports for three waits.
    wait.pause(2500ms, {}, [&](seconds left) { shown.push_back(left.count()); });
    EXPECT_EQ(shown, (std::vector<long long>{3, 2, 1, 0}));
    EXPECT_EQ(clock.waits(), (std::vector<Clock::Duration>{1s, 1s, 500ms}));

    std::stop_source stop;
    ManualClock stopping;
    NetworkWait stopped(stopping);
    // The stop comes from within the third wait, so it lands in the middle of a pause without a
    // second thread.
    stopping.onWait = [&](Clock::Duration) {
        if (stopping.waits().size() == 3) stop.request_stop();
    };
    shown.clear();
    EXPECT_THROW(
        stopped.pause(30s, stop.get_token(), [&](seconds left) { shown.push_back(left.count()); }),
        Cancelled);
    EXPECT_EQ(stopping.waits().size(), 3u) << "Stop ends the pause at once";
    // No 27 follows: the stop is noticed after the third wait, before the next report.
    EXPECT_EQ(shown, (std::vector<long long>{30, 29, 28}));

    EXPECT_THROW(stopped.pause(30s, stop.get_token()), Cancelled) << "stopped before it began";
    // The count runs on over both calls, so a size still at 3 shows that the second pause didn't
    // wait at all.
    EXPECT_EQ(stopping.waits().size(), 3u);
}

TEST(NetworkWait, TheRowSaysWhenItTriesAgain) {
    // Under a minute only seconds are named, and a whole minute drops its "0 s": 60 gives "1 min",
    // 90 gives "1 min 30 s". Zero and below both read "now", so a countdown that overran never
    // shows a negative time.
    const std::pair<long long, const char*> cases[] = {
        {30, "Waiting for the network · trying again in 30 s"},
        {1, "Waiting for the network · trying again in 1 s"},
        {59, "Waiting for the network · trying again in 59 s"},
        {60, "Waiting for the network · trying again in 1 min"},
        {90, "Waiting for the network · trying again in 1 min 30 s"},
        {300, "Waiting for the network · trying again in 5 min"},
        {0, "Waiting for the network · trying again now"},
        {-4, "Waiting for the network · trying again now"},
    };
    for (const auto& [left, words] : cases) EXPECT_EQ(waitingLabel(seconds(left)), words) << left;
}

}  // namespace
}  // namespace ferry::test
