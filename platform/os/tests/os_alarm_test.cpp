// Alarms on the manual clock: a periodic alarm fires once per period passed,
// a one-shot alarm once, and a cancelled one never again. On the real clock
// an alarm sleeps until its time, and cancelling wakes it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/os.h"

namespace {

std::atomic<int> g_fired{0};
void Count(OSAlarm*, OSContext*) {
    EXPECT_TRUE(OSInterruptsDisabledByMe());
    ++g_fired;
}

// Waits (bounded) for the alarm's thread to catch up with the clock.
void WaitFor(int count) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_fired.load() < count && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
}

TEST(OSAlarm, FiresOnTheVirtualClockUntilCancelled) {
    OSSetClockMode(OSClockMode::Manual, 0);
    g_fired = 0;
    OSAlarm periodic;
    OSCreateAlarm(&periodic);
    OSSetPeriodicAlarm(&periodic, OSGetTime() + 100, 1000, Count);
    EXPECT_TRUE(OSHostIsAlarmSet(&periodic));
    OSAdvanceVirtualClock(3500);  // fires at 100, 1100, 2100, 3100
    WaitFor(4);
    EXPECT_EQ(g_fired.load(), 4);
    OSCancelAlarm(&periodic);
    EXPECT_FALSE(OSHostIsAlarmSet(&periodic));
    OSAdvanceVirtualClock(5000);
    EXPECT_EQ(g_fired.load(), 4);

    g_fired = 0;
    OSAlarm once;
    OSCreateAlarm(&once);
    OSSetAlarm(&once, 50, Count);
    OSAdvanceVirtualClock(10000);
    WaitFor(1);
    OSCancelAlarms(OSGetCurrentThread());
    EXPECT_EQ(g_fired.load(), 1);
    OSSetClockMode(OSClockMode::Real);
}

TEST(OSAlarm, SleepsUntilItsTimeOnTheRealClockAndCancelWakesIt) {
    OSSetClockMode(OSClockMode::Real);
    g_fired = 0;
    OSAlarm soon;
    OSCreateAlarm(&soon);
    OSSetAlarm(&soon, OSMillisecondsToTicks(20), Count);
    WaitFor(1);
    EXPECT_EQ(g_fired.load(), 1);
    EXPECT_FALSE(OSHostIsAlarmSet(&soon));
    OSCancelAlarm(&soon);  // gives back the fired alarm's thread

    // An alarm a day away: its thread sleeps on that deadline, and the cancel
    // must wake it rather than wait for it (the test would hang otherwise).
    OSAlarm far;
    OSCreateAlarm(&far);
    OSSetPeriodicAlarm(&far, OSGetTime() + OSSecondsToTicks(86400), OSSecondsToTicks(86400), Count);
    EXPECT_TRUE(OSHostIsAlarmSet(&far));
    OSCancelAlarm(&far);
    EXPECT_FALSE(OSHostIsAlarmSet(&far));
    EXPECT_EQ(g_fired.load(), 1);
}

}  // namespace
