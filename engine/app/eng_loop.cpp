// The frame loop: one turn per displayed frame, in a fixed order that the
// engine modules rely on; each frame draws what the previous frame's
// simulation left. Main thread.
#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/app/reset.h"
#include "engine/anim/ani.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/random_manager.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/gao_mdf.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "platform/os/os.h"
#include "render/model/gdi.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "ui/ui.h"

// ENG_Loop clears the stop flags and calls OneTurn until one of them is raised. A turn handles a
// pending world change, updates the clock, reads input, ticks the interface, draws, and then runs
// the simulation through ENG_gp_Engine. ENG_EngineCall runs the universe's AI, settles any pending
// reinit and steps the active worlds, through ENG_OneWorldEngineCall when there is no hypervisor.
// The steps talk through the global flags below: simulation code raises a flag and a later step,
// often in the next turn, consumes it. Moving a step therefore changes which turn sees the flag.
MAI_tdst_MainHandles_ MAI_gst_MainHandles;
// Atomic, so another thread may raise it. It is tested between turns, so the turn in progress
// still runs to its end.
std::atomic<int32_t> ENG_gb_ExitApplication{0};
int32_t ENG_gb_ForceEndEngine = 0;
int32_t ENG_gb_CloseWorldEndEngine = 0;
std::atomic<int32_t> ENG_gb_ForcePauseEngine{0};
int32_t ENG_gb_SkipFlip = 0;
int32_t ENG_gb_NeedToReinit = 0;
int32_t ENG_gb_EngineRunning = 0;
int32_t ENG_gb_AIRunning = 0;
int32_t ENG_gb_EVERunning = 0;
int32_t ENG_gb_FirstFrame = 0;
int32_t ENG_gb_ActivateUniverse = 1;
int32_t ENG_gb_ForceAttach = 0;
uint32_t ENG_gul_UniverseNotLoaded = 0;
ENG_tdpfnv_Input ENG_gp_Input = nullptr;
ENG_tdpfnv_Display ENG_gp_Display = nullptr;
ENG_tdpfnv_Engine ENG_gp_Engine = nullptr;
// Scaled clock time at which OneTurn next calls the tables manager. ENG_Loop does not reset it, so
// the value carries over into a second run.
uint64_t gs64NextTableCall = ENG_Cul_TableCallPeriod;

