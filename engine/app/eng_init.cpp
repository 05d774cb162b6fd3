// The engine's start and stop in their fixed order, and the restart of
// worlds in place. Main thread; critical section 1 guards the world tables
// against the background loader.
#include <cstring>
#include <vector>

#include "engine/anim/ani.h"
#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/audio/audio_callbacks.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_objects.h"
#include "engine/audio/audio_zone_hooks.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_bonekinds.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/gao_mdf.h"
#include "engine/modifiers/mdf_flashtex.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/modifiers/mdf_disturber.h"
#include "engine/modifiers/mdf_ambiance.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_animated_material.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/modifiers/mdf_wave.h"
#include "engine/modifiers/mdf_predepth.h"
#include "engine/modifiers/mdf_shadow.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/grid.h"
#include "engine/world/wor.h"
#include "platform/module/module.h"
#include "platform/os/os.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_gao.h"
#include "render/effects/gra.h"
#include "render/effects/pag.h"
#include "render/model/gdi.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "engine/anim/eve.h"
#include "engine/world/loader.h"
#include "engine/world/visibility/vis_services.h"
#include "render/model/gro_visibility.h"
#include "render/model/gro_world.h"
#include "script/ai2c.h"
#include "render/gx/gxi_hwstates.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/ai_world_lib.h"
#include "script/library/ai_save.h"
#include "script/library/ai_track.h"
#include "ui/bik_manager.h"
#include "ui/text/str.h"
#include "ui/ui.h"

uint8_t* SOFT_gpc_BigBuffer = nullptr;
uint32_t SIZE_BIG_BUFFER = 0;
uint32_t size_SOFT_Compute = 0;
void* DefaultFifo = nullptr;
std::vector<char*>* g_AllStrings = nullptr;
int32_t ENG_gb_ReinitInProgress = 0;

namespace {

char g_attachedWorldName[60] = {};

void FreeStrings(std::vector<char*>*& strings) {
    if (strings == nullptr) return;
    for (char* s : *strings) _MEM_Free(s);
    delete strings;
    strings = nullptr;
}

}  // namespace

void ENG_InitDisplay() {
    memset(&MAI_gst_MainHandles, 0, sizeof MAI_gst_MainHandles);
    size_SOFT_Compute = ENG_Cul_SoftCompute;
    SIZE_BIG_BUFFER = SIZE_BIG_BUFFER_BYTES;
    OSHostDetail("Size of Big buffer: %d\n", int(SIZE_BIG_BUFFER));
    OSHostDetail("Size of GXI_AfterFXMemorySize: %d\n", int(ENG_Cul_AfterFXMemory));
    OSHostDetail("Size of GXI_DefaultFIFOSize: %d\n", int(ENG_Cul_DefaultFIFO));
    OSHostDetail("Size of size_SOFT_Compute: %d\n", int(size_SOFT_Compute));
    if (SOFT_gpc_BigBuffer == nullptr) {
        SOFT_gpc_BigBuffer = static_cast<uint8_t*>(_MEM_p_AllocAlign(SIZE_BIG_BUFFER, 64, "ENG::BigBuffer"));
    }
    if (SOFT_gpc_BigBuffer == nullptr) {
        OSFatal("ENG_InitDisplay: no memory for the %u-byte big buffer\n", SIZE_BIG_BUFFER);
        return;
    }
    memset(SOFT_gpc_BigBuffer, 0, SIZE_BIG_BUFFER);
    g_pstAfterFXMemory = SOFT_gpc_BigBuffer;
    CFlashLoader::SetSharedBuffer(g_pstAfterFXMemory);
    DefaultFifo = SOFT_gpc_BigBuffer + ENG_Cul_AfterFXMemory;
    SOFT_gp_Compute = reinterpret_cast<SOFT_tdst_ComputingBuffers_*>(SOFT_gpc_BigBuffer + ENG_Cul_AfterFXMemory +
                                                                      ENG_Cul_DefaultFIFO);
    APP_Text_Initialize();
    if (CTimeManager::GetInstance() == nullptr) new CTimeManager();
}

void ENG_CloseDisplay() {
    if (SOFT_gpc_BigBuffer != nullptr) _MEM_Free(SOFT_gpc_BigBuffer);
    SOFT_gpc_BigBuffer = nullptr;
    g_pstAfterFXMemory = DefaultFifo = nullptr;
    CFlashLoader::SetSharedBuffer(nullptr);
    SOFT_gp_Compute = nullptr;
}

