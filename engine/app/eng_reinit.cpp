// Restarting loaded worlds in place: one object, one world, every world, and
// the script callbacks that run after a load or a restart. Main thread;
// critical section 0 guards the script reference manager and section 1 the
// world's hierarchy tables against the background loader.
#include <cfloat>
#include <cstring>
#include <vector>

#include "engine/anim/ani.h"
#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_special.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/physics/dyn_col.h"
#include "engine/base/input/ino_vorninput.h"
#include "engine/world/dynload.h"
#include "engine/world/grid.h"
#include "engine/world/loader.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/object/act.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "render/effects/gfx.h"
#include "render/effects/gra.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"
#include "script/ai_world_access.h"
#include "ui/ui.h"

namespace {

// Puts loaded worlds back to their starting state without loading them again. ENG_Reinit settles
// what the worlds share, then hands each world to ENG_ReinitOneWorld, which resets the world's
// counters and reaches its objects through ENG_DestroyAllGeneratedGAOs. That call restarts the
// ordinary objects with ENG_ReinitOneObject and then deletes the generated ones. ENG_RunAICallback
// is a separate entry that gives the scripts their two start callbacks once a load or a restart is
// flagged.
ENG_tdpfnv_Trace g_reinitTrace = nullptr;
// Null means no replacement is installed, and ENG_RunAICallback falls back to AI_ExecCallback.
ENG_tdpfni_ExecCallback g_execCallback = nullptr;

// The name goes out before the step runs, so the last name traced is the step in progress. Most
// steps are traced inside their own conditions, so a step an object does not need leaves no name.
void Step(const char* name) {
    if (g_reinitTrace != nullptr) g_reinitTrace(name);
}

// Objects of a world's table, in table order, skipping free cells; the
// table's end is read again after each call, so objects a call adds are
// visited too. The visit returns false to stop.
template <typename F>
void ForEachObject(WOR_tdst_World_* world, F&& visit) {
    // Held by reference and walked by index, so the walk goes on at the right cell even if a visit
    // makes the table move. A visit must not close holes: that would shift later objects below the
    // index and they would be missed.
    TAB_tdst_PFtable_& table = world->st_AllWorldObjects;
    for (uint32_t i = 0; table.p_Table != nullptr && table.p_Table + i < table.p_NextElem; ++i) {
        void* p = table.p_Table[i].p_Pointer;
        if (TAB_b_IsAHole(p)) continue;
        if (!visit(static_cast<OBJ_tdst_GameObject_*>(p))) return;
    }
}

bool InTable(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    return TAB_pst_PFtable_GetElemWithPointer(&world->st_AllWorldObjects, object) != nullptr;
}

void ReinitGrids(WOR_tdst_World_* world) {
    GRID_tdst_AllGrids_* grids = world->pst_Grids;
    if (grids == nullptr || grids->dpst_Grid == nullptr) return;
    for (int32_t i = 0; i < grids->l_NbGrids; ++i) {
        if (grids->dpst_Grid[i] != nullptr) GRI_Reinit(grids->dpst_Grid[i]);
    }
}

// Step 9 of an object's restart: back to its initial father, or no father.
void ReinitHierarchy(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Base_* base = object->pst_Base;
    if (base == nullptr || base->pst_Hierarchy == nullptr) return;
    // With an initial father the hierarchy record, its identity flag and its table entries all
    // stay; only the current father changes.
    if (base->pst_Hierarchy->pst_FatherInit != nullptr) {
        base->pst_Hierarchy->pst_Father = base->pst_Hierarchy->pst_FatherInit;
        return;
    }
    // The flag, the record and the two table entries go together, so that nothing still announces
    // a hierarchy whose record has been freed.
    object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Hierarchy;
    _MEM_Free(base->pst_Hierarchy);
    base->pst_Hierarchy = nullptr;
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world == nullptr) return;
    // Held to the end of the function, so the loader cannot see the object gone from one table and
    // still in the other.
    CriticalSections::AutoSection section(CriticalSections::ObjectTables);
    TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_Hierarchy, object);
    TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, object);
}

// A flag that follows its "initially" twin: set directly, cleared through
// OBJ_ClearControlFlag for its side effects.
void FollowInitialFlag(OBJ_tdst_GameObject_* object, uint32_t flag, uint32_t initial) {
    if (object->ul_StatusAndControlFlags & initial) {
        object->ul_StatusAndControlFlags |= flag;
    } else {
        OBJ_ClearControlFlag(object, flag);
    }
}

}  // namespace

void ENG_SetReinitTrace(ENG_tdpfnv_Trace trace) { g_reinitTrace = trace; }
void ENG_SetCallbackRunner(ENG_tdpfni_ExecCallback runner) { g_execCallback = runner; }

