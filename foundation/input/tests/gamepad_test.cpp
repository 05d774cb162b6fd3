/*
 * Checks the pad's state snapshot by itself, then a fake pad that feeds such a snapshot from
 * pad.next. The snapshot tests clear the change bits with InitChanges, call a setter and look at
 * which bits came on. The pad test sets the next raw values, calls Update and counts the listener
 * calls that follow.
 */
#include <gtest/gtest.h>

#include "foundation/input/tests/input_rig.h"

namespace {

using input_test::FakePad;
using Vorn::GamePadInterface;
using Vorn::Vector2;
using PadState = Vorn::GamePadInterface::PadState;

class GamePadTest : public input_test::InputRig {};

TEST(PadState, SticksKeepValuesBetweenTheZonesAndClampOutsideThem) {
    struct Case {
        float in;
        float out;
        bool changed;
        const char* why;
    };
    // The rows share one state, so their order matters: each expected change is relative to the
    // value the row before left. The last row reports a change because it goes from -1 to 0.
    const Case cases[] = {
        {0.1f, 0.0f, false, "below the dead zone reads 0"},
        {0.2f, 0.2f, true, "exactly the dead zone is kept"},
        {0.5f, 0.5f, true, "between the zones, not rescaled"},
        {0.5000015f, 0.5f, false, "a change within 2e-6 is no change"},
        {0.9f, 0.9f, true, "exactly the out zone is kept"},
        {0.95f, 1.0f, true, "above the out zone reads 1"},
        {-0.95f, -1.0f, true, "and -1 below it"},
        {-0.15f, 0.0f, true, "negative below the dead zone reads 0"},
    };
    PadState state;
    state.SetDeadZone(0, Vector2<float>(0.2f, 0.2f));
    state.SetOutZone(0, Vector2<float>(0.9f, 0.9f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the change bits of the row before, so the flag tested below speaks of this row
        // alone.
        state.InitChanges();
        state.SetStickComponent(0, 1, c.in);
        EXPECT_FLOAT_EQ(state.sticks[0].y, c.out);
        EXPECT_EQ((state.flags & PadState::kChangedStick) != 0, c.changed);
    }
}

TEST(PadState, ButtonChangesAndTheAllZeroMark) {
    PadState state;
    EXPECT_EQ(state.flags & PadState::kButtonsAllZero, PadState::kButtonsAllZero);
    state.InitChanges();
    state.Reset();
    EXPECT_FALSE(state.SomeButtonValueChanged()) << "Reset of zero buttons changes nothing";
    state.SetButton(3, 200);
    EXPECT_TRUE(state.SomeButtonValueChanged());
    EXPECT_EQ(state.flags & PadState::kButtonsAllZero, 0u);
    state.InitChanges();
    state.SetButton(3, 200);
    EXPECT_FALSE(state.SomeValueChanged()) << "the same value is no change";
    state.SetButton(3, 0);
    EXPECT_TRUE(state.SomeButtonValueChanged());
    EXPECT_EQ(state.flags & PadState::kButtonsAllZero, 0u) << "a release does not mark all zero";
    // Written straight into the array, past SetButton, so no flag is touched. Reset clears it
    // because the all-zero mark has been off since the press of 200.
    state.buttons[5] = 9;
    state.Reset();
    EXPECT_EQ(state.buttons[5], 0) << "so the next Reset still clears them";
    EXPECT_EQ(state.outZones[1].x, 1.0f) << "zones survive Reset";
}

TEST_F(GamePadTest, TheThresholdDecidesDownAndListenersHearOnlyChanges) {
    FakePad pad;
    int heard = 0;
    // Both counters add to the same total, but they are different objects, so functors bound to
    // them do not compare equal.
    struct Counter {
        int* count;
        void Heard(GamePadInterface*, uint8_t) { ++*count; }
    } counter{&heard}, other{&heard};
    using F = GamePadInterface::PadFunctor;
    pad.AddStateChangeFunctor(F(&counter, &Counter::Heard));
    pad.AddStateChangeFunctor(F());  // empty: skipped
    pad.AddStateChangeFunctor(F(&other, &Counter::Heard));
    // The same object and method a second time: the list keeps duplicates, and each entry is
    // called.
    pad.AddStateChangeFunctor(F(&counter, &Counter::Heard));

    pad.next.buttons[2] = 128;
    pad.Update(16);
    EXPECT_TRUE(pad.IsDown(GamePadInterface::kButton3)) << "128 is down at 128";
    // Two entries for counter and one for other make 3 calls; the empty functor adds none.
    EXPECT_EQ(heard, 3);
    pad.Update(16);
    EXPECT_EQ(heard, 3) << "no change, no call";
    pad.next.buttons[2] = 127;
    // A newly built functor is enough for removal, since entries are matched by what they are
    // bound to.
    pad.RemoveStateChangeFunctor(F(&counter, &Counter::Heard));
    pad.Update(16);
    EXPECT_FALSE(pad.GetButtonDown(GamePadInterface::kButton3)) << "127 is not";
    // The change from 128 to 127 reaches the one entry left, so the total goes from 3 to 4.
    EXPECT_EQ(heard, 4) << "both equal entries were removed, the other stays";
    pad.ClearStateChangeFunctor();
    pad.next.buttons[2] = 0;
    pad.Update(16);
    // The step from 127 to 0 is a real change, so the unchanged total shows that the list was
    // emptied.
    EXPECT_EQ(heard, 4);
    EXPECT_EQ(pad.GetHardwarePortNumber(), 255);
    EXPECT_TRUE(pad.IsAKindOf("GamePad"));
    EXPECT_FALSE(pad.IsAKindOf("GamePadWii"));
}

}  // namespace
