#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/os/crt.h"
#include "platform/os/os.h"

TEST(OSSemaphore, CountsReturnedBeforeTheCall) {
    OSSemaphore sem;
    OSInitSemaphore(&sem, 0);
    EXPECT_EQ(OSTryWaitSemaphore(&sem), 0) << "nothing to take: count unchanged";
    EXPECT_EQ(OSSignalSemaphore(&sem), 0);
    EXPECT_EQ(OSSignalSemaphore(&sem), 1);
    EXPECT_EQ(OSTryWaitSemaphore(&sem), 2);
    EXPECT_EQ(OSWaitSemaphore(&sem), 1);
    EXPECT_EQ(OSGetSemaphoreCount(&sem), 0);
}

TEST(OSMutex, RecursiveForItsOwnerOnly) {
    OSMutex mutex;
    OSInitMutex(&mutex);
    OSLockMutex(&mutex);
    EXPECT_TRUE(OSTryLockMutex(&mutex)) << "the owner takes it again";
    struct Probe {
        OSMutex* mutex;
        bool took;
    } probe{&mutex, true};
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, [](void* p) -> void* {
        auto* probe = static_cast<Probe*>(p);
        probe->took = OSTryLockMutex(probe->mutex);
        if (probe->took) OSUnlockMutex(probe->mutex);
        return nullptr;
    }, &probe, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_FALSE(probe.took);
    OSUnlockMutex(&mutex);
    OSUnlockMutex(&mutex);
}

// Threads that hammer one mutex, taking it twice each time, lose no update;
// now and then the holder sleeps with it held, so that the others run out of
// spinning and must be woken from their sleep.
TEST(OSMutex, ExcludesUnderContentionAndWakesSleepers) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20'000;
    struct Shared {
        OSMutex mutex;
        int64_t counter;
    } shared{};
    OSInitMutex(&shared.mutex);
    OSThread threads[kThreads] = {};
    for (OSThread& thread : threads) {
        ASSERT_TRUE(OSCreateThread(&thread, [](void* p) -> void* {
            auto* shared = static_cast<Shared*>(p);
            for (int i = 0; i < kRounds; ++i) {
                OSLockMutex(&shared->mutex);
                OSLockMutex(&shared->mutex);
                const int64_t seen = shared->counter;
                if (i % 2'000 == 0) OSSleepMilliseconds(2);
                shared->counter = seen + 1;
                OSUnlockMutex(&shared->mutex);
                OSUnlockMutex(&shared->mutex);
            }
            return nullptr;
        }, &shared, nullptr, 65536, 16, 0));
    }
    for (OSThread& thread : threads) OSResumeThread(&thread);
    for (OSThread& thread : threads) ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_EQ(shared.counter, int64_t{kThreads} * kRounds);
    EXPECT_TRUE(OSTryLockMutex(&shared.mutex)) << "free again, and no sleeper left behind";
    OSUnlockMutex(&shared.mutex);
}

// Threads that take the mutex in a hot loop, with nothing between one
// section and the next, still let each other in: a holder may keep the mutex
// for a while, but the waiters are served in turn. Every thread reaches a
// count that takes it many turns, each thread's longest wait stays far below
// the limit, and the whole run ends before its deadline instead of hanging
// when a thread is starved.
TEST(OSMutex, NoThreadWaitsWithoutBoundUnderHotLoops) {
    using Clock = std::chrono::steady_clock;
    constexpr int kThreads = 4;
    constexpr int64_t kTakings = 50'000;  // each thread's count; about ten turns and more
    constexpr auto kDeadline = std::chrono::seconds(30);
    constexpr auto kLongestWaitAllowed = std::chrono::seconds(2);
    struct Shared {
        OSMutex mutex;
        int64_t counter = 0;
        std::atomic<int> reached{0};
        std::atomic<bool> stop{false};
    } shared;
    OSInitMutex(&shared.mutex);
    struct PerThread {
        int64_t takings = 0;
        Clock::duration longestWait{};
    };
    std::vector<PerThread> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &mine = perThread[static_cast<size_t>(t)]] {
            // All keep looping until every thread has reached its count, so
            // that each one meets hot loops from the others all along.
            while (!shared.stop.load(std::memory_order_relaxed)) {
                const Clock::time_point asked = Clock::now();
                OSLockMutex(&shared.mutex);
                mine.longestWait = std::max(mine.longestWait, Clock::now() - asked);
                ++shared.counter;
                OSUnlockMutex(&shared.mutex);
                if (++mine.takings == kTakings) shared.reached.fetch_add(1);
            }
        });
    }
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (shared.reached.load() < kThreads && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.reached.load(), kThreads) << "a thread was starved until the deadline";
    int64_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const PerThread& mine = perThread[static_cast<size_t>(t)];
        total += mine.takings;
        EXPECT_GE(mine.takings, kTakings);
        EXPECT_LT(mine.longestWait, kLongestWaitAllowed)
            << std::chrono::duration<double, std::milli>(mine.longestWait).count() << " ms";
    }
    EXPECT_EQ(shared.counter, total) << "two threads were inside at once";
}

