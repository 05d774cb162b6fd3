#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/wpad/wpad_host.h"

namespace {

struct Call {
    char kind;  // 'c' connect, 'e' extension
    int32_t channel;
    int32_t value;
    bool locked;
    bool operator==(const Call&) const = default;
};

std::vector<Call> g_calls;

void OnConnect(int32_t channel, int32_t reason) {
    g_calls.push_back({'c', channel, reason, OSInterruptsDisabledByMe()});
}

void OnExtension(int32_t channel, int32_t type) {
    g_calls.push_back({'e', channel, type, OSInterruptsDisabledByMe()});
}

// Refuses balance boards the way the device manager does.
void RefuseBoard(int32_t channel, int32_t reason) {
    OnConnect(channel, reason);
    int32_t type = -1;
    if (reason >= 0 && WPADProbe(channel, &type) == WPAD_ERR_NONE && type == WPAD_DEV_BALANCE_BOARD) {
        WPADDisconnect(channel);
    }
}

// The thread sleeps on the manual clock: the clock moves on while it is told
// to stop. The clock is real again after.
void StopThreadOnTheManualClock(OSTime period) {
    std::atomic<bool> stopped{false};
    std::thread ticker([&] {
        while (!stopped.load()) {
            OSAdvanceVirtualClock(period);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    WPADHostStopThread();
    stopped = true;
    ticker.join();
    OSSetClockMode(OSClockMode::Real);
}

class WPADModel : public ::testing::Test {
  protected:
    void SetUp() override {
        WPADHostReset();
        g_calls.clear();
    }
    void TearDown() override { WPADHostReset(); }

    void Start(WPADHostSource* source, WPADConnectCallback cb = &OnConnect) {
        WPADHostSetSource(source);
        KPADInit();
        ASSERT_EQ(WPADGetStatus(), WPAD_STATUS_READY);
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            KPADSetConnectCallback(ch, cb);
            WPADSetExtensionCallback(ch, &OnExtension);
        }
    }
};

TEST_F(WPADModel, NothingHappensBeforeTheLibraryStartsAndStartMayTakeSomePolls) {
    WPADHostScript script;
    script.Connect(0, 0);
    WPADHostSetSource(&script);
    EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_DISABLED);
    EXPECT_FALSE(WPADHostStepFrame());
    EXPECT_FALSE(WPADHostIsConnected(0));

    WPADHostSetStartPolls(3);
    KPADInit();
    EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_STARTING);
    EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_STARTING);
    EXPECT_FALSE(WPADHostStepFrame()) << "no frame runs while the library starts";
    EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_STARTING);
    EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_READY);
    EXPECT_TRUE(WPADHostStepFrame());
    EXPECT_TRUE(WPADHostIsConnected(0)) << "the source's frame 0 is read by the first frame";
}

