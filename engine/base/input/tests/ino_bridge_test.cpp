// The input module and its bridge over the host remotes: pad numbering,
// the messages to registered objects, vibration counted down by frames, the
// speaker with its retries, the lock rules and the vector table, the samples
// of a late frame, and two threads updating the pads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/base/input/ino.h"
#include "engine/base/input/ino_vorninput.h"
#include "engine/testing/input_test.h"
#include "platform/os/os.h"

namespace {

struct Posted {
    OBJ_tdst_GameObject_* receiver;
    INO_tdst_PadMessage message;
};
std::vector<Posted> g_posted;

void Record(OBJ_tdst_GameObject_* receiver, const INO_tdst_PadMessage* message) {
    g_posted.push_back({receiver, *message});
}

OBJ_tdst_GameObject_* FakeObject(uintptr_t n) { return reinterpret_cast<OBJ_tdst_GameObject_*>(n * 64); }

class InputBridge : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        if (HasFatalFailure()) return;
        g_posted.clear();
        INO_gpfn_PostPadMessage = &Record;
        INO_gul_InputLogFlags = 0;
        INO_gb_EnableVibration = 1;
    }
    void TearDown() override {
        m_input.Stop();
        INO_gpfn_PostPadMessage = nullptr;
        InputTest::TearDown();
    }
    void StartInput() { ASSERT_TRUE(m_input.Start(&m_script)); }
};

TEST_F(InputBridge, PadNumbersAreChannelsAndEmptySlotsAnswerNothing) {
    m_script.Connect(0, 2).Buttons(0, 2, KPAD_BUTTON_A).Connect(3, 0).Length(10);
    StartInput();
    m_input.Frame();
    ASSERT_EQ(g_pVornInput->GetPadCount(), 3u) << "the table grows to channel + 1";
    EXPECT_EQ(g_pVornInput->GetPad(0), nullptr);
    EXPECT_EQ(g_pVornInput->GetPad(1), nullptr);
    ASSERT_NE(g_pVornInput->GetPad(2), nullptr);
    m_input.Frame();
    EXPECT_TRUE(INO_IsPadConnected(2));
    EXPECT_TRUE(INO_IsButtonDown(2, INO_C_Button3, 0, 0));
    for (int pad : {0, 1, 3, 7, 200, -1}) {
        SCOPED_TRACE(pad);
        EXPECT_FALSE(INO_IsPadConnected(pad));
        EXPECT_FALSE(INO_IsButtonDown(pad, INO_C_Button3, 0, 1));
        MATH_tdst_Vector_ v{9, 9, 9};
        INO_GetPadVector(&v, pad, INO_C_VecAccel);
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
    }
    for (int f = 0; f < 3; ++f) m_input.Frame();
    ASSERT_NE(g_pVornInput->GetPad(0), nullptr) << "a later remote on channel 0 takes slot 0";
    EXPECT_TRUE(INO_IsPadConnected(0));
    EXPECT_EQ(g_pVornInput->GetPadCount(), 3u);
}

TEST_F(InputBridge, RegisteredObjectsHearConnectionsInOrder) {
    m_script.Connect(0, 1).Disconnect(3, 1).Connect(5, 1).Length(10);
    StartInput();
    g_pVornInput->RegisterInputAI(FakeObject(1));
    g_pVornInput->RegisterInputAI(FakeObject(2));
    for (int f = 0; f < 8; ++f) m_input.Frame();
    // Each message reaches both objects, in registration order.
    const int32_t ids[] = {INO_C_MsgConnected, INO_C_MsgDisconnected, INO_C_MsgConnected};
    ASSERT_EQ(g_posted.size(), 6u);
    for (size_t i = 0; i < g_posted.size(); ++i) {
        SCOPED_TRACE(i);
        const Posted& p = g_posted[i];
        EXPECT_EQ(p.receiver, FakeObject(1 + i % 2));
        EXPECT_EQ(p.message.i_Id, ids[i / 2]);
        EXPECT_EQ(p.message.f_Class, 3.0f) << "a remote is class 3";
        EXPECT_EQ(p.message.f_B, -1.0f);
        EXPECT_EQ(p.message.i_Pad, 1);
        EXPECT_EQ(p.message.i_B, 1);
    }
    // Registering again adds no object but announces the connected pad again.
    g_posted.clear();
    g_pVornInput->RegisterInputAI(FakeObject(1));
    EXPECT_EQ(g_pVornInput->GetRegisteredCount(), 2u);
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[0].message.i_Id, INO_C_MsgCapabilities);
    g_pVornInput->ResetRegisteredGAO();
    g_posted.clear();
    m_script.Rewind();
    for (int f = 0; f < 4; ++f) m_input.Frame();
    EXPECT_TRUE(g_posted.empty()) << "no object, no message";
}