namespace {

STR_tdst_Struct_* AsText(void* text) { return static_cast<STR_tdst_Struct_*>(text); }

// A character effect's playing sound is named by its audio object's global
// id, which no later sound takes: the pool slot of a sound that ended before
// the effect's end may already serve another, which the effect's stop must
// leave alone.
void* PlayingOf(int32_t globalId) {
    return globalId > 0 ? reinterpret_cast<void*>(static_cast<intptr_t>(globalId)) : nullptr;
}
int32_t GlobalIdOf(void* playing) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(playing)); }

// The character effects' sounds play, stop and name their game object
// through the audio manager.
void ConnectCharacterFXAudio() {
    MDF_g_CFXAudio.SendEvent = [](uint32_t event, uint32_t type, OBJ_tdst_GameObject_* object, int32_t) -> void* {
        return PlayingOf(CAudioManager::SendMessage(AUDIO_Cl_MsgPlay, event, object, static_cast<int32_t>(type), nullptr));
    };
    MDF_g_CFXAudio.StopEvent = [](void* playing, float fade) {
        SParams_Event params(GlobalIdOf(playing), fade);
        (void)CAudioManager::SendMessage(AUDIO_Cl_MsgStop, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, &params);
    };
    MDF_g_CFXAudio.GetGameObject = [](void* playing) -> OBJ_tdst_GameObject_* {
        const CAudioObject* audio = CAudioObjectManager::FindObjectWithGlobalId(GlobalIdOf(playing));
        return audio != nullptr ? const_cast<OBJ_tdst_GameObject_*>(audio->GetGameObject()) : nullptr;
    };
}

}  // namespace

// The text and object effects reach the text visuals and animation, which
// lie above them, through the effects' hook table.
void ENG_ConnectEffectsHooks() {
    GFX_tdst_Hooks_& h = GFX_g_Hooks;
    h.pfn_TextOf = [](OBJ_tdst_GameObject_* object) -> void* { return STR_pst_Get(object); };
    h.pfn_TextLength = [](void* text, int32_t string) {
        return string < 0 ? -1 : STR_l_GetLength(AsText(text), static_cast<uint32_t>(string));
    };
    h.pfn_TextString = [](void* text, int32_t string, GFX_tdst_TextString_* out) {
        const STR_tdst_String_* s = STR_pst_GetString(AsText(text), string);
        if (s == nullptr) return false;
        *out = {s->uw_Flags, s->uw_First, s->f_PivotX, s->f_PivotY};
        return true;
    };
    h.pfn_TextRect = [](void* text, int32_t string, MATH_tdst_Vector_* min, MATH_tdst_Vector_* max) {
        STR_GetRectShort(AsText(text), string, 0, -1, min, max);
    };
    h.pfn_TextSize = [](void* text, float* width, float* height) {
        *width = AsText(text)->uw_Width;
        *height = AsText(text)->uw_Height;
    };
    h.pfn_TextLetter = [](void* text, uint32_t index, GFX_tdst_TextLetter_* out) {
        const STR_tdst_Struct_* t = AsText(text);
        if (t->dst_Letter == nullptr || index >= t->ul_NbMaxLetters) return false;
        const STR_tdst_Letter_& l = t->dst_Letter[index];
        *out = {l.ul_Flags & STR_Cul_LF_CharMask, static_cast<int32_t>((l.ul_Flags & STR_Cul_LF_FontMask) >> STR_Cul_LF_FontShift),
                float(l.x), float(l.y), float(l.w), float(l.h)};
        return true;
    };
    h.pfn_TextGlyph = [](int32_t font, uint32_t code, float uv[4]) {
        GRO_tdst_Visu_* visu = STR_sgpst_GO != nullptr ? OBJ_GetVisu(STR_sgpst_GO) : nullptr;
        const STR_tdst_FontDesc_* desc = visu != nullptr ? STR_pst_GetFontDesc(visu->pst_Material, font) : nullptr;
        if (desc == nullptr) return false;
        const STR_tdst_FontLetterDesc_& g = STR_Glyph(desc, code);
        uv[0] = g.f_UL, uv[1] = g.f_UR, uv[2] = g.f_VLow, uv[3] = g.f_VUp;
        return true;
    };
    h.pfn_AnimatedRender = [](OBJ_tdst_GameObject_* object) {
        ANI_OneBlendingAndBonesHierarchyCall(object);
        ANI_Render(object);
    };
}

