// Fills the world's script services (WOR_g_Services), the object loader's
// decision-system and personality entries and the script library's world hooks
// (AI_g_WorldHooks) over engine/world, and the object loader's entries for
// objects' own script instances. Main thread.
#include "script/ai_world_lib.h"

#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/os/os.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/decision/ai_personality.h"
#include "script/decision/ai_system.h"
#include "script/library/ai_world.h"

extern AI_tdst_Instance_* AIW_gpst_UniverseInstance;

namespace {

AI_tdst_Instance_* LoadUniverseInstance(uint32_t key) {
    AI_tdst_Instance_* instance = AI_pst_LoadInstance(key);
    AIW_gpst_UniverseInstance = instance;
    return instance;
}

void FreeUniverseInstance(AI_tdst_Instance_* instance, int yield) {
    if (instance == AIW_gpst_UniverseInstance) AIW_gpst_UniverseInstance = nullptr;
    AI_FreeInstance(instance, yield);
}

// The callback table of an instance's model, for the object tables that
// list the objects with a callback 13 or 2.
const AI_tdst_VarDes_* CallbacksOf(const AI_tdst_Instance_* instance) {
    return instance != nullptr && instance->pst_Model != nullptr ? instance->pst_Model->pst_VarDes : nullptr;
}

uint32_t CallbackCount(const AI_tdst_Instance_* instance) {
    const AI_tdst_VarDes_* des = CallbacksOf(instance);
    return des != nullptr && des->ppst_Callbacks != nullptr ? des->ul_NbCallbacks : 0;
}

bool HasCallback(const AI_tdst_Instance_* instance, uint32_t which) {
    const AI_tdst_VarDes_* des = CallbacksOf(instance);
    return which < CallbackCount(instance) && des->ppst_Callbacks[which] != nullptr;
}

void LoadModels() {
    if (CAIModelManager* models = CAIModelManager::GetInstance()) models->Load();
}

void AddWorldList(uint32_t key, uint32_t arg, int keepClips) {
    (void)WOR_pst_Universe_AddWorldListDyn(nullptr, key, 0, arg, keepClips);
}

void ClearClips(int keep) {
    if (WOR_g_Services.CInterfaceManager_ClearClips != nullptr) WOR_g_Services.CInterfaceManager_ClearClips(keep);
}

void ActivateWorld(int index) {
    TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
    // The game logic passes an existing entry; a wrong one changes nothing.
    if (worlds->p_Table == nullptr || index < 0 || worlds->p_Table + index >= worlds->p_NextElem) {
        OSReport("WORActive: no world at index %d\n", index);
        return;
    }
    worlds->p_Table[index].ul_Flags |= WOR_C_WorldActive;
    WOR_MainHandlesWorld() = WOR_pst_Universe_GetActiveWorld(index);
}

uint32_t StartWolKey() { return WOR_gul_StartWolKey; }
uint32_t CurrentWolKey() { return WOR_gul_CurrentWolKey; }

}  // namespace