TEST_F(InputBridge, VibrationRunsForItsDurationCountedDownByFrames) {
    m_script.Connect(0, 0).Length(100);
    StartInput();
    m_input.Frame();
    INO_PifSet(0, 500);
    int frames = 0;
    while (g_pVornInput->GetPad(0)->highRemaining > 0 && frames < 100) {
        m_input.Frame(16);
        ++frames;
    }
    EXPECT_EQ(frames, 32) << "500 - 31 x 16 = 4 is still running; one more frame stops it";
    EXPECT_EQ(g_pVornInput->GetPad(0)->highStrength, 0);
    m_input.Frame();
    EXPECT_FALSE(WPADHostIsMotorOn(0));

    INO_PifSet(0, 1000);
    m_input.Frame();
    EXPECT_TRUE(WPADHostIsMotorOn(0));
    INO_SetVibrationState(0);
    EXPECT_EQ(g_pVornInput->GetPad(0)->highRemaining, 0) << "switching off stops the pads";
    INO_PifSet(0, 1000);
    EXPECT_EQ(g_pVornInput->GetPad(0)->highRemaining, 0) << "and nothing starts while off";
    INO_SetVibrationState(1);
    INO_PifSet(0, 1000);
    EXPECT_EQ(g_pVornInput->GetPad(0)->highRemaining, 1000);
    INO_Reinit();
    EXPECT_EQ(g_pVornInput->GetPad(0)->highRemaining, 0);
}

