/*
 * Checks the tick conversions and the clock's three modes. Real time counts from 2000, AutoAdvance
 * moves the clock by the length of a sleep, and Manual moves it only when a test advances it. The
 * mode is shared by the process, so a test that leaves real time must put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/os.h"

namespace {

// Restores real time on every way out of a test, a failed ASSERT included.
struct ClockGuard {
    ~ClockGuard() { OSSetClockMode(OSClockMode::Real); }
};

}  // namespace

TEST(OSTime, ConversionsUseTheConsoleTimerRate) {
    EXPECT_EQ(OS_TIMER_CLOCK, 60'750'000u);
    EXPECT_EQ(OSSecondsToTicks(1), 60'750'000);
    EXPECT_EQ(OSMillisecondsToTicks(16), 972'000);
    EXPECT_EQ(OSTicksToMilliseconds(OSSecondsToTicks(3)), 3000);
    EXPECT_EQ(OSMicrosecondsToTicks(1000), OSMillisecondsToTicks(1));
    // 6,666,667 ns at 60.75 ticks per microsecond is 405,000.02 ticks; the fraction is dropped.
    EXPECT_EQ(OSNanosecondsToTicks(6'666'667), 405'000);
}

TEST(OSTime, RealClockCountsFrom2000) {
    const OSTime now = OSGetTime();
    // Between 2020 and 2100 in ticks since 2000.
    EXPECT_GT(now, OSSecondsToTicks(20LL * 365 * 86400));
    EXPECT_LT(now, OSSecondsToTicks(100LL * 366 * 86400));
    EXPECT_GE(OSGetTime(), now);
}

TEST(OSTime, AutoAdvanceSleepMovesTheClockExactly) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::AutoAdvance, 1000);
    EXPECT_EQ(OSGetTime(), 1000);
    OSSleepMilliseconds(16);
    // 1000 + 972,000 = 973,000 ticks, with no tolerance.
    EXPECT_EQ(OSGetTime(), 1000 + OSMillisecondsToTicks(16));
}

TEST(OSTime, ManualClockWakesASleeperOnlyPastItsDeadline) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::Manual, 0);
    std::atomic<bool> woke{false};
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, [](void* p) -> void* {
        OSSleepMilliseconds(10);
        static_cast<std::atomic<bool>*>(p)->store(true);
        return nullptr;
    }, &woke, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    while (OSGetVirtualSleeperCount() == 0) OSYieldThread();
    // The sleeper must be counted before this advance. A sleep begun afterwards would run from 9
    // ms to 19 ms, and the join below would never return.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(9));
    for (int i = 0; i < 10000; ++i) OSYieldThread();
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(OSGetTime(), OSMillisecondsToTicks(9));
    // 9 + 1 reaches the 10 ms deadline exactly, and that is enough to wake the sleeper.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1));
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_TRUE(woke.load());
}

// The sleep total is the calling thread's own: another thread's sleep does not
// count, and a real sleep adds at least its length.
TEST(OSTime, ThreadSleepTotalCountsOnlyTheCallersSleeps) {
    OSSetClockMode(OSClockMode::Real);
    const uint64_t before = OSHostGetThreadSleepNanoseconds();
    std::thread other([] { OSSleepMilliseconds(20); });
    other.join();
    // The other thread slept 20 ms, so a shared total would be far over this 5 ms limit.
    EXPECT_LT(OSHostGetThreadSleepNanoseconds() - before, 5'000'000u);
    OSSleepMilliseconds(3);
    EXPECT_GE(OSHostGetThreadSleepNanoseconds() - before, 3'000'000u);
}