TEST_F(WPADModel, ConnectionsDisconnectionsAndExtensionsReachTheCallbacksUnderTheLock) {
    WPADHostScript script;
    script.Connect(1, 2).Connect(1, 0).DeviceType(3, 2, WPAD_DEV_REMOTE_STICK).Disconnect(5, 2)
        .Connect(7, 2);
    Start(&script);
    int32_t type = 0;
    EXPECT_EQ(WPADProbe(2, &type), WPAD_ERR_NO_CONTROLLER);
    EXPECT_EQ(type, WPAD_DEV_NOT_FOUND);
    for (int i = 0; i < 8; ++i) WPADHostStepFrame();
    const std::vector<Call> expected = {
        {'c', 0, WPAD_ERR_NONE, true},           // frame 1, channel order
        {'c', 2, WPAD_ERR_NONE, true},           // frame 1
        {'e', 2, WPAD_DEV_REMOTE_STICK, true},   // frame 3
        {'c', 2, WPAD_ERR_NO_CONTROLLER, true},  // frame 5
        {'c', 2, WPAD_ERR_NONE, true},           // frame 7
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(WPADProbe(2, &type), WPAD_ERR_NONE);
    EXPECT_EQ(type, WPAD_DEV_REMOTE) << "the reconnection came back as a plain remote";
    EXPECT_EQ(WPADProbe(4, nullptr), WPAD_ERR_NO_CONTROLLER);
    EXPECT_EQ(WPADHostGetFrame(), 8u);
    KPADStatus s[KPAD_RING_SIZE];
    while (KPADRead(2, s, KPAD_RING_SIZE) > 0) {
    }
    EXPECT_FALSE(WPADHostStepFrame()) << "the script has ended";
    EXPECT_TRUE(WPADHostIsConnected(2)) << "remotes keep their state after the end";
    // A remote lying still sends its state again and again: a frame without
    // a sample would be the host's slowness, never the remote's.
    EXPECT_FALSE(WPADHostStepFrame());
    EXPECT_EQ(KPADRead(2, s, KPAD_RING_SIZE), 2) << "a sample a frame after the end";
    EXPECT_EQ(KPADRead(4, s, KPAD_RING_SIZE), 0) << "none for a slot without a remote";
}

TEST_F(WPADModel, ADroppedRemoteStaysAwayUntilTheSourceTakesItAway) {
    WPADHostScript script;
    script.Connect(0, 1, WPAD_DEV_BALANCE_BOARD).Disconnect(4, 1).Connect(5, 1, WPAD_DEV_REMOTE);
    Start(&script, &RefuseBoard);
    WPADHostStepFrame();  // frame 0: the board connects and is dropped inside the callback
    EXPECT_FALSE(WPADHostIsConnected(1));
    EXPECT_EQ(WPADProbe(1, nullptr), WPAD_ERR_NO_CONTROLLER);
    KPADStatus s[4];
    EXPECT_EQ(KPADRead(1, s, 4), 0) << "a dropped remote's samples are gone";
    for (int i = 1; i < 6; ++i) WPADHostStepFrame();
    const std::vector<Call> expected = {
        {'c', 1, WPAD_ERR_NONE, true},
        {'c', 1, WPAD_ERR_NO_CONTROLLER, true},  // the drop, at the next frame
        {'c', 1, WPAD_ERR_NONE, true},           // frame 5: a remote, after the board left
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_TRUE(WPADHostIsConnected(1));
}

TEST_F(WPADModel, ReadGivesTheNewSamplesNewestFirstAtMostTheRing) {
    WPADHostScript script;
    script.Connect(0, 3)
        .Samples(0, 3, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}})
        .Buttons(1, 3, KPAD_BUTTON_A | KPAD_BUTTON_HOME | 0x0020)
        .Accel(1, 3, {1.0f, 2.0f, 3.0f})
        .Buttons(2, 3, KPAD_BUTTON_HOME)
        .SampleError(2, 3, -3)
        .Samples(3, 3, {})
        .Length(40);
    Start(&script);
    KPADStatus s[KPAD_RING_SIZE + 4] = {};
    EXPECT_EQ(KPADRead(3, s, 16), 0) << "nothing before the first frame";

    WPADHostStepFrame();
    ASSERT_EQ(KPADRead(3, s, 16), 2);
    EXPECT_FLOAT_EQ(s[0].accel.x, 0.4f) << "newest first";
    EXPECT_FLOAT_EQ(s[1].accel.z, 0.3f);
    EXPECT_EQ(KPADRead(3, s, 16), 0) << "a read consumes the samples";

    WPADHostStepFrame();
    ASSERT_EQ(KPADRead(3, s, 16), 1);
    EXPECT_EQ(s[0].heldButtons, KPAD_BUTTON_A | KPAD_BUTTON_HOME) << "unknown bits are not held";
    EXPECT_EQ(s[0].pressedButtons, KPAD_BUTTON_A | KPAD_BUTTON_HOME);
    EXPECT_EQ(s[0].accel.y, 2.0f);
    EXPECT_EQ(s[0].deviceType, WPAD_DEV_REMOTE);
    EXPECT_EQ(s[0].error, 0);

    WPADHostStepFrame();
    ASSERT_EQ(KPADRead(3, s, 16), 1);
    EXPECT_EQ(s[0].releasedButtons, KPAD_BUTTON_A);
    EXPECT_EQ(s[0].error, -3);
    EXPECT_EQ(s[0].accel.z, 3.0f) << "the accel stays until changed";

    WPADHostStepFrame();
    EXPECT_EQ(KPADRead(3, s, 16), 0) << "a frame without samples";

    // More than the console's ring, for a reader that fell behind: a read
    // takes the oldest, at most the count asked, and the next goes on.
    for (int i = 0; i < 20; ++i) WPADHostStepFrame();
    ASSERT_EQ(KPADRead(3, s, KPAD_RING_SIZE + 4), KPAD_RING_SIZE + 4) << "all twenty";
    for (int i = 0; i < 5; ++i) WPADHostStepFrame();
    EXPECT_EQ(KPADRead(3, s, 3), 3) << "at most the count asked";
    EXPECT_EQ(KPADRead(3, s, 3), 2) << "the newer ones waited";
    EXPECT_EQ(KPADRead(3, nullptr, 3), 0);
    EXPECT_EQ(KPADRead(-1, s, 3), 0);
    EXPECT_EQ(KPADRead(3, s, 0), 0);
}