TEST_F(InputBridge, TheSpeakerIsRetriedWhileBusyAndGivenUpAfterItsTries) {
    struct Case {
        const char* why;
        int32_t channel;  // one per case: the remote model keeps a speaker's state
        uint32_t busy;
        bool playing;
    };
    const Case cases[] = {
        {"busy a few times: on, then play", 2, 5, true},
        {"busy beyond the tries: given up", 3, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_input.Stop();
        WPADHostScript script;
        script.Connect(0, c.channel).SpeakerBusy(0, c.channel, c.busy).Length(5);
        ASSERT_TRUE(m_input.Start(&script));
        // The retries pause 1 ms each: let sleeps move the virtual clock.
        OSSetClockMode(OSClockMode::AutoAdvance, OSGetTime());
        m_input.FrameAtCurrentTime();
        EXPECT_EQ(WPADHostIsSpeakerPlaying(c.channel), c.playing);
        m_input.Stop();
    }
}

TEST_F(InputBridge, LocksSilenceQueriesAndVectorsFollowTheirTable) {
    m_script.Connect(0, 0).Buttons(0, 0, KPAD_BUTTON_1).Accel(0, 0, {0.123f, -1.5f, 2.0f});
    m_script.Pointer(0, 0, {-1.0f, 1.0f}, 1, 2.5f).Length(10);
    StartInput();
    m_input.Frame();
    m_input.Frame();
    struct Row {
        int id;
        MATH_tdst_Vector_ expected;
    };
    const Row rows[] = {
        {INO_C_VecStick0, {0, 0, 0}},
        {INO_C_VecAccel, {std::ceil(12.3f) / 100.0f, -1.5f, 2.0f}},
        {INO_C_VecAccelExt, {0, 0, 0}},
        {INO_C_VecPointer01, {0.0f, 1.0f, 2.5f}},
        {INO_C_VecPointerRaw, {-1.0f, 1.0f, 0.0f}},
        {10, {0, 0, 0}},
        {-3, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        MATH_tdst_Vector_ v{7, 7, 7};
        INO_GetPadVector(&v, 0, row.id);
        EXPECT_NEAR(v.x, row.expected.x, 1e-6f);
        EXPECT_NEAR(v.y, row.expected.y, 1e-6f);
        EXPECT_NEAR(v.z, row.expected.z, 1e-6f);
    }
    EXPECT_TRUE(INO_IsButtonDown(0, INO_C_Button1, 0, 0));
    EXPECT_TRUE(INO_IsButtonDown(0, static_cast<INO_tden_ButtonId_>(30), 0, 0)) << "16-54 read button 1";
    EXPECT_STREQ(VornInput::GetButtonString(Vorn::GamePadInterface::kButtonHome), "UnknownButton");
    EXPECT_STREQ(VornInput::GetButtonString(Vorn::GamePadInterface::kShoulderRight2), "ShoulderRight2");

    // The HOME menu's lock: every query but the connection is silent.
    g_pVornInput->LockInput();
    MATH_tdst_Vector_ v{7, 7, 7};
    INO_GetPadVector(&v, 0, INO_C_VecAccel);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FALSE(INO_IsButtonDown(0, INO_C_Button1, 0, 1));
    EXPECT_TRUE(INO_IsPadConnected(0));
    g_pVornInput->UnlockInput();

    // A lock bit: the buttons answer only with force or a mask holding it.
    INO_gul_InputLogFlags = 0x4;
    EXPECT_FALSE(INO_IsButtonDown(0, INO_C_Button1, 0, 0));
    EXPECT_TRUE(INO_IsButtonDown(0, INO_C_Button1, 0, 1));
    EXPECT_TRUE(INO_IsButtonDown(0, INO_C_Button1, 0x4, 0));
    EXPECT_FALSE(INO_IsPadConnected(0));
    float weights[4] = {1, 1, 1, 1};
    INO_GetPadWeights(weights, 0);
    EXPECT_EQ(weights[3], 0.0f);
    INO_UnlockInput(0x4);
    EXPECT_EQ(INO_gul_InputLogFlags, 0u);
    EXPECT_TRUE(INO_IsPadConnected(0));

    INO_SetPadPointerState(0);
    EXPECT_FALSE(WPADHostIsPointerEnabled(2));
    INO_SetPadPointerState(1);
    EXPECT_TRUE(WPADHostIsPointerEnabled(2));
    EXPECT_TRUE(WPADHostIsAimingMode(3));
}

// A frame that comes late finds the samples of the remote's frames it
// missed: every clean one, oldest first, while the pad's state stays the
// newest; a lock answers none.
TEST_F(InputBridge, ALateFrameReadsTheAccelerationsOfTheFramesItMissed) {
    m_script.Connect(0, 0).Accel(0, 0, {0.0f, 0.0f, 1.0f}).Accel(3, 0, {0.5f, 0.0f, 1.0f});
    m_script.Accel(4, 0, {0.25f, 0.0f, 1.0f}).SampleError(4, 0, 1).Accel(5, 0, {0.75f, 0.0f, 1.0f}).Length(10);
    StartInput();
    for (int f = 0; f < 3; ++f) m_input.Frame();
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_TRUE(WPADHostStepFrame());
    m_input.Frame();

    MATH_tdst_Vector_ got[16] = {};
    ASSERT_EQ(INO_GetPadAccelerations(got, 16, 0), 2) << "frame 4's sample carries an error";
    EXPECT_EQ(got[0].x, 0.5f);
    EXPECT_EQ(got[1].x, 0.75f);
    MATH_tdst_Vector_ now{};
    INO_GetPadVector(&now, 0, INO_C_VecAccel);
    EXPECT_EQ(now.x, 0.75f) << "reading the older samples leaves the pad on the newest";
    ASSERT_EQ(INO_GetPadAccelerations(got, 1, 0), 1);
    EXPECT_EQ(got[0].x, 0.75f) << "a short buffer gets the newest";
    EXPECT_EQ(INO_GetPadAccelerations(got, 16, 1), 0) << "an empty slot";

    m_input.Frame();
    ASSERT_EQ(INO_GetPadAccelerations(got, 16, 0), 1) << "a frame on time reads one";
    INO_gul_InputLogFlags = 0x4;
    EXPECT_EQ(INO_GetPadAccelerations(got, 16, 0), 0);
    INO_gul_InputLogFlags = 0;
}

// The frames a remote was away are counted apart from its samples, a read
// holding one kind or the other: a late frame reads the remote's last
// samples, the next the frames it was away; a lock answers none, and a pad
// no remote came to has no frames to count (-1).
TEST_F(InputBridge, TheFramesARemoteWasAwayAreCountedApartFromItsSamples) {
    m_script.Connect(0, 0).Accel(0, 0, {0.5f, 0.0f, 1.0f}).Disconnect(3, 0).Length(10);
    StartInput();
    m_input.Frame();
    m_input.Frame();
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_TRUE(WPADHostStepFrame());
    m_input.Frame();
    MATH_tdst_Vector_ got[16] = {};
    EXPECT_EQ(INO_GetPadAccelerations(got, 16, 0), 1) << "frame 2";
    EXPECT_EQ(INO_GetPadFramesAway(0), 0);
    m_input.Frame();
    EXPECT_EQ(INO_GetPadAccelerations(got, 16, 0), 0);
    EXPECT_EQ(INO_GetPadFramesAway(0), 3) << "frames 3 to 5";
    EXPECT_EQ(INO_GetPadFramesAway(1), -1) << "an empty slot";
    INO_gul_InputLogFlags = 0x4;
    EXPECT_EQ(INO_GetPadFramesAway(0), 0);
    INO_gul_InputLogFlags = 0;
}

// The disc-error thread updates the pads while the main thread's frame may
// still run: the two never update at once (ThreadSanitizer checks this).
TEST_F(InputBridge, TwoThreadsUpdatingThePadsAreSerialised) {
    m_script.Connect(0, 0).Connect(0, 1).Accel(0, 0, {0.5f, 0.5f, 0.5f}).Length(400);
    StartInput();
    m_input.Frame();
    std::atomic<bool> stop{false};
    std::thread discError([&] {
        while (!stop.load()) {
            g_pVornInput->Update();
            INO_SetVibrationState(0);
            INO_SetVibrationState(1);
        }
    });
    for (int f = 0; f < 200; ++f) {
        INO_PifSet(f % 2, 100);
        static_cast<void>(WPADHostStepFrame());
        g_pVornInput->Update();
    }
    stop.store(true);
    discError.join();
    EXPECT_TRUE(INO_IsPadConnected(0));
    EXPECT_TRUE(INO_IsPadConnected(1));
}

}  // namespace