void ENG_ReinitOneObject(OBJ_tdst_GameObject_* object, int32_t mode) {
    if (object == nullptr) return;
    // Read once, before any step. ReinitHierarchy can clear a bit of the object's identity further
    // down, and the later tests must still follow what the object was on entry.
    const uint32_t identity = object->ul_IdentityFlags;
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    // This mode leaves out OBJ_Reinit alone; the steps below run in every mode.
    if (mode != ENG_Cl_ReinitNoObjectReset) {
        Step("OBJ_Reinit");
        OBJ_Reinit(object);
    }
    if (WOR_tdst_World_* world = WOR_gpst_CurrentWorld) {
        Step("OBJ_ResetProcess");
        OBJ_ResetProcess(object, world->ul_ReinitCounter, 0x20);
        OBJ_SetProcess(object, world->ul_DynCounter, OBJ_C_ProcessedDyn);
        OBJ_ResetProcess(object, world->ul_HieCounter, OBJ_C_ProcessedHie);
    }
    if (identity & OBJ_C_IdentityFlag_AI) {
        Step("AI_UnbindObject");
        AI_UnbindObject(object);
        // The complement is computed as an int, so it is cast back to the field's 16 bits.
        object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AIReferenced);
        if (ext != nullptr && ext->pst_Ai != nullptr) {
            Step("AI_ReinitInstance");
            AI_ReinitInstance(ext->pst_Ai, 0);
        }
    }
    if ((identity & OBJ_C_IdentityFlag_DesignStruct) && ext != nullptr && ext->pst_Design != nullptr) {
        // The array starts at word 11, so the copy below goes from entry 20 - 11 = 9 to entry 19 -
        // 11 = 8.
        Step("Design");
        // Word 19 of the block takes the value of word 20 (words 11-21 are aul_Last).
        ext->pst_Design->aul_Last[19 - 11] = ext->pst_Design->aul_Last[20 - 11];
    }
    if ((identity & OBJ_C_IdentityFlag_Events) && ext != nullptr) {
        Step("EVE_ReinitData");
        EVE_ReinitData(ext->pst_Events);
    }
    if ((identity & OBJ_C_IdentityFlag_Links) && ext != nullptr) {
        Step("WAY_ReinitLinks");
        WAY_ReinitLinks(ext->pst_Links_Way, mode);
    }
    if (identity & OBJ_C_IdentityFlag_Msg) {
        if (AI_tdst_MessageBox_* box = AIW_pst_MessageBox(object)) {
            Step("Messages");
            // Emptied by its count alone; the old entries stay in memory.
            box->ul_Count = 0;
        }
    }
    Step("OBJ_ComputeBV");
    OBJ_ComputeBV(object, 1, OBJ_C_BV_Current);
    Step("COL_Reinit");
    COL_Reinit(object);
    if (object->pst_Base != nullptr && object->pst_Base->pst_Hierarchy != nullptr) {
        Step("Hierarchy");
        ReinitHierarchy(object);
    }
    if (identity & OBJ_C_IdentityFlag_Anims) {
        Step("ANI_Reinit");
        ANI_Reinit(object);
        ANI_st_GameObjectAnim* anim = object->pst_Base != nullptr ? object->pst_Base->pst_GameObjectAnim : nullptr;
        // An object flagged as animated may have no action kit; it then gets ANI_Reinit and no
        // action.
        if (anim != nullptr && anim->pst_ActionKit != nullptr) {
            Step("ACT_SetAction");
            ACT_SetAction(object, 0, 1, nullptr);
        }
    }
    // The physics entry is a service that may not be installed, in which case the object keeps its
    // dynamics as they are.
    if ((identity & OBJ_C_IdentityFlag_Dyna) && object->pst_Base != nullptr && object->pst_Base->pst_Dyna != nullptr &&
        OBJ_g_Services.DYN_Dyna_Init != nullptr) {
        Step("DYN_Dyna_Init");
        // Just below the largest float (0x7F7FFFF8).
        constexpr float kNoLimit = 3.4028220466166163e+38f;
        // Value-initialised, so the dynamics are given a zero vector. The position passed with it
        // is read after the hierarchy step.
        MATH_tdst_Vector_ still{};
        OBJ_g_Services.DYN_Dyna_Init(object->pst_Base->pst_Dyna, 0x80000041u, 1.0f, kNoLimit, kNoLimit, &still,
                                     OBJ_pst_GetAbsolutePosition(object));
    }
    if (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive) {
        Step("Activate");
        // Cleared before the activation call, which goes by the object's flags. A caller that
        // wants the object kept out must set the flag again afterwards, as
        // ENG_DestroyAllGeneratedGAOs does.
        object->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_NeverActive;
        if (WOR_gpst_CurrentWorld != nullptr) WOR_ActivateObjectIfFlagsAllow(object, WOR_gpst_CurrentWorld);
    }
    Step("Flags");
    const uint8_t bits = object->uc_ProcessBits;
    // Bits 2 and 3 hold the starting values of bits 0 and 1 and are kept for the next restart. For
    // example 0x0B has bit 3 set and bit 2 clear, so bit 1 stays set, bit 0 is cleared and the
    // result is 0x0A.
    object->uc_ProcessBits = static_cast<uint8_t>((bits & ~0x03u) | ((bits >> 2) & 0x01u) | ((bits >> 2) & 0x02u));
    if (ext != nullptr) ext->uw_ExtraFlags &= static_cast<uint16_t>(~0x8u);
    object->ul_StatusAndControlFlags &= ~0x80000000u;
    object->c_MiscFlags &= static_cast<uint8_t>(~OBJ_C_MiscFlag_AICallbacks);
    FollowInitialFlag(object, OBJ_C_ControlFlag_ForceInvisible, OBJ_C_ControlFlag_InitInvisible);
    FollowInitialFlag(object, OBJ_C_ControlFlag_ForceInactive, OBJ_C_ControlFlag_InitInactive);
    // The capacities restart from uw_ExtraFlags_Init, whatever its name suggests; uw_ExtraFlags
    // itself is not reloaded from it.
    if (ext != nullptr) ext->uw_Capacities = ext->uw_ExtraFlags_Init;
}

