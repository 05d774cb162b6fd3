// The super world, the merge of loaded worlds into it and their removal,
// and the direct road that loads a world list on the caller's thread. Table
// changes inside the loader's critical section when a loader exists.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/dynload.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "engine/world/grid.h"
#include "engine/world/text/text.h"
#include "engine/world/way.h"
#include "platform/os/os.h"

// Merging joins the objects, waypoint networks and grids of separately loaded worlds into one
// super world, and removal takes them out again. The super world has to exist first, since its
// creation also makes the key vectors that the loading road writes to. A list load turns the list
// into a set of wanted keys, unloads merged worlds that are no longer wanted, loads and merges the
// missing ones with the list's last world at the end, then resolves scripts, attaches the display
// and activates. A share count on each object tells how many merged worlds hold it, and a mark bit
// tells that it is already in the super world.
uint32_t gul_LastWOW = WOR_C_NoKey;
uint32_t WOR_gul_CurrentWolKey = WOR_C_NoKey;
// Key of the list whose last world was not there after a direct load; a direct load that succeeds
// sets it back to no key.
uint32_t WOR_gul_ListNotLoaded = WOR_C_NoKey;
// Keys the direct road has recorded, used to tell which worlds to unload at the next list. Both
// vectors live exactly as long as the super world, from its creation to its destruction.
std::vector<uint32_t>* gp_MergedWOW = nullptr;
std::vector<uint32_t>* gp_LoadedWOW = nullptr;
int WOR_gb_HasAddedMaterial = 0;
int WOR_gb_FirstLoad = 1;
int WOR_gb_StartLoaderWithSuperWorld = 1;
// Only numbers the super world's name, so names repeat after WOR_ResetLoading.
static uint32_t s_ulSuperWorldCounter = 0;