// Eight threads in hot loops: each loses the mutex at the end of its turn
// and waits for the seven others' turns, which share the wait budget. A
// thread's waits for a turn stay within the budget, but for a few that the
// host's scheduling stretches (on a loaded machine about one in five runs
// over it by some milliseconds, one in fifty by half of it); a quantum that
// ignores the number of waiters (8 ms turns: a quarter of the waits over
// one and a half budgets) fails here.
TEST(OSMutex, HotThreadsAreServedWithinTheWaitBudget) {
    using Clock = std::chrono::steady_clock;
    constexpr int kThreads = 8;
    constexpr int kTurns = 20;  // long waits each thread must have had
    constexpr auto kDeadline = std::chrono::seconds(60);
    const auto budget = std::chrono::nanoseconds(kOSMutexWaitBudgetNs);
    const auto turnWait = budget / 16;     // shorter waits are not for a turn
    const auto lateWait = budget * 3 / 2;  // the budget and slack for the host
    struct Shared {
        OSMutex mutex;
        int64_t counter = 0;
        std::atomic<int> done{0};
        std::atomic<bool> stop{false};
    } shared;
    OSInitMutex(&shared.mutex);
    struct PerThread {
        int64_t takings = 0;
        int turns = 0;
        int late = 0;
        Clock::duration longestWait{};
    };
    std::vector<PerThread> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, &mine = perThread[static_cast<size_t>(t)]] {
            while (!shared.stop.load(std::memory_order_relaxed)) {
                const Clock::time_point asked = Clock::now();
                OSLockMutex(&shared.mutex);
                const Clock::duration waited = Clock::now() - asked;
                ++shared.counter;
                OSUnlockMutex(&shared.mutex);
                ++mine.takings;
                mine.longestWait = std::max(mine.longestWait, waited);
                if (waited < turnWait) continue;
                if (waited > lateWait) ++mine.late;
                if (++mine.turns == kTurns) shared.done.fetch_add(1);
            }
        });
    }
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (shared.done.load() < kThreads && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.done.load(), kThreads) << "a thread did not get its turns by the deadline";
    int64_t total = 0;
    int turns = 0;
    int late = 0;
    for (const PerThread& mine : perThread) {
        total += mine.takings;
        turns += mine.turns;
        late += mine.late;
    }
    const auto longest = std::max_element(perThread.begin(), perThread.end(),
                                          [](const PerThread& a, const PerThread& b) {
                                              return a.longestWait < b.longestWait;
                                          })->longestWait;
    EXPECT_LE(late * 10, turns) << late << " of " << turns << " waits for a turn over "
                                << std::chrono::duration<double, std::milli>(lateWait).count()
                                << " ms; longest "
                                << std::chrono::duration<double, std::milli>(longest).count()
                                << " ms";
    EXPECT_EQ(shared.counter, total) << "two threads were inside at once";
}

TEST(OSInterrupts, NestAndExcludeOtherThreads) {
    EXPECT_FALSE(OSInterruptsDisabledByMe());
    BOOL outer = OSDisableInterrupts();
    BOOL inner = OSDisableInterrupts();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 0);
    std::atomic<bool> entered{false};
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, [](void* p) -> void* {
        BOOL level = OSDisableInterrupts();
        static_cast<std::atomic<bool>*>(p)->store(true);
        OSRestoreInterrupts(level);
        return nullptr;
    }, &entered, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    OSRestoreInterrupts(inner);
    EXPECT_FALSE(entered.load()) << "still held once";
    OSRestoreInterrupts(outer);
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(OSInterruptsDisabledByMe());
}

TEST(CrtRand, FollowsTheCStandardExampleSequence) {
    // next = next * 1103515245 + 12345; (next / 65536) % 32768, from seed 1.
    crt::srand(1);
    const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419};
    for (int value : expected) EXPECT_EQ(crt::rand(), value);
    crt::srand(1);
    EXPECT_EQ(crt::rand(), 16838) << "reseeding restarts the sequence";
}