namespace {

ENG_tdpfnv_Trace g_trace = nullptr;
ENG_tdpfnv_TurnEnd g_turnEnd = nullptr;

// The loop's pace in retraces: turn k of the run is due at retrace base + k.
ENG_tdpfnul_Retraces g_retraces = nullptr;
bool g_paceStarted = false;
uint32_t g_paceBase = 0;
// Undrawn turns since the last drawn one. TurnDraws caps it, so the picture still moves when every
// turn is late.
uint32_t g_skippedInRow = 0;
ENG_tdst_Pace g_pace;

// How many retraces the turn starts behind its due retrace (a turn before
// it missed its retrace); 0 without late turns skipping their drawing.
int32_t TurnBehind() {
    // Counted even when no retrace source is set, because ENG_GetPace and the closing report use
    // the total.
    const uint32_t turn = g_pace.turns++;
    if (g_retraces == nullptr) return 0;
    const uint32_t retrace = g_retraces();
    // The unsigned difference cast to signed stays right when the retrace counter wraps. With base
    // 100, turn 5 is due at retrace 105; starting at 107 gives 2, starting at 104 gives -1. A lag
    // beyond the catch-up limit, such as after a long load, is forgiven: the base moves so that
    // this turn counts as on time, instead of a long run of skipped drawings.
    if (!g_paceStarted || int32_t(retrace - (g_paceBase + turn)) > int32_t(ENG_Cul_MaxCatchUpRetraces)) {
        // May wrap below zero on a small retrace count; adding the turn back wraps it up again, so
        // the sums stay exact.
        g_paceBase = retrace - turn;
        g_paceStarted = true;
    }
    const int32_t behind = int32_t(retrace - (g_paceBase + turn));
    // Ahead of the pace (a retrace came early) is not saved up.
    if (behind < 0) g_paceBase = retrace - turn;
    return behind;
}

// Whether the turn draws: not when it started behind, unless it already
// skipped the most in a row, or its input pressed HOME. The clock measures
// each turn's real time anyway, so skipping a drawing loses no game time;
// but the HOME menu opens at the display's end, on the turn whose input
// holds the press (the game's read ends there, and the statuses after it
// are the menu's): a turn that skipped it would leave the press to no one,
// and the next HOME, meant to close the menu, would open it for good.
bool TurnDraws(int32_t behind, bool homePressed) {
    // A negative value, meaning ahead of the pace, draws like zero does. After the most skips in a
    // row one turn draws and the count restarts, even if the loop is still behind.
    if (behind > 0 && !homePressed && g_skippedInRow < ENG_Cul_MaxSkippedDraws) {
        ++g_skippedInRow;
        ++g_pace.skippedDraws;
        return false;
    }
    g_skippedInRow = 0;
    return true;
}

// Falls back to colour 0 when there is no display or no world is attached to it. The world is the
// one s_Display last stored in the display.
uint32_t BackgroundOf(GDInterface* display) {
    WOR_tdst_World_* world = display != nullptr ? display->pst_World : nullptr;
    return world != nullptr ? world->ul_BackgroundColor : 0;
}

bool LoopMustEnd() {
    return ENG_gb_ExitApplication.load() || ENG_gb_ForceEndEngine || ENG_gb_CloseWorldEndEngine;
}

// The archive's header word at file offset 40: the universe's key.
uint32_t UniverseKey() {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    return archive != nullptr ? archive->GetUniverseKey() : 0;
}

// Runs before the clock update and input, so the rest of the turn already works on the new world.
// The request is cleared after the handling, which also drops one raised while it was being
// handled.
void ChangeWorldIfAsked() {
    const uint8_t request = APP_Universe_GetChangeRequest();
    if (request == WOR_C_NoChange) return;
    if (request == WOR_C_ReopenUniverse) {
        ENG_Trace("AI_Reset");
        AI_Reset();
        ENG_Trace("WOR_Universe_Open");
        const uint32_t key = UniverseKey();
        WOR_Universe_Open(key);
        // A bigfile that names a universe it cannot load, or the key of no
        // file (FFFFFFFF), would run a black screen for ever: the run ends
        // and start-up reports it. Key 0 is a bigfile made without one.
        if (key != 0 && APP_Universe_GetAI() == nullptr) {
            // The key outlives the loop for the caller to read; the next ENG_Loop clears it. The
            // end flag does not cut this turn short: its remaining steps still run, with no
            // universe AI.
            ENG_gul_UniverseNotLoaded = key;
            ENG_gb_CloseWorldEndEngine = 1;
        }
    } else {
        ENG_Trace("AI_ReinitUniverse");
        AI_ReinitUniverse();
        ENG_Trace("ENG_ReinitOneWorld");
        ENG_ReinitOneWorld(WOR_MainHandlesWorld(), request);
    }
    APP_Universe_SetChangeRequest(WOR_C_NoChange);
}

void OneTurn() {
    // Measured first, before loading or input can use up time, so it reflects the lateness left by
    // earlier turns.
    const int32_t behind = TurnBehind();
    ENG_Trace("RESET_SystemWantAReset");
    (void)RESET_SystemWantAReset();
    // Both pointers are set again every turn, so a replacement stored elsewhere lasts until the
    // next turn starts at most. ENG_gp_Engine is not set here; while it is null, the turn draws
    // but does not simulate.
    ENG_gp_Display = &s_Display;
    ENG_gp_Input = &INO_Update;
    ChangeWorldIfAsked();
    CTimeManager* clock = CTimeManager::GetInstance();
    ENG_Trace("CTimeManager::Update");
    if (clock != nullptr) clock->Update();
    // Catches a reinit asked for after the last engine call, or while the engine was paused.
    // Clearing the flag here keeps ENG_EngineCall from doing the same reinit again later in the
    // turn.
    if (ENG_gb_NeedToReinit) {
        ENG_Trace("ENG_Reinit");
        GAO_ModifierBeamGen_DrawAllBeams();
        ENG_Reinit();
        ENG_gb_NeedToReinit = 0;
        GAO_ModifierBeamGen_DrawAllBeams();
    }
    if (ENG_gp_Input != nullptr) {
        ENG_Trace("INO_Update");
        ENG_gp_Input();
    }
    // Decided after the input read, since the HOME press is not known earlier.
    const bool draws = TurnDraws(behind, HBM_HomeJustPressed());
    MAI_gst_MainHandles.pst_DisplayData = GDInterface::GetCurrent();
    const float scaledDt = clock != nullptr ? clock->GetDT() : 0.0f;
    const float realDt = clock != nullptr ? clock->GetRealDT() : 0.0f;
    // A missing clock counts as not paused, and the timers then get a step of 0.
    if (clock == nullptr || clock->GetPauseCount() == 0) {
        ENG_Trace("GarbageCollectAITimers");
        GarbageCollectAITimers(scaledDt);
    }
    MAI_gst_MainHandles.pst_DisplayData = GDInterface::GetCurrent();
    ENG_Trace("CInterfaceManager::Tick");
    if (CInterfaceManager::m_pInstance != nullptr) CInterfaceManager::m_pInstance->Tick(scaledDt, realDt, 1);
    GDInterface* display = MAI_gst_MainHandles.pst_DisplayData;
    if (display != nullptr) {
        if (CAudioManager::IsActive()) {
            ENG_Trace("CAudioManager::Update");
            CAudioManager::Update(0);
        }
        // Texture animation and audio advance on undrawn turns too, so skipping a drawing does not
        // slow them.
        ENG_Trace("TEX_Anim_Update");
        TEX_Anim_Update(display);
    }
    // The skip flag is left by the previous turn's engine call after a reinit. This draw comes
    // before the engine call that clears it, so the flag holds back one drawing when the engine
    // runs every turn.
    if (draws && ENG_gp_Display != nullptr && display != nullptr && !WOR_gb_SkipDisplayAfterLoad) {
        ENG_Trace("s_Display");
        ENG_gp_Display(MAI_gst_MainHandles.pst_DisplayRect, display, 0);
    }
    if (ENG_gp_Engine != nullptr && !ENG_gb_ForcePauseEngine) {
        ENG_Trace("ENG_EngineCall");
        ENG_gp_Engine();
    }
    // An undrawn turn has nothing to present and leaves ENG_gb_SkipFlip alone. With the counter at
    // 2, the next two drawing turns pass without AfterDisplay, however many undrawn turns fall
    // between them.
    if (!draws) {
    } else if (ENG_gb_SkipFlip != 0) {
        --ENG_gb_SkipFlip;
    } else if (display != nullptr) {
        ENG_Trace("AfterDisplay");
        display->AfterDisplay();
    }
    BIK_UpdateEachFrame();
    if (BIKRender2Texture() && display != nullptr) display->Clear(7, BackgroundOf(display));
    // Render2Texture is called for its effect as well as its result, so the tests before it must
    // stay in front: it runs with a display and without a media error.
    if (display != nullptr && !CHECK_IsMediaError() && CInterfaceManager::m_pInstance != nullptr &&
        CInterfaceManager::m_pInstance->Render2Texture(display)) {
        display->Clear(7, BackgroundOf(display));
    }
    if (display != nullptr && CAudioManager::IsActive()) CAudioManager::UpdateSoundEngine();
    ENG_Trace("DynamicLoading::Manager::Tick");
    APP_DynamicLoading_Tick();
    (void)LOG_MediaErrorHandler();
    ENG_Trace("OBJ_GameObject_DoDelayedVisualFree");
    OBJ_GameObject_DoDelayedVisualFree(false);
    // The loader calls the hook after its passes; the next call waits a
    // whole period from then.
    if (ENG_TakeLoaderTablesCall() && clock != nullptr)
        gs64NextTableCall = clock->GetTotalScaledTime() + ENG_Cul_TableCallPeriod;
    // A due call waits until the loader is idle, and the next period counts from the actual call.
    // If it was due at T and ran at T+5, the next is due at T+5 plus the period, so missed calls
    // do not pile up.
    if (LOA_gb_SpeedMode && APP_Loader_IsIdle() && clock != nullptr &&
        clock->GetTotalScaledTime() >= gs64NextTableCall) {
        ENG_Trace("TAB_TablesManager_Call");
        TAB_TablesManager_Call();
        gs64NextTableCall = clock->GetTotalScaledTime() + ENG_Cul_TableCallPeriod;
    }
    ENG_Trace("CHECK_MediaError");
    CHECK_MediaError();
}

}  // namespace