void ENG_InitApplication() {
    g_bWatchStrings = 0;
    g_WatchStrings = new std::vector<char*>();
    g_WatchStrings->reserve(448);
    g_AllStrings = new std::vector<char*>();
    g_AllStrings->reserve(150);
    CriticalSections::Initialize();
    // The clock goes with each pass's close; a restart pass needs one again.
    if (CTimeManager::GetInstance() == nullptr) new CTimeManager();
    if (BFManager::GetInstance() == nullptr) (void)BFManager::CreateInstance();
    if (CAudioManager::ms_pInstance == nullptr) CAudioManager::ms_pInstance = new CAudioManager();
    if (SnP::Manager::sm_pInstance == nullptr) SnP::Manager::sm_pInstance = new SnP::Manager();
    WOR_Universe_CreateSingletons();
    if (!BIG_InitBuffers()) LOG_Msg(0, 2, "ENG_InitApplication: the bigfile's streaming buffer could not be made\n");
    // The big buffer doubles as the bigfile's request buffer; the two uses
    // never overlap in time.
    BIG_gp_GlobalBuffer = reinterpret_cast<char*>(SOFT_gpc_BigBuffer);
    BIG_gi_GlobalBufferSize = SOFT_gpc_BigBuffer != nullptr ? int32_t(SIZE_BIG_BUFFER) : 0;

    ENG_Trace("LOG_InitModule");
    LOG_InitModule();
    ENG_Trace("BIG_InitModule");
    BIG_InitModule();
    // The key-reference loader sits above the bigfile and fills its hooks.
    LOA_InitModule();
    ENG_Trace("INO_InitModule");
    INO_InitModule();
    ENG_Trace("AI_InitModule");
    AI_InitModule();
    ENG_Trace("WAY_InitModule");
    WAY_InitModule();
    ENG_Trace("MATH_InitModule");
    MATH_InitModule();
    ENG_Trace("TAB_InitModule");
    TAB_InitModule();
    // The render model reaches the world's objects, and visibility and the
    // draw pass reach the display, through tables filled here; the text
    // module's start (through the render model's hooks) already makes a
    // game object with a visual.
    GRO_ConnectToWorld();
    STR_InstallHooks();
    // Particles start with the display device and reach the program and
    // the audio layer, which lie above them, through their services.
    PAG_InstallHooks();
    GRA_InstallHooks();
    PAG_g_Services.pfn_EngineRunning = [] { return ENG_gb_EngineRunning != 0; };
    PAG_g_Services.pfn_ReinitInProgress = [] { return ENG_gb_ReinitInProgress != 0; };
    PAG_g_Services.pfn_GetMainActor = [] { return AI_gpst_MainActors[0]; };
    PAG_g_Services.pfn_SendPAGEvent = [](uint32_t event, int32_t type, void* generator) {
        (void)CAudioManager::SendPAGEvent(event, type, generator);
    };
    ENG_Trace("GDInterface::InitModule");
    GDInterface::InitModule();
    GRO_ConnectToVisibility();
    VIS_g_Services.BIKHasRendered = &BIKHasRendered;
    VIS_g_Services.BIKRenderForeground = &BIKRenderForeground;
    // The world draws its effect lists, and the device tests flares after
    // the frame and frees the effects' scratch object when it closes.
    VIS_g_Services.GFX_Render = &GFX_Render;
    GDI_g_Hooks.pfn_EffectsTest = &GFX_TestWorld;
    GDI_g_Hooks.pfn_EffectsEnd = &GFX_End;
    // A drawn mesh runs its script's render callbacks, as an animated
    // object's draw does; a world attached to the display resets its
    // effects' state that followed the world it replaced.
    GDI_g_Hooks.pfn_ExecRenderCallback = [](OBJ_tdst_GameObject_* object) { (void)AI_ExecCallback(object, 0, 0); };
    GDI_g_Hooks.pfn_ExecAfterRenderCallback = [](OBJ_tdst_GameObject_* object) {
        (void)AI_ExecCallback(object, 1, 0);
    };
    GDI_g_Hooks.pfn_WorldAttached = &WOR_World_Attached;
    ENG_ConnectEffectsHooks();
    // The fade rules follow the main actor and, after a list switch, the
    // loader's last list; the world's draw ends by re-sending the GX shadow.
    VIS_g_Services.AI_GetFirstMainActor = [] { return AI_gpst_MainActors[0]; };
    VIS_g_Services.Loader_GetLastWorldListKey = [](uint32_t* key) {
        if (gpLoader == nullptr) return false;
        *key = gpLoader->m_ulSwitchedListKey;
        return true;
    };
    VIS_g_Services.GX_GXRestoreHwStates = [] { GX_GXRestoreHwStates(&g_GXI_HW_States); };
    GDI_g_Hooks.pfn_HideHomeMenuIcon = [] {
        if (HBM_IsIconDisplayed()) HBM_DrawIcon(false);
    };
    // Layer animation stands still while the engine does (the HOME menu, a
    // disc error).
    GDI_g_Hooks.pfn_EngineRunning = [] { return ENG_gb_EngineRunning; };
    ENG_Trace("MDF_Modifier_Init");
    MDF_Modifier_Init();
    ENG_Trace("DYN_InitModule");
    DYN_InitModule();
    DYN_gpi_FirstFrame = &ENG_gb_FirstFrame;
    ENG_Trace("COL_InitModule");
    COL_InitModule();
    ENG_Trace("ANI_InitModule");
    EVE_gpi_EVERunning = &ENG_gb_EVERunning;
    ANI_InitModule();
    ENG_Trace("DynamicLoading::Manager::InitializeInstance");
    APP_DynamicLoading_InitializeInstance();
    ENG_Trace("WOR_InitModule");
    WOR_InitModule();
    // The world loader and the script hypervisor reach the engine (each
    // world's step, the start of new worlds, the flags a load changes)
    // through these; without them no world is ever simulated.
    ENG_ConnectServices();
    AIW_ConnectWorldServices();
    // The script library restarts objects, asks for the engine's restart and
    // scales moves made from event keys through these.
    AI_g_EngineHooks.pfn_ReinitOneObject = &ENG_ReinitOneObject;
    AI_g_EngineHooks.pfn_RequestReinit = [] { ENG_gb_NeedToReinit = 1; };
    AI_g_EngineHooks.pfn_IsEventRunning = [] { return ENG_gb_EVERunning != 0; };
    AI_g_EngineHooks.pfn_LockHomeMenu = &HBM_LockHomeMenu;
    AI_g_EngineHooks.pfn_UnlockHomeMenu = &HBM_UnlockHomeMenu;
    // The script pass starts with no event track current: what the library
    // does for "the current track" must not reach the last one animation ran.
    AI_g_EngineHooks.pfn_ClearCurrentEventTrack = [] { EVE_gpst_CurrentTrack = nullptr; };
    ENG_Trace("WIND_InitWindManager");
    WIND_InitWindManager();
    // The modifiers lie below the audio layer and the program: the wind's
    // sound messages and the engine-running flag reach them through these.
    MDF_g_pfn_WindSendMessage = &CAudioManager::SendMessage;
    MDF_gpi_EngineRunning = &ENG_gb_EngineRunning;
    // The character effects, beams, trails and transform kinds; the world's
    // draw ends with the trails and the beams; a character effect's sound is
    // a play message and its live beams' duplicates restart as the program's.
    MDF_EffectKinds_Register(false);
    VIS_g_Services.GAO_ModifierKROV_DRAW_ALL = [] { (void)GAO_ModifierKROV_DRAW_ALL(); };
    VIS_g_Services.GAO_ModifierBeamGen_DrawAllBeams = &GAO_ModifierBeamGen_DrawAllBeams;
    ConnectCharacterFXAudio();
    MDF_g_pfn_ReinitOneObject = &ENG_ReinitOneObject;
    MDF_Disturber_Register(false);
    // Projected shadows are placed at the display device's start of frame.
    MDF_Shadow_Register(false);
    MDF_Alpha_Register(false);
    MDF_AnimatedMaterial_Register(false);
    MDF_PreDepthPass_Register(false);
    MDF_BoneKinds_Register(false);
    VIS_g_Services.MDF_Lazy_UnapplyAll = &MDF_Lazy::UnapplyAll;
    MDF_WaveYourBody_Register(false);
    MDF_Morphing_Register(false);
    MDF_MovieTex_Register(false);
    // Ambiance zones write the after-effects first in every world render.
    MDF_Ambiance_Register(false);
    VIS_g_Services.Ambiance_Modifier_Manager = &Ambiance_Modifier_Manager;
    // Sound and reverb zones and sound banks reach the audio layer above.
    MDF_AudioKinds_Register(false);
    AUDIO_ZoneHooks_Install(false);
    MDF_gpst_MainActors = AI_gpst_MainActors;
    AUDIO_g_ScriptHooks = {AI_gpst_MainActors, &AI_ExecCallback};
    GDI_g_Hooks.pfn_ModifierShadowApplyAll = &GAO_ModifierShadow_Apply_All;
    // A shadow's fixed texture stays loaded whoever holds the shadow's owner.
    GDI_g_Hooks.pfn_ModifierShadowDetectUsedTextures = &GAO_ModifierShadow_DetectUsedTextures;

    if (CAIModelManager::GetInstance() == nullptr) CAIModelManager::CreateInstance();
    AIObjectManager::Initialize();
    AIHypervisor::Initialize();
    APP_Visibility_Initialize();
    if (GAO_ModifierAlphaOccluderManager::sm_pInstance == nullptr)
        GAO_ModifierAlphaOccluderManager::sm_pInstance = new GAO_ModifierAlphaOccluderManager();
    DrawListManager::CreateInstance();
}

