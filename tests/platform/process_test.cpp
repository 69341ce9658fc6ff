// Thread priorities: a yielding thread moves down by its steps and no further than 19,
// the threads it starts inherit that, and the rest of the process keeps its own.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

int threadNice() {
#ifdef __linux__
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#else
    return 0;
#endif
}

TEST(ThreadPriority, YieldingMovesOneThreadAndWhatItStartsDownToNineteenAtMost) {
#ifndef __linux__
    GTEST_SKIP() << "nice is per process here";
#endif
    const int base = threadNice();
    if (base > 14) GTEST_SKIP() << "the tests already run at nice " << base;
    int yielded = 0, started = 0, clamped = 0;
    std::thread([&] {
        ferry::yieldThreadPriority(3);
        yielded = threadNice();
        std::thread([&] { started = threadNice(); }).join();
        ferry::yieldThreadPriority(40);
        clamped = threadNice();
    }).join();
    EXPECT_EQ(yielded, base + 3);
    EXPECT_EQ(started, base + 3);
    EXPECT_EQ(clamped, 19);
    EXPECT_EQ(threadNice(), base);
}

}  // namespace
