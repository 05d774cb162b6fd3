// The HOME menu stand-in: counts what the program asks of it, answers
// from a script or from the remotes' buttons, and draws its layout (a
// texture file) centred in the menu's projection. Main thread.
#include "platform/hbm/hbm.h"

#include <deque>

#include "platform/gx/gx.h"
#include "platform/os/os.h"
#include "platform/tpl/tpl.h"
#include "platform/wpad/wpad.h"

namespace {

struct HbmState {
    HBMHostCounts counts{};
    std::deque<HBMSelectBtnNum> answers;
    void (*drawHook)() = nullptr;
    // The layout picture, bound over the program's buffer while the menu
    // exists.
    TPLPalette layout;
    GXTexObj layoutTexture{};
    float halfWidth = 0, halfHeight = 0;
    bool layoutReady = false;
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

// A layout that is not a texture file the menu can use is drawn as nothing:
// the menu still answers.
void BindLayout(HbmState& s, const HBMDataInfo* info) {
    s.layoutReady = false;
    s.layout = TPLPalette{};
    if (info == nullptr || info->layoutBuf == nullptr || info->layoutBufSize == 0) return;
    if (TPLBind(&s.layout, info->layoutBuf, info->layoutBufSize) != TPLResult::Ok) {
        OSReport("HBM: the menu's layout is not a texture file; the menu draws nothing\n");
        return;
    }
    TPLDescriptor* d = TPLGet(&s.layout, 0);
    if (d == nullptr || d->textureHeader == nullptr || !TPLGetGXTexObjFromPalette(&s.layout, &s.layoutTexture, 0)) {
        OSReport("HBM: the menu's layout holds no texture; the menu draws nothing\n");
        return;
    }
    s.halfWidth = 0.5f * static_cast<float>(d->textureHeader->width);
    s.halfHeight = 0.5f * static_cast<float>(d->textureHeader->height);
    s.layoutReady = true;
}

// The picture at its own size in the menu's projection (x right, y up, the
// origin at the screen's centre), over whatever is behind it.
void DrawLayout(HbmState& s) {
    GXSetNumChans(1);
    GXSetNumTexGens(1);
    GXSetNumTevStages(1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXSetCullMode(GX_CULL_NONE);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GXSetColorUpdate(GX_TRUE);
    GXLoadTexObj(&s.layoutTexture, GX_TEXMAP0);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(-s.halfWidth, s.halfHeight, 0);
    GXTexCoord2f32(0, 0);
    GXPosition3f32(s.halfWidth, s.halfHeight, 0);
    GXTexCoord2f32(1, 0);
    GXPosition3f32(s.halfWidth, -s.halfHeight, 0);
    GXTexCoord2f32(1, 1);
    GXPosition3f32(-s.halfWidth, -s.halfHeight, 0);
    GXTexCoord2f32(0, 1);
    GXEnd();
}

}  // namespace

void HBMCreate(const HBMDataInfo* info) {
    HbmState& s = State();
    ++s.counts.creates;
    s.counts.created = true;
    s.counts.region = info != nullptr ? info->region : -1;
    BindLayout(s, info);
}
void HBMDelete() {
    HbmState& s = State();
    ++s.counts.deletes;
    s.counts.created = false;
    s.layoutReady = false;
    s.layout = TPLPalette{};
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
    HbmState& s = State();
    ++s.counts.draws;
    if (s.layoutReady) DrawLayout(s);
    if (s.drawHook != nullptr) s.drawHook();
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
    State().layoutReady = false;
    State().layout = TPLPalette{};
    State().counts = HBMHostCounts{};
    State().answers.clear();
    State().drawHook = nullptr;
}
