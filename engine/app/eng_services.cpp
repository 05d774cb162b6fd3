// What the program installs into the modules below it: the script
// runtime's engine hooks (the per-world step, the load callbacks) and the
// world's service entries whose counterparts the program holds. Installed by
// ENG_InitApplication, cleared by ENG_CloseApplication; main thread, except
// the loader's tables entry, which the background loader calls.
//
// Entries other folders fill: the particle buffers' reclaim (the effects),
// the textures' reclaim and purge (the render model), the collision reports
// (physics) and the script's system references (the script's world
// services).
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/app/eng.h"
#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_special.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "render/effects/gfx.h"
#include "render/model/gdi.h"
#include "render/model/tex_list.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/library/ai_input.h"
#include "ui/bik.h"
#include "ui/text/str.h"
#include "ui/ui.h"

extern std::vector<char*>* g_AllStrings;

namespace {

// Raised by the loader after its tables call; the main loop re-arms the
// next tables time from its own clock reading (the clock belongs to the
// main thread).
std::atomic<bool> g_loaderCalledTables{false};

GDInterface* Display() { return GDInterface::GetCurrent(); }

void FreeAllStrings() {
    if (g_AllStrings == nullptr) return;
    for (char* s : *g_AllStrings) _MEM_Free(s);
    g_AllStrings->clear();
}

}  // namespace

// A play request of a master type tells every script (message 2, the
// request's number and event id in its integers), at their next tick.
static void PostMasterTypeRequest(int32_t number, uint32_t eventId) {
    static AI_tdst_Message_ message;
    if (AIObjectManager::sm_pInstance == nullptr) return;
    message = AI_tdst_Message_{};
    message.i_A = number;
    message.i_B = static_cast<int32_t>(eventId);
    message.i_Id = 2;
    AIObjectManager::sm_pInstance->PostMessage(0xFFFFFFFFu, &message);
}

bool ENG_TakeLoaderTablesCall() { return g_loaderCalledTables.exchange(false); }

void ENG_ConnectServices() {
    AI_g_EngineHooks.pfn_IsEngineRunning = [] { return ENG_gb_EngineRunning != 0; };
    AI_g_EngineHooks.pfn_OneWorldEngineCall = &ENG_OneWorldEngineCall;
    AI_g_EngineHooks.pfn_RunAICallback = &ENG_RunAICallback;
    AI_g_EngineHooks.pfn_IsAudioActive = &CAudioManager::IsActive;

    WOR_tdst_Services_& s = WOR_g_Services;
    // A world's close stops every remote's rumble the scripts started (also
    // from the loader thread: the input bridge's lock orders it, and with the
    // input closed it does nothing).
    s.AI_StopAllRumbles = &AI_EvalFunc_INO_RumbleStopAll_C;
    s.ENG_InitOneWorld = &ENG_InitOneWorld;
    s.ENG_DestroyAllGeneratedGAOs = [](WOR_tdst_World_* world, int reinitOthers, int mode) {
        ENG_DestroyAllGeneratedGAOs(world, reinitOthers, mode);
    };
    s.CTimeManager_RepeatFrame = [] {
        if (CTimeManager* clock = CTimeManager::GetInstance()) clock->RaiseRepeatFlag();
    };
    s.AI_pst_GetMainActor = [] { return AI_gpst_MainActors[0]; };
    s.AI_SendMessageEx2 = [](OBJ_tdst_GameObject_* object, int32_t id, int32_t message, uint32_t value) {
        AI_SendMessageEx2(object, id, message, int(value));
    };
    s.DisplayAttach = [](WOR_tdst_World_*) { DisplayAttach(Display()); };
    s.GDInterface_DetachWorld = [](WOR_tdst_World_* world) {
        GDInterface* display = Display();
        if (display != nullptr && display->pst_World == world) (void)display->DetachWorld();
    };
    s.Audio_IsActive = &CAudioManager::IsActive;
    s.CInaudibleSectors_Callback = &CInaudibleSectors::Callback;
    s.CInaudibleSectors_Destroy = [](CInaudibleSectors* sectors) { CInaudibleSectors::Destroy(&sectors); };
    // The objects' sound roll-off records and the per-object sound
    // properties live as long as the program's services.
    CSpecialAudioProperties::Create();
    OBJ_g_Services.CreateSoundRolloff = &CSpecialAudioProperties::CreateSoundRolloff;
    OBJ_g_Services.LoadSoundRolloff = &CSpecialAudioProperties::LoadSoundRolloff;
    OBJ_g_Services.DuplicateSoundRolloff = &CSpecialAudioProperties::DuplicateSoundRolloff;
    OBJ_g_Services.FreeSoundRolloff = &CSpecialAudioProperties::FreeSoundRolloff;
    // The world's messages, package loads and object deletions reach the
    // audio layer, and it reaches the scripts and the video players.
    AUDIO_ConnectServices();
    AUDIO_g_ManagerHooks = {&PostMasterTypeRequest, &BIKUpdateAudioSync};
    s.ENG_RaiseForceAttach = [] { ENG_gb_ForceAttach = 1; };
    s.ENG_RaiseFirstFrame = [] { ENG_gb_FirstFrame = 1; };
    s.ENG_FreeAllStrings = &FreeAllStrings;
    s.ENG_TablesCalledByLoader = [] { g_loaderCalledTables.store(true); };
    s.AI_UpdateDynAIStackAfterword = &AI_UpdateDynAIStackAfterword;
    s.GFX_Free = &GFX_Free;
    s.GFX_Attached = &GFX_Attached;
    OBJ_g_Services.GFX_RemoveOwner = &GFX_RemoveOwner;
    // The direct road's steps before and after a load.
    s.BIKRunLoadingVideo = &BIKRunLoadingVideo;
    s.GFX_End = &GFX_End;
    s.STR_3DStringList_Clear = &STR_3DStringList_Clear;
    s.TEX_Memory_Close = &TEX_Memory_Close;
    s.STR_ReinitAll = &STR_ReinitAll;
    s.GDInterface_Request = [](GDInterface* display, uint32_t request, uintptr_t value) {
        (void)display->Request(request, value);
    };
    // The interface draws after the 3-D scene; a world-list load clears it.
    s.CInterfaceManager_ClearClips = [](int all) {
        if (CInterfaceManager::m_pInstance != nullptr) CInterfaceManager::m_pInstance->ClearClips(all);
    };
    VIS_g_Services.CInterfaceManager_Render = [](GDInterface* display) {
        if (CInterfaceManager::m_pInstance != nullptr) CInterfaceManager::m_pInstance->Render(display);
    };
    OBJ_g_Services.RemoveAllLayersOnObject = [](OBJ_tdst_GameObject_* object) {
        if (CInterfaceManager::m_pInstance != nullptr) CInterfaceManager::m_pInstance->RemoveAllLayersOnObject(object);
    };
}