// A remote that goes and comes back while its channel is read: the reader
// gets every frame of the model in order, whatever its pace (the remote's
// samples up to its going, read or not when it went; a status without a
// sample for each frame it was away; the samples after it came back), so
// that what counts the remote's frames keeps the clock through the gap. A
// channel nobody read keeps nothing of a remote before its reader came.
TEST_F(WPADModel, AReaderGetsEveryFrameThroughARemotesAbsenceWhateverItsPace) {
    constexpr uint32_t kFrames = 14;
    WPADHostScript script;
    script.Connect(0, 0).Disconnect(5, 0).Connect(9, 0);
    script.Connect(0, 1).Disconnect(2, 1).Connect(12, 1);
    for (uint32_t f = 0; f < kFrames; ++f) {
        script.Accel(f, 0, {float(f), 0.0f, 1.0f});
        script.Accel(f, 1, {float(f), 0.0f, 1.0f});
    }
    // The frame's x, or -1 for a frame without the remote.
    std::vector<float> expected;
    for (uint32_t f = 0; f < kFrames; ++f) expected.push_back(f >= 5 && f < 9 ? -1.0f : float(f));
    for (const uint32_t every : {1u, 3u, kFrames}) {
        SCOPED_TRACE(every);
        SetUp();
        script.Rewind();
        Start(&script);
        std::vector<float> got;
        const auto readAll = [&](int32_t channel) {
            KPADStatus s[KPAD_RING_SIZE];
            for (int32_t n; (n = KPADRead(channel, s, 5)) > 0;) {
                for (int32_t i = n - 1; i >= 0; --i) {
                    const bool absent = s[i].error == WPAD_ERR_NO_CONTROLLER;
                    EXPECT_EQ(absent, s[i].accel.z == 0.0f) << "a frame without the remote has no sample";
                    EXPECT_EQ(s[i].deviceType, WPAD_DEV_REMOTE);
                    got.push_back(absent ? -1.0f : s[i].accel.x);
                }
            }
        };
        readAll(0);
        for (uint32_t f = 0; f < kFrames; ++f) {
            WPADHostStepFrame();
            if ((f + 1) % every == 0) readAll(0);
        }
        readAll(0);
        EXPECT_EQ(got, expected);
        got.clear();
        readAll(1);
        EXPECT_EQ(got, (std::vector<float>{12.0f, 13.0f})) << "read first once the remote came back";
    }
}

TEST_F(WPADModel, PointerSamplesFollowThePointerSwitch) {
    WPADHostScript script;
    script.Connect(0, 0).Pointer(0, 0, {0.25f, -0.5f}, 2, 1.5f).Horizon(0, 0, {0.9f, 0.1f}).Length(3);
    Start(&script);
    KPADStatus s[1];
    WPADHostStepFrame();
    ASSERT_EQ(KPADRead(0, s, 1), 1);
    EXPECT_EQ(s[0].pointerValid, 2);
    EXPECT_EQ(s[0].pointer.y, -0.5f);
    EXPECT_EQ(s[0].distance, 1.5f);
    EXPECT_EQ(s[0].horizon.x, 0.9f);
    KPADDisableDPD(0);
    EXPECT_FALSE(WPADHostIsPointerEnabled(0));
    WPADHostStepFrame();
    ASSERT_EQ(KPADRead(0, s, 1), 1);
    EXPECT_EQ(s[0].pointerValid, 0) << "no pointer while the camera is off";
    KPADEnableDPD(0);
    KPADEnableAimingMode(0);
    EXPECT_TRUE(WPADHostIsAimingMode(0));
    KPADSetAccParam(0, 0.2f, 1.0f);
    float radius = 0, sensitivity = 0;
    WPADHostGetAccParam(0, &radius, &sensitivity);
    EXPECT_EQ(radius, 0.2f);
    EXPECT_EQ(sensitivity, 1.0f);
}