void ENG_CloseApplication() {
    delete GAO_ModifierAlphaOccluderManager::sm_pInstance;
    GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;
    FreeStrings(g_AllStrings);
    FreeStrings(g_WatchStrings);
    if (CInterfaceManager::m_pInstance != nullptr) {
        CInterfaceManager::m_pInstance->Shutdown();
        delete CInterfaceManager::m_pInstance;
        CInterfaceManager::m_pInstance = nullptr;
    }
    DYN_CloseModule();
    COL_CloseModule();
    DYN_gpi_FirstFrame = nullptr;
    ANI_CloseModule();
    EVE_gpi_EVERunning = nullptr;
    ENG_DisconnectServices();
    WOR_CloseModule();
    AIW_DisconnectWorldServices();
    APP_DynamicLoading_ShutdownInstance();
    APP_Text_Shutdown();
    MDF_g_pfn_WindSendMessage = nullptr;
    MDF_gpi_EngineRunning = nullptr;
    MDF_EffectKinds_Register(true);
    VIS_g_Services.GAO_ModifierKROV_DRAW_ALL = nullptr;
    VIS_g_Services.GAO_ModifierBeamGen_DrawAllBeams = nullptr;
    VIS_g_Services.MDF_Lazy_UnapplyAll = nullptr;
    MDF_g_CFXAudio = {};
    MDF_g_pfn_ReinitOneObject = nullptr;
    MDF_Disturber_Register(true);
    WIND_CloseWindManager();
    GDI_g_Hooks.pfn_ModifierShadowApplyAll = nullptr;
    GDI_g_Hooks.pfn_ModifierShadowDetectUsedTextures = nullptr;
    GDI_g_Hooks.pfn_ExecRenderCallback = nullptr;
    GDI_g_Hooks.pfn_ExecAfterRenderCallback = nullptr;
    GDI_g_Hooks.pfn_WorldAttached = nullptr;
    GDI_g_Hooks.pfn_EffectsTest = nullptr;
    GDI_g_Hooks.pfn_EffectsEnd = nullptr;
    GDI_g_Hooks.pfn_HideHomeMenuIcon = nullptr;
    GDI_g_Hooks.pfn_EngineRunning = nullptr;
    GFX_g_Hooks = GFX_tdst_Hooks_{};
    PAG_g_Services.pfn_EngineRunning = nullptr;
    PAG_g_Services.pfn_ReinitInProgress = nullptr;
    PAG_g_Services.pfn_GetMainActor = nullptr;
    PAG_g_Services.pfn_SendPAGEvent = nullptr;
    MDF_Shadow_Register(true);
    MDF_Alpha_Register(true);
    MDF_AnimatedMaterial_Register(true);
    MDF_PreDepthPass_Register(true);
    MDF_BoneKinds_Register(true);
    MDF_WaveYourBody_Register(true);
    MDF_Morphing_Register(true);
    MDF_MovieTex_Register(true);
    VIS_g_Services.Ambiance_Modifier_Manager = nullptr;
    MDF_Ambiance_Register(true);
    Ambiance_Modifier_ResetManager();
    MDF_AudioKinds_Register(true);
    MDF_gpst_MainActors = nullptr;
    AUDIO_g_ScriptHooks = {};
    LOG_CloseModule();
    LOA_CloseModule();
    BIG_CloseModule();
    INO_CloseModule();
    BIG_FreeGlobalBuffer();
    BIG_gp_GlobalBuffer = nullptr;
    BIG_gi_GlobalBufferSize = 0;
    AI_GESTURA_CloseModule();
    AI_CloseModule();
    TAB_CloseModule();
    GDInterface::CloseModule();
    // The render modules above the display device were closed through these.
    STR_UninstallHooks();
    PAG_UninstallHooks();
    GRA_UninstallHooks();
    WAY_CloseModule();
    if (AIObjectManager::sm_pInstance != nullptr) AIObjectManager::sm_pInstance->Shutdown();
    AIHypervisor::Shutdown();
    if (CAIModelManager::GetInstance() != nullptr) {
        CAIModelManager::GetInstance()->Shutdown();
        CAIModelManager::DestroyInstance();
    }
    APP_Visibility_Shutdown();
    DrawListManager::DestroyInstance();
    WOR_Universe_DestroySingletons();
    delete SnP::Manager::sm_pInstance;
    SnP::Manager::sm_pInstance = nullptr;
    // The banks the last objects held are released through the table.
    AUDIO_ZoneHooks_Install(true);
    delete CAudioManager::ms_pInstance;
    CAudioManager::ms_pInstance = nullptr;
    BFManager::DestroyInstance();
    delete CTimeManager::GetInstance();
    // Last: every object and world is gone, and nothing draws any more.
    GRO_DisconnectFromVisibility();
    GRO_DisconnectFromWorld();
    CriticalSections::Shutdown();
}