void ENG_SetFrameTrace(ENG_tdpfnv_Trace trace) { g_trace = trace; }
// Called just before a step runs, so when a step hangs, the last name the hook received is the
// place.
void ENG_Trace(const char* step) {
    if (g_trace != nullptr) g_trace(step);
}
// The hook receives the number of finished turns in this run, starting at 1.
void ENG_SetTurnEndHook(ENG_tdpfnv_TurnEnd hook) { g_turnEnd = hook; }
// Passing null turns late-frame skipping off: TurnBehind then reports 0 and every turn draws.
void ENG_SetLateFrameSkip(ENG_tdpfnul_Retraces retraces) { g_retraces = retraces; }
ENG_tdst_Pace ENG_GetPace() { return g_pace; }

void ENG_Loop() {
    if (g_pGFxHelper != nullptr) g_pGFxHelper->LoadAndActivateFontConfig();
    ENG_gb_EngineRunning = 1;
    INO_SetPadPointerState(1);
    // The flags are cleared on entry, so a stop or pause requested before this call has no effect.
    ENG_gb_ExitApplication.store(0);
    ENG_gb_ForceEndEngine = 0;
    ENG_gb_ForcePauseEngine = 0;
    ENG_gb_CloseWorldEndEngine = 0;
    ENG_gul_UniverseNotLoaded = 0;
    if (CTimeManager* clock = CTimeManager::GetInstance()) {
        // Keeps the low 32 bits of the clock's time; both generators start from the same seed.
        const uint32_t seed = static_cast<uint32_t>(clock->GetTotalScaledTime());
        RandomManager::Instance().SetSeed(RandomManager::CLibrary, seed);
        RandomManager::Instance().SetSeed(RandomManager::Subtractive, seed);
    }
    uint32_t turn = 0;
    // Turn numbers restart at 0, so the pace base has to be taken afresh on the first turn.
    g_pace = ENG_tdst_Pace{};
    g_paceStarted = false;
    g_skippedInRow = 0;
    while (!LoopMustEnd()) {
        OneTurn();
        if (g_turnEnd != nullptr) g_turnEnd(++turn);
    }
    if (g_pace.skippedDraws != 0)
        OSHostDetail("Main loop: %u of %u turns came late and skipped their drawing to catch up\n", g_pace.skippedDraws,
                     g_pace.turns);
    CAudioManager::SendMessage(AUDIO_Cl_MsgStopAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
    ENG_gb_EngineRunning = 0;
}

// Needs a display that is not null. A nonzero noAttach stops after BeforeDisplay, with no
// attaching and no world drawn; the loop passes 0.
void s_Display(void*, GDInterface* display, int32_t noAttach) {
    if (noAttach == 0) DisplayAttach(display);
    display->BeforeDisplay();
    if (noAttach != 0) return;
    WOR_tdst_World_* world = WOR_MainHandlesWorld();
    // Stored before the null test, so that with no world the display drops its old pointer and
    // BackgroundOf returns 0.
    display->pst_World = world;
    if (world == nullptr) return;
    APP_World_SetViewDisplay(world, GDInterface::GetCurrent());
    ENG_Trace("WOR_Render");
    WOR_Render(world, display);
}

// The universe's AI goes first, so a reinit it asks for is done in this same call, before any
// world is stepped.
void ENG_EngineCall() {
    AI_FreeGPPFlashStrings();
    AI_tdst_Instance_* universe = APP_Universe_GetAI();
    if (ENG_gb_ActivateUniverse && universe != nullptr) {
        ENG_Trace("AI_RunInstance");
        ENG_gb_AIRunning = 1;
        (void)AI_RunInstance(universe);
        ENG_gb_AIRunning = 0;
    }
    // Cleared on each call and set again below after a reinit. A reinit in turn N thus suppresses
    // the drawing of turn N+1, whose own engine call clears the flag, and turn N+2 draws again.
    WOR_gb_SkipDisplayAfterLoad = 0;
    if (WOR_gb_FirstTrameAfterLoad || ENG_gb_NeedToReinit) {
        if (ENG_gb_NeedToReinit) {
            ENG_Trace("ENG_Reinit");
            ENG_Reinit();
            WOR_gb_SkipDisplayAfterLoad = 1;
        } else {
            ENG_Trace("ENG_RunAICallback");
            ENG_RunAICallback();
        }
        WOR_gb_FirstTrameAfterLoad = 0;
        ENG_gb_NeedToReinit = 0;
    }
    ENG_Trace("AIObjectManager::Tick");
    if (AIObjectManager::sm_pInstance != nullptr) AIObjectManager::sm_pInstance->Tick();
    // Read after the reinit, which may have changed the set of worlds.
    const int32_t count = APP_Universe_GetWorldCount();
    for (int32_t i = 0; i < count; ++i) {
        uint32_t flags = 0;
        WOR_tdst_World_* world = APP_Universe_GetWorld(i, &flags);
        if (world == nullptr || (flags & WOR_C_WorldActive) == 0) continue;
        // An existing hypervisor takes over the world's step in place of the direct call.
        if (AIHypervisor::Instance() != nullptr) AIHypervisor::Instance()->Tick(world);
        else ENG_OneWorldEngineCall(world);
    }
    WOR_ResetKillGO();
    // Lowered after the loop, so every world stepped in the first call still sees it raised.
    ENG_gb_FirstFrame = 0;
}

// Steps one world. The generator modifiers are applied near the start and undone by the last
// statement, and everything between sees their effect, so an early return added in between would
// leave them applied.
void ENG_OneWorldEngineCall(WOR_tdst_World_* world) {
    WOR_gpst_CurrentWorld = world;
    // Sorted before anything below walks the tables. If AI code marks them dirty during this pass,
    // the sort waits for the next one.
    if (world->b_AITablesDirty) {
        ENG_Trace("EOT_AISortWithPriority");
        EOT_AISortWithPriority(&world->st_EOT.st_AI);
        EOT_AISortWithPriority(&world->st_EOT.st_AICallback13);
        EOT_AISortWithPriority(&world->st_EOT.st_AICallback2);
        world->b_AITablesDirty = 0;
    }
    if (ENG_gb_FirstFrame && SnP::Manager::sm_pInstance != nullptr) {
        ENG_Trace("SnP::Manager::Update");
        SnP::Manager::sm_pInstance->Update(0);
    }
    ENG_Trace("MDF_MainApplyGen");
    MDF_MainApplyGen(&world->st_EOT.st_ModifierGen);
    if (world->b_ColRefresh) {
        ENG_Trace("SnP::Manager::UpdateFromActiveObjects");
        if (SnP::Manager::sm_pInstance != nullptr)
            SnP::Manager::sm_pInstance->UpdateFromActiveObjects(&world->st_ActivObjects);
        // Cleared even without a manager, so the request does not linger until one exists.
        world->b_ColRefresh = 0;
    }
    ENG_Trace("EVE_MainCall");
    ENG_gb_EVERunning = 1;
    EVE_MainCall(world);
    ENG_gb_EVERunning = 0;
    ENG_Trace("ANI_MainCall");
    ANI_MainCall(world);
    ENG_Trace("AGI_PadLogicDriverMgr::Evaluate");
    AGI_PadLogicDriverMgr::Evaluate();
    ENG_Trace("AGI_DriverMgr::Evaluate");
    AGI_DriverMgr::Evaluate();
    ENG_Trace("AI_MainCall");
    // Raised just around the call, so code reached from it can tell that AI is running;
    // EVE_MainCall is bracketed in the same way with its own flag.
    ENG_gb_AIRunning = 1;
    AI_MainCall(world);
    ENG_gb_AIRunning = 0;
    ENG_Trace("OBJ_HierarchyMainCall");
    // Brings the hierarchy up to date with what AI changed, before the dynamics use it. The pass
    // runs two to four times per step: here and after REC_MainCall always, and after callbacks 13
    // and 2 when AI_ExecCallbackAll returns nonzero.
    OBJ_HierarchyMainCall(world);
    ENG_Trace("DYN_MainCall");
    DYN_MainCall(world);
    ENG_Trace("AI_ExecCallbackAll 13");
    if (AI_ExecCallbackAll(world, 13)) {
        ENG_Trace("OBJ_HierarchyMainCall");
        OBJ_HierarchyMainCall(world);
    }
    ENG_Trace("COL_MainCall");
    COL_MainCall(world);
    ENG_Trace("COL_ComputeSticking");
    COL_ComputeSticking(world);
    ENG_Trace("REC_MainCall");
    REC_MainCall(world, 0);
    ENG_Trace("OBJ_HierarchyMainCall");
    OBJ_HierarchyMainCall(world);
    ENG_Trace("AI_ExecCallbackAll 2");
    if (AI_ExecCallbackAll(world, 2)) {
        ENG_Trace("OBJ_HierarchyMainCall");
        OBJ_HierarchyMainCall(world);
    }
    ENG_Trace("MDF_ApplyAllGaoInEngineCall");
    MDF_ApplyAllGaoInEngineCall(world);
    ENG_Trace("ANI_BlendingAndBonesHierarchyCall");
    ANI_BlendingAndBonesHierarchyCall(world);
    ENG_Trace("OBJ_HierarchyPostEngine");
    OBJ_HierarchyPostEngine(world);
    ENG_Trace("COL_UpdateOldMatrix");
    // Comes after the last hierarchy pass and the bone blending, so it works on this step's final
    // placement.
    COL_UpdateOldMatrix(world);
    ENG_Trace("views");
    APP_World_CallViewCallbacks(world);
    ENG_Trace("MDF_MainUnApplyGen");
    MDF_MainUnApplyGen(&world->st_EOT.st_ModifierGen);
}