void ENG_DisconnectServices() {
    AI_g_EngineHooks = AI_tdst_EngineHooks_{};
    WOR_tdst_Services_& s = WOR_g_Services;
    s.AI_StopAllRumbles = nullptr;
    s.ENG_InitOneWorld = nullptr;
    s.ENG_DestroyAllGeneratedGAOs = nullptr;
    s.CTimeManager_RepeatFrame = nullptr;
    s.AI_pst_GetMainActor = nullptr;
    s.AI_SendMessageEx2 = nullptr;
    s.DisplayAttach = nullptr;
    s.GDInterface_DetachWorld = nullptr;
    s.CInterfaceManager_ClearClips = nullptr;
    VIS_g_Services.CInterfaceManager_Render = nullptr;
    OBJ_g_Services.RemoveAllLayersOnObject = nullptr;
    s.Audio_IsActive = nullptr;
    s.CInaudibleSectors_Callback = nullptr;
    s.CInaudibleSectors_Destroy = nullptr;
    OBJ_g_Services.CreateSoundRolloff = nullptr;
    OBJ_g_Services.LoadSoundRolloff = nullptr;
    OBJ_g_Services.DuplicateSoundRolloff = nullptr;
    OBJ_g_Services.FreeSoundRolloff = nullptr;
    AUDIO_DisconnectServices();
    AUDIO_g_ManagerHooks = {};
    CSpecialAudioProperties::Destroy();
    s.ENG_RaiseForceAttach = nullptr;
    s.ENG_RaiseFirstFrame = nullptr;
    s.ENG_FreeAllStrings = nullptr;
    s.ENG_TablesCalledByLoader = nullptr;
    s.AI_UpdateDynAIStackAfterword = nullptr;
    s.GFX_Free = nullptr;
    s.GFX_Attached = nullptr;
    OBJ_g_Services.GFX_RemoveOwner = nullptr;
    s.BIKRunLoadingVideo = nullptr;
    s.GFX_End = nullptr;
    s.STR_3DStringList_Clear = nullptr;
    s.TEX_Memory_Close = nullptr;
    s.STR_ReinitAll = nullptr;
    s.GDInterface_Request = nullptr;
    s.CInterfaceManager_ClearClips = nullptr;
    g_loaderCalledTables.store(false);
}