void ENG_InitEngine() {
    ENG_gp_Engine = &ENG_EngineCall;
    ENG_gb_FirstFrame = 1;
    // The module was checked complete when it was linked.
    if (AI2C::pfn_Initialize != nullptr) OSHostCallModule(AI2C::pfn_Initialize);
    APP_Universe_SetChangeRequest(WOR_C_ReopenUniverse);
}

void ENG_CloseEngine() {
    ENG_gp_Input = nullptr;
    ENG_gp_Display = nullptr;
    ENG_gp_Engine = nullptr;
    BIKDestroyAll();
    if (AI2C::pfn_Shutdown != nullptr) OSHostCallModule(AI2C::pfn_Shutdown);
}

void ENG_LoadEngineData(const char*) { BIG_InitDefaultKeys(); }

void ENG_InitAudio() {
    CAudioManager::Start();
    CAudioManager::Load();
    // A video the game slaves to a sound follows that sound's position.
    BIK_g_Hooks.pfn_GetSoundProgress = &CAudioManager::GetSoundProgress;
}

void ENG_CloseAudio() {
    BIK_g_Hooks.pfn_GetSoundProgress = nullptr;
    CAudioManager::Stop();
}

void ENG_InitOneWorld(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    world->ul_NbReports = 0;
    world->ul_SecondReportCounter = 0;
    WAY_ComputePoundNetworks(world);
    if (GRID_tdst_AllGrids_* grids = world->pst_Grids; grids != nullptr && grids->dpst_Grid != nullptr) {
        for (int32_t i = 0; i < grids->l_NbGrids; ++i) {
            if (grids->dpst_Grid[i] != nullptr) GRI_Reinit(grids->dpst_Grid[i]);
        }
    }
    AI_gf_Epsilon = AI_Cf_DefaultEpsilon;
}

void DisplayAttach(GDInterface* display) {
    WOR_tdst_World_* world = WOR_MainHandlesWorld();
    if (world == nullptr || display == nullptr) return;
    if (display->pst_World != world || strncmp(g_attachedWorldName, world->sz_Name, sizeof g_attachedWorldName) != 0 ||
        ENG_gb_ForceAttach) {
        ENG_gb_ForceAttach = 0;
        memcpy(g_attachedWorldName, world->sz_Name, sizeof g_attachedWorldName);
        (void)display->AttachWorld(world);
        display->pst_World = world;
    }
}