namespace {

// Room reserved up front, not a limit: the vectors grow past it.
constexpr size_t kWorldVectorRoom = 30;

bool Contains(const std::vector<uint32_t>& v, uint32_t key) { return std::find(v.begin(), v.end(), key) != v.end(); }

// Only pointers are copied; the networks themselves stay shared with the loaded world. With 3
// networks present and 2 loaded, the array grows to 5 and the new ones land at index 3 and 4. A
// network already present gets a second entry, which RemoveNetworks balances by dropping one entry
// per loaded one.
void AppendNetworks(WOR_tdst_World_* super, const WAY_tdst_AllNetworks_* loaded) {
    WAY_tdst_AllNetworks_* all = super->pst_AllNetworks;
    const auto count = static_cast<uint32_t>(all->ul_Num + loaded->ul_Num);
    // The array can be null while the list exists, because RemoveNetworks frees an emptied array
    // and keeps the list.
    auto* grown = static_cast<WAY_tdst_Network_**>(
        all->ppst_AllNetworks == nullptr ? _MEM_p_Alloc(count * sizeof(void*), "WAY::Networks")
                                         : _MEM_p_Realloc(all->ppst_AllNetworks, count * sizeof(void*)));
    if (grown == nullptr) {
        LOG_Msg(0, 2, "WOR: no memory to merge %d waypoint networks\n", loaded->ul_Num);
        return;
    }
    std::memcpy(grown + all->ul_Num, loaded->ppst_AllNetworks, loaded->ul_Num * sizeof(void*));
    // The list is changed only once the larger array is filled, so a failed allocation leaves its
    // count as it was.
    all->ppst_AllNetworks = grown;
    all->ul_Num = static_cast<int32_t>(count);
}

// For a super world that has no list yet. It gets an array of its own, because later merges resize
// it and removals reorder it, which must not touch the loaded world's array.
void CopyNetworks(WOR_tdst_World_* super, const WAY_tdst_AllNetworks_* loaded) {
    auto* all = static_cast<WAY_tdst_AllNetworks_*>(_MEM_p_Alloc(sizeof(WAY_tdst_AllNetworks_), "WAY::AllNetworks"));
    auto* array = static_cast<WAY_tdst_Network_**>(_MEM_p_Alloc(loaded->ul_Num * sizeof(void*), "WAY::Networks"));
    if (all == nullptr || array == nullptr) {
        _MEM_Free(all);
        _MEM_Free(array);
        LOG_Msg(0, 2, "WOR: no memory to merge %d waypoint networks\n", loaded->ul_Num);
        return;
    }
    std::memcpy(array, loaded->ppst_AllNetworks, loaded->ul_Num * sizeof(void*));
    all->ppst_AllNetworks = array;
    all->ul_Num = loaded->ul_Num;
    all->l_Users = 0;  // the super world's own list: its one holder
    super->pst_AllNetworks = all;
}

void RemoveNetworks(WOR_tdst_World_* super, const WAY_tdst_AllNetworks_* loaded) {
    WAY_tdst_AllNetworks_* all = super->pst_AllNetworks;
    for (int32_t i = 0; i < loaded->ul_Num; ++i) {
        for (int32_t j = 0; j < all->ul_Num; ++j) {
            if (all->ppst_AllNetworks[j] != loaded->ppst_AllNetworks[i]) continue;
            // The last entry fills the gap, so order is not kept: taking A out of A, B, C leaves
            // C, B. The break then limits the removal to one entry for each loaded network.
            all->ppst_AllNetworks[j] = all->ppst_AllNetworks[all->ul_Num - 1];
            --all->ul_Num;
            break;
        }
    }
    if (all->ul_Num == 0) {
        _MEM_Free(all->ppst_AllNetworks);
        all->ppst_AllNetworks = nullptr;
    }
}

// The order matters: the objects leave the super world while the loaded world still exists, then
// the world is destroyed, and its address is dropped last. The key stays in gp_MergedWOW, so a
// caller that goes on using the vector must erase it itself.
void UnloadWorld(WOR_tdst_World_* super, uint32_t key) {
    WOR_tdst_World_* world = WOR_pst_LoadedWorld(key);
    if (world == nullptr) return;
    WOR_RemoveWorld(super, world, 0);
    WOR_World_Destroy(world);
    // Only the pointer's value is used here; the world must not be read any more.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(world));
}

// One world of the direct road: load, merge, textures, record.
void LoadAndMerge(WOR_tdst_World_* super, uint32_t key, bool packageAfterRecord) {
    // Speed mode spans the load, the merge and the textures, and it is ended outside the null test
    // so that a failed load closes it too. The flag decides whether the sound package is loaded
    // before or after the key is recorded; one call never does both.
    BFManager* manager = BFManager::GetInstance();
    manager->BeginSpeedMode(key);
    WOR_tdst_World_* world = WOR_pst_LoadWorld(key);
    if (world != nullptr) {
        WOR_MergeWorld(super, world, 0, nullptr);
        if (WOR_g_Services.GDInterface_LoadWorldTextures != nullptr)
            WOR_g_Services.GDInterface_LoadWorldTextures(world);
    }
    manager->EndSpeedMode();
    const bool audio = WOR_g_Services.Audio_IsActive != nullptr && WOR_g_Services.Audio_IsActive();
    if (audio && !packageAfterRecord && WOR_g_Services.CLoadingManager_LoadPackage != nullptr) {
        WOR_g_Services.CLoadingManager_LoadPackage(key, 0);
    }
    if (gp_MergedWOW != nullptr) gp_MergedWOW->push_back(key);
    if (gpLoader != nullptr && LOA_gb_SpeedMode) gpLoader->AddToLoadedMap(key);
    if (audio && packageAfterRecord && WOR_g_Services.CLoadingManager_LoadPackage != nullptr) {
        WOR_g_Services.CLoadingManager_LoadPackage(key, 0);
    }
}

}  // namespace

// Another light (a coloured omni) must not become every object's ambient.
OBJ_tdst_GameObject_* WOR_pst_FirstMainLight(TAB_tdst_PFtable_* lights) {
    if (lights->p_Table == nullptr || OBJ_g_Services.LIGHT_ul_GetFlags == nullptr) return nullptr;
    for (TAB_tdst_PFelem_* e = lights->p_Table; e < lights->p_NextElem; ++e) {
        // A hole holds no object, so this test has to come before the cast and the reads below.
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if (object->pst_Extended == nullptr || object->pst_Extended->pst_Light == nullptr) continue;
        if ((OBJ_g_Services.LIGHT_ul_GetFlags(object->pst_Extended->pst_Light) & WOR_C_MainLightFlag) != 0)
            return object;
    }
    return nullptr;
}

// Resets plain values only. The super world, its key vectors and a running loader are left alone;
// WOR_DestroySuperWorld takes those down.
void WOR_ResetLoading() {
    gul_LastWOW = WOR_C_NoKey;
    WOR_gul_CurrentWolKey = WOR_C_NoKey;
    WOR_gb_HasAddedMaterial = 0;
    WOR_gb_FirstLoad = 1;
    s_ulSuperWorldCounter = 0;
}

