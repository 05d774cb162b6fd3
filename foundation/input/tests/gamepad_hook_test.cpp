/*
 * Checks what a time-filtering hook reports about a fake pad, and how a plain hook answers for the
 * pad it wraps. The tests put raw values into pad.next, run a frame through the hook with a chosen
 * time, and then question the hook. Its answers compare the current frame with the one before, so
 * the order of frames matters, and held times come from the times passed in. Those times are a
 * running clock in most tests and frame durations in one, which shows how the meaning of a held
 * time depends on the caller.
 */
#include <gtest/gtest.h>

#include "foundation/input/gamepad_hook.h"
#include "foundation/input/tests/input_rig.h"

namespace {

using input_test::FakePad;
using Vorn::GamePadInterface;
using Vorn::TimeFilteredGamePad;

constexpr auto kA = GamePadInterface::kButton3;

class TimeFilteredGamePadTest : public input_test::InputRig {};
class GamePadHookTest : public input_test::InputRig {};

TEST_F(TimeFilteredGamePadTest, PressAndReleaseAreSeenOnTheirOwnUpdate) {
    FakePad pad;
    TimeFilteredGamePad hook(&pad);
    hook.SetButtonDownThreshold(64);
    EXPECT_EQ(pad.GetButtonDownThreshold(), 64) << "passed to the pad";
    // The value rises at index 1 and falls at index 4; the frames between check that a held button
    // does not count as pressed again.
    const uint8_t values[] = {0, 255, 255, 255, 0, 0};
    const bool pressed[] = {false, true, false, false, false, false};
    const bool released[] = {false, false, false, false, true, false};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        pad.next.buttons[kA] = values[i];
        FakePad::Frame(&hook, 16u * (i + 1));
        EXPECT_EQ(hook.ButtonPressed(kA), pressed[i]);
        EXPECT_EQ(hook.ButtonReleased(kA), released[i]);
        EXPECT_EQ(hook.GetButtonDown(kA), values[i] != 0);
        // The difference is signed and wider than the button's byte: 255 to 0 must give -255, not
        // wrap around to 1.
        EXPECT_EQ(hook.GetButtonDifference(kA), i == 1 ? 255 : (i == 4 ? -255 : 0));
    }
}

TEST_F(TimeFilteredGamePadTest, TheThresholdOfTheMomentJudgesThePreviousValueToo) {
    FakePad pad;
    TimeFilteredGamePad hook(&pad);
    pad.next.buttons[kA] = 100;
    FakePad::Frame(&hook, 16);
    EXPECT_FALSE(hook.ButtonPressed(kA)) << "100 is below 128";
    hook.SetButtonDownThreshold(64);
    // No frame runs between the two questions, so the answer must be worked out when asked and not
    // stored by the update.
    EXPECT_TRUE(hook.ButtonPressed(kA)) << "asked now: the previous 0 is below 64, 100 is down";
    FakePad::Frame(&hook, 32);
    EXPECT_TRUE(hook.GetButtonDown(kA));
    EXPECT_FALSE(hook.ButtonPressed(kA)) << "100 was already at or above 64 before";
    hook.SetButtonDownThreshold(128);
    // The current value is still 100 as well, so under 128 the button counts as up in both frames
    // and there is nothing to release.
    EXPECT_FALSE(hook.ButtonReleased(kA)) << "previous 100 is below 128 now";
}

TEST_F(TimeFilteredGamePadTest, HeldIsTrueOnExactlyTheUpdateThatReachesTheDuration) {
    FakePad pad;
    TimeFilteredGamePad hook(&pad);
    pad.next.buttons[kA] = 255;
    std::vector<uint32_t> heldAt;
    for (uint32_t t = 16; t <= 1600; t += 16) {
        FakePad::Frame(&hook, t);
        if (hook.ButtonHeld(kA, 500)) heldAt.push_back(t);
    }
    // The press is noted at 16, so the duration is reached at 516. The update at 512 is 496 ms
    // after it and too early; 528 is 512 ms after it. Later updates stay silent although the
    // button is still down.
    EXPECT_EQ(heldAt, std::vector<uint32_t>{528}) << "first update 500 ms after the press at 16";
    EXPECT_EQ(hook.GetButtonHeldTime(kA), 1600u - 16u);
    pad.next.buttons[kA] = 0;
    FakePad::Frame(&hook, 1616);
    // kNotDown marks a button that is up, so it cannot be confused with a held time of 0 on the
    // frame of the press.
    EXPECT_EQ(hook.GetButtonHeldTime(kA), TimeFilteredGamePad::kNotDown);
    EXPECT_FALSE(hook.ButtonHeld(kA, 500));
}

