#include <gtest/gtest.h>

#include "foundation/input/tests/input_rig.h"

namespace {

using Vorn::GamePadInterface;
using PadState = Vorn::GamePadInterface::PadState;

class GamePadWiiTest : public input_test::InputRig {
protected:
    // A remote on channel 1 from frame 0; the pad exists after one frame.
    Vorn::GamePadWii* Start() {
        script_.Connect(0, 1).Length(1000);
        Frame();
        EXPECT_EQ(manager_->GetDeviceCount(), 1u);
        return Pad(0);
    }
};

TEST_F(GamePadWiiTest, EachRemoteButtonReachesItsGamepadButton) {
    struct Case {
        uint32_t bit;
        int button;
    };
    const Case cases[] = {
        {KPAD_BUTTON_1, 0},    {KPAD_BUTTON_2, 1},     {KPAD_BUTTON_A, 2},
        {KPAD_BUTTON_B, 3},    {KPAD_BUTTON_LEFT, 5},  {KPAD_BUTTON_RIGHT, 7},
        {KPAD_BUTTON_DOWN, 4}, {KPAD_BUTTON_UP, 6},    {KPAD_BUTTON_PLUS, 11},
        {KPAD_BUTTON_MINUS, 8}, {KPAD_BUTTON_HOME, 10},
    };
    uint32_t frame = 1;
    for (const Case& c : cases) script_.Buttons(frame++, 1, c.bit);
    Vorn::GamePadWii* pad = Start();
    EXPECT_EQ(pad->GetButtonDownThreshold(), Vorn::GamePadWii::kDefaultThreshold);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Frame();
        for (int b = 0; b < GamePadInterface::kButtonCount; ++b) {
            const auto button = static_cast<GamePadInterface::Button>(b);
            EXPECT_EQ(pad->GetButton(button), b == c.button ? 255 : 0) << "button " << b;
            EXPECT_EQ(pad->IsDown(button), b == c.button);
        }
    }
    const GamePadInterface::Capabilities& caps = pad->GetCapabilities();
    for (int b = 0; b < GamePadInterface::kButtonCount; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(caps.buttons[b], (b >= 12 && b <= 17) ? 0 : 1);
    }
    EXPECT_EQ(caps.accelerometers[0], 1);
    EXPECT_EQ(caps.accelerometers[1], 0);
    EXPECT_EQ(caps.sticks[0], 0);
    EXPECT_EQ(caps.vibration, 1);
}

TEST_F(GamePadWiiTest, AccelerationIsRoundedUpToTheHundredth) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {
        {0.991f, 1.0f}, {-0.999f, -0.99f}, {1.0f, 1.0f},   {0.001f, 0.01f},
        {-0.001f, 0.0f}, {2.345f, 2.35f},  {-3.4f, -3.4f}, {0.0f, 0.0f},
        {0.3f, 0.31f},  // 100 x 0.3f is just above 30 in single precision
    };
    uint32_t frame = 1;
    for (const Case& c : cases) script_.Accel(frame++, 1, {c.in, -c.in, 0.5f});
    Vorn::GamePadWii* pad = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Frame();
        const Vorn::Vector3<float>& a = pad->GetAcceleration(GamePadInterface::kMainUnit);
        EXPECT_FLOAT_EQ(a.x, c.out);
        EXPECT_FLOAT_EQ(a.z, 0.5f);
    }
}

TEST_F(GamePadWiiTest, AStillRemoteReportsMotionOnlyWhenAHundredthChanges) {
    script_.Accel(1, 1, {0.0f, 0.0f, 1.001f})
        .Accel(2, 1, {0.0f, 0.0f, 1.002f})
        .Accel(3, 1, {0.0f, 0.0f, 1.011f});
    Vorn::GamePadWii* pad = Start();
    const bool expected[] = {true, false, true};
    for (bool changed : expected) {
        Frame();
        EXPECT_EQ((pad->GetPadState().flags & PadState::kChangedMotion) != 0, changed);
    }
}

TEST_F(GamePadWiiTest, ThePointerDistanceIsMinusOneWhileThePointerIsNotValid) {
    script_.Pointer(1, 1, {0.5f, -0.25f}, 1, 1.75f)
        .Pointer(2, 1, {0.25f, 0.75f}, 0, 3.0f)
        .Pointer(3, 1, {0.0f, 0.0f}, 2, 2.5f)
        .Horizon(3, 1, {0.6f, 0.8f});
    Vorn::GamePadWii* pad = Start();
    struct Row {
        float x, y, distance;
    };
    const Row rows[] = {{0.5f, -0.25f, 1.75f}, {0.25f, 0.75f, -1.0f}, {0.0f, 0.0f, 2.5f}};
    for (const Row& r : rows) {
        Frame();
        EXPECT_EQ(pad->GetPosition().x, r.x);
        EXPECT_EQ(pad->GetPosition().y, r.y);
        EXPECT_EQ(pad->GetDistance(), r.distance);
    }
    EXPECT_EQ(pad->GetOrientation().y, 0.8f);
}

