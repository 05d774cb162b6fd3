// The HOME menu stand-in: counts what the program asks of it and answers
// from a script or from the remotes' buttons. Main thread.
#include "platform/hbm/hbm.h"

#include <deque>

#include "platform/wpad/wpad.h"

namespace {

struct HbmState {
    HBMHostCounts counts{};
    std::deque<HBMSelectBtnNum> answers;
    void (*drawHook)() = nullptr;
};

HbmState& State() {
    static HbmState state;
    return state;
}

// Live answer: the first remote whose status shows a chosen button.
HBMSelectBtnNum FromButtons(const HBMControllerData* controllers) {
    if (controllers == nullptr) return HBM_SELECT_NULL;
    for (const HBMKPadData& pad : controllers->wiiCon) {
        if (pad.kpad == nullptr) continue;
        uint32_t pressed = pad.kpad->pressedButtons;
        if (pressed & (KPAD_BUTTON_HOME | KPAD_BUTTON_B)) return HBM_SELECT_HOMEBTN;
        if (pressed & KPAD_BUTTON_1) return HBM_SELECT_BTN1;
        if (pressed & KPAD_BUTTON_2) return HBM_SELECT_BTN2;
    }
    return HBM_SELECT_NULL;
}

}  // namespace

void HBMCreate(const HBMDataInfo* info) {
    HbmState& s = State();
    ++s.counts.creates;
    s.counts.created = true;
    s.counts.region = info != nullptr ? info->region : -1;
}
void HBMDelete() {
    ++State().counts.deletes;
    State().counts.created = false;
}
void HBMInit() { ++State().counts.inits; }

HBMSelectBtnNum HBMCalc(const HBMControllerData* controllers) {
    HbmState& s = State();
    ++s.counts.calcs;
    if (!s.answers.empty()) {
        HBMSelectBtnNum answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    return FromButtons(controllers);
}

void HBMDraw() {
    ++State().counts.draws;
    if (State().drawHook != nullptr) State().drawHook();
}
void HBMHostSetDrawHook(void (*hook)()) { State().drawHook = hook; }
void HBMSetAdjustFlag(bool wide) { State().counts.wide = wide; }
void HBMCreateSound(void*, void*, uint32_t) { ++State().counts.soundCreates; }
void HBMDeleteSound() { ++State().counts.soundDeletes; }
void HBMUpdateSound() {}

void HBMHostScriptAnswers(const HBMSelectBtnNum* answers, int32_t count) {
    HbmState& s = State();
    s.answers.assign(answers, answers + (count > 0 ? count : 0));
}
HBMHostCounts HBMHostGetCounts() { return State().counts; }
void HBMHostReset() {
    State().counts = HBMHostCounts{};
    State().answers.clear();
    State().drawHook = nullptr;
}
