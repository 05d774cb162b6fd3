// Bodies of the calls the program makes of parts being built beside it,
// each "not built yet". The few that hold state (the universe's request
// byte, the world pause, the clock's time functions) keep just enough for
// the program to run its frames without worlds.
#include "engine/app/app_pending.h"

#include <mutex>

#include "engine/base/save/ino_sav.h"
#include "engine/base/timemanager.h"
#include "platform/sc/sc.h"
#include "platform/wpad/wpad.h"

int WOR_gb_SkipDisplayAfterLoad = 0;
int WOR_gb_FirstTrameAfterLoad = 0;
int WOR_gb_EnableRendering = 1;  // not built yet
int g_bDisableGestura = 0;  // not built yet

namespace {
uint8_t g_changeRequest = WOR_C_NoChange;
bool g_worldPaused = false;
// The main thread and the disc-error thread both update the pads.
std::mutex g_padLock;
uint32_t g_pressed[4] = {};
constexpr int32_t kHomeButton = 55;
}  // namespace

// Not built yet.
void WOR_InitModule() {}
// Not built yet.
void WOR_CloseModule() {}
// Not built yet.
void WOR_Universe_CreateSingletons() {}
// Not built yet.
void WOR_Universe_DestroySingletons() {}
// Not built yet.
void WOR_Universe_Open(uint32_t) {}
// Not built yet.
void WOR_Universe_Close(int32_t) {}
// Not built yet: WOR_gst_Universe.pst_AI.
AI_tdst_Instance_* APP_Universe_GetAI() { return nullptr; }
// Not built yet: WOR_gst_Universe.uc_ChangeRequest.
uint8_t APP_Universe_GetChangeRequest() { return g_changeRequest; }
// Not built yet: WOR_gst_Universe.uc_ChangeRequest.
void APP_Universe_SetChangeRequest(uint8_t request) { g_changeRequest = request; }
// Not built yet: WOR_gst_Universe.st_WorldsTable.
int32_t APP_Universe_GetWorldCount() { return 0; }
// Not built yet: WOR_gst_Universe.st_WorldsTable.
WOR_tdst_World_* APP_Universe_GetWorld(int32_t, uint32_t* flags) {
    if (flags != nullptr) *flags = 0;
    return nullptr;
}
// Not built yet: each view's engine-call callback.
void APP_World_CallViewCallbacks(WOR_tdst_World_*) {}
// Not built yet: WOR_View_Close on every view but the first.
void APP_World_KeepFirstViewOnly(WOR_tdst_World_*) {}
// Not built yet: the view's display device.
void APP_World_SetViewDisplay(WOR_tdst_World_*, GDInterface*) {}
// Not built yet.
void WOR_ResetKillGO() {}
// Not built yet.
void WAY_InitModule() {}
// Not built yet.
void WAY_CloseModule() {}
// Not built yet.
void APP_Text_Initialize() {}
// Not built yet.
void APP_Text_Shutdown() {}
// Not built yet: the locale of the console's language.
int32_t APP_GetCurrentLocaleIndex() {
    switch (SCGetLanguage()) {
        case SC_LANG_JAPANESE: return 6;
        case SC_LANG_FRENCH: return 1;
        case SC_LANG_SPANISH: return 2;
        case SC_LANG_ITALIAN: return 3;
        case SC_LANG_GERMAN: return 4;
        case SC_LANG_DUTCH: return 5;
        default: return 0;
    }
}
// Not built yet.
void APP_DynamicLoading_InitializeInstance() {}
// Not built yet.
void APP_DynamicLoading_ShutdownInstance() {}
// Not built yet.
void APP_DynamicLoading_Tick() {}
// Not built yet.
bool APP_Loader_IsIdle() { return false; }
// Not built yet.
void APP_Visibility_Initialize() {}
// Not built yet.
void APP_Visibility_Shutdown() {}
// Not built yet.
void WOR_Render(WOR_tdst_World_*, GDInterface*) {}
// Not built yet: the input module's start, which starts the saves.
void INO_InitModule() { INO_SavInitModule(); }
// Not built yet: the input update, which advances the saves.
void INO_Update() {
    APP_VornInput_Update();
    INO_Save_Update();
}
// Not built yet.
void INO_Reinit() { INO_SavReinit(); }
// Not built yet.
void INO_CloseModule() { INO_SavCloseModule(); }
// Not built yet.
void INO_SetPadPointerState(int) {}
// Not built yet.
int32_t INO_GetVibrationState() { return 0; }
// Not built yet.
void INO_SetVibrationState(int) {}
// Not built yet.
bool APP_Pad_IsButtonJustDown(int32_t, int32_t) { return false; }
// Not built yet: the buttons pressed since the last update, from the remotes.
void APP_VornInput_Update() {
    std::lock_guard<std::mutex> guard(g_padLock);
    for (int32_t channel = 0; channel < 4; ++channel) {
        KPADStatus samples[16];
        const int32_t count = KPADRead(channel, samples, 16);
        g_pressed[channel] = 0;
        for (int32_t i = 0; i < count; ++i) g_pressed[channel] |= samples[i].pressedButtons;
    }
}
// Not built yet: HOME only.
bool APP_VornInput_IsButtonJustPressed(int32_t pad, int32_t button) {
    std::lock_guard<std::mutex> guard(g_padLock);
    return pad >= 0 && pad < 4 && button == kHomeButton && (g_pressed[pad] & KPAD_BUTTON_HOME) != 0;
}
// Not built yet.
void APP_VornInput_LockInput() {}
// Not built yet.
void APP_VornInput_UnlockInput() {}
// Not built yet.
void APP_VornInput_ResetSpeakerVolume() {}
// Not built yet: over the engine clock.
float AI_EvalFunc_TIME_FactorGet_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetWorldSpeedFactor() : 1.0f;
}
// Not built yet: over the engine clock.
void AI_EvalFunc_TIMEFactorSet_C(float factor) {
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->SetWorldSpeedFactor(factor);
}
// Not built yet: over the engine clock.
int32_t AI_EvalFunc_TIMELock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Lock() : 0;
}
// Not built yet: over the engine clock.
int32_t AI_EvalFunc_TIMEUnlock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Unlock() : 0;
}
// Not built yet.
void AI_EvalFunc_WORPause_C(int32_t, int32_t) { g_worldPaused = true; }
// Not built yet.
void AI_EvalFunc_WORUnPause_C(int32_t, int32_t) { g_worldPaused = false; }
// Not built yet.
void AI_EvalFunc_IoSetPadPointerState_C(int32_t) {}
// Not built yet.
bool APP_IsWorldPaused() { return g_worldPaused; }
// Not built yet.
void GarbageCollectAITimers(float) {}
// Not built yet.
void AI_FreeGPPFlashStrings() {}
// Not built yet.
void AI_TIME_DestroyAllTimers() {}
// Not built yet.
void TEX_Anim_Update(GDInterface*) {}
// Not built yet: no warning-screen texture on this disc.
bool GXI_InitStrapTextures() { return false; }
// Not built yet.
void GXI_SplashScreenRender(int32_t, int32_t) {}
// Not built yet.
void GXI_WiiStrapThread_stop() {}
// Not built yet.
void GXI_alloc_font() {}
// Not built yet.
void DVDSetAutoFatalMessaging(int32_t) {}
// Not built yet.
void APP_World_DeleteObject(WOR_tdst_World_*, OBJ_tdst_GameObject_*) {}
