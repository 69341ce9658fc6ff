// The one clock: the real one's wait ends at a stop, the manual one moves only when told.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/errors.hpp"

using namespace ferry;
using namespace std::chrono_literals;

TEST(SystemClock, AStopEndsAWaitAtOnceWithCancelled) {
    std::stop_source stop;
    // The thread is joined when it goes out of scope, before `stop` is destroyed, because it is
    // declared after it.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(systemClock().wait(std::chrono::hours(1), stop.get_token()), Cancelled);
    // Thirty seconds leaves room for a slow machine, yet is far below the hour asked for, so a
    // wait that ran its full length can't pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_THROW(systemClock().wait(0ms, stop.get_token()), Cancelled) << "already stopped";
    // A default token can never be stopped, so a zero wait simply returns.
    EXPECT_NO_THROW(systemClock().wait(0ms, {}));
}

TEST(ManualClock, WaitsMoveItForwardAndAreRecorded) {
    ManualClock clock(Clock::TimePoint(1000s));
    int seen = 0;
    clock.onWait = [&](Clock::Duration) { ++seen; };
    clock.wait(3s, {});
    clock.wait(500ms, {});
    clock.advance(2s);
    // 1000 s + 3 s + 0.5 s + 2 s = 1005.5 s. `advance` moves the time too, but isn't listed in
    // `waits()` and doesn't call `onWait`.
    EXPECT_EQ(clock.now(), Clock::TimePoint(1000s + 5500ms));
    EXPECT_EQ(clock.waits(), (std::vector<Clock::Duration>{3s, 500ms}));
    EXPECT_EQ(seen, 2);

    std::stop_source stop;
    clock.onWait = [&](Clock::Duration) { stop.request_stop(); };
    EXPECT_THROW(clock.wait(6s, stop.get_token()), Cancelled) << "stopped during the wait";
    EXPECT_THROW(clock.wait(9s, stop.get_token()), Cancelled) << "stopped before it";
    // The two finished waits plus just one of the two cancelled ones.
    EXPECT_EQ(clock.waits().size(), 3u);
}
