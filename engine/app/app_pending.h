// What the program calls of the parts being built beside it (worlds and the
// universe, visibility and the world draw pass, the engine's input and its
// pad bridge, the script library's time and pause functions, languages,
// the warning screen's textures). Each is named as its owner names it, or,
// where the owner's record is not in this tree yet, by a small APP_ call
// that stands for the field access. app_pending.cpp holds their bodies,
// each marked "not built yet", until they are connected.
#pragma once

#include <cstdint>

class GDInterface;
struct WOR_tdst_World_;
struct AI_tdst_Instance_;

// ---- worlds and the universe ---------------------------------------------
constexpr uint8_t WOR_C_NoChange = 0xFF;
constexpr uint8_t WOR_C_ReopenUniverse = 0xFE;
constexpr uint32_t WOR_C_WorldActive = 0x1;
void WOR_InitModule();
void WOR_CloseModule();
void WOR_Universe_CreateSingletons();
void WOR_Universe_DestroySingletons();
void WOR_Universe_Open(uint32_t key);
void WOR_Universe_Close(int32_t unused);
extern int WOR_gb_SkipDisplayAfterLoad;
extern int WOR_gb_EnableRendering;
extern int WOR_gb_FirstTrameAfterLoad;
// WOR_gst_Universe.pst_AI, .uc_ChangeRequest and its world table.
AI_tdst_Instance_* APP_Universe_GetAI();
uint8_t APP_Universe_GetChangeRequest();
void APP_Universe_SetChangeRequest(uint8_t request);
int32_t APP_Universe_GetWorldCount();
// The world of a table cell (null for a free cell) and its flags word.
WOR_tdst_World_* APP_Universe_GetWorld(int32_t index, uint32_t* flags);
// The world's views' engine-call callbacks, in order (WOR_tdst_View_).
void APP_World_CallViewCallbacks(WOR_tdst_World_* world);
// Closes every view but the first (ENG_ReinitOneWorld).
void APP_World_KeepFirstViewOnly(WOR_tdst_World_* world);
// Stores the display device in the world's view (s_Display).
void APP_World_SetViewDisplay(WOR_tdst_World_* world, GDInterface* display);
void WOR_ResetKillGO();
void WAY_InitModule();
void WAY_CloseModule();
void APP_Text_Initialize();   // Text::Initialize
void APP_Text_Shutdown();     // Text::Shutdown
// Language::GetCurrentTerritory()->GetCurrentLocale().
int32_t APP_GetCurrentLocaleIndex();
void APP_DynamicLoading_InitializeInstance();
void APP_DynamicLoading_ShutdownInstance();
void APP_DynamicLoading_Tick();
// The background loader exists and is idle (state 1).
bool APP_Loader_IsIdle();

// ---- visibility and the world draw pass ----------------------------------
void APP_Visibility_Initialize();  // VisibilityManagement::VisibilityManager::Initialize
void APP_Visibility_Shutdown();
void WOR_Render(WOR_tdst_World_* world, GDInterface* display);

// ---- the engine's input and the pad bridge --------------------------------
void INO_InitModule();
void INO_Update();
void INO_Reinit();
void INO_CloseModule();
void INO_SetPadPointerState(int on);
int32_t INO_GetVibrationState();
void INO_SetVibrationState(int on);
// INO_b_Pad_IsButtonJustDown(pad, button).
bool APP_Pad_IsButtonJustDown(int32_t pad, int32_t button);
// VornInput: Update, IsButtonJustPressed, LockInput, UnlockInput,
// ResetSpeakerVolume on the bridge's instance.
void APP_VornInput_Update();
bool APP_VornInput_IsButtonJustPressed(int32_t pad, int32_t button);
void APP_VornInput_LockInput();
void APP_VornInput_UnlockInput();
void APP_VornInput_ResetSpeakerVolume();

// ---- the script library's functions the HOME menu calls --------------------
float AI_EvalFunc_TIME_FactorGet_C();
void AI_EvalFunc_TIMEFactorSet_C(float factor);
int32_t AI_EvalFunc_TIMELock_C();
int32_t AI_EvalFunc_TIMEUnlock_C();
void AI_EvalFunc_WORPause_C(int32_t a, int32_t b);
void AI_EvalFunc_WORUnPause_C(int32_t a, int32_t b);
void AI_EvalFunc_IoSetPadPointerState_C(int32_t on);
// Whether the world is paused (AI_EvalFunc_WORPause_C's state).
bool APP_IsWorldPaused();

// ---- the script library's per-frame calls --------------------------------
void GarbageCollectAITimers(float scaledDt);
void AI_FreeGPPFlashStrings();
void AI_TIME_DestroyAllTimers();

// ---- the render model's animated textures ---------------------------------
void TEX_Anim_Update(GDInterface* display);

// ---- the graphics device's screens ----------------------------------------
bool GXI_InitStrapTextures();
void GXI_SplashScreenRender(int32_t firstTexture, int32_t alreadyBound);
void GXI_WiiStrapThread_stop();
void GXI_alloc_font();

// ---- the rest -------------------------------------------------------------
// The motion glue's switch (the script library's).
extern int g_bDisableGestura;
// The disc library's own fatal message (off: the program shows its own).
void DVDSetAutoFatalMessaging(int32_t on);
// Removes a generated object from the world and deletes it
// (WOR_World_DetachObject, SnP::Manager::RemoveObject, OBJ_GameObject_Remove).
void APP_World_DeleteObject(WOR_tdst_World_* world, struct OBJ_tdst_GameObject_* object);