TEST_F(WPADModel, ARestartedLibraryAnnouncesTheRemotesAlreadyConnected) {
    WPADHostScript script;
    script.Connect(0, 1).Length(10);
    Start(&script);
    WPADHostStepFrame();
    ASSERT_EQ(g_calls.size(), 1u);
    KPADInit();
    KPADSetConnectCallback(1, &OnConnect);
    EXPECT_EQ(g_calls.size(), 1u) << "announced at the next frame, not inside the call";
    WPADHostStepFrame();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1], (Call{'c', 1, WPAD_ERR_NONE, true}));
    WPADHostStepFrame();
    EXPECT_EQ(g_calls.size(), 2u) << "once";
}

TEST_F(WPADModel, TheHostThreadStepsTheModelOnTheOSClock) {
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    WPADHostScript script;
    script.Connect(2, 0).Length(1000);
    Start(&script);
    ASSERT_TRUE(WPADHostStartThread(OSMillisecondsToTicks(16)));
    EXPECT_FALSE(WPADHostStartThread(OSMillisecondsToTicks(16))) << "one thread";
    bool connected = false;
    for (int i = 0; i < 2'000'000 && !connected; ++i) {
        connected = WPADHostIsConnected(0);
        OSYieldThread();
    }
    WPADHostStopThread();
    OSSetClockMode(OSClockMode::Real);
    EXPECT_TRUE(connected);
    const uint32_t frames = WPADHostGetFrame();
    EXPECT_GE(frames, 3u);
    EXPECT_EQ(WPADHostGetFrame(), frames) << "stopped";
    ASSERT_FALSE(g_calls.empty());
    EXPECT_TRUE(g_calls[0].locked) << "callbacks from the host thread hold the lock too";
}

// Started with its first frame now, the thread's frame 0 is there for a read
// right after the start, before the thread has run, and frame 1 is a period
// later.
TEST_F(WPADModel, TheFirstFrameCanBeSteppedByTheStartingThread) {
    OSSetClockMode(OSClockMode::Manual, 0);
    WPADHostScript script;
    script.Connect(0, 0).Accel(0, 0, {7.0f, 0.0f, 1.0f}).Length(1000);
    Start(&script);
    const OSTime period = OSMillisecondsToTicks(16);
    ASSERT_TRUE(WPADHostStartThread(period, true));
    EXPECT_EQ(WPADHostGetFrame(), 1u);
    KPADStatus samples[KPAD_RING_SIZE];
    ASSERT_EQ(KPADRead(0, samples, KPAD_RING_SIZE), 1);
    EXPECT_EQ(samples[0].accel.x, 7.0f);
    for (int i = 0; i < 2'000'000 && OSGetNextVirtualDeadline() <= OSGetTime(); ++i) OSYieldThread();
    EXPECT_EQ(WPADHostGetFrame(), 1u) << "the next frame waits for its period";
    StopThreadOnTheManualClock(period);
}

// A host thread that wakes late (a loaded machine, a slow frame) runs every
// frame of the time it missed: the samples of that time are all delivered.
TEST_F(WPADModel, ALateHostThreadCatchesUpEveryMissedFrame) {
    OSSetClockMode(OSClockMode::Manual, 0);
    WPADHostScript script;
    script.Connect(0, 0).Length(1000);
    for (uint32_t f = 0; f < 20; ++f) script.Accel(f, 0, {float(f), 0.0f, 1.0f});
    Start(&script);
    const OSTime period = OSMillisecondsToTicks(16);
    const auto settle = [] {
        for (int i = 0; i < 2'000'000 && OSGetVirtualSleeperCount() == 0; ++i) OSYieldThread();
    };
    ASSERT_TRUE(WPADHostStartThread(period));
    settle();
    OSAdvanceVirtualClock(period * 10);
    for (int i = 0; i < 2'000'000 && WPADHostGetFrame() < 10; ++i) OSYieldThread();
    settle();
    const uint32_t frames = WPADHostGetFrame();
    KPADStatus samples[KPAD_RING_SIZE];
    const int32_t read = KPADRead(0, samples, KPAD_RING_SIZE);
    StopThreadOnTheManualClock(period);
    EXPECT_EQ(frames, 10u);
    ASSERT_EQ(read, 10);
    for (int32_t i = 0; i < read; ++i) EXPECT_EQ(samples[i].accel.x, float(9 - i)) << "newest first";
}