// Sorts the objects into two lists before touching them, because restarts and deletions may change
// the table. An object added during the restarts is in neither list, so it is neither restarted
// nor deleted here.
void ENG_DestroyAllGeneratedGAOs(WOR_tdst_World_* world, int32_t reinitOthers, int32_t mode) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr ||
        world->st_AllWorldObjects.p_Table == world->st_AllWorldObjects.p_NextElem) {
        return;
    }
    std::vector<OBJ_tdst_GameObject_*> generated;
    std::vector<OBJ_tdst_GameObject_*> others;
    ForEachObject(world, [&](OBJ_tdst_GameObject_* object) {
        (OBJ_b_TestIdentityFlag(object, OBJ_C_IdentityFlag_Generated) ? generated : others).push_back(object);
        return true;
    });
    if (reinitOthers != 0) {
        for (OBJ_tdst_GameObject_* object : others) {
            if (mode == ENG_Cl_ReinitKeptOut) {
                // In this mode only the objects that are kept out are restarted.
                // ENG_ReinitOneObject clears their flag, so it is put back right after.
                if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive) == 0) continue;
                ENG_ReinitOneObject(object, mode);
                object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
            } else {
                ENG_ReinitOneObject(object, mode);
            }
        }
    }
    for (OBJ_tdst_GameObject_* object : generated) {
        // Deleting one object may take others of the list with it. The lookup goes by pointer
        // value, before the object itself is used.
        if (!InTable(world, object)) continue;
        APP_World_DeleteObject(world, object);
        // Closing holes moves cells, which does no harm here because the loop walks the list and
        // not the table.
        TAB_PFtable_RemoveHoles(&world->st_AllWorldObjects);
    }
}

