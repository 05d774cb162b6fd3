// The universe: the table of worlds, the universe's script instance and the
// world-change request the main loop serves. Main thread.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"

// Keeps one global universe record: a table of worlds, a script instance and a change request.
// Opening first closes whatever was open, then makes and registers the super world and loads the
// script instance; closing destroys both and raises the reopen request. The record must be
// initialised before it is opened, since closing reads its pointers.
WOR_tdst_Universe_ WOR_gst_Universe{};
uint32_t WOR_gul_StartWolKey = 0;

// The universe record is set up before timers and loader handles connect, and WOR_CloseModule
// destroys it after both are disconnected.
void WOR_InitModule() {
    WOR_Universe_Init();
    OBJ_ConnectTimers();
    OBJ_ConnectLoaderHandles();
}
void WOR_CloseModule() {
    OBJ_DisconnectTimers();
    OBJ_DisconnectLoaderHandles();
    WOR_Universe_Destroy();
}

void WOR_Universe_Init() {
    std::memset(&WOR_gst_Universe, 0, sizeof(WOR_gst_Universe));
    TAB_PFtable_Init(&WOR_gst_Universe.st_WorldsTable, 4, WOR_C_TableRatio);
}

void WOR_Universe_Destroy() {
    WOR_Universe_Close(3);
    if (WOR_gst_Universe.st_WorldsTable.p_Table != nullptr) TAB_PFtable_Close(&WOR_gst_Universe.st_WorldsTable);
    // WOR_pst_Universe_GetActiveWorld tests p_Table for null, so a lookup after this returns null.
    std::memset(&WOR_gst_Universe.st_WorldsTable, 0, sizeof(WOR_gst_Universe.st_WorldsTable));
}

void WOR_Universe_Open(uint32_t key) {
    WOR_Universe_Close(0);
    WOR_tdst_World_* super = WOR_pst_CreateSuperWorld();
    WOR_SetSuperWorld(super);
    if (WOR_g_Services.CAIModelManager_Load != nullptr) WOR_g_Services.CAIModelManager_Load();
    BFManager* manager = BFManager::GetInstance();
    if (manager != nullptr) manager->BeginSpeedMode(key);
    // Key 0xFFFFFFFF opens the universe without a script instance.
    WOR_gst_Universe.pst_AI = key != 0xFFFFFFFFu && WOR_g_Services.AI_pst_LoadInstance != nullptr
                                  ? WOR_g_Services.AI_pst_LoadInstance(key)
                                  : nullptr;
    if (manager != nullptr) manager->EndSpeedMode();
}

void WOR_Universe_Close(int32_t) {
    WOR_DestroySuperWorld();
    if (WOR_gst_Universe.pst_AI != nullptr && WOR_g_Services.AI_FreeInstance != nullptr) {
        WOR_g_Services.AI_FreeInstance(WOR_gst_Universe.pst_AI, 0);
    }
    WOR_gst_Universe.pst_AI = nullptr;
    WOR_MainHandlesWorld() = nullptr;
    WOR_gst_Universe.uc_ChangeRequest = WOR_C_ReopenUniverse;
}

// The index is the slot where the search starts, not a rank among active worlds: with active
// worlds in slots 0 and 2, index 1 and index 2 both give slot 2. An index past the end gives null.
WOR_tdst_World_* WOR_pst_Universe_GetActiveWorld(int index) {
    TAB_tdst_PFtable_* table = &WOR_gst_Universe.st_WorldsTable;
    if (table->p_Table == nullptr || index < 0) return nullptr;
    for (TAB_tdst_PFelem_* e = table->p_Table + index; e < table->p_NextElem; ++e) {
        if (!TAB_b_IsAHole(e->p_Pointer) && (e->ul_Flags & WOR_C_WorldActive) != 0) {
            return static_cast<WOR_tdst_World_*>(e->p_Pointer);
        }
    }
    return nullptr;
}

// The host's universe holds no singleton beyond its own record: the loader is
// made with the super world, dynamic loading by the engine's start.
void WOR_Universe_CreateSingletons() {}
void WOR_Universe_DestroySingletons() {}
