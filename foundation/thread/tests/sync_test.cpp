/*
 * Checks the signalling rules of events, the clock arithmetic and the recursive lock. Event cases
 * that need one thread are short operation strings run from a table, while the others start
 * std::thread workers and join them before reading the results. Timing tests switch the OS clock
 * to a virtual mode, either advancing by itself on each sleep or moved by the test, so timeouts
 * are checked without real delays. The clock mode is shared by the whole process, so these tests
 * hold a ClockGuard that puts the real clock back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"
#include "platform/os/os.h"

namespace {

using Vorn::AutoLock;
using Vorn::BlockingLock;
using Vorn::Event;

constexpr OSTime kMs = OSMillisecondsToTicks(1);

// Being a destructor, the restore also runs when a failed assertion leaves the test early.
struct ClockGuard {
    ~ClockGuard() { OSSetClockMode(OSClockMode::Real); }
};

TEST(Event, ManualAndAutoResetTable) {
    // ops: 's' SetDone, 'r' Reset, 'w' WaitUntilDone, 't' TryWait (its
    // result is appended to the outcome as 1 or 0).
    const struct {
        const char* why;
        bool autoReset;
        bool initial;
        const char* ops;
        // Holds one digit for each 't' in ops; the other operations add nothing.
        const char* outcome;
    } rows[] = {
        {"manual set once stays set", false, false, "sttt", "111"},
        {"manual stays set after a wait", false, false, "swtt", "11"},
        {"manual reset clears", false, false, "strt", "10"},
        {"manual set three times, one reset clears", false, false, "sssrt", "0"},
        {"manual initially signalled", false, true, "tt", "11"},
        {"manual never set", false, false, "t", "0"},
        {"auto set once releases one take", true, false, "stt", "10"},
        {"auto set three times releases one wait", true, false, "ssswt", "0"},
        {"auto set three times releases one try", true, false, "ssstt", "10"},
        {"auto initially signalled", true, true, "tt", "10"},
        {"auto reset clears", true, false, "ssrt", "0"},
        {"auto set again after a take", true, false, "stst", "11"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row gets a new event, so no signal leaks into the next. One thread runs all
        // operations, so a 'w' must come when a signal is pending or the test would block for
        // ever. In "ssswt" the count reaches 3, the wait sees 3 and drains the rest, and the try
        // then finds nothing.
        Event event(row.initial, row.autoReset);
        std::string outcome;
        for (const char* op = row.ops; *op != '\0'; ++op) {
            switch (*op) {
            case 's': event.SetDone(); break;
            case 'r': event.Reset(); break;
            case 'w': event.WaitUntilDone(); break;
            case 't': outcome += event.TryWait() ? '1' : '0'; break;
            }
        }
        EXPECT_EQ(outcome, row.outcome);
    }
}

// One SetDone makes the count 1; every taker that sees 1 signals again, which passes the release
// on to the next waiter. It does not matter whether a waiter arrives before or after the set. The
// last TryWait shows that the signal is still there after four takes.
TEST(Event, ManualEventReleasesEveryWaiter) {
    Event event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            event.WaitUntilDone();
            released.fetch_add(1);
        });
    }
    event.SetDone();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(event.TryWait());
}

TEST(Event, TimeoutsRunOnTheAutoAdvancingClock) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    Event event(false, true);
    EXPECT_FALSE(event.WaitWithTimeout(0));
    EXPECT_EQ(OSGetTime(), 0) << "a zero timeout is one try, no sleep";
    // Every failed poll sleeps one millisecond and the sleep moves the clock, so the wait ends
    // after 50 polls at exactly 50 ms.
    EXPECT_FALSE(event.WaitWithTimeout(50));
    EXPECT_EQ(OSGetTime(), 50 * kMs);
    event.SetDone();
    EXPECT_TRUE(event.WaitWithTimeout(0));
    // The auto-reset signal was consumed by the zero-timeout wait just before.
    EXPECT_FALSE(event.TryWait());
    event.SetDone();
    // The signal is already pending, so the unlimited wait returns at once.
    EXPECT_TRUE(event.WaitWithTimeout(Event::kInfinite));
}

// A waiter thread on the manual clock; the test moves the clock whenever the
// waiter sleeps, and may set the event after a given number of steps.
void RunManualClockWait(uint32_t timeoutMs, int setAfterSteps, bool* result, OSTime* returnedAt) {
    // The mode is set before the waiter starts, because the wait takes its start time from this
    // clock.
    OSSetClockMode(OSClockMode::Manual, 0);
    Event event(false, true);
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        *result = event.WaitWithTimeout(timeoutMs);
        *returnedAt = OSGetTime();
        // Stored last, so the loop below keeps moving the clock until the wait has returned. The
        // caller reads the two plain results only after the join.
        finished.store(true);
    });
    int steps = 0;
    while (!finished.load()) {
        // One step per sleep: the clock moves only while the waiter's
        // deadline lies ahead, however slowly the waiter is scheduled.
        const OSTime next = OSGetNextVirtualDeadline();
        if (next > OSGetTime()) {
            // The event is set before the clock moves, so the waiter finds the signal on waking
            // from this very step. Steps count from 1, so a setAfterSteps of -1 never matches and
            // the wait must time out.
            if (++steps == setAfterSteps) event.SetDone();
            OSAdvanceVirtualClock(next - OSGetTime());
        }
        std::this_thread::yield();
    }
    waiter.join();
}

TEST(Event, WaitTimesOutOnTheManualClockOnlyWhenItsTimeIsUsed) {
    ClockGuard guard;
    bool result = true;
    OSTime returnedAt = 0;
    RunManualClockWait(10, -1, &result, &returnedAt);
    EXPECT_FALSE(result);
    EXPECT_GE(returnedAt, 10 * kMs);

    // The signal comes with the fourth one-millisecond step, far ahead of the 1000 ms limit.
    RunManualClockWait(1000, 4, &result, &returnedAt);
    EXPECT_TRUE(result);
    EXPECT_LT(returnedAt, 1000 * kMs);
}

TEST(SystemTime, SleepsAndClocks) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    EXPECT_EQ(Vorn::Time::Get(), 946'684'800u) << "the OS clock's origin is 2000";
    Vorn::System::Sleep(0);
    EXPECT_EQ(OSGetTime(), kMs) << "Sleep(0) sleeps one millisecond";
    Vorn::System::YieldCPU();
    EXPECT_EQ(OSGetTime(), 2 * kMs);
    // The earlier calls used 1 ms each, so 16 more make 18.
    Vorn::System::Sleep(16);
    EXPECT_EQ(OSGetTime(), 18 * kMs);
    EXPECT_EQ(Vorn::Time::GetMilliSec(), 18u);
    EXPECT_EQ(Vorn::Time::GetCpuCycle(), static_cast<uint64_t>(18 * kMs));
    EXPECT_EQ(Vorn::Time::GetCpuFrequency(), 60'750'000u);
    // Starting the clock one day after its origin must add exactly 86400 seconds to the result.
    OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(86400));
    EXPECT_EQ(Vorn::Time::Get(), 946'684'800u + 86400u);
}

TEST(SystemTime, StopWatch) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::Manual, 5 * kMs);
    const Vorn::StopWatch stopped(false);
    EXPECT_EQ(stopped.GetElapsed(), 0u);
    EXPECT_EQ(stopped.GetCumul(), 0u);
    EXPECT_EQ(stopped.GetElapsedUSec(), 0u);
    EXPECT_EQ(stopped.GetCumulUSec(), 0u);

    Vorn::StopWatch watch(true);
    OSAdvanceVirtualClock(3 * kMs);
    EXPECT_EQ(watch.GetElapsed(), static_cast<uint64_t>(3 * kMs));
    EXPECT_EQ(watch.GetElapsedUSec(), 3000u);
    EXPECT_EQ(watch.GetCumulUSec(), 3000u);
    // The watch started at 5 ms, so an explicit now of 10 ms gives 5 ms although the clock itself
    // reads 8 ms.
    EXPECT_EQ(watch.GetElapsed(static_cast<uint64_t>(10 * kMs)), static_cast<uint64_t>(5 * kMs));
    watch.Restart();
    OSAdvanceVirtualClock(kMs);
    EXPECT_EQ(watch.GetElapsedUSec(), 1000u);
}

TEST(BlockingLock, IsRecursiveAndExcludesOtherThreads) {
    BlockingLock lock;
    {
        // A lock that was not recursive would block for ever at the second guard.
        AutoLock<BlockingLock> outer(lock);
        AutoLock<BlockingLock> inner(lock);
    }
    AutoLock<BlockingLock> none(static_cast<BlockingLock*>(nullptr));

    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                AutoLock<BlockingLock> guard(lock);
                AutoLock<BlockingLock> again(lock);
                // The counter is deliberately not atomic: if two threads were inside together,
                // updates could be lost and the total would fall short of 4 times 20000.
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace
