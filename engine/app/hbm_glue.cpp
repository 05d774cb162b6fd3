// The HOME-button menu glue over the menu library. Main thread: the modal
// loop runs inside the display's AfterDisplay, so the frame does not
// advance while the menu is open; the disc-error thread only reads
// HBM_IsMenuOpen.
#include "engine/app/hbm_glue.h"

#include <atomic>
#include <cstring>

#include "engine/app/app_connect.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "engine/base/smallfile.h"
#include "engine/base/timemanager.h"
#include "platform/ax/ax.h"
#include "platform/hbm/hbm.h"
#include "platform/gx/mtx.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "platform/tpl/tpl.h"
#include "platform/vi/vi.h"
#include "platform/wpad/wpad.h"
#include "engine/app/eng.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/model/gdi.h"
#include "sound/dsp/snd_dsp.h"
#include "ui/ui.h"

HBMDataInfo* gpst_HBInfo = nullptr;
HBMControllerData* gpst_HBMControllerData = nullptr;
// Milliseconds the icon has been fading, or negative when no fade is running. HBM_DrawIcon turns a
// negative value into 0 to start a fade and puts -1 back at its end.
float gf_IconLifeTime = -1.0f;
// Locks nest: each HBM_LockHomeMenu needs its own HBM_UnlockHomeMenu, and HBM_CanOpenMenu refuses
// until the count is back at 0.
int32_t gi_LockCount = 0;
float gf_OldSpeedFactor = 1.0f;
// Remembers from OpenMenu to HBM_CloseMenu whether the game was already paused. When it was, the
// menu neither pauses nor resumes the world and the videos, so the earlier pause outlives the
// menu.
uint8_t gb_OldGamePauseStatus = 0;

namespace {

void (*g_menuFrameHook)() = nullptr;

struct LoadedFile {
    void* data = nullptr;
    uint32_t size = 0;
};

std::atomic<uint8_t> gb_MenuOpen{0};
// Raised when HOME is pressed and the menu may not open. While it is set, further HOME presses are
// ignored, both for the icon and for the menu; the end of the fade clears it.
uint8_t gb_IconDisplayed = 0;
// Frames drawn since the menu opened. Zero marks the first one, in which HBM_Render takes the
// snapshot.
int32_t gi_RenderStartCounter = 0;
// Nonzero once the menu has closed: HBM_Render then draws the snapshot without the menu on top.
// OpenMenu sets it back to 0.
int32_t gi_RenderEndCounter = 0;
GXI_HW_States m_GXHwState;
LoadedFile gp_IconTpl, g_Layout, g_SpeakerSe, g_Messages, g_Config, gp_SoundFile;
void* gp_SoundMemory = nullptr;
void* g_WorkMemory = nullptr;
// One row of 16 statuses per remote. HBM_UpdatePad hands the menu a pointer into these rows, so a
// status stays valid just until that remote's next read.
KPADStatus g_padBuffers[4][16];
// The icon texture, bound from its file at the module's start.
TPLPalette g_iconPalette;
GXTexObj g_iconTexture;
bool g_iconReady = false;
// The snapshot of the last game frame behind the menu: the after-effects
// block's first texture (the whole frame, RGBA8).
GXTexObj g_snapshot;
float g_savedProjection[7];

constexpr float kIconPixels = 56.0f;
constexpr float kIconLeft = 0.125f;
constexpr float kIconTop = 0.65f;
// The menu's own coordinates run from the centre of the screen: 456 units high, and 832 wide on a
// 16:9 console or 608 on a 4:3 one.
constexpr float kMenuHalfHeight = 228.0f;
constexpr float kMenuHalfWidthWide = 416.0f;
constexpr float kMenuHalfWidth = 304.0f;
constexpr float kMenuFar = 500.0f;

constexpr float kCursorStep = 0.03515625f;
// The straight step times about 0.7071, so that a diagonal press moves the cursor as far as a
// straight one instead of 1.41 times as far.
constexpr float kCursorDiagonal = 0.024858983f;
// Dividing by this makes a stick value of 1.0 worth 1 / 28.444445 = 0.03515625, the same distance
// as one step of the direction buttons.
constexpr float kStickScale = 28.444445f;

// Reads "HomeButton2/<name>" whole into MEM2; a file that cannot be opened
// leaves the entry empty.
LoadedFile LoadFile(const char* name) {
    char path[128];
    snprintf(path, sizeof path, "HomeButton2/%s", name);
    LoadedFile loaded;
    GC_file* file = GC_fOpen(path, "rb");
    if (file == nullptr) {
        LOG_Msg(0, 1, "HOME menu: cannot open '%s'\n", path);
        return loaded;
    }
    const uint32_t length = file->ul_Length;
    // The buffer is rounded up to whole blocks of 32 bytes, so a file of 100 bytes gets 128. The
    // size reported to the caller stays the file's true length.
    void* buffer = _MEM_p_AllocAlign2((length + 31) & ~31u, 32, "WII::HBM::FILEBUFFER");
    // A short read counts as a failure: the buffer is given back and the entry stays empty, so
    // callers need to test the data pointer alone.
    if (buffer != nullptr && GC_fRead(file, buffer, length) == int32_t(length)) {
        loaded.data = buffer;
        loaded.size = length;
    } else if (buffer != nullptr) {
        _MEM_Free(buffer);
        LOG_Msg(0, 1, "HOME menu: cannot read '%s'\n", path);
    }
    (void)GC_fClose(file);
    return loaded;
}

void Free(LoadedFile& file) {
    if (file.data != nullptr) _MEM_Free(file.data);
    // Emptying the entry lets HBM_InitModule and HBM_CloseModule call this again without freeing
    // the same buffer twice.
    file = LoadedFile{};
}

float Clamp(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

void OpenMenu() {
    gb_MenuOpen.store(1);
    AXSetAuxAReturnVolume(0);
    AXSetAuxBReturnVolume(0);
    AXSetAuxCReturnVolume(0);
    APP_VornInput_LockInput();
    // The factor has to be read before the near-zero one is set below, since HBM_CloseMenu
    // restores the game's speed from this copy.
    gf_OldSpeedFactor = AI_EvalFunc_TIME_FactorGet_C();
    AI_EvalFunc_IoSetPadPointerState_C(1);
    AI_EvalFunc_TIMEFactorSet_C(0.00001f);
    const int32_t pauses = AI_EvalFunc_TIMELock_C();
    // The count includes the lock just taken. A result of 1 therefore means the game was running,
    // and 2 or more that something else had already stopped the clock.
    gb_OldGamePauseStatus = pauses > 1 ? 1 : 0;
    if (!gb_OldGamePauseStatus) AI_EvalFunc_WORPause_C(0, 0);
    CAudioManager::SendMessage(AUDIO_Cl_MsgPauseAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
    if (!gb_OldGamePauseStatus) BIKSuspendPlayingVideo(1, 0);
    SND_fn_vSuspendSample();
    HBMCreate(gpst_HBInfo);
    HBMCreateSound(gp_SoundFile.data, gp_SoundMemory, HBM_Cul_SoundMemory);
    HBMInit();
    // The statuses that came after the press that opened the menu wait for
    // its first frame, which answers each of them: read here they would be
    // dropped unanswered (a HOME that closes the menu among them lost, the
    // menu open for ever), and how many came depends on the host's pace.
    (void)HBM_UpdatePad(0);
    GXI_ResetNeutralStatesForExternalPlugins();
    // Both counters must start at 0 for each opening: the first makes HBM_Render take a fresh
    // snapshot, the second lets it draw the menu again after an earlier close.
    gi_RenderStartCounter = 0;
    gi_RenderEndCounter = 0;
}

bool Closes(HBMSelectBtnNum answer) {
    return answer == HBM_SELECT_HOMEBTN || answer == HBM_SELECT_BTN1 || answer == HBM_SELECT_BTN2;
}

// One textured quad in the unit orthographic projection, modulated by the
// colour, alpha-blended, without depth test or culling.
void DrawTexturedQuad(const GXTexObj& texture, float left, float top, float right, float bottom, GXColor colour) {
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(1);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
    GXClearVtxDesc();
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    // Lighting is off and the material comes from the register, so the quad has the one colour set
    // below. Its alpha is what fades the icon, through the modulate stage and the blend.
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT_NULL, GX_DF_NONE, GX_AF_NONE);
    GX_GXSetChanMatColor(GX_COLOR0A0, colour);
    GX_GXSetChanAmbColor(GX_COLOR0A0, colour);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GX_GXSetCullMode(GX_CULL_NONE);
    // Both comparisons pass, so faint pixels reach the blend instead of being cut off by an alpha
    // test left over from an earlier draw.
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetColorUpdate(GX_TRUE);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(left, top, 0);
    GXTexCoord2f32(0, 0);
    GXPosition3f32(right, top, 0);
    GXTexCoord2f32(1, 0);
    GXPosition3f32(right, bottom, 0);
    GXTexCoord2f32(1, 1);
    GXPosition3f32(left, bottom, 0);
    GXTexCoord2f32(0, 1);
    GXEnd();
}

// Screen quads in the unit square: (0, 0) top left, (1, 1) bottom right.
void LoadUnitOrtho() {
    Mtx44 unit;
    // The arguments are top, bottom, left, right, near and far. A top of 0 and a bottom of 1 make
    // y grow downwards.
    C_MTXOrtho(unit, 0, 1, 0, 1, 0, 1);
    GXSetProjection(unit, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GX_GXSetCurrentMtx(GX_PNMTX0);
}

// The icon's quad: 56 pixels of the frame buffer, corrected for the
// console's aspect setting and the television format.
void sDrawBanIcon(int32_t alpha) {
    // The size test also guards the two divisions below.
    if (!g_iconReady || FRAME_BUFFER_WIDTH <= 0.0f || FRAME_BUFFER_HEIGHT <= 0.0f) return;
    // Sizes become fractions of the screen. With a frame buffer 640 wide, 56 pixels are 0.0875,
    // and a 16:9 NTSC console narrows that to 0.0756.
    float width = kIconPixels / FRAME_BUFFER_WIDTH;
    float height = kIconPixels / FRAME_BUFFER_HEIGHT;
    const bool wide = SCGetAspectRatio() == SC_ASPECT_RATIO_16x9;
    const uint32_t format = VIGetTvFormat();
    const bool ntscLike = format == VI_NTSC || format == VI_EURGB60;
    // Height is corrected for PAL alone, and VI_EURGB60 is treated like NTSC. Any other television
    // format keeps the uncorrected size.
    if (wide && format == VI_PAL) {
        width *= 0.814038f;
        height *= 1.185185f;
    } else if (wide && ntscLike) {
        width *= 0.864f;
    } else if (!wide && ntscLike) {
        width *= 1.11529f;
    } else if (!wide && format == VI_PAL) {
        width *= 1.06667f;
        height *= 1.176533f;
    }
    // The icon replaces the projection in use, so the current one is kept here and put back after
    // the quad.
    float saved[7];
    GXGetProjectionv(saved);
    LoadUnitOrtho();
    DrawTexturedQuad(g_iconTexture, kIconLeft, kIconTop, kIconLeft + width, kIconTop + height,
                     GXColor{255, 255, 255, uint8_t(alpha)});
    GXSetProjectionv(saved);
}

// Undoes what the menu changed of the display settings.
void sDisplayClean() {
    GXI_HW_States_Init();
    GXSetPixelFmt(GX_PF_RGBA6_Z24, GX_ZC_LINEAR);
    // Table 2 reverses the channel order, while tables 3 and 1 spread alpha and green over all
    // four channels. The loop below then selects table 2 for the raster colour and table 0 for the
    // texture in each stage.
    GXSetTevSwapModeTable(GX_TEV_SWAP2, GX_CH_ALPHA, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED);
    GXSetTevSwapModeTable(GX_TEV_SWAP3, GX_CH_ALPHA, GX_CH_ALPHA, GX_CH_ALPHA, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN);
    for (uint32_t stage = 0; stage < GX_MAX_TEVSTAGE; ++stage) {
        GX_GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP2, GX_TEV_SWAP0);
    }
}

}  // namespace

const char* HBM_LayoutFile(int32_t locale) {
    static const char* const kFiles[] = {"homeBtn_ENG.arc", "homeBtn_FRA.arc", "homeBtn_SPA.arc", "homeBtn_ITA.arc",
                                         "homeBtn_GER.arc", "homeBtn_NED.arc", "homeBtn.arc",     "/homeBtn_CHN.arc",
                                         "homeBtn_ENG.arc", "/homeBtn_KOR.arc"};
    // An index outside 0 to 9 falls back to the English layout, as index 8 does from the table
    // itself.
    return locale >= 0 && locale <= 9 ? kFiles[locale] : "homeBtn_ENG.arc";
}

// May run again, for example after a change of locale: each file is freed and loaded anew, while
// the sound, work and info blocks are kept and reused. A file that fails to load leaves a null
// pointer in the info block, with size 0 where a size is recorded.
void HBM_InitModule() {
    Free(gp_IconTpl);
    g_iconReady = false;
    gp_IconTpl = LoadFile("homeBtnIcon.tpl");
    if (gp_IconTpl.data != nullptr) {
        // The icon counts as ready only if the file binds and its texture 0 can be taken. The
        // file's buffer has to stay loaded for as long as the icon is drawn.
        g_iconReady = TPLBind(&g_iconPalette, gp_IconTpl.data, gp_IconTpl.size) == TPLResult::Ok &&
                      TPLGetGXTexObjFromPalette(&g_iconPalette, &g_iconTexture, 0);
        if (!g_iconReady) LOG_Msg(0, 1, "HOME menu: the icon texture cannot be used\n");
    }
    Free(g_Layout);
    g_Layout = LoadFile(HBM_LayoutFile(APP_GetCurrentLocaleIndex()));
    Free(g_SpeakerSe);
    g_SpeakerSe = LoadFile("SpeakerSe.arc");
    Free(g_Messages);
    g_Messages = LoadFile("home_nosave.csv");
    Free(g_Config);
    g_Config = LoadFile("config.txt");
    Free(gp_SoundFile);
    gp_SoundFile = LoadFile("HomeButtonSe.arc");
    if (gp_SoundMemory == nullptr) gp_SoundMemory = _MEM_p_AllocAlign2(HBM_Cul_SoundMemory, 32, "WII::HBM::SOUND");
    if (g_WorkMemory == nullptr) g_WorkMemory = _MEM_p_AllocAlign2(HBM_Cul_WorkMemory, 32, "WII::HBM::WORK");
    if (gpst_HBInfo == nullptr)
        gpst_HBInfo =
            static_cast<HBMDataInfo*>(_MEM_p_AllocAlign2(sizeof(HBMDataInfo), 32, "WII::HBM"));
    if (gpst_HBMControllerData == nullptr)
        gpst_HBMControllerData =
            static_cast<HBMControllerData*>(_MEM_p_AllocAlign2(sizeof(HBMControllerData), 32, "WII::HBM"));
    if (gpst_HBInfo == nullptr || gpst_HBMControllerData == nullptr) {
        LOG_Msg(0, 2, "HOME menu: no memory for its data\n");
        return;
    }
    memset(gpst_HBInfo, 0, sizeof(HBMDataInfo));
    memset(gpst_HBMControllerData, 0, sizeof(HBMControllerData));
    gpst_HBInfo->layoutBuf = g_Layout.data;
    gpst_HBInfo->layoutBufSize = g_Layout.size;
    gpst_HBInfo->spkSeBuf = g_SpeakerSe.data;
    gpst_HBInfo->msgBuf = g_Messages.data;
    gpst_HBInfo->configBuf = g_Config.data;
    gpst_HBInfo->configBufSize = g_Config.size;
    gpst_HBInfo->mem = g_WorkMemory;
    gpst_HBInfo->memSize = g_WorkMemory != nullptr ? HBM_Cul_WorkMemory : 0;
    gpst_HBInfo->sound_callback = nullptr;
    // This is the console's language setting, whereas the layout file above follows the game's own
    // locale; the two can differ.
    gpst_HBInfo->region = SCGetLanguage();
    gpst_HBInfo->frameDelta = 1.0f;
    // The ratio of the wide menu to the normal one: 832 / 608 = 1.3684211.
    gpst_HBInfo->adjustX = 1.3684211f;
    gpst_HBInfo->adjustY = 1.0f;
}

void HBM_CloseModule() {
    // An open menu is closed first, because the library is still using the buffers that are freed
    // below.
    if (gb_MenuOpen.load()) HBM_CloseMenu();
    g_iconReady = false;
    for (LoadedFile* f : {&gp_IconTpl, &g_Layout, &g_SpeakerSe, &g_Messages, &g_Config, &gp_SoundFile}) Free(*f);
    for (void** p : {&gp_SoundMemory, &g_WorkMemory, reinterpret_cast<void**>(&gpst_HBInfo),
                     reinterpret_cast<void**>(&gpst_HBMControllerData)}) {
        if (*p != nullptr) _MEM_Free(*p);
        *p = nullptr;
    }
    gi_LockCount = 0;
    gf_IconLifeTime = -1.0f;
    gb_IconDisplayed = 0;
}

bool HBM_HomeJustPressed() {
    for (int pad = 0; pad < 4; ++pad) {
        if (APP_VornInput_IsButtonJustPressed(pad, HBM_Cl_HomeButton)) return true;
    }
    return false;
}

bool HBM_IsMenuOpen() { return gb_MenuOpen.load() != 0; }
bool HBM_IsIconDisplayed() { return gb_IconDisplayed != 0; }

bool HBM_CanOpenMenu() {
    // A single obstacle is enough to refuse: a lock, a busy ranking, a disc error or a save being
    // written. HBM_Update then shows the icon instead.
    return gi_LockCount == 0 && !RANK_IsBusyForHBM() && !CHECK_IsMediaError() && !INO_i_CheckIfWriting();
}

void HBM_LockHomeMenu() {
    LOG_Msg(0, 0, "Locking home menu (%d->%d)\n", gi_LockCount, gi_LockCount + 1);
    ++gi_LockCount;
}

void HBM_UnlockHomeMenu() {
    // An unlock without a lock is logged and ignored. A count below 0 would keep the menu shut,
    // since HBM_CanOpenMenu asks for exactly 0.
    if (gi_LockCount <= 0) {
        LOG_Msg(0, 0, "Unlocking home menu (NOT LOCKED!)\n");
        return;
    }
    LOG_Msg(0, 0, "Unlocking home menu (%d->%d)\n", gi_LockCount, gi_LockCount - 1);
    --gi_LockCount;
}

void HBM_SmallUpdate() {
    // The reduced form of HBM_Update: a HOME press can bring up the icon here but does not open
    // the menu.
    if (!gb_IconDisplayed && HBM_HomeJustPressed()) gb_IconDisplayed = 1;
}

void HBM_SetMenuFrameHook(void (*hook)()) { g_menuFrameHook = hook; }

// Returns after one update when no menu opens. Otherwise it stays here, updating and drawing,
// until the menu closes or a console request is pending.
void HBM_Loop() {
    // The copy is taken before the first update, because OpenMenu already resets the graphics
    // states. It is written back when the loop is left.
    m_GXHwState = g_GXI_HW_States;
    HBM_Update();
    while (gb_MenuOpen.load()) {
        HBM_Update();
        // Tested between update and drawing, so that a choice that ends the game leaves the loop
        // without another frame. A request that arrives during a save does not show here until the
        // save is written.
        if (RESET_SystemWantAReset()) break;
        HBM_Render();
        if (g_menuFrameHook != nullptr) g_menuFrameHook();
    }
    // On a PC nothing else carries the request out: the menu does, and lets
    // the game unwind.
    while (RESET_SystemWantAReset() && !RESET_TryCarryOut()) OSSleepMilliseconds(200);
    GX_GXRestoreHwStates(&m_GXHwState);
}

void HBM_Update() {
    if (!gb_MenuOpen.load()) {
        // While the icon is up, HOME does nothing, so repeated presses do not restart the fade.
        if (gb_IconDisplayed || !HBM_HomeJustPressed()) return;
        if (!HBM_CanOpenMenu()) {
            gb_IconDisplayed = 1;
            return;
        }
        OpenMenu();
        return;
    }
    // The modal loop holds up the game's frame, so the menu has to advance the clock itself.
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->Update();
    if (gi_RenderEndCounter != 0) {
        (void)HBM_UpdatePad();
        --gi_RenderEndCounter;
        return;
    }
    // The menu answers each of the remotes' statuses in turn, and reads none
    // past the one it closes on: those are the game's. Which statuses the
    // menu takes then follows from the remotes alone, not from the host's
    // pace, so that a recording's replay gives the game the statuses the run
    // gave it (a menu frame that came late read on past the closing press,
    // and the routine lost the frames of the move after the menu).
    HBMSelectBtnNum result = HBM_SELECT_NULL;
    // The first pass calls HBMCalc even without a status, so the menu keeps moving when no remote
    // reports. With three statuses waiting it runs three times, and the fourth read finds nothing
    // and ends the loop.
    for (int32_t status = 0; status < HBM_Ci_PadReadMost; ++status) {
        const bool read = HBM_UpdatePad(1) > 0;
        if (!read && status > 0) break;
        result = HBMCalc(gpst_HBMControllerData);
        if (Closes(result) || !read) break;
    }
    HBMUpdateSound();
    CAudioManager::UpdateSoundEngine();
    if (Closes(result)) {
        // These calls just raise a request flag. HBM_Loop sees it after the menu has closed and
        // carries it out.
        if (result == HBM_SELECT_BTN1) RESET_WiiReturnToMenuCallback();
        if (result == HBM_SELECT_BTN2) RESET_WiiResetCallback();
        // Set because HBM_Loop may still draw once in this pass. HBM_CloseMenu deletes the
        // library's menu, so HBM_Render must not call HBMDraw any more.
        gi_RenderEndCounter = 1;
        HBM_CloseMenu();
    }
}

void HBM_CloseMenu() {
    // A second call must do nothing: the clock lock, the pause and the input lock were each taken
    // once by OpenMenu and may be given back once.
    if (!gb_MenuOpen.load()) return;
    gb_MenuOpen.store(0);
    sDisplayClean();
    HBMDeleteSound();
    HBMDelete();
    SND_fn_vResumeSample();
    APP_VornInput_ResetSpeakerVolume();
    (void)AI_EvalFunc_TIMEUnlock_C();
    AI_EvalFunc_IoSetPadPointerState_C(1);
    AI_EvalFunc_TIMEFactorSet_C(gf_OldSpeedFactor);
    APP_VornInput_UnlockInput();
    // Mirrors the test in OpenMenu, so the world and the videos are resumed only if the menu
    // itself stopped them.
    if (!gb_OldGamePauseStatus) {
        AI_EvalFunc_WORUnPause_C(0, -1);
        BIKSuspendPlayingVideo(0, 0);
    }
    CAudioManager::SendMessage(AUDIO_Cl_MsgResumeAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
}

int32_t HBM_UpdatePad(int32_t most) {
    if (gpst_HBMControllerData == nullptr) return 0;
    int32_t mostRead = 0;
    for (int32_t channel = 0; channel < 4; ++channel) {
        HBMKPadData& pad = gpst_HBMControllerData->wiiCon[channel];
        int32_t type = 0;
        const int32_t probe = WPADProbe(channel, &type);
        // On any other probe result the menu is given no status for this channel. The cursor
        // position is left as it was, so it carries on from there when the remote returns.
        if (!(probe == 0 || probe == -2 || probe == -3 || probe == -4 || probe == -7)) {
            pad.kpad = nullptr;
            continue;
        }
        pad.use_devtype = type == 2 ? 0 : uint32_t(type);
        // The cap is the length of a row in g_padBuffers; a larger request would write past it.
        const int32_t count = KPADRead(channel, g_padBuffers[channel], most < 16 ? most : 16);
        if (count > mostRead) mostRead = count;
        if (count <= 0) {
            memset(g_padBuffers[channel], 0, sizeof g_padBuffers[channel]);
            pad.kpad = nullptr;
            continue;
        }
        KPADStatus& newest = g_padBuffers[channel][0];
        if (type == 3 && uint8_t(newest.error) == 254) newest.error = 0;
        // The menu looks at the newest status only. A host's frames come late
        // and read several statuses at once: a press that began in an older one
        // (HOME to close the menu) would be lost, and the menu would never
        // close. The newest status carries every press of the read.
        for (int32_t older = 1; older < count; ++older) newest.pressedButtons |= g_padBuffers[channel][older].pressedButtons;
        pad.kpad = &newest;
        bool moved = false;
        const uint32_t held = newest.exHeldButtons;
        const bool up = held & 0x0001, left = held & 0x0002, down = held & 0x4000, right = held & 0x8000;
        const int directions = int(up) + int(left) + int(down) + int(right);
        // One direction or two at right angles move the cursor. Up with down, left with right, or
        // three at once cancel out and leave it where it is.
        if (directions == 1 || (directions == 2 && (up || down) && (left || right))) {
            const float step = directions == 1 ? kCursorStep : kCursorDiagonal;
            // Positions run from -1 to 1. A press to the right at 0.98 would reach 1.015 and is
            // held at 1.
            pad.posX = Clamp(pad.posX + (right ? step : 0.0f) - (left ? step : 0.0f));
            pad.posY = Clamp(pad.posY + (down ? step : 0.0f) - (up ? step : 0.0f));
            moved = true;
        }
        const float stickX = Clamp(newest.exStick.x / kStickScale);
        const float stickY = Clamp(newest.exStick.y / kStickScale);
        if (stickX != 0.0f || stickY != 0.0f) {
            pad.posX = Clamp(pad.posX + stickX);
            // Subtracted because a stick pushed up gives a positive value, while the cursor's y
            // grows downwards.
            pad.posY = Clamp(pad.posY - stickY);
            moved = true;
        }
        // Buttons and stick take precedence over pointing in the same read. Without a valid
        // pointer the cursor keeps its last position.
        if (!moved && newest.pointerValid) {
            pad.posX = newest.pointer.x;
            pad.posY = newest.pointer.y;
        }
    }
    return mostRead;
}

void HBM_Render() {
    GXGetProjectionv(g_savedProjection);
    GXI_HW_States_Init();
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    const uint16_t width = static_cast<uint16_t>(FRAME_BUFFER_WIDTH);
    const uint16_t height = static_cast<uint16_t>(FRAME_BUFFER_HEIGHT);
    // Taken on the first frame only: a later copy would contain the menu drawn over the game.
    if (gi_RenderStartCounter == 0) {
        // The last game frame, kept behind the menu while it is open.
        GXFlush();
        GXInvalidateTexAll();
        GXInitTexObj(&g_snapshot, g_pstAfterFXMemory, width, height, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXI_AE_CopyFrameBufferToTexture(&g_snapshot);
    }
    const bool antiAliased = g_pst_mode != nullptr && g_pst_mode->aa != 0;
    if (CInterfaceManager::m_pInstance == nullptr || !CInterfaceManager::m_pInstance->b_SkipPixelFormat) {
        // The hardware antialiases only in the 16-bit RGB565 format with 16-bit depth, so that
        // mode gives up colour and depth precision.
        GXSetPixelFmt(antiAliased ? GX_PF_RGB565_Z16 : GX_PF_RGB8_Z24, GX_ZC_LINEAR);
        GXPixModeSync();
    }
    GDInterface* display = GDInterface::GetCurrent();
    if (display != nullptr) display->BeforeDisplay();
    if (g_pst_mode != nullptr) {
        GX_GXSetViewport(0, 0, g_pst_mode->fbWidth, g_pst_mode->efbHeight, 0, 1);
        GXSetScissor(0, 0, g_pst_mode->fbWidth, g_pst_mode->efbHeight);
    }
    if (g_pstAfterFXMemory != nullptr) {
        LoadUnitOrtho();
        DrawTexturedQuad(g_snapshot, 0, 0, 1, 1, GX_WHITE);
    }
    // Skipped in the pass that closed the menu. The snapshot alone is then left in the frame
    // buffer, and no flip is made here.
    if (gi_RenderEndCounter == 0) {
        const bool wide = SCGetAspectRatio() == SC_ASPECT_RATIO_16x9;
        const float halfWidth = wide ? kMenuHalfWidthWide : kMenuHalfWidth;
        Mtx44 ortho;
        // Top is positive here, so y grows upwards, unlike in the unit projection used for the
        // snapshot.
        C_MTXOrtho(ortho, kMenuHalfHeight, -kMenuHalfHeight, -halfWidth, halfWidth, 0, kMenuFar);
        GXSetProjection(ortho, GX_ORTHOGRAPHIC);
        HBMSetAdjustFlag(wide);
        HBMDraw();
        GXI_HW_States_Init();
        if (display != nullptr) display->Flip();
    }
    GXI_HW_States_Init();
    GXSetProjectionv(g_savedProjection);
    ++gi_RenderStartCounter;
}

// Fades in for 300 ms, holds until 1300 and fades out until 1600. A life of 150 gives 127, 1000
// gives 255, 1450 gives 127 again and 1600 gives -1.
int32_t HBM_IconAlpha(float life) {
    if (life < HBM_Cf_IconFadeMs) return int32_t(255.0f * life / HBM_Cf_IconFadeMs);
    if (life < HBM_Cf_IconFullMs) return 255;
    if (life < HBM_Cf_IconEndMs) return int32_t(255.0f * (1.0f - (life - HBM_Cf_IconFullMs) / HBM_Cf_IconFadeMs));
    return -1;
}

void HBM_HideIcon(bool setup) {
    // Any life past the 1600 ms end will do: the draw below then takes its end branch, which draws
    // nothing and resets the life to -1.
    gf_IconLifeTime = 1700.0f;
    gb_IconDisplayed = 0;
    HBM_DrawIcon(setup);
}

// Does not test gb_IconDisplayed itself. Called with no fade running, it starts a new one, so
// callers should ask HBM_IsIconDisplayed first.
void HBM_DrawIcon(bool) {
    if (gf_IconLifeTime < 0.0f) {
        gf_IconLifeTime = 0.0f;
    } else if (CTimeManager* clock = CTimeManager::GetInstance()) {
        // The frame time is in microseconds: 16683 adds about 16.7 ms to the life.
        gf_IconLifeTime += float(clock->GetFrameTime()) / 1000.0f;
    }
    const int32_t alpha = HBM_IconAlpha(gf_IconLifeTime);
    if (alpha < 0) {
        gf_IconLifeTime = -1.0f;
        gb_IconDisplayed = 0;
        return;
    }
    sDrawBanIcon(alpha);
}
