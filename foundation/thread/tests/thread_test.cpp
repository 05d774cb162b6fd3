/*
 * Runs Thread, ThreadRegistry and Tls together through starting, running, pausing, failing and
 * restarting. The fixture builds memory, then the TLS, then the registry, and takes them down in
 * reverse, since the registry keeps its thread records in a TLS slot. Test threads record what
 * they see in their own members, and the test reads the plain ones after BlockUntilStopped. Most
 * tests use the auto-advancing clock; the pause test moves a manual clock itself so that it knows
 * when the thread sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/memory/memory.h"
#include "foundation/thread/thread.h"
#include "platform/os/os.h"

namespace {

using Vorn::Event;
using Vorn::Thread;
using Vorn::ThreadRegistry;
using Vorn::Tls;

// Reads give a fixed value and writes are dropped, so its answers cannot be mistaken for an error
// kept per thread.
void NoErrorCallback(bool read, uint32_t& error) {
    if (read) error = 0xDEAD;
}

// Holds the callback in force. The registry puts ErrorAcces here when constructed and the given
// default back when destroyed.
std::atomic<ThreadRegistry::ErrorCallback> g_errorCallback{nullptr};

// Memory (for the stacks), the TLS and the registry, on the auto-advancing
// clock so that timeouts pass without real sleeps.
class ThreadTest : public testing::Test {
protected:
    void SetUp() override {
        OSSetClockMode(OSClockMode::AutoAdvance, 0);
        OSInit();
        OSResetArenas();
        Vorn::MemStartUp();
        // The TLS is set up before the registry, which takes a slot from it during its own
        // construction.
        Tls::pRef = &m_tls;
        m_tls.Constructor();
        ThreadRegistry::pRef = &m_registry;
        g_errorCallback = &NoErrorCallback;
        m_registry.Constructor(&g_errorCallback, &NoErrorCallback);
    }
    void TearDown() override {
        // The registry goes first because it has to hand its slot back to a TLS that still works.
        m_registry.Destructor();
        ThreadRegistry::pRef = nullptr;
        m_tls.Destructor();
        Tls::pRef = nullptr;
        Vorn::MemShutDown();
        OSSetClockMode(OSClockMode::Real);
    }

    Tls m_tls;
    ThreadRegistry m_registry;
};

// Counts its runs and checks what the registry gives it while it runs.
class RecordingThread : public Thread {
public:
    void Run() override {
        runs.fetch_add(1);
        sawItself = ThreadRegistry::GetCurrentThread() == this;
        uint32_t error = 7;
        ThreadRegistry::ErrorAcces(false, error);
        // The local is cleared between the write and the read, so a 7 afterwards can only have
        // come from the thread's stored error.
        error = 0;
        ThreadRegistry::ErrorAcces(true, error);
        ownError = error;
        Pause();  // on itself: no effect
        suspendCountAfterSelfPause = GetSuspendCount();
        // Without a gate the run ends at once; with one the thread stays running until the test
        // opens it.
        if (gate != nullptr) gate->WaitUntilDone();
    }

    std::atomic<int> runs{0};
    bool sawItself = false;
    uint32_t ownError = 0;
    // Starts at -1 so that a run which never reached the check differs from a count of 0.
    int32_t suspendCountAfterSelfPause = -1;
    Event* gate = nullptr;
};

TEST_F(ThreadTest, RunsRegistersItselfAndCanBeStartedAgain) {
    EXPECT_EQ(g_errorCallback.load(), &ThreadRegistry::ErrorAcces);
    uint32_t mainError = 3;
    // Stores 3 for the main thread before the worker stores 7; reading 3 back later shows that the
    // two do not share a value.
    g_errorCallback.load()(false, mainError);

    RecordingThread thread;
    // A thread that never ran counts as stopped, so a zero timeout succeeds, while waiting for a
    // start runs out its 5 ms.
    EXPECT_TRUE(thread.BlockUntilStopped(0)) << "never started";
    EXPECT_FALSE(thread.BlockUntilStarted(5));
    ASSERT_TRUE(thread.InternalStart(false));
    EXPECT_TRUE(thread.BlockUntilStarted(Event::kInfinite));
    EXPECT_TRUE(thread.BlockUntilStopped(Event::kInfinite));
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(thread.GetState(), Thread::kStateStopped);
    EXPECT_TRUE(thread.sawItself);
    EXPECT_EQ(thread.ownError, 7u);
    EXPECT_EQ(thread.suspendCountAfterSelfPause, 0);
    uintptr_t value = 0;
    EXPECT_FALSE(m_tls.GetValue(m_registry.GetThreadSlot(), thread.GetHandle(), value))
        << "the record leaves the TLS when Run returns";

    uint32_t error = 0;
    g_errorCallback.load()(true, error);
    EXPECT_EQ(error, 3u) << "each thread keeps its own last error";

    const bool newStack[] = {false, true};
    for (bool fresh : newStack) {
        SCOPED_TRACE(fresh);
        // The same object is started again with each value of the flag, which brings the runs from
        // 1 to 3.
        ASSERT_TRUE(thread.InternalStart(fresh));
        EXPECT_TRUE(thread.BlockUntilStopped(Event::kInfinite));
    }
    EXPECT_EQ(thread.runs.load(), 3);
}

TEST_F(ThreadTest, AStartedThreadRefusesAnotherStartAndTimesOut) {
    // Declared before the thread that waits on it, so it is destroyed after that thread object.
    Event gate(false, false);
    RecordingThread thread;
    thread.gate = &gate;
    ASSERT_TRUE(thread.InternalStart(false));
    ASSERT_TRUE(thread.BlockUntilStarted(Event::kInfinite));
    EXPECT_FALSE(thread.InternalStart(false));
    EXPECT_FALSE(thread.Resume(true)) << "a running thread is not suspended";
    uintptr_t value = 0;
    ASSERT_TRUE(m_tls.GetValue(m_registry.GetThreadSlot(), thread.GetHandle(), value));
    EXPECT_EQ(value, reinterpret_cast<uintptr_t>(&thread));

    const OSTime before = OSGetTime();
    // The thread is held at the gate, so only the timeout can end this wait.
    EXPECT_FALSE(thread.BlockUntilStopped(10));
    EXPECT_GE(OSGetTime() - before, OSMillisecondsToTicks(10));
    gate.SetDone();
    EXPECT_TRUE(thread.BlockUntilStopped(Event::kInfinite));
    EXPECT_EQ(thread.runs.load(), 1);
}

// Sleeps one millisecond of the manual clock per step. A sleep is a call
// into the OS layer at both ends, so a pause asked for while the thread
// sleeps stops it as the sleep ends, before its next step.
class SteppingThread : public Thread {
public:
    void Run() override {
        for (;;) {
            OSSleepMilliseconds(1);
            // Checked between the sleep and the step, so a thread told to quit while asleep adds
            // no further step.
            if (quit.load()) return;
            steps.fetch_add(1);
        }
    }

    std::atomic<bool> quit{false};
    std::atomic<int> steps{0};
};

// Waits until the thread has taken `steps` steps and sleeps again.
void WaitAsleepAfter(const SteppingThread& thread, int steps) {
    while (!(thread.steps.load() == steps && OSGetVirtualSleeperCount() == 1)) OSYieldThread();
}

// Gives a thread that should not move plenty of chances to move.
void LetOthersRun() {
    // That something does not happen cannot be waited for, so this is a fixed number of yields.
    for (int i = 0; i < 20000; ++i) OSYieldThread();
}

TEST_F(ThreadTest, PauseTakesEffectAtTheNextOsCallAndResumeUndoesIt) {
    OSSetClockMode(OSClockMode::Manual, 0);
    SteppingThread thread;
    ASSERT_TRUE(thread.InternalStart(false));
    // The clock may move only once the thread is asleep; moved earlier, the thread would set its
    // deadline from the later time and sleep on.
    WaitAsleepAfter(thread, 0);
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1));
    WaitAsleepAfter(thread, 1);

    thread.Pause();
    EXPECT_EQ(thread.GetState(), Thread::kStateSuspended);
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1));
    LetOthersRun();
    EXPECT_EQ(thread.steps.load(), 1) << "a paused thread takes no step";
    // No sleeper is left, so the sleep did end and it is the pause that holds the thread, not the
    // clock.
    EXPECT_EQ(OSGetVirtualSleeperCount(), 0);

    thread.Pause();
    EXPECT_EQ(thread.GetSuspendCount(), 2);
    // Each Resume(false) takes one off the count, 2 to 1 and then 1 to 0, and returns true only
    // when the thread is free to run.
    EXPECT_FALSE(thread.Resume(false)) << "one of two pauses undone";
    EXPECT_EQ(thread.GetState(), Thread::kStateSuspended);
    LetOthersRun();
    EXPECT_EQ(thread.steps.load(), 1);
    EXPECT_TRUE(thread.Resume(false));
    EXPECT_EQ(thread.GetState(), Thread::kStateRunning);
    // The clock need not move here: the sleep was already over, so the held step follows at once.
    WaitAsleepAfter(thread, 2);

    thread.Pause();
    thread.Pause();
    thread.Pause();
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1));
    LetOthersRun();
    EXPECT_EQ(thread.steps.load(), 2);
    EXPECT_TRUE(thread.Resume(true)) << "Resume(true) undoes every pause";
    EXPECT_EQ(thread.GetSuspendCount(), 0);
    WaitAsleepAfter(thread, 3);

    // Set while the thread sleeps, so it sees the flag on waking and the count stays at 3.
    thread.quit.store(true);
    OSAdvanceVirtualClock(OSMillisecondsToTicks(1));
    EXPECT_TRUE(thread.BlockUntilStopped(Event::kInfinite));
    EXPECT_EQ(thread.steps.load(), 3);
    thread.Pause();
    EXPECT_EQ(thread.GetState(), Thread::kStateStopped) << "a finished thread is not paused";
    EXPECT_FALSE(thread.Resume(true));
}

TEST_F(ThreadTest, FailedStartsLeaveTheObjectReadyToStart) {
    const struct {
        const char* why;
        int32_t priority;
        uint32_t stackSize;
    } rows[] = {
        {"the OS refuses the priority", 40, 4096},
        {"no memory for the stack", 16, 200u << 20},
    };
    // Each row breaks one setting, and the same object must then start with good values. One run
    // at the end shows that the failed start never reached Run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        RecordingThread thread;
        thread.SetPriority(row.priority);
        thread.SetStackSize(row.stackSize);
        // In the second row 200u << 20 asks for 209,715,200 bytes of stack.
        EXPECT_FALSE(thread.InternalStart(false));
        EXPECT_EQ(thread.GetState(), Thread::kStateStopped);
        thread.SetPriority(Thread::kDefaultPriority);
        thread.SetStackSize(8192);
        ASSERT_TRUE(thread.InternalStart(true));
        EXPECT_TRUE(thread.BlockUntilStopped(Event::kInfinite));
        EXPECT_EQ(thread.runs.load(), 1);
    }
}

TEST_F(ThreadTest, NamesAffinityAndTheErrorCallbackComeBack) {
    RecordingThread thread;
    EXPECT_EQ(thread.GetPriority(), 16);
    EXPECT_EQ(thread.GetStackSize(), 12288u);
    thread.SetName("Vorn::AsynchDevice-with-a-name-that-is-much-longer-than-sixty-three-characters");
    EXPECT_EQ(std::string(thread.GetName()).size(), 63u);
    // 0x20 & 1 is 0, so the affinity falls back to all ones; 0x21 & 1 is 1, so 0x21 is kept whole.
    thread.SetAffinity(0x20);
    EXPECT_EQ(thread.GetAffinity(), 0xFFFFFFFFu) << "no bit in common with the mask 1";
    thread.SetAffinity(0x21);
    EXPECT_EQ(thread.GetAffinity(), 0x21u);

    m_registry.Destructor();
    EXPECT_EQ(g_errorCallback.load(), &NoErrorCallback);
    EXPECT_EQ(m_tls.GetSlotMask(), 0u);
    // Built again because TearDown will destroy it once more.
    m_registry.Constructor(&g_errorCallback, &NoErrorCallback);
}

}  // namespace
