// The HOME menu stand-in: scripted answers first, then the remotes' buttons.
#include <gtest/gtest.h>

#include "platform/hbm/hbm.h"
#include "platform/wpad/wpad.h"

namespace {

TEST(HbmTest, ScriptedAnswersThenButtonsAnswer) {
    // The menu's state is one static object for the process, so the exact counts below need this
    // reset.
    HBMHostReset();
    HBMDataInfo info{};
    info.region = 3;
    HBMCreate(&info);
    HBMInit();
    const HBMSelectBtnNum script[] = {HBM_SELECT_NULL, HBM_SELECT_BTN2};
    HBMHostScriptAnswers(script, 2);
    HBMControllerData pads{};
    EXPECT_EQ(HBMCalc(&pads), HBM_SELECT_NULL);
    EXPECT_EQ(HBMCalc(&pads), HBM_SELECT_BTN2);
    // The script is used up and no remote has a status, so the menu stays open.
    EXPECT_EQ(HBMCalc(&pads), HBM_SELECT_NULL);

    KPADStatus status{};
    // Slots 0 and 1 stay null, which checks that the search skips absent remotes.
    pads.wiiCon[2].kpad = &status;
    const struct {
        uint32_t buttons;
        HBMSelectBtnNum answer;
    } cases[] = {{KPAD_BUTTON_HOME, HBM_SELECT_HOMEBTN}, {KPAD_BUTTON_B, HBM_SELECT_HOMEBTN},
                 {KPAD_BUTTON_1, HBM_SELECT_BTN1},       {KPAD_BUTTON_2, HBM_SELECT_BTN2},
                 {KPAD_BUTTON_A, HBM_SELECT_NULL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buttons);
        // The slot holds a pointer to this status, so changing it here is enough for the next
        // HBMCalc.
        status.pressedButtons = c.buttons;
        EXPECT_EQ(HBMCalc(&pads), c.answer);
    }
    HBMDelete();
    HBMHostCounts counts = HBMHostGetCounts();
    EXPECT_EQ(counts.creates, 1);
    EXPECT_EQ(counts.deletes, 1);
    // Three calls around the script plus five button cases. HBMDelete keeps the counts and the
    // region, so they can be read after it.
    EXPECT_EQ(counts.calcs, 8);
    EXPECT_EQ(counts.region, 3);
    EXPECT_FALSE(counts.created);
}

}  // namespace
