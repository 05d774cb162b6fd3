/*
 * Drives a WIIAccelerationHook through scripted remote readings and checks what it derives from
 * them: gravity, jerk, button edges, the battery request and swing buttons. Most tests write a
 * script, run one frame so that the rig creates the pad and puts a hook over it, and then step
 * frame by frame. That first call plays script frame 0, so the first pass of a later loop sees
 * script frame 1. The last test leaves the script and the manager out and updates a hook over a
 * pad of its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/input/tests/ino_input_rig.h"

namespace {

using Vorn::GamePadInterface;
using Vorn::Vector3;
using Vorn::WIIAccelerationHook;

constexpr auto kRemote = GamePadInterface::kMainUnit;

// The tolerance leaves room for rounding in the normalised rows, whose expected values come from a
// square root.
void ExpectNear(const Vector3<float>& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

class AccelHook : public ino_test::EngineInputRig {};

TEST_F(AccelHook, GravitySettlesFromAStillRemoteAndJerkFollowsEveryStep) {
    struct Row {
        const char* why;
        KPADVec3 accel;
        Vector3<float> gravity;
        Vector3<float> jerk;
    };
    const float r = 1.0f / std::sqrt(1.0625f);  // 1 / |(0, 0.25, 1)|
    // (0, 0.75, 0.75) has length 1.06, and divided by it gives 0.7071 on both axes, which is
    // sqrt(0.5).
    const float h = std::sqrt(0.5f);
    const Row rows[] = {
        {"a first reading is no rest", {0, 0, 1}, {0, 0, 0}, {0, 0, 1}},
        {"still at 1 g: gravity", {0, 0, 1}, {0, 0, 1}, {0, 0, 0}},
        {"still, 1.03 g: normalised", {0, 0.25f, 1}, {0, 0.25f * r, r}, {0, 0.25f, 0}},
        {"still but 1.27 g: kept", {0, 0.25f, 1.25f}, {0, 0.25f * r, r}, {0, 0, 0.25f}},
        {"a move of 0.5 g: kept", {0, 0.75f, 0.75f}, {0, 0.25f * r, r}, {0, 0.5f, -0.5f}},
        {"still again: new gravity", {0, 0.75f, 0.75f}, {0, h, h}, {0, 0, 0}},
        {"a jump of 0.31: kept", {0.31f, 0.75f, 0.75f}, {0, h, h}, {0.31f, 0, 0}},
    };
    // Rows start at script frame 1 because frame 0 is used up in creating the hook. Its zero
    // reading is the baseline for the first row, whose jerk is therefore the whole reading (0, 0,
    // 1).
    uint32_t frame = 1;
    for (const Row& row : rows) script_.Accel(frame++, 0, row.accel);
    script_.Connect(0, 0).Accel(0, 0, {0, 0, 0}).Length(50);
    Frame();
    WIIAccelerationHook* hook = Hook(0);
    ASSERT_NE(hook, nullptr);
    // Each row depends on the ones before it: jerk is the difference from the previous reading,
    // and a kept gravity is the last one accepted. Reordering or removing a row changes what the
    // later ones must expect.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Frame();
        const Vector3<float> g = hook->GetPadGravity(kRemote);
        const Vector3<float> j = hook->GetPadJerk(kRemote);
        ExpectNear(g, row.gravity.x, row.gravity.y, row.gravity.z);
        ExpectNear(j, row.jerk.x, row.jerk.y, row.jerk.z);
    }
    // The script gives the extension no readings, so its gravity stays zero and does not copy the
    // remote's.
    ExpectNear(hook->GetPadGravity(GamePadInterface::kExtension), 0, 0, 0);
}

TEST_F(AccelHook, TheHookIsThePortsTopHookAndAnswersForThePadsButtons) {
    script_.Connect(0, 2).Buttons(2, 2, KPAD_BUTTON_A).Buttons(4, 2, 0).Length(10);
    Frame();
    WIIAccelerationHook* hook = Hook(2);
    ASSERT_NE(hook, nullptr);
    // The manager is asked by its own index, 0 for the only device, while Hook(2) searches by
    // remote channel. The cast is needed to compare both as pointers to the same base.
    EXPECT_EQ(manager_->GetTopHook(0), static_cast<Vorn::InteractiveDevice*>(hook));
    EXPECT_TRUE(hook->IsAKindOf("WIIAccelerationHook"));
    EXPECT_TRUE(hook->IsAKindOf("TimeFilteredGamePad"));
    EXPECT_TRUE(hook->IsAKindOf("InteractiveDevice"));
    hook->SetButtonDownThreshold(64);
    const auto a = GamePadInterface::kButton3;
    // Entry i belongs to script frame i + 1. The button goes down on frame 2 and up on frame 4, so
    // it is pressed on 2 only, still down on 3 and released on 4 only.
    const bool down[] = {false, true, true, false};
    const bool pressed[] = {false, true, false, false};
    const bool released[] = {false, false, false, true};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        Frame();
        EXPECT_EQ(hook->GetButtonDown(a), down[i]);
        EXPECT_EQ(hook->GetButton(a), down[i] ? 255 : 0);
        EXPECT_EQ(hook->ButtonPressed(a), pressed[i]);
        EXPECT_EQ(hook->ButtonReleased(a), released[i]);
    }
    const auto outside = static_cast<GamePadInterface::Button>(200);
    EXPECT_FALSE(hook->GetButtonDown(outside)) << "a number no range covers reads released";
    EXPECT_EQ(hook->GetButton(outside), 0);
}

TEST_F(AccelHook, TheBatteryIsAskedForTwoAndAHalfSecondsAfterAConnection) {
    script_.Connect(0, 1).Battery(0, 1, 1, true).RefuseInfo(0, 1, 1);
    script_.Connect(0, 3).Battery(0, 3, 0, true).Length(2000);
    // Zero means not seen low yet, which is why the frames count from 1. A battery that is never
    // reported low leaves 0 here and fails the lower bounds below.
    uint32_t firstLow[4] = {};
    for (uint32_t frame = 1; frame <= 1000; ++frame) {
        Frame();
        for (int ch : {1, 3}) {
            WIIAccelerationHook* hook = Hook(ch);
            if (hook != nullptr && hook->IsBatteryLow() && firstLow[ch] == 0) firstLow[ch] = frame;
        }
    }
    // 2.5 s are 157 frames of 16 ms; then one frame asks and the next one
    // sees the answer.
    EXPECT_GE(firstLow[3], 157u + 2u);
    // Channel 3 must turn low on frames 159 to 161; the slack of two frames covers the time the
    // connection takes to come through.
    EXPECT_LE(firstLow[3], 157u + 4u);
    // A refused request is retried after 10 s (625 frames).
    EXPECT_GE(firstLow[1], 157u + 2u + 625u);
    // Channel 1 has its first request refused, so its range is frames 784 to 788, well inside the
    // 1000 frames run.
    EXPECT_LE(firstLow[1], 157u + 2u + 625u + 4u);
    EXPECT_EQ(connections_, 2);
}

TEST_F(AccelHook, AStillFrameClockRunsNoDetectorButTheRest) {
    script_.Connect(0, 0).Length(100);
    Frame();
    WIIAccelerationHook* hook = Hook(0);
    ASSERT_NE(hook, nullptr);
    // Arming has to wait for the first frame, since the hook does not exist before it.
    hook->GetDetector(0).Arm(0, Detector::kRequireRising, 0, 0);
    script_.Accel(2, 0, {-1.5f, 0, 1}).Accel(3, 0, {0, 0, 1}).Accel(4, 0, {1.5f, 0, 1});
    const auto slash0 = static_cast<GamePadInterface::Button>(120);
    bool seen = false;
    // The remote model still steps at frame time 0, so the five passes play script frames 1 to 5
    // and the full swing goes by. Frame 5 repeats the 1.5 of frame 4, which is why the last jerk
    // is 0 while the acceleration reads 1.5.
    for (int i = 0; i < 5; ++i) {
        Frame(0);  // the clock stands still: frame time 0
        seen = seen || hook->GetButtonDown(slash0);
    }
    EXPECT_FALSE(seen);
    EXPECT_NEAR(hook->GetPadJerk(kRemote).x, 0.0f, 1e-6f) << "the rest still runs";
    EXPECT_NEAR(hook->GetAcceleration(kRemote).x, 1.5f, 1e-6f);
}

TEST_F(AccelHook, AnArmedDetectorReportsASwingOneFrameBehindAsButton120) {
    script_.Connect(0, 0).Length(100);
    // 40 ms frames: the swing -1.5, 0, 1.5 takes 80 ms.
    script_.Accel(2, 0, {-1.5f, 0, 1}).Accel(3, 0, {0, 0, 1}).Accel(4, 0, {1.5f, 0, 1});
    script_.Accel(5, 0, {1.5f, 0, 1});
    Frame(40);
    WIIAccelerationHook* hook = Hook(0);
    ASSERT_NE(hook, nullptr);
    hook->GetDetector(0).Arm(0, Detector::kRequireRising, 0, 0);
    // Detector 9 wants the opposite direction, so the same swing must leave its button, 120 + 9,
    // up.
    hook->GetDetector(9).Arm(0, Detector::kRequireFalling, 0, 0);
    const auto slash0 = static_cast<GamePadInterface::Button>(120);
    const auto slash9 = static_cast<GamePadInterface::Button>(129);
    // Collecting the frames checks the length as well as the moment: the button must be down for
    // exactly one frame.
    std::vector<int> at;
    for (int frame = 1; frame <= 7; ++frame) {
        Frame(40);
        if (hook->GetButtonDown(slash0)) {
            at.push_back(frame);
            EXPECT_EQ(hook->GetButton(slash0), 255);
            EXPECT_TRUE(hook->ButtonPressed(slash0));
        }
        EXPECT_FALSE(hook->ButtonReleased(slash0)) << "never released";
        EXPECT_FALSE(hook->ButtonHeld(slash0, 0)) << "never held";
        EXPECT_EQ(hook->GetButtonHeldTime(slash0), Vorn::TimeFilteredGamePad::kNotDown);
        EXPECT_FALSE(hook->GetButtonDown(slash9));
    }
    EXPECT_EQ(at, std::vector<int>{5}) << "1.5 arrives on frame 4, the detector sees it on 5";
}

// A pad whose extra-button masks the test sets.
class ExtraPad : public Vorn::GamePad {
public:
    const Capabilities& GetCapabilities() const override { return m_caps; }
    // Left empty so that an update cannot overwrite the masks the test has set.
    void InternalUpdate(uint32_t) override {}
    void SetExtra(uint32_t low, uint32_t high) {
        m_state.extraButtons[0] = low;
        m_state.extraButtons[1] = high;
    }
    Capabilities m_caps;
};

TEST_F(AccelHook, ExtraButtonsFollowThePadsMasks) {
    ExtraPad pad;
    // The hook keeps working on this pad, so the pad is declared first and destroyed last.
    WIIAccelerationHook hook(&pad);
    const auto first = static_cast<GamePadInterface::Button>(56);
    // The two masks hold 64 buttons in a row: bit 0 of the low one is button 56, and bit 31 of the
    // high one is 56 + 63 = 119.
    const auto last = static_cast<GamePadInterface::Button>(119);
    struct Step {
        uint32_t low, high;
        bool firstDown, firstPressed, firstReleased, lastDown;
    };
    const Step steps[] = {
        {0x1, 0, true, true, false, false},
        {0x1, 0x80000000u, true, false, false, true},
        {0, 0x80000000u, false, false, true, true},
        {0, 0, false, false, false, false},
    };
    for (const Step& s : steps) {
        pad.SetExtra(s.low, s.high);
        // No manager knows this pad, so the test makes both update calls itself, once per step.
        // Pressed and released compare with the previous step: the second step repeats mask 0x1
        // and so reports down without pressed.
        hook.UpdateConnectionState(16);
        hook.Update(16);
        EXPECT_EQ(hook.GetButtonDown(first), s.firstDown);
        EXPECT_EQ(hook.GetButton(first), s.firstDown ? 255 : 0);
        EXPECT_EQ(hook.ButtonPressed(first), s.firstPressed);
        EXPECT_EQ(hook.ButtonReleased(first), s.firstReleased);
        EXPECT_EQ(hook.GetButtonDown(last), s.lastDown);
        // These buttons carry no held time, not even in the second step, where the first one has
        // stayed down.
        EXPECT_FALSE(hook.ButtonHeld(first, 0));
        EXPECT_EQ(hook.GetButtonHeldTime(first), Vorn::TimeFilteredGamePad::kNotDown);
    }
    EXPECT_FALSE(hook.IsBatteryLow()) << "a pad without a remote channel is never asked";
}

}  // namespace