// An earlier super world must have been destroyed first, as the two key vectors are replaced here
// without freeing the old ones. If no world can be created, the result is null and the vectors are
// not touched.
WOR_tdst_World_* WOR_pst_CreateSuperWorld() {
    WOR_tdst_World_* world = WOR_pst_World_Create();
    if (world == nullptr) return nullptr;
    WOR_World_Init(world, WOR_C_SuperWorldCapacity, WOR_C_InitFull);
    TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
    if (worlds->p_Table != nullptr && TAB_pst_PFtable_GetElemWithPointer(worlds, world) == nullptr) {
        TAB_PFtable_AddElemWithDataAndResize(worlds, world, 0);
    }
    std::snprintf(world->sz_Name, sizeof(world->sz_Name), "SuperWorld %u", s_ulSuperWorldCounter++);
    gp_LoadedWOW = new std::vector<uint32_t>();
    gp_LoadedWOW->reserve(kWorldVectorRoom);
    gp_MergedWOW = new std::vector<uint32_t>();
    gp_MergedWOW->reserve(kWorldVectorRoom);
    // The thread starts last, when the world is initialised and named and the key vectors exist.
    if (LOA_gb_SpeedMode && WOR_gb_StartLoaderWithSuperWorld) StartStreamingThread(world);
    return world;
}

void WOR_DestroySuperWorld() {
    WOR_tdst_World_* super = WOR_GetSuperWorld();
    // The loader is woken until it reports idle, so it is never deleted in the middle of a pass.
    // It has to be gone before the worlds below are unloaded.
    if (gpLoader != nullptr) {
        while (gpLoader->m_iState.load() != cLoader::Idle) gpLoader->WakeLoader();
        delete gpLoader;
        gpLoader = nullptr;
    }
    // Worlds the direct road merged leave with the super world (their
    // objects are deleted with them, once, by their own world).
    if (super != nullptr && gp_MergedWOW != nullptr) {
        // UnloadWorld does not change the vector, so looping over it is sound; a key with no
        // loaded world is passed over.
        for (const uint32_t key : *gp_MergedWOW) UnloadWorld(super, key);
    }
    delete gp_MergedWOW;
    gp_MergedWOW = nullptr;
    delete gp_LoadedWOW;
    gp_LoadedWOW = nullptr;
    if (super != nullptr) {
        TAB_tdst_PFtable_* worlds = &WOR_gst_Universe.st_WorldsTable;
        // Taken out of the universe's table before it is destroyed, so that the table never names
        // a dead world.
        if (worlds->p_Table != nullptr) TAB_PFtable_RemoveElemWithPointer(worlds, super);
        WOR_World_Destroy(super);
    }
    WOR_SetSuperWorld(nullptr);
    WOR_gpst_CurrentWorld = nullptr;
    WOR_gul_CurrentWolKey = WOR_C_NoKey;
    gul_LastWOW = WOR_C_NoKey;
    // The next list load takes the full direct road again, even if a new loader is running by
    // then.
    WOR_gb_FirstLoad = 1;
}