// A reader that stalls for longer than a ring holds (here 40 frames) loses
// nothing and does not stop the remote: the thread runs its frames on the
// clock, the samples wait, and the reads after the stall take them oldest
// first, a read's worth at a time. Only a reader that fell the whole backlog
// behind holds the thread back, and then too every sample is read in order.
TEST_F(WPADModel, AStalledReaderLosesNoSampleAndTheRemoteKeepsTheClock) {
    OSSetClockMode(OSClockMode::Manual, 0);
    constexpr uint32_t kFrames = WPAD_HOST_BACKLOG_SAMPLES + 100;
    WPADHostScript script;
    script.Connect(0, 0).Length(kFrames + 100);
    for (uint32_t f = 0; f < kFrames; ++f) script.Accel(f, 0, {float(f), 0.0f, 1.0f});
    Start(&script);
    const OSTime period = OSMillisecondsToTicks(16);
    // The thread is asleep with a deadline ahead: it has done what the
    // clock let it do.
    const auto settle = [] {
        for (int i = 0; i < 2'000'000 && OSGetNextVirtualDeadline() <= OSGetTime(); ++i) OSYieldThread();
    };
    KPADStatus samples[KPAD_RING_SIZE];
    std::vector<float> seen;
    const auto readAll = [&](uint32_t until) {
        for (uint32_t reads = 0; reads < 2 * kFrames && seen.size() < until; ++reads) {
            const int32_t read = KPADRead(0, samples, KPAD_RING_SIZE);
            for (int32_t i = read - 1; i >= 0; --i) seen.push_back(samples[i].accel.x);
            settle();
            OSAdvanceVirtualClock(period / 4);
            settle();
        }
    };
    ASSERT_TRUE(WPADHostStartThread(period));
    settle();
    OSAdvanceVirtualClock(period);
    for (int i = 0; i < 2'000'000 && WPADHostGetFrame() < 1; ++i) OSYieldThread();
    settle();
    readAll(1);
    ASSERT_EQ(seen.size(), 1u) << "the reader takes the remote's first sample";

    // The stall: 40 frames of the clock without a read. The frames ran.
    for (int f = 0; f < 40; ++f) {
        OSAdvanceVirtualClock(period);
        settle();
    }
    EXPECT_EQ(WPADHostGetFrame(), 41u) << "the frames kept the clock";
    EXPECT_EQ(WPADHostGetThreadLag().heldBack, 0u);
    EXPECT_EQ(KPADRead(0, samples, KPAD_RING_SIZE), KPAD_RING_SIZE);
    EXPECT_EQ(samples[KPAD_RING_SIZE - 1].accel.x, 1.0f) << "the oldest first";
    for (int32_t i = KPAD_RING_SIZE - 1; i >= 0; --i) seen.push_back(samples[i].accel.x);
    readAll(41);

    // A stall longer than the backlog holds the thread back at its end.
    const size_t readBefore = seen.size();
    for (uint32_t f = 0; f < WPAD_HOST_BACKLOG_SAMPLES + 20; ++f) {
        OSAdvanceVirtualClock(period);
        settle();
    }
    const uint32_t unreadWhenHeld = WPADHostGetFrame() - uint32_t(readBefore);
    readAll(kFrames);
    StopThreadOnTheManualClock(period);
    EXPECT_EQ(unreadWhenHeld, WPAD_HOST_BACKLOG_SAMPLES - WPAD_HOST_FRAME_SAMPLES_MAX + 1) << "held back at the end";
    EXPECT_GT(WPADHostGetThreadLag().heldBack, 0u);
    ASSERT_EQ(seen.size(), size_t(kFrames));
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], float(i)) << "every sample, in order";
}

}  // namespace