TEST_F(GamePadWiiTest, BadOrMissingSamplesLeaveTheStateAsItWas) {
    script_.Accel(1, 1, {0.5f, 0.5f, 0.5f}).Buttons(1, 1, KPAD_BUTTON_A);
    script_.Accel(2, 1, {1.5f, 1.5f, 1.5f}).Buttons(2, 1, 0).SampleError(2, 1, -1);
    script_.Samples(3, 1, {});
    script_.Samples(4, 1, {{0.125f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.0f}, {0.75f, 0.0f, 0.0f}});
    Vorn::GamePadWii* pad = Start();
    Frame();
    Frame();
    EXPECT_EQ(pad->GetAcceleration(GamePadInterface::kMainUnit).x, 0.5f) << "error sample";
    EXPECT_TRUE(pad->IsDown(GamePadInterface::kButton3));
    Frame();
    EXPECT_EQ(pad->GetActiveSampleCount(), 0);
    EXPECT_EQ(pad->GetAcceleration(GamePadInterface::kMainUnit).x, 0.5f) << "no sample";
    EXPECT_TRUE(pad->IsConnected());
    Frame();
    ASSERT_EQ(pad->GetActiveSampleCount(), 3);
    EXPECT_FLOAT_EQ(pad->GetAcceleration(GamePadInterface::kMainUnit).x, 0.75f) << "newest";
    EXPECT_TRUE(pad->SetActiveSample(2));
    EXPECT_FLOAT_EQ(pad->GetAcceleration(GamePadInterface::kMainUnit).x, 0.13f) << "oldest";
    EXPECT_EQ(pad->GetActiveSampleIndex(), 2);
    EXPECT_FALSE(pad->SetActiveSample(3));
    EXPECT_FALSE(pad->SetActiveSampleIndex(1)) << "the interface's selector picks only 0";
}

// A late frame reads several samples at once. A press that began and ended
// among the older ones is held in that frame, and let go in the next; a
// button let go before the newest sample without a press among the read
// ones stays up.
TEST_F(GamePadWiiTest, APressAmongTheOlderSamplesOfALateFrameIsSeen) {
    script_.Buttons(1, 1, KPAD_BUTTON_B).Buttons(2, 1, 0);  // a press of one sample
    script_.Buttons(4, 1, KPAD_BUTTON_A);                     // held from here on
    script_.Buttons(7, 1, 0);                                 // let go in an older sample
    Vorn::GamePadWii* pad = Start();
    WPADHostStepFrame();
    WPADHostStepFrame();
    Frame();  // reads samples 1 to 3: B began and ended in them
    EXPECT_EQ(pad->GetActiveSampleCount(), 3);
    EXPECT_TRUE(pad->IsDown(GamePadInterface::kButton4));
    Frame();  // sample 4 alone: A down, B up
    EXPECT_FALSE(pad->IsDown(GamePadInterface::kButton4));
    EXPECT_TRUE(pad->IsDown(GamePadInterface::kButton3));
    WPADHostStepFrame();
    WPADHostStepFrame();
    Frame();  // samples 5 to 7: A held, then let go; no press among them
    EXPECT_FALSE(pad->IsDown(GamePadInterface::kButton3));
}

// A late frame's read ends with a press of HOME, which opens the HOME menu:
// the samples after it are the menu's, whatever the host's pace, and wait
// unread (a pad that took them would count frames its replay gives the menu).
TEST_F(GamePadWiiTest, ALateFramesReadEndsWithAPressOfHome) {
    script_.Buttons(2, 1, KPAD_BUTTON_HOME).Buttons(3, 1, 0);
    Vorn::GamePadWii* pad = Start();
    WPADHostStepFrame();
    WPADHostStepFrame();
    WPADHostStepFrame();
    Frame();  // samples 1 to 4 wait: the read takes 1 and 2
    EXPECT_EQ(pad->GetActiveSampleCount(), 2);
    EXPECT_TRUE(pad->IsDown(GamePadInterface::kButtonHome));
    KPADStatus left[16];
    EXPECT_EQ(KPADRead(1, left, 16), 2) << "samples 3 and 4";
}