// Without a loader the objects go straight into the super world. With one they go into a merge
// world: the caller's, whose tables the caller must then move on, or the loader's own, moved at
// once by MergeWorldTables. Start matrix and world option are overwritten at each merge, so the
// world merged last decides them.
void WOR_MergeWorld(WOR_tdst_World_* super, WOR_tdst_World_* loaded, int, WOR_tdst_World_* mergeWorld) {
    TAB_tdst_PFtable_* superTable = &super->st_AllWorldObjects;
    // Marks what is already there before the loaded world is scanned; an object both worlds hold
    // is then counted again but not added a second time.
    for (TAB_tdst_PFelem_* e = superTable->p_Table; e < superTable->p_NextElem; ++e) {
        if (!TAB_b_IsAHole(e->p_Pointer))
            static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer)->uc_ProcessBits |=
                OBJ_C_ProcessMergedInSuperWorld;
    }
    WOR_tdst_World_* target = super;
    if (gpLoader != nullptr) target = mergeWorld != nullptr ? mergeWorld : gpLoader->GetMergeWorld(loaded, super);
    {
        cLoaderAutoCriticalSection section;
        TAB_tdst_PFtable_* table = &loaded->st_AllWorldObjects;
        for (uint32_t i = 0; table->p_Table + i < table->p_NextElem; ++i) {
            void* p = table->p_Table[i].p_Pointer;
            if (TAB_b_IsAHole(p)) continue;
            auto* object = static_cast<OBJ_tdst_GameObject_*>(p);
            // Counts the merged worlds that hold the object. Starting from 0, merging A and then
            // B, which share it, gives 2; removing A leaves 1 and the object stays, removing B
            // gives 0 and it is queued to leave.
            ++object->w_WorldShareCount;
            // A shared object loses its owner when the owning world is removed, so the next merged
            // world that holds it takes it over.
            if (object->pst_World == nullptr) object->pst_World = loaded;
            if ((object->uc_ProcessBits & OBJ_C_ProcessMergedInSuperWorld) == 0) {
                object->pst_World = loaded;
                // Everything in the super world's table carries the mark, so an
                // unmarked object is not there yet.
                if (target == super) {
                    // The object is known to be absent from this table, so it can be appended
                    // without a search. The mark says nothing about a merge world's table, which
                    // is why the other branch uses the add that searches.
                    WOR_World_AddNewLoadedObject(target, object, 0);
                } else {
                    WOR_World_AddLoadedObject(target, object, 0);
                }
                object->uc_ProcessBits |= OBJ_C_ProcessMergedInSuperWorld;
            }
        }
    }
    if (gpLoader != nullptr && mergeWorld == nullptr) gpLoader->MergeWorldTables(super);
    super->st_StartMatrix = loaded->st_StartMatrix;
    // A world without a valid colour leaves the one set by an earlier merge.
    if (loaded->b_BackgroundColorValid) super->ul_BackgroundColor = loaded->ul_BackgroundColor;
    super->ul_WorldOption = loaded->ul_WorldOption;
    if (super->pst_AllNetworks != nullptr) {
        // Runs before the append, so networks new with this merge stay unflagged until the next
        // one.
        for (int32_t i = 0; i < super->pst_AllNetworks->ul_Num; ++i) {
            if (super->pst_AllNetworks->ppst_AllNetworks[i] != nullptr)
                super->pst_AllNetworks->ppst_AllNetworks[i]->ul_Flags |= WAY_C_NetworkMerged;
        }
        if (loaded->pst_AllNetworks != nullptr && loaded->pst_AllNetworks->ul_Num > 0) {
            cLoaderAutoCriticalSection section;
            AppendNetworks(super, loaded->pst_AllNetworks);
        }
    } else if (loaded->pst_AllNetworks != nullptr && loaded->pst_AllNetworks->ul_Num > 0) {
        cLoaderAutoCriticalSection section;
        CopyNetworks(super, loaded->pst_AllNetworks);
    }
    if (loaded->pst_Grids != nullptr && loaded->pst_Grids->l_NbGrids > 0) {
        cLoaderAutoCriticalSection section;
        GRID_AddAll(loaded->pst_Grids);
    }
}

// Undoes WOR_MergeWorld but does not destroy the loaded world. Objects whose last holder this was
// are queued, and the queue is worked off at the end unless keepQueue is set, in which case the
// caller has to do it.
void WOR_RemoveWorld(WOR_tdst_World_* super, WOR_tdst_World_* loaded, int keepQueue) {
    if (WOR_g_Services.Audio_IsActive != nullptr && WOR_g_Services.Audio_IsActive() &&
        WOR_g_Services.CLoadingManager_UnloadPackage != nullptr) {
        // The package is named by the key as eight hex digits: 0x1A2B gives "0x00001a2b", ten
        // characters and the terminator.
        char name[16];
        std::snprintf(name, sizeof(name), "0x%08x", loaded->ul_Key);
        WOR_g_Services.CLoadingManager_UnloadPackage(name);
    }
    LOA_g_HandleManager.BaseObjectFree(reinterpret_cast<OBJ_tdst_GameObject_*>(loaded));
    loaded->st_AllWorldObjects.f_Ratio = 1.0f;
    TAB_tdst_PFtable_* table = &loaded->st_AllWorldObjects;
    for (TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // Another merged world still holds the object: it leaves only this world's tables, keeps
        // its mark, and has no owner until a later merge gives it one.
        if (--object->w_WorldShareCount > 0) {
            WOR_World_DetachObject(loaded, object);
            if (object->pst_World == loaded) object->pst_World = nullptr;
        } else {
            WOR_QueueObjectForDetach(object);
            // Without its mark, the object counts as new if it is merged again.
            object->uc_ProcessBits &= static_cast<uint8_t>(~OBJ_C_ProcessMergedInSuperWorld);
        }
    }
    if (super->pst_AllNetworks != nullptr && loaded->pst_AllNetworks != nullptr) {
        cLoaderAutoCriticalSection section;
        RemoveNetworks(super, loaded->pst_AllNetworks);
    }
    if (loaded->pst_Grids != nullptr) GRI_DestroyAllGrids(&loaded->pst_Grids);
    if (!keepQueue) WOR_DetachQueuedObjects(super);
}

