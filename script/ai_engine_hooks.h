// Calls from the script runtime up into the program (engine/app, the audio
// layer, the event tracks), installed by them at start-up as BIG_g_Hooks
// is. A null hook answers "no" and does nothing.
#pragma once

#include <cstdint>

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;

struct AI_tdst_EngineHooks_ {
    bool (*pfn_IsEngineRunning)();                    // ENG_gb_EngineRunning
    void (*pfn_OneWorldEngineCall)(WOR_tdst_World_*);  // ENG_OneWorldEngineCall
    void (*pfn_RunAICallback)();                      // ENG_RunAICallback
    bool (*pfn_IsAudioActive)();                      // CAudioManager::IsActive
    void (*pfn_ClearCurrentEventTrack)();             // EVE_gpst_CurrentTrack = null
    // The script library's calls into the program.
    void (*pfn_ReinitOneObject)(OBJ_tdst_GameObject_*, int32_t);  // ENG_ReinitOneObject
    void (*pfn_RequestReinit)();                      // ENG_gb_NeedToReinit = 1
    bool (*pfn_IsEventRunning)();                     // ENG_gb_EVERunning
    void (*pfn_LockHomeMenu)();                       // HBM_LockHomeMenu
    void (*pfn_UnlockHomeMenu)();                     // HBM_UnlockHomeMenu
};
extern AI_tdst_EngineHooks_ AI_g_EngineHooks;
