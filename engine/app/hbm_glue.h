// The HOME-button menu glue: loads the menu's files, decides when it may
// open, freezes the game while it is open (clock, world, sound, video,
// input), feeds it the remotes, draws it over the last game frame and turns
// its answers into console requests. When the menu may not open, an icon
// fades in and out instead. Main thread; the modal loop runs inside the
// display's AfterDisplay.
#pragma once

#include <cstdint>

struct HBMDataInfo;
struct HBMControllerData;

// Engine button 55: HOME.
constexpr int32_t HBM_Cl_HomeButton = 55;
constexpr uint32_t HBM_Cul_WorkMemory = 524288;
constexpr uint32_t HBM_Cul_SoundMemory = 100096;
constexpr float HBM_Cf_IconFadeMs = 300.0f;
constexpr float HBM_Cf_IconFullMs = 1300.0f;
constexpr float HBM_Cf_IconEndMs = 1600.0f;

extern HBMDataInfo* gpst_HBInfo;
extern HBMControllerData* gpst_HBMControllerData;
extern float gf_IconLifeTime;
extern int32_t gi_LockCount;
extern float gf_OldSpeedFactor;
extern uint8_t gb_OldGamePauseStatus;

void HBM_InitModule();
// Frees what HBM_InitModule loaded (program end and tests).
void HBM_CloseModule();
void HBM_Loop();
void HBM_SmallUpdate();
void HBM_Update();
void HBM_Render();
// The statuses the menu reads at most in one of its frames, per remote.
constexpr int32_t HBM_Ci_PadReadMost = 16;
// Reads up to `most` statuses of each remote, oldest first (0 reads none and
// leaves every pad without a status); the newest carries the presses of
// them all. Returns the most statuses a remote gave.
int32_t HBM_UpdatePad(int32_t most = HBM_Ci_PadReadMost);
void HBM_CloseMenu();
bool HBM_CanOpenMenu();
// True when a remote's input of this frame pressed HOME.
bool HBM_HomeJustPressed();
void HBM_LockHomeMenu();
void HBM_UnlockHomeMenu();
bool HBM_IsMenuOpen();
bool HBM_IsIconDisplayed();
void HBM_HideIcon(bool setup);
void HBM_DrawIcon(bool setup);
// The icon's alpha for a life in milliseconds; -1 once it has ended.
int32_t HBM_IconAlpha(float lifeMs);
// Host: called after each frame of the menu's modal loop (the program steps
// the remotes and counts the frame there in a run of a fixed length).
void HBM_SetMenuFrameHook(void (*hook)());
// The layout archive's path for a locale index.
const char* HBM_LayoutFile(int32_t locale);