// Returns the super world even when the list's last world failed to load; WOR_gul_ListNotLoaded
// tells that case apart. Null means there is no file manager or no super world.
WOR_tdst_World_* WOR_pst_Universe_AddWorldListDyn(WOR_tdst_World_*, uint32_t listKey, char speedModeBegun,
                                                  uint32_t prefetchKey, int keepGeneratedObjects) {
    WOR_gul_CurrentWolKey = listKey;
    if (WOR_g_Services.CAudioManager_UnloadAllPackages != nullptr) WOR_g_Services.CAudioManager_UnloadAllPackages();
    // Later loads go to the loader when it runs in speed mode. WOR_pst_Universe_LoadWOLSync calls
    // back here only when one of those two conditions fails, so the two functions cannot call each
    // other endlessly.
    if (!WOR_gb_FirstLoad && gpLoader != nullptr && LOA_gb_SpeedMode) {
        (void)WOR_pst_Universe_LoadWOLSync(listKey, 1, &prefetchKey, keepGeneratedObjects, 0);
        return WOR_GetSuperWorld();
    }
    WOR_gb_FirstLoad = 0;
    BFManager* manager = BFManager::GetInstance();
    WOR_tdst_World_* super = WOR_GetSuperWorld();
    if (manager == nullptr || super == nullptr) return nullptr;
    const WOR_tdst_Services_& s = WOR_g_Services;
    if (s.BIKRunLoadingVideo != nullptr) s.BIKRunLoadingVideo();
    LOG_WriteToLogFile("===========================Loading WOL: 0X%X===========================\n", listKey);
    ++gulLoadingCpt;
    BIG_gi_GlobalTmpBufferPos = 0;
    WOR_gb_FirstTrameAfterLoad = 1;
    // The display lets go of the old world before any world is unloaded; it is attached again near
    // the end, once the tables are complete.
    if (WOR_MainHandlesWorld() != nullptr && s.GDInterface_DetachWorld != nullptr) {
        s.GDInterface_DetachWorld(WOR_MainHandlesWorld());
    }
    if (s.GFX_End != nullptr) s.GFX_End();
    if (s.STR_3DStringList_Clear != nullptr) s.STR_3DStringList_Clear();
    if (s.TEX_Memory_Close != nullptr) s.TEX_Memory_Close();
    if (s.STR_ReinitAll != nullptr) s.STR_ReinitAll();

    // The set drops duplicates but also the list's order, so the last key is kept apart. A list of
    // 30, 10, 20 is walked as 10, 20, 30 with 20 as the last key, and so loads as 10, 30, 20.
    std::set<uint32_t> wanted;
    uint32_t last = WOR_C_NoKey;
    if (const BIG_tdst_WOLInfo_* info = manager->GetWOLInfo(listKey); info != nullptr && info->i_Count > 0) {
        for (int32_t i = 0; i < info->i_Count; ++i) wanted.insert(info->pul_Keys[i]);
        last = info->pul_Keys[info->i_Count - 1];
    } else {
        // A caller that has already begun speed mode passes a nonzero flag and ends the mode
        // itself.
        if (!speedModeBegun) {
            LOA_OverrideKeyChecks(true);
            manager->BeginSpeedMode(listKey);
        }
        last = WOR_ExpandWorldList(listKey, &wanted, 1);
        if (!speedModeBegun) {
            manager->EndSpeedMode();
            LOA_OverrideKeyChecks(false);
        }
    }
    gul_LastWOW = last;

    std::vector<uint32_t>& merged = *gp_MergedWOW;
    // After an erase the next key sits at the same index, so the index advances only when a key
    // stays. With 10, 20, 30 merged and 10 unwanted, 20 moves to index 0 and is tested next.
    for (size_t i = 0; i < merged.size();) {
        const uint32_t key = merged[i];
        if (wanted.count(key) == 0 && WOR_pst_LoadedWorld(key) != nullptr) {
            UnloadWorld(super, key);
            merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    for (const uint32_t key : wanted) {
        if (key == last || Contains(merged, key) || WOR_pst_LoadedWorld(key) != nullptr) continue;
        LoadAndMerge(super, key, false);
    }
    // When the last world has to be loaded it is merged after the others, so its start matrix and
    // option are the ones the super world ends with.
    if (last != WOR_C_NoKey && last != 0 && WOR_pst_LoadedWorld(last) == nullptr) LoadAndMerge(super, last, true);
    // Looks the world up again after the load, so a refused or damaged file is caught as well as a
    // list that names no world.
    if (last == WOR_C_NoKey || last == 0 || WOR_pst_LoadedWorld(last) == nullptr) {
        OSReport("[WORLoad] the world list %08X could not be loaded: %s\n", listKey,
                 last == WOR_C_NoKey || last == 0 ? "it is missing or names no world" : "its world is missing or damaged");
        WOR_gul_ListNotLoaded = listKey;
    } else {
        WOR_gul_ListNotLoaded = WOR_C_NoKey;
    }
    if (WOR_g_Services.WOR_ReclaimUnusedTextures != nullptr) WOR_g_Services.WOR_ReclaimUnusedTextures(super);
    if (OBJ_tdst_GameObject_* actor = WOR_g_Services.AI_pst_GetMainActor != nullptr
                                          ? WOR_g_Services.AI_pst_GetMainActor()
                                          : nullptr) {
        if (WOR_tdst_World_* lastWorld = WOR_pst_LoadedWorld(last)) OBJ_SetWorldOfObject(actor, lastWorld);
    }
    std::sort(merged.begin(), merged.end());

    WOR_gpst_CurrentWorld = super;
    if (WOR_g_Services.ENG_InitOneWorld != nullptr) WOR_g_Services.ENG_InitOneWorld(super);
    super->b_ColRefresh = 1;
    Text::LoadQueuedWorldTXTs();
    if (WOR_gb_HasAddedMaterial) {
        // Cleared even when there is no display to ask, so the request is not carried over to a
        // later load.
        WOR_gb_HasAddedMaterial = 0;
        GDInterface* display =
            super->ul_NbViews > 0 && super->pst_View != nullptr ? super->pst_View[0].pst_DisplayDatas : nullptr;
        if (display != nullptr && s.GDInterface_Request != nullptr)
            s.GDInterface_Request(display, WOR_C_RequestMaterialsAdded, 0);
    }
    if (WOR_g_Services.ENG_RaiseForceAttach != nullptr) WOR_g_Services.ENG_RaiseForceAttach();
    // Comes after the merges, so the objects of the newly loaded worlds are covered, and before
    // the activation below.
    WOR_World_ResolveAIRef(super);
    if (WOR_g_Services.AI_UpdateDynAIStackAfterword != nullptr) WOR_g_Services.AI_UpdateDynAIStackAfterword();
    BIG_FreeGlobalBuffer();
    // A main light already set is kept; otherwise one is picked from the lights filed as visible.
    if (super->pst_MainLight == nullptr) super->pst_MainLight = WOR_pst_FirstMainLight(&super->st_VisibleLights);
    WOR_MainHandlesWorld() = super;
    if (WOR_g_Services.DisplayAttach != nullptr) WOR_g_Services.DisplayAttach(super);
    WOR_ActivateWorldObjects(super);
    BIG_gi_GlobalTmpBufferPos = 0;
    return super;
}

// Unlike the direct road, the fallback below returns the list's last world, not the super world.
WOR_tdst_World_* WOR_pst_Universe_LoadWOLSync(uint32_t listKey, uint32_t count, const uint32_t* prefetchKeys,
                                              int keepGeneratedObjects, int noPrefetch) {
    DynamicLoading::Manager::ResetCurrentPortal();
    if (LOA_gb_SpeedMode && gpLoader != nullptr) {
        // A null array is allowed and adds nothing, and the two values that stand for no key are
        // skipped.
        for (uint32_t i = 0; prefetchKeys != nullptr && i < count; ++i) {
            if (prefetchKeys[i] != 0 && prefetchKeys[i] != WOR_C_NoKey)
                gpLoader->m_oPrefetchKeys.insert(prefetchKeys[i]);
        }
        return gpLoader->SyncLoadWOL(listKey, keepGeneratedObjects, noPrefetch);
    }
    WOR_pst_Universe_AddWorldListDyn(nullptr, listKey, 0, WOR_C_NoKey, 0);
    return WOR_pst_LoadedWorld(gul_LastWOW);
}
