// The script input functions over the input module and the host remotes:
// their own pad check and result values, the vector table with zeros where
// nothing is read, the locks, rumble and the pointer switch.
#include <gtest/gtest.h>

#include "engine/base/input/ino.h"
#include "engine/base/input/ino_vorninput.h"
#include "engine/testing/input_test.h"
#include "script/library/ai_input.h"

namespace {

// Runs the script input functions against the real input module, fed by a scripted set of remotes.
// The set-up connects remotes 0 and 1, gives remote 0 an acceleration and a pointer position,
// presses its A button at frame 2 and then runs frames 0 to 2. A test therefore starts in the very
// frame of the press, and runs further frames itself where a change, such as a motor's, shows only
// after one.
class ScriptInput : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        m_script.Connect(0, 0).Connect(0, 1).Buttons(2, 0, KPAD_BUTTON_A).Accel(0, 0, {0.25f, 0.5f, -1.0f});
        m_script.Pointer(0, 0, {0.0f, 0.0f}, 1, 1.5f).Length(20);
        ASSERT_TRUE(m_input.Start(&m_script));
        // Frame 2 is the last one run, so the button is both held and just pressed when a test
        // begins.
        for (int f = 0; f < 3; ++f) m_input.Frame();
    }
};

TEST_F(ScriptInput, ButtonsAnswer255OrOneAndRefusePadsAboveSeven) {
    EXPECT_EQ(AI_EvalFunc_IoButtonPressed_C(0, 2), 255) << "held reads 255, not 1";
    EXPECT_EQ(AI_EvalFunc_IoButtonJustPressed_C(0, 2), 1);
    EXPECT_EQ(AI_EvalFunc_IoButtonJustReleased_C(0, 2), 0);
    // Pads 0 to 7 are accepted, so 8 is the first one refused; -1 checks the lower side.
    for (int pad : {8, -1, 1000}) {
        SCOPED_TRACE(pad);
        EXPECT_EQ(AI_EvalFunc_IoButtonPressed_C(pad, 2), 0);
        EXPECT_EQ(AI_EvalFunc_IoButtonJustPressed_C(pad, 2), 0);
    }
    EXPECT_EQ(AI_EvalFunc_IoGetPadType_C(), 1);
    EXPECT_EQ(AI_EvalFunc_IsPadConnected_C(1), 1);
    EXPECT_EQ(AI_EvalFunc_IsPadConnected_C(2), 0);
}

TEST_F(ScriptInput, VectorsAreWrittenWholeAndZeroWhereNothingIsRead) {
    struct Row {
        const char* why;
        int pad;
        int id;
        MATH_tdst_Vector_ expected;
    };
    const Row rows[] = {
        {"the remote's acceleration", 0, 2, {0.25f, 0.5f, -1.0f}},
        {"the pointer at the centre maps to 0.5", 0, 4, {0.5f, 0.5f, 1.5f}},
        {"an id above the table", 0, 10, {0, 0, 0}},
        {"a negative id", 0, -1, {0, 0, 0}},
        {"a pad never seen", 5, 2, {0, 0, 0}},
        {"a pad above 7", 9, 2, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Filled with 123 so that a component the function failed to write would not pass for a
        // zero.
        MATH_tdst_Vector_ v{123.0f, 123.0f, 123.0f};
        AI_EvalFunc_GetPadVector_C(row.pad, row.id, &v);
        EXPECT_FLOAT_EQ(v.x, row.expected.x);
        EXPECT_FLOAT_EQ(v.y, row.expected.y);
        EXPECT_FLOAT_EQ(v.z, row.expected.z);
    }
}

TEST_F(ScriptInput, TheHomeMenuLockSilencesAllButThePointerSwitch) {
    g_pVornInput->LockInput();
    EXPECT_EQ(AI_EvalFunc_IoButtonPressed_C(0, 2), 0);
    MATH_tdst_Vector_ v{1, 1, 1};
    AI_EvalFunc_GetPadVector_C(0, 2, &v);
    EXPECT_EQ(v.x, 0.0f);
    float w[4] = {1, 1, 1, 1};
    AI_EvalFunc_GetPadWeights_C(0, w);
    EXPECT_EQ(w[0], 0.0f);
    AI_EvalFunc_IoSetPadPointerState_C(0);
    EXPECT_FALSE(WPADHostIsPointerEnabled(0));
    AI_EvalFunc_IoSetPadPointerState_C(1);
    EXPECT_TRUE(WPADHostIsPointerEnabled(0));
    // No frame is run between the lock and this point, so reading 255 again shows that the lock
    // hid the button state and did not clear it.
    g_pVornInput->UnlockInput();
    EXPECT_EQ(AI_EvalFunc_IoButtonPressed_C(0, 2), 255);
}

TEST_F(ScriptInput, RumbleStartsAndStopAllStopsTheFourRemotes) {
    AI_EvalFunc_INO_RumbleStart_C(0, 1000);
    AI_EvalFunc_INO_RumbleStart_C(1, 1000);
    // The motor state is looked at after a frame, here and after each stop below.
    m_input.Frame();
    EXPECT_TRUE(WPADHostIsMotorOn(0));
    EXPECT_TRUE(WPADHostIsMotorOn(1));
    AI_EvalFunc_INO_RumbleStop_C(1);
    m_input.Frame();
    EXPECT_FALSE(WPADHostIsMotorOn(1));
    // Remote 1 is started again so that the stop for all has two motors to silence.
    AI_EvalFunc_INO_RumbleStart_C(1, 1000);
    AI_EvalFunc_INO_RumbleStopAll_C();
    m_input.Frame();
    EXPECT_FALSE(WPADHostIsMotorOn(0));
    EXPECT_FALSE(WPADHostIsMotorOn(1));
    AI_EvalFunc_BalanceBoardExclusive_C(0);
    EXPECT_EQ(AI_EvalFunc_IsSomethingOnBalanceBoard_C(0), 0);
}

}  // namespace
