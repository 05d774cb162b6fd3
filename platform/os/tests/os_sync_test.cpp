#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/os/crt.h"
#include "platform/os/os.h"
#include "platform/os/os_local.h"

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

namespace {

using HotClock = std::chrono::steady_clock;

// What one thread of a hot-loop run saw.
struct HotLoopThread {
    int64_t takings = 0;
    HotClock::duration longestWait{};
    std::vector<HotClock::duration> waits;  // waits of at least turnWait: for a turn
    std::vector<HotClock::duration> turns;  // from a turn's start to the next wait for one
};

struct HotLoopGoal {
    int64_t takings = 0;  // each thread's takings
    size_t turns = 0;     // each thread's waits for a turn
};

struct HotLoopRun {
    std::vector<HotLoopThread> threads;
    int reached = 0;         // threads that met the goal before the deadline
    bool exclusive = false;  // the guarded counter matches the takings
};

// Threads take one mutex in a hot loop, with nothing between one section
// and the next; all keep looping until every thread has met the goal (so
// that each one meets hot loops from the others all along) or the deadline
// has passed.
HotLoopRun RunHotLoops(int count, HotLoopGoal goal, HotClock::duration deadline, HotClock::duration turnWait) {
    struct Shared {
        OSMutex mutex;
        int64_t counter = 0;
        std::atomic<int> reached{0};
        std::atomic<bool> stop{false};
    } shared;
    OSInitMutex(&shared.mutex);
    HotLoopRun run;
    run.threads.resize(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (HotLoopThread& mine : run.threads) {
        threads.emplace_back([&shared, &mine, goal, turnWait] {
            HotClock::time_point turnStart{};
            bool reached = false;
            while (!shared.stop.load(std::memory_order_relaxed)) {
                const HotClock::time_point asked = HotClock::now();
                OSLockMutex(&shared.mutex);
                const HotClock::time_point took = HotClock::now();
                ++shared.counter;
                OSUnlockMutex(&shared.mutex);
                ++mine.takings;
                mine.longestWait = std::max(mine.longestWait, took - asked);
                if (took - asked >= turnWait) {
                    if (turnStart != HotClock::time_point{}) mine.turns.push_back(asked - turnStart);
                    turnStart = took;
                    mine.waits.push_back(took - asked);
                }
                if (!reached && mine.takings >= goal.takings && mine.waits.size() >= goal.turns) {
                    reached = true;
                    shared.reached.fetch_add(1);
                }
            }
        });
    }
    const HotClock::time_point end = HotClock::now() + deadline;
    while (shared.reached.load() < count && HotClock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.stop.store(true);
    for (std::thread& thread : threads) thread.join();
    run.reached = shared.reached.load();
    int64_t total = 0;
    for (const HotLoopThread& mine : run.threads) total += mine.takings;
    run.exclusive = shared.counter == total;
    return run;
}

}  // namespace

// Threads that take the mutex in a hot loop, with nothing between one
// section and the next, still let each other in: a holder may keep the mutex
// for a while, but the waiters are served in turn. Every thread reaches a
// count that takes it many turns, each thread's longest wait stays far below
// the limit, and the whole run ends before its deadline instead of hanging
// when a thread is starved.
TEST(OSMutex, NoThreadWaitsWithoutBoundUnderHotLoops) {
    constexpr int kThreads = 4;
    constexpr int64_t kTakings = 50'000;  // each thread's count; about ten turns and more
    constexpr auto kLongestWaitAllowed = std::chrono::seconds(2);
    const HotLoopRun run = RunHotLoops(kThreads, {.takings = kTakings}, std::chrono::seconds(30),
                                       std::chrono::milliseconds(1));
    EXPECT_EQ(run.reached, kThreads) << "a thread was starved until the deadline";
    for (size_t t = 0; t < run.threads.size(); ++t) {
        SCOPED_TRACE(t);
        const HotLoopThread& mine = run.threads[t];
        EXPECT_GE(mine.takings, kTakings);
        EXPECT_LT(mine.longestWait, kLongestWaitAllowed)
            << std::chrono::duration<double, std::milli>(mine.longestWait).count() << " ms";
    }
    EXPECT_TRUE(run.exclusive) << "two threads were inside at once";
}

// The policy behind the wait bound: the turns of the waiters ahead of a
// thread fit in the budget with room for the hand-overs, one waiter alone
// gets the longest turn, and many waiters still get turns long enough to be
// worth a hand-over.
TEST(OSMutex, WaitersShareTheWaitBudget) {
    constexpr int64_t kHandOverRoom = kOSMutexWaitBudgetNs / 8;
    for (uint64_t waiters : {1u, 2u, 3u, 7u, 15u, 56u}) {
        SCOPED_TRACE(waiters);
        const int64_t quantum = os_MutexQuantumNs(waiters);
        EXPECT_LE(quantum * static_cast<int64_t>(waiters), kOSMutexWaitBudgetNs - kHandOverRoom);
        EXPECT_GE(quantum * static_cast<int64_t>(waiters + 1), kOSMutexWaitBudgetNs - kHandOverRoom)
            << "turns shorter than the budget allows";
    }
    EXPECT_EQ(os_MutexQuantumNs(0), os_MutexQuantumNs(1));
    EXPECT_EQ(os_MutexQuantumNs(7), 2'000'000) << "2 ms turns for eight hot threads";
    EXPECT_EQ(os_MutexQuantumNs(1000), 250'000) << "beyond 56 waiters the turns stop shrinking";
}

// Eight threads in hot loops: each loses the mutex at the end of its turn
// and waits for the others' turns, so every thread keeps getting turns
// while all the others still loop, and no two are ever inside at once. How
// long turns and waits run is the host's (a loaded machine's wake-ups
// stretch them), so the share of the budget is held by the policy test
// above, not timed here.
TEST(OSMutex, HotThreadsAllGetTurnsAndStayExclusive) {
    constexpr int kThreads = 8;
    constexpr size_t kTurns = 20;  // waits for a turn each thread must have had
    const auto turnWait = std::chrono::nanoseconds(kOSMutexWaitBudgetNs) / 16;  // shorter waits are not for a turn
    const HotLoopRun run = RunHotLoops(kThreads, {.turns = kTurns}, std::chrono::seconds(60), turnWait);
    EXPECT_EQ(run.reached, kThreads) << "a thread was starved of its turns";
    for (const HotLoopThread& mine : run.threads) {
        EXPECT_GE(mine.waits.size(), kTurns);
        EXPECT_GT(mine.takings, 0);
    }
    EXPECT_TRUE(run.exclusive) << "two threads were inside at once";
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