TEST_F(TimeFilteredGamePadTest, WithFrameDurationsHeldTimesDoNotGrow) {
    // The engine passes each frame's duration: held times are differences of
    // durations, so only presses and releases mean something there.
    FakePad pad;
    TimeFilteredGamePad hook(&pad);
    pad.next.buttons[kA] = 255;
    const uint32_t durations[] = {16, 17, 16, 33, 16};
    for (uint32_t d : durations) FakePad::Frame(&hook, d);
    // The hook subtracts the time of the press from the latest one: 16 - 16 = 0, however many
    // frames lie between.
    EXPECT_EQ(hook.GetButtonHeldTime(kA), 0u) << "pressed in a 16 ms frame, now a 16 ms frame";
    EXPECT_FALSE(hook.ButtonHeld(kA, 500));
}

TEST_F(TimeFilteredGamePadTest, ChangesAreMeasuredAgainstThePreviousFrame) {
    FakePad pad;
    TimeFilteredGamePad hook(&pad);
    pad.next.accelerations[0] = {0.0f, 0.0f, 1.0f};
    pad.next.distance = 2.0f;
    FakePad::Frame(&hook, 16);
    EXPECT_TRUE(hook.AccelerationValueChanged(GamePadInterface::kMainUnit));
    EXPECT_FLOAT_EQ(hook.GetAccelerationDifference(GamePadInterface::kMainUnit).z, 1.0f);
    EXPECT_TRUE(hook.DistanceValueChanged());
    pad.next.distance = 2.000001f;
    FakePad::Frame(&hook, 32);
    // The acceleration was left as it was, so the jump seen in the first frame must not be
    // reported again.
    EXPECT_FALSE(hook.AccelerationValueChanged(GamePadInterface::kMainUnit));
    EXPECT_FALSE(hook.DistanceValueChanged()) << "within 2e-6";
    EXPECT_FALSE(hook.StickValueChanged(GamePadInterface::kStick0));
    pad.next.sticks[0].x = 0.5f;
    FakePad::Frame(&hook, 48);
    EXPECT_TRUE(hook.StickValueChanged(GamePadInterface::kStick0));
    EXPECT_FLOAT_EQ(hook.GetStickDifference(GamePadInterface::kStick0).x, 0.5f);
}

// A hook that reads every button as down: GetButtonDown follows IsDown.
class AllDown : public Vorn::GamePadHook {
public:
    using GamePadHook::GamePadHook;
    bool IsDown(Button) const override { return true; }
};

TEST_F(GamePadHookTest, GetButtonDownGoesThroughTheHooksOwnIsDown) {
    FakePad pad;
    AllDown hook(&pad);
    // The pad has had no frame and its button is up, so a true answer can come only from the
    // override of IsDown.
    EXPECT_TRUE(hook.GetButtonDown(kA));
    EXPECT_FALSE(pad.GetButtonDown(kA));
    EXPECT_TRUE(hook.IsAKindOf("InteractiveDeviceHook"));
    EXPECT_TRUE(hook.IsAKindOf("InteractiveDeviceHookBase"));
    // A hook does not pass for the pad it wraps. The manager relies on type names in this way to
    // tell a hook from a device before it casts.
    EXPECT_FALSE(hook.IsAKindOf("GamePad"));
    EXPECT_EQ(hook.GetAttachedDevice(), static_cast<Vorn::InteractiveDevice*>(&pad));
}

}  // namespace
