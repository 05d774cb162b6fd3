// The script library's world functions over the universe and its loader
// (engine/world), and the world's script services. Main thread: the loads run
// on the caller's thread, inside the script run.
#include "script/ai_world_lib.h"

#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/os/os.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

extern AI_tdst_Instance_* AIW_gpst_UniverseInstance;

namespace {

int32_t s_loadCount = 0;

AI_tdst_Instance_* LoadUniverseInstance(uint32_t key) {
    AI_tdst_Instance_* instance = AI_pst_LoadInstance(key);
    AIW_gpst_UniverseInstance = instance;
    return instance;
}

void FreeUniverseInstance(AI_tdst_Instance_* instance, int yield) {
    if (instance == AIW_gpst_UniverseInstance) AIW_gpst_UniverseInstance = nullptr;
    AI_FreeInstance(instance, yield);
}

void LoadModels() {
    if (CAIModelManager* models = CAIModelManager::GetInstance()) models->Load();
}

}  // namespace

int32_t AI_WOR_i_LoadCount() { return s_loadCount; }

int WOR_LoadListEx(unsigned long key, unsigned long, int keepClips) {
    if (keepClips == 0 && WOR_g_Services.CInterfaceManager_ClearClips != nullptr) {
        WOR_g_Services.CInterfaceManager_ClearClips(0);
    }
    // The script section is re-entrant on its own thread: the load runs
    // inside it without leaving it.
    (void)WOR_pst_Universe_AddWorldListDyn(nullptr, static_cast<uint32_t>(key), 0, WOR_C_NoKey, keepClips);
    return 0;
}

int AI_EvalFunc_WORLoadList_C(int key) {
    ++s_loadCount;
    OSReport("[WORLoad] key: %x - mapcount: %d\n", static_cast<unsigned>(key), static_cast<int>(s_loadCount));
    return WOR_LoadListEx(static_cast<uint32_t>(key), 0xFFFFFFFFu, 0);
}

void AI_EvalFunc_WORActive_C(int index) {
    TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
    // The game logic passes an existing entry; a wrong one changes nothing.
    if (worlds->p_Table == nullptr || index < 0 || worlds->p_Table + index >= worlds->p_NextElem) {
        OSReport("WORActive: no world at index %d\n", index);
        return;
    }
    worlds->p_Table[index].ul_Flags |= WOR_C_WorldActive;
    WOR_MainHandlesWorld() = WOR_pst_Universe_GetActiveWorld(index);
}

int AI_EvalFunc_WORGetStartWolKey_C() { return static_cast<int>(WOR_gul_StartWolKey); }
int AI_EvalFunc_WORGetCurrentWOLKey_C() { return static_cast<int>(WOR_gul_CurrentWolKey); }

void AIW_ConnectWorldServices() {
    s_loadCount = 0;
    WOR_g_Services.AI_pst_LoadInstance = &LoadUniverseInstance;
    WOR_g_Services.AI_FreeInstance = &FreeUniverseInstance;
    WOR_g_Services.CAIModelManager_Load = &LoadModels;
}

void AIW_DisconnectWorldServices() {
    WOR_g_Services.AI_pst_LoadInstance = nullptr;
    WOR_g_Services.AI_FreeInstance = nullptr;
    WOR_g_Services.CAIModelManager_Load = nullptr;
}