void AIW_ConnectWorldServices() {
    WOR_g_Services.AI_pst_LoadInstance = &LoadUniverseInstance;
    WOR_g_Services.AI_FreeInstance = &FreeUniverseInstance;
    WOR_g_Services.CAIModelManager_Load = &LoadModels;
    WOR_g_Services.AI_System_AddRef = &AI_System_AddRef;
    WOR_g_Services.AI_System_DecRefCount = &AI_System_Release;
    OBJ_g_Services.AI_ul_SystemLoadingCallback = &AI_ul_SystemLoadingCallback;
    OBJ_g_Services.AI_b_SystemLoaded = &AI_b_SystemLoaded;
    OBJ_g_Services.AI_ul_PersonalityLoadingCallback = &AI_ul_PersonalityLoadingCallback;
    OBJ_g_Services.AI_PersonalityPostLoadingCallback = &AI_PersonalityPostLoadingCallback;
    OBJ_g_Services.AI_AddRefPersonality = [](AI_Personality* p) {
        if (p != nullptr) ++p->m_ulRefCount;
    };
    OBJ_g_Services.DestroyPersonality = &AI_PersonalityMgr::DestroyPersonality;
    // Only a live system can hold the context; asking for the system here
    // would create one just to find nothing in it.
    OBJ_g_Services.DestroySystemContext = [](AI_SystemContext* context) {
        if (AI_System::msp_AI_System != nullptr) AI_System::msp_AI_System->DestroySystemContext(context);
    };
    // Objects' own script instances: loaded with their world, resolved and
    // reinitialised when the world starts, freed with the object.
    OBJ_g_Services.AI_ul_CallbackLoadInstance = &AI_ul_CallbackLoadInstance;
    OBJ_g_Services.AI_ResolveInstanceRef = &AI_ResolveInstanceRef;
    OBJ_g_Services.AI_ReinitInstance = &AI_ReinitInstance;
    OBJ_g_Services.AI_FreeInstance = &AI_FreeInstance;
    OBJ_g_Services.AI_DuplicateInstance = &AI_DuplicateInstance;
    OBJ_g_Services.AI_ExecCallback = [](OBJ_tdst_GameObject_* object, int which, int nested) {
        (void)AI_ExecCallback(object, which, nested);
    };
    OBJ_g_Services.AI_RemoveActorFromPostedMessages = &AI_RemoveActorFromPostedMessages;
    OBJ_g_Services.AI_ul_CallbackCount = &CallbackCount;
    OBJ_g_Services.AI_b_HasCallback = &HasCallback;
    // A deleted object leaves no binding and no main actor behind.
    OBJ_g_Services.AI_UnlinkReferences = &AI_UnbindObject;
    OBJ_g_Services.AI_ClearMainActor = [](OBJ_tdst_GameObject_* object) {
        for (OBJ_tdst_GameObject_*& actor : AI_gpst_MainActors) {
            if (actor == object) actor = nullptr;
        }
    };
    AI_g_WorldHooks = AI_tdst_WorldHooks_{&AddWorldList, &ClearClips, &ActivateWorld, &StartWolKey, &CurrentWolKey};
    AI_WOR_ResetLoadCount();
    AIW_ConnectEventTracks();
}

void AIW_DisconnectWorldServices() {
    WOR_g_Services.AI_pst_LoadInstance = nullptr;
    WOR_g_Services.AI_FreeInstance = nullptr;
    WOR_g_Services.CAIModelManager_Load = nullptr;
    WOR_g_Services.AI_System_AddRef = nullptr;
    WOR_g_Services.AI_System_DecRefCount = nullptr;
    OBJ_g_Services.AI_ul_SystemLoadingCallback = nullptr;
    OBJ_g_Services.AI_b_SystemLoaded = nullptr;
    OBJ_g_Services.AI_ul_PersonalityLoadingCallback = nullptr;
    OBJ_g_Services.AI_PersonalityPostLoadingCallback = nullptr;
    OBJ_g_Services.AI_AddRefPersonality = nullptr;
    OBJ_g_Services.DestroyPersonality = nullptr;
    OBJ_g_Services.DestroySystemContext = nullptr;
    OBJ_g_Services.AI_ul_CallbackLoadInstance = nullptr;
    OBJ_g_Services.AI_ResolveInstanceRef = nullptr;
    OBJ_g_Services.AI_ReinitInstance = nullptr;
    OBJ_g_Services.AI_FreeInstance = nullptr;
    OBJ_g_Services.AI_DuplicateInstance = nullptr;
    OBJ_g_Services.AI_ExecCallback = nullptr;
    OBJ_g_Services.AI_RemoveActorFromPostedMessages = nullptr;
    OBJ_g_Services.AI_ul_CallbackCount = nullptr;
    OBJ_g_Services.AI_b_HasCallback = nullptr;
    OBJ_g_Services.AI_UnlinkReferences = nullptr;
    OBJ_g_Services.AI_ClearMainActor = nullptr;
    AI_g_WorldHooks = AI_tdst_WorldHooks_{};
    AIW_DisconnectEventTracks();
}
