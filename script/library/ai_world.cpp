// The script library's world functions (ai_world.h): the world-list load
// through the hooks the program fills, with the current world's objects
// unlinked from the files the load may destroy around it; pausing over the
// world's tables. Main thread.
#include "script/library/ai_world.h"

#include "engine/anim/ani.h"
#include "engine/base/cs.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_runtime.h"
#include "script/library/ai_input.h"
#include "script/library/ai_lib_local.h"

AI_tdst_WorldHooks_ AI_g_WorldHooks{};

namespace {
int32_t s_loadCount = 0;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
}  // namespace

int32_t AI_WOR_i_LoadCount() { return s_loadCount; }
void AI_WOR_ResetLoadCount() { s_loadCount = 0; }

int WOR_LoadListEx(unsigned long key, unsigned long arg, int keepClips) {
    if (AI_g_WorldHooks.pfn_AddWorldList == nullptr) {
        OSReport("WORLoadList: no world to load list %x into\n", static_cast<unsigned>(key));
        return 0;
    }
    if (keepClips == 0 && AI_g_WorldHooks.pfn_ClearClips != nullptr) AI_g_WorldHooks.pfn_ClearClips(0);
    WOR_UnlinkObjectsBeforeLoad(WOR_gpst_CurrentWorld);
    // The load runs outside the script section, which a script run holds
    // at least twice (its instance and its function) around this call.
    CriticalSections::Leave(CriticalSections::ScriptRuntime);
    CriticalSections::Leave(CriticalSections::ScriptRuntime);
    AI_g_WorldHooks.pfn_AddWorldList(static_cast<uint32_t>(key), static_cast<uint32_t>(arg), keepClips);
    CriticalSections::Enter(CriticalSections::ScriptRuntime);
    CriticalSections::Enter(CriticalSections::ScriptRuntime);
    // The objects that stayed get back what their keys name in the worlds
    // now loaded.
    WOR_RelinkObjectsAfterLoad(WOR_gpst_CurrentWorld);
    return 0;
}

int AI_EvalFunc_WORLoadList_C(int key) {
    ++s_loadCount;
    OSHostDetail("[WORLoad] key: %x - mapcount: %d\n", static_cast<unsigned>(key), static_cast<int>(s_loadCount));
    return WOR_LoadListEx(static_cast<uint32_t>(key), kNoKey, 0);
}

void AI_EvalFunc_WORActive_C(int index) {
    if (AI_g_WorldHooks.pfn_ActivateWorld != nullptr) AI_g_WorldHooks.pfn_ActivateWorld(index);
}

int AI_EvalFunc_WORGetStartWolKey_C() {
    return static_cast<int>(AI_g_WorldHooks.pfn_GetStartWolKey != nullptr
                                ? AI_g_WorldHooks.pfn_GetStartWolKey()
                                : kNoKey);
}

int AI_EvalFunc_WORGetCurrentWOLKey_C() {
    return static_cast<int>(AI_g_WorldHooks.pfn_GetCurrentWolKey != nullptr ? AI_g_WorldHooks.pfn_GetCurrentWolKey()
                                                                             : kNoKey);
}

namespace {

constexpr uint32_t kKeepRunning = 0x8000;  // extra flags
// Control flag: never paused by a pause with a mask.
constexpr uint32_t kNeverPausedMasked = 0x08000000u;
constexpr char kUnpauseProbe[] = "HomeButton2/config.txt";
constexpr int32_t kUnpauseProbeBytes = 32;
bool s_paused = false;

// The world of a world-table entry; null (with a log line) for an index
// the table does not hold.
WOR_tdst_World_* WorldAt(int index, const char* function) {
    TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
    if (worlds->p_Table == nullptr || index < 0 || worlds->p_Table + index >= worlds->p_NextElem ||
        TAB_b_IsAHole(worlds->p_Table[index].p_Pointer)) {
        OSReport("%s: no world at index %d\n", function, index);
        return nullptr;
    }
    return static_cast<WOR_tdst_World_*>(worlds->p_Table[index].p_Pointer);
}

// A full mask selects every object, also one without identity flags, which
// a pause with a mask of 0 stops like any other and which would otherwise
// never run again after the HOME menu.
bool Selected(const OBJ_tdst_GameObject_* object, uint32_t mask) {
    return mask == 0xFFFFFFFFu || (object->ul_IdentityFlags & mask) != 0;
}

void Resume(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    OBJ_ClearControlFlag(object, OBJ_C_ControlFlag_NeverActive);
    WOR_ActivateObjectIfFlagsAllow(object, world);
    MDF_UnPause(object, true);
}

}  // namespace

int AI_EvalFunc_WORReinit_C() {
    if (AI_g_EngineHooks.pfn_RequestReinit != nullptr) AI_g_EngineHooks.pfn_RequestReinit();
    return AI_C_ResStopWorld;
}

void AI_PauseWorld(int index, int mask) {
    AI_EvalFunc_INO_RumbleStopAll_C();
    s_paused = true;
    WOR_tdst_World_* world = WorldAt(index, "WORPause");
    if (world == nullptr) return;
    const uint32_t m = static_cast<uint32_t>(mask);
    AI_ForEachObject(&world->st_ActivObjects, [world, m](OBJ_tdst_GameObject_* o) {
        if ((o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) == 0) return;
        if (m != 0 && (!Selected(o, m) || (o->uw_RuntimeFlags & kKeepRunning) != 0 ||
                       (o->ul_StatusAndControlFlags & kNeverPausedMasked) != 0)) {
            return;
        }
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
        WOR_DeactivateObject(o, world);
        MDF_Pause(o, true);
    });
    WOR_RemoveHolesInTables(world);
}

void AI_UnpauseWorld(int index, int mask) {
    // The menu's configuration is read and dropped: the disc is touched
    // before the game goes on, as it always was.
    DVDFileInfo probe;
    if (DVDOpen(kUnpauseProbe, &probe)) {
        alignas(32) char bytes[kUnpauseProbeBytes];
        (void)DVDReadPrio(&probe, bytes, kUnpauseProbeBytes, 0, 2);
        (void)DVDClose(&probe);
    }
    s_paused = false;
    WOR_tdst_World_* world = WorldAt(index, "WORUnPause");
    if (world == nullptr) return;
    const uint32_t m = static_cast<uint32_t>(mask);
    AI_ForEachObject(&world->st_AllWorldObjects, [world, m](OBJ_tdst_GameObject_* o) {
        if (Selected(o, m)) Resume(o, world);
    });
    for (OBJ_tdst_GameObject_* actor : AI_gpst_MainActors) {
        if (actor != nullptr && (actor->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive) != 0 &&
            Selected(actor, m)) {
            Resume(actor, world);
        }
    }
    if (SnP::Manager* snp = SnP::Manager::sm_pInstance) {
        if (WOR_tdst_World_* super = WOR_GetSuperWorld()) snp->UpdateFromActiveObjects(&super->st_AllWorldObjects);
        snp->Update(1);
    }
    if (world->b_AITablesDirty) {
        EOT_AISortWithPriority(&world->st_EOT.st_AI);
        EOT_AISortWithPriority(&world->st_EOT.st_AICallback13);
        EOT_AISortWithPriority(&world->st_EOT.st_AICallback2);
        world->b_AITablesDirty = 0;
    }
}

void AI_EvalFunc_WORPause_C(int index, int mask) { AI_PauseWorld(index, mask); }
void AI_EvalFunc_WORUnPause_C(int index, int mask) { AI_UnpauseWorld(index, mask); }
bool AI_b_WorldPaused() { return s_paused; }