// A late frame's read that reaches the frames after the remote went ends
// before them, and the next read holds only those, in order: whoever counts
// the frames of a read in its samples, or in its frames without the remote,
// counts them all.
TEST_F(GamePadWiiTest, ALateFramesReadEndsWhereTheRemoteWent) {
    script_.Accel(1, 1, {0.25f, 0.0f, 0.0f}).Accel(3, 1, {0.75f, 0.0f, 0.0f}).Disconnect(4, 1);
    Vorn::GamePadWii* pad = Start();
    for (int i = 0; i < 4; ++i) WPADHostStepFrame();
    const auto* data = static_cast<const Vorn::GamePadWii::PlatformData*>(pad->GetPlatformSpecificData());
    Frame();  // frames 1 to 5 wait: 4 and 5 are without the remote
    ASSERT_EQ(pad->GetActiveSampleCount(), 3) << "frames 1 to 3";
    EXPECT_EQ(data->samples[0].accel.x, 0.75f);
    EXPECT_EQ(data->samples[2].accel.x, 0.25f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data->samples[i].error, 0) << i;
    Frame();
    ASSERT_EQ(pad->GetActiveSampleCount(), 3) << "frames 4 to 6";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data->samples[i].error, WPAD_ERR_NO_CONTROLLER) << i;
    EXPECT_FALSE(pad->IsConnected());
}

TEST_F(GamePadWiiTest, ADisconnectedPadKeepsItsStateUntilItConnectsAgain) {
    script_.Buttons(1, 1, KPAD_BUTTON_A).Accel(1, 1, {0.5f, 0.5f, 0.5f});
    script_.Disconnect(3, 1).Connect(5, 1).SampleError(5, 1, -1);
    Vorn::GamePadWii* pad = Start();
    Frame();
    Frame();
    Frame();  // frame 3: gone
    EXPECT_FALSE(pad->IsConnected());
    EXPECT_TRUE(pad->IsDown(GamePadInterface::kButton3)) << "a disconnected pad is not updated";
    Frame();
    Frame();  // frame 5: back, with a bad sample
    EXPECT_TRUE(pad->IsConnected());
    EXPECT_FALSE(pad->IsDown(GamePadInterface::kButton3)) << "the state was reset";
    EXPECT_EQ(pad->GetAcceleration(GamePadInterface::kMainUnit).x, 0.0f);
}

TEST_F(GamePadWiiTest, TheMotorRunsForItsDurationOnItsOwnClock) {
    Vorn::GamePadWii* pad = Start();
    Frame(1000);  // the pad's current time is now 1000
    struct Step {
        const char* why;
        uint32_t low, high, lowDuration, highDuration;  // a command, or none when all 0
        uint32_t updateAt;                              // 0: no update
        bool motor;
    };
    const Step steps[] = {
        {"the stronger value for the longer duration", 30000, 10000, 100, 300, 0, true},
        {"still on before the end", 0, 0, 0, 0, 1299, true},
        {"off at the end time", 0, 0, 0, 0, 1300, false},
        {"6400 does not start it", 6400, 0, 500, 0, 0, false},
        {"a duration of 0 stops it", 65535, 0, 0, 0, 0, false},
        {"full strength", 65535, 0, 500, 0, 0, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        if (s.low || s.high || s.lowDuration || s.highDuration) {
            pad->SetVibrationDuration(s.low, s.high, s.lowDuration, s.highDuration);
        }
        if (s.updateAt != 0) Frame(s.updateAt);
        EXPECT_EQ(WPADHostIsMotorOn(1), s.motor);
    }
    EXPECT_EQ(pad->GetMotorOnPeriod(), 500u) << "full strength runs the whole duration";
    pad->SetVibrationEnabled(false);
    EXPECT_FALSE(WPADHostIsMotorOn(1));
    pad->SetVibrationEnabled(true);
    EXPECT_TRUE(WPADHostIsMotorOn(1));
    pad->StopVibration();
    EXPECT_FALSE(WPADHostIsMotorOn(1));
}

TEST_F(GamePadWiiTest, WithFrameDurationsTheMotorWaitsForItsStop) {
    // The engine passes each frame's duration, not a clock: the end time
    // (duration + 16) is never reached, and the engine stops the motor itself.
    Vorn::GamePadWii* pad = Start();
    pad->SetHighVibrationDuration(65535, 100);
    for (int i = 0; i < 20; ++i) Frame(16);
    EXPECT_TRUE(WPADHostIsMotorOn(1));
    pad->SetHighVibration(0);
    EXPECT_FALSE(WPADHostIsMotorOn(1));
}

}  // namespace