void ENG_ReinitOneWorld(WOR_tdst_World_* world, int32_t mode) {
    if (world == nullptr) return;
    // Raised for the whole restart and lowered on the last line; a return added in between would
    // leave it raised.
    ENG_gb_ReinitInProgress = 1;
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->SetWorldSpeedFactor(1.0f);
    // Zeroed before the objects restart, since ENG_ReinitOneObject sets and resets their process
    // marks against the current world's counters.
    world->ul_ReinitCounter = 0;
    world->ul_DynCounter = 0;
    world->ul_HieCounter = 0;
    ENG_gb_FirstFrame = 1;
    GRID_gi_Current = 0;
    AI_gpst_MainActors[0] = AI_gpst_MainActors[1] = nullptr;
    AI_Reset();
    world->ul_NbReports = 0;
    world->ul_SecondReportCounter = 0;
    APP_World_KeepFirstViewOnly(world);
    ENG_DestroyAllGeneratedGAOs(world, 1, mode);
    WAY_ComputePoundNetworks(world);
    ReinitGrids(world);
    // Taken by reference, so GFX_Free receives the address of the world's own slot and not that of
    // a copy.
    for (GFX_tdst_List_*& list : world->apst_GFX) GFX_Free(&list, mode);
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->Reinit();
    world->b_ColRefresh = 1;
    AI_gf_Epsilon = AI_Cf_DefaultEpsilon;
    INO_Reinit();
    for (uint32_t i = 0; world->pst_View != nullptr && i < world->ul_NbViews; ++i) {
        world->pst_View[i].uc_Flags |= WOR_C_ViewFlag_Reinit;
    }
    CAudioManager::SendMessage(AUDIO_Cl_MsgStopAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
    CSpecialAudioProperties::SetExtraPitch(1.0f, 0.0f);
    ENG_gb_ReinitInProgress = 0;
}

void ENG_Reinit() {
    BIKDestroyAll();
    BIKInit();
    WOR_gb_EnableRendering = 1;
    // A load still under way is finished first, so the worlds are not restarted while it is
    // filling them.
    if (gpLoader != nullptr) gpLoader->FinishCurrentLoad();
    DynamicLoading::Manager::ResetCurrentPortal();
    if (CInterfaceManager::m_pInstance != nullptr) CInterfaceManager::m_pInstance->ClearClips(0);
    if (AIObjectManager::sm_pInstance != nullptr) AIObjectManager::sm_pInstance->Reset();
    AI_TIME_DestroyAllTimers();
    GRA_GrassField_Reset();
    if (AI_tdst_Instance_* universe = APP_Universe_GetAI()) {
        AI_ReinitInstance(universe, 0);
        // The context and messages come back only after the universe's script instance has been
        // restarted, and only if there is one.
        FactoryDataManagement::Manager::GetInstance()->RestoreContext();
        FactoryDataManagement::Manager::GetInstance()->RestoreMessages();
    }
    // Must come before the world loop: ENG_ReinitOneWorld nulls both main actors, so after the
    // first world there would be nobody left to assign.
    for (OBJ_tdst_GameObject_* actor : AI_gpst_MainActors) {
        if (actor != nullptr) OBJ_AssignToSuperWorld(actor);
    }
    ++gulLoadingCpt;
    const int32_t count = APP_Universe_GetWorldCount();
    for (int32_t i = 0; i < count; ++i) {
        uint32_t flags = 0;
        if (WOR_tdst_World_* world = APP_Universe_GetWorld(i, &flags)) {
            WOR_RemoveHolesInTables(world);
            ENG_ReinitOneWorld(world, ENG_Cl_ReinitAll);
        }
    }
    if (WOR_tdst_World_* super = WOR_GetSuperWorld()) WOR_RemoveHolesInTables(super);
    VisibilityManagement::VisibilityManager::sm_Instance.RefreshAll();
    ++gulLoadingCpt;
    if (g_pVornInput != nullptr) g_pVornInput->ResetRegisteredGAO();
    if (ENG_gb_EngineRunning && AIHypervisor::Instance() != nullptr) AIHypervisor::Instance()->Init();
}

void ENG_RunAICallback() {
    // Does nothing unless this is the first frame after a load or a restart is pending.
    if (!WOR_gb_FirstTrameAfterLoad && !ENG_gb_NeedToReinit) return;
    g_bCaughtExceptionInAI = 0;
    AI_UpdateDynAIStackAfterword();
    const int32_t wasRunning = ENG_gb_EngineRunning;
    // The script runtime asks the engine hooks whether the engine runs, and they read this flag.
    // It is raised for the callbacks and then set back to what it was.
    ENG_gb_EngineRunning = 1;
    const ENG_tdpfni_ExecCallback run = g_execCallback != nullptr ? g_execCallback : &AI_ExecCallback;
    const int32_t count = APP_Universe_GetWorldCount();
    // Every world gets its pre-init before any world gets its init: with worlds A and B the order
    // is A pre-init, B pre-init, A init, B init. An init can thus count on the pre-inits of other
    // worlds having had their turn.
    for (int callback : {AI_C_CbPreInit, AI_C_CbInit}) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t flags = 0;
            WOR_tdst_World_* world = APP_Universe_GetWorld(i, &flags);
            if (world == nullptr) continue;
            // The walk also reaches objects the scripts append meanwhile. One added during the
            // init pass gets its init here without a pre-init.
            ForEachObject(world, [&](OBJ_tdst_GameObject_* object) {
                if (!OBJ_b_TestIdentityFlag(object, OBJ_C_IdentityFlag_AI)) return true;
                (void)run(object, callback, 0);
                return g_bCaughtExceptionInAI == 0;
            });
            // A failed script skips the rest of its own world only: the
            // next world and the next kind start with the mark clear.
            g_bCaughtExceptionInAI = 0;
        }
    }
    ENG_gb_EngineRunning = wasRunning;
}
