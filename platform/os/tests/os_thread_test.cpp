/*
 * Runs real threads through the OSThread calls: creation, resume, suspension, join,
 * thread-specific data and priorities. Most of the work is done by one worker that counts and
 * yields until it is told to stop, so a rising count shows that it runs and a still one that it is
 * held. The tests poll for such changes with a bounded number of yields instead of sleeping. A
 * created thread must be resumed before it can be joined, and a control block can be used again
 * once its thread has ended.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/os/os.h"

namespace {

// Shared by the test and its worker without a lock, hence the atomics.
struct Counter {
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
};

// The yield is the loop's only OS call, so it is where a cooperative suspension can take hold.
void* CountUntilStopped(void* p) {
    auto* c = static_cast<Counter*>(p);
    while (!c->stop.load()) {
        c->ticks.fetch_add(1);
        OSYieldThread();
    }
    return reinterpret_cast<void*>(uintptr_t{42});
}

// Waits (by yielding, never by sleeping on a timer) until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2'000'000; ++i) {
        if (pred()) return true;
        OSYieldThread();
    }
    // One last look, for a change that came during the final yield.
    return pred();
}

}  // namespace

TEST(OSThread, CreatedSuspendedStartsOnResumeAndReturnsItsResult) {
    Counter counter;
    OSThread thread{};
    // Later counts are compared with this one, so threads that already live do not matter.
    const int live = OSGetLiveThreadCount();
    ASSERT_TRUE(OSCreateThread(&thread, &CountUntilStopped, &counter, nullptr, 4096, 16,
                               OS_THREAD_ATTR_DETACH));
    EXPECT_TRUE(OSIsThreadSuspended(&thread));
    EXPECT_FALSE(OSIsThreadTerminated(&thread));
    EXPECT_EQ(counter.ticks.load(), 0) << "a created thread does not run before its resume";
    EXPECT_FALSE(OSCreateThread(&thread, &CountUntilStopped, &counter, nullptr, 4096, 16, 0))
        << "a live control block cannot be reused";

    // Resume returns the suspend count from before the call: 1 for a thread that was just created.
    EXPECT_EQ(OSResumeThread(&thread), 1);
    EXPECT_TRUE(Eventually([&] { return counter.ticks.load() > 0; }));
    EXPECT_EQ(OSGetLiveThreadCount(), live + 1);

    counter.stop = true;
    void* result = nullptr;
    ASSERT_TRUE(OSJoinThread(&thread, &result));
    EXPECT_EQ(result, reinterpret_cast<void*>(uintptr_t{42}));
    EXPECT_TRUE(OSIsThreadTerminated(&thread));
    // Polled, so that the count may drop a little after the join returns.
    EXPECT_TRUE(Eventually([&] { return OSGetLiveThreadCount() == live; }));

    // A terminated control block starts a new thread.
    counter.stop = false;
    ASSERT_TRUE(OSCreateThread(&thread, &CountUntilStopped, &counter, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    counter.stop = true;
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
}

TEST(OSThread, SuspendStopsAtTheNextCallAndResumeRestarts) {
    Counter counter;
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, &CountUntilStopped, &counter, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    ASSERT_TRUE(Eventually([&] { return counter.ticks.load() > 0; }));

    // The count goes 0, 1, 2 here. The first resume below returns 2 and leaves 1, so the thread
    // stays parked; the second returns 1 and leaves 0, and it runs.
    EXPECT_EQ(OSSuspendThread(&thread), 0);
    EXPECT_EQ(OSSuspendThread(&thread), 1) << "suspensions count";
    // Suspension is cooperative: wait until the thread has stopped at its
    // suspend point, then the counter stands still.
    ASSERT_TRUE(Eventually([&] { return OSHostIsThreadParked(&thread); }));
    const int parked = counter.ticks.load();
    EXPECT_EQ(OSResumeThread(&thread), 2);
    for (int i = 0; i < 1000; ++i) OSYieldThread();
    EXPECT_EQ(counter.ticks.load(), parked) << "one resume of two leaves it suspended";
    EXPECT_EQ(OSResumeThread(&thread), 1);
    EXPECT_TRUE(Eventually([&] { return counter.ticks.load() > parked; }));

    counter.stop = true;
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
}

TEST(OSThread, SpecificDataIsPerThreadAndPrioritiesAreChecked) {
    int mine = 1;
    OSSetThreadSpecific(0, &mine);
    struct Probe {
        // Starts as non-null, so a null afterwards proves that the thread ran and read an empty
        // slot.
        void* seen = reinterpret_cast<void*>(1);
    } probe;
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, [](void* p) -> void* {
        static_cast<Probe*>(p)->seen = OSGetThreadSpecific(0);
        return nullptr;
    }, &probe, nullptr, 4096, 16, 0));
    OSResumeThread(&thread);
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_EQ(probe.seen, nullptr);
    EXPECT_EQ(OSGetThreadSpecific(0), &mine);
    // The slot points at a local, so it is cleared before that local goes away.
    OSSetThreadSpecific(0, nullptr);

    // The block's earlier thread has been joined, so it is the priority of 32 that gets this
    // refused, not a block in use.
    EXPECT_FALSE(OSCreateThread(&thread, [](void*) -> void* { return nullptr; }, nullptr, nullptr,
                                4096, 32, 0));
    EXPECT_FALSE(OSSetThreadPriority(OSGetCurrentThread(), -1));
    EXPECT_TRUE(OSSetThreadPriority(OSGetCurrentThread(), 10));
    EXPECT_EQ(OSGetThreadPriority(OSGetCurrentThread()), 10);
}
