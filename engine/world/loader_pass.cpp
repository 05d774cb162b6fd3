// The loader's passes: which worlds a requested list needs, the purge of
// those it no longer needs, the loading of the missing ones, their merge
// into the super world through the private merge world, and the main
// thread's synchronous load and world switch. A pass runs on the loader
// thread inside critical section 12 (or on the main thread when finishing
// without a thread); table changes inside the loader's critical section.
#include <cassert>
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/loader.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "engine/world/grid.h"
#include "engine/world/text/text.h"
#include "engine/world/way.h"
#include "foundation/memory/mem_allocators.h"

namespace {

// Both 0 and WOR_C_NoKey mean "no world". ManageLists uses this to skip such entries among the
// prefetch keys before they reach the wanted set.
bool IsRealKey(uint32_t key) { return key != 0 && key != WOR_C_NoKey; }

}  // namespace

// ---------------------------------------------------------------------------
// The merge world
// ---------------------------------------------------------------------------

void cLoader::InitializeMergeWorld() {
    // A failed creation leaves m_pMergeWorld null. The pass still works then: MergeLoadedWorlds
    // falls back to the super world as its target and MergeWorldTables returns at once.
    m_pMergeWorld = WOR_pst_World_Create();
    if (m_pMergeWorld == nullptr) return;
    WOR_World_Init(m_pMergeWorld, WOR_C_MergeWorldCapacity, WOR_C_InitFull);
    std::strncpy(m_pMergeWorld->sz_Name, "ParallelWorld", sizeof(m_pMergeWorld->sz_Name) - 1);
}

// Empties the tables but keeps the world for the next merge. Tables with no storage are skipped,
// and the storage of the Anims table stands for the whole EOT set.
void cLoader::ClearMergeWorld() {
    WOR_tdst_World_* w = m_pMergeWorld;
    if (w == nullptr) return;
    TAB_tdst_PFtable_* tables[] = {&w->st_AllWorldObjects, &w->st_ActivObjects,    &w->st_VisibleLights,
                                   &w->st_SecondDisplay,   &w->st_AmbianceDisplay, &w->st_ParticleDisplay};
    for (TAB_tdst_PFtable_* t : tables) {
        if (t->p_Table != nullptr) TAB_PFtable_Clear(t);
    }
    if (w->st_EOT.st_Anims.p_Table != nullptr) EOT_SetOfEOT_Clear(&w->st_EOT);
}

void cLoader::FreeMergeWorld() {
    if (m_pMergeWorld == nullptr) return;
    // The tables are emptied first so that the destroy call finds no leftover object entries in
    // them.
    ClearMergeWorld();
    WOR_World_Destroy(m_pMergeWorld);
    m_pMergeWorld = nullptr;
}

// Picks where merged objects are registered. Off the loader thread they go straight to the super
// world; on it they go to the emptied merge world, so the live tables stay untouched until
// MergeWorldTables. The result can be null when no merge world exists.
WOR_tdst_World_* cLoader::GetMergeWorld(WOR_tdst_World_*, WOR_tdst_World_* super) {
    if (!InLoaderThread()) return super;
    ClearMergeWorld();
    return m_pMergeWorld;
}

// ---------------------------------------------------------------------------
// A pass
// ---------------------------------------------------------------------------

void cLoader::WaitForData() {
    // A wait happens only in threaded mode with a critical section held. It ends when the data is
    // ready or when m_bFinishing is raised, so a caller may return from here before the data is
    // ready.
    BFManager* manager = BFManager::GetInstance();
    if (m_bThreaded.load() != 0 && m_iCriticalDepth.load() != 0) {
        while (m_bFinishing.load() == 0 && manager != nullptr && manager->IsReadyToRead() == 0) {
            ++m_ulDataWaits;
            (void)m_pSynchro->WaitSema(false);
            m_ulLastRetrace = WOR_gpfn_VBlankCounter();
        }
    }
    // The retrace mark is taken again after the wait, and also when there was none, so time
    // measured from it starts at the read.
    m_ulLastRetrace = WOR_gpfn_VBlankCounter();
}

// Runs one whole pass. Old worlds are purged and their memory collected before new ones are
// loaded, so the two sets need not fit in memory together. The merge comes last because it works
// on the states LoadWorlds leaves behind.
void cLoader::LoadWOL() {
    m_ulWaits = 0;
    m_ulDataWaits = 0;
    m_iState = Running;
    // The requested key is copied once and the pass works on that copy. The request may change
    // meanwhile, and LoadWorlds compares the two to notice it.
    m_ulCurrentListKey = m_ulRequestedListKey.load();
    m_ulLastRetrace = WOR_gpfn_VBlankCounter();
    ManageLists();
    CheckUsedTime();
    if (WOR_g_Services.CInterfaceManager_ClearClips != nullptr) WOR_g_Services.CInterfaceManager_ClearClips(1);
    PurgeLoadedWorlds(0);
    PurgeUnUsedTextures();
    {
        // The main thread ticks the timers and fills the string list: both
        // are emptied while it waits on the baton.
        cLoaderAutoCriticalSection section;
        if (CTimeManager* clock = CTimeManager::GetInstance(); clock != nullptr && clock->GetTimerList() != nullptr)
            clock->GetTimerList()->Clear();
        if (WOR_g_Services.ENG_FreeAllStrings != nullptr) WOR_g_Services.ENG_FreeAllStrings();
    }
    // In threaded mode the main thread's dynamic-loading tick collects; the
    // loop waits for it, yielding at each critical-section entry.
    while (HasEntriesToGarbageCollect()) {
        cLoaderAutoCriticalSection section;
        // This thread collects for itself when no main-thread tick can be counted on: unthreaded,
        // finishing, or thread not started. Otherwise the body only enters and leaves the section,
        // which gives the main thread its turn. An exit request ends the loop even with entries
        // left.
        if (m_bThreaded.load() == 0 || m_bFinishing.load() != 0 || !m_bThreadStarted) DoGarbageCollect();
        if (m_pSynchro != nullptr && m_pSynchro->ExitRequested()) break;
    }
    Vorn::MemDefaultAllocator::Instance().GarbageCollect();
    if (auto* mem2 = static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator())) mem2->GarbageCollect();
    LoadWorlds();
    CheckUsedTime();
    if (m_bThreaded.load() == 0 && m_bUpdatePrefetchSet) UpdatePrefetchSet();
    MergeLoadedWorlds();
}

// The world leaves the super world before it is destroyed, otherwise the super world's tables
// would point at freed objects. A key with no loaded world is ignored. The map entry stays; the
// caller erases it.
void cLoader::RemoveAndDestroy(uint32_t key) {
    if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) {
        WOR_RemoveWorld(m_pSuperWorld, world, 0);
        WOR_World_Destroy(world);
        CheckUsedTime();
    }
}

// Rebuilds the wanted set from the prefetch keys and the current list, then compares it with the
// loading states. With worlds 1 and 2 Merged and 2 and 3 wanted, 1 becomes ToPurge, 2 stays Merged
// and 3 enters m_oWorldsToLoad.
void cLoader::ManageLists() {
    m_pWanted->clear();
    for (const uint32_t key : m_oPrefetchKeys) {
        if (IsRealKey(key)) WOR_AddWorldToSet(m_pWanted, key);
    }
    // Prefetch keys serve one pass; they must be queued again to count in the next.
    m_oPrefetchKeys.clear();
    BFManager* manager = BFManager::GetInstance();
    const uint32_t list = m_ulCurrentListKey.load();
    // A list whose keys are already known needs no reading. Otherwise it is read and expanded,
    // with the key checks overridden just for that stretch. Both ways record the list's last
    // world, which later supplies the background colour.
    if (const BIG_tdst_WOLInfo_* info = manager->GetWOLInfo(list); info != nullptr && info->i_Count > 0) {
        for (int32_t i = 0; i < info->i_Count; ++i) m_pWanted->insert(info->pul_Keys[i]);
        m_ulLastWorldKey = info->pul_Keys[info->i_Count - 1];
    } else {
        LOA_OverrideKeyChecks(true);
        manager->BeginSpeedMode(list);
        WaitForData();
        m_ulLastWorldKey = WOR_ExpandWorldList(list, m_pWanted, 1);
        CheckUsedTime();
        manager->EndSpeedMode();
        LOA_OverrideKeyChecks(false);
    }
    CheckUsedTime();

    m_oWorldsToLoad.clear();
    // Unthreaded, this is the wanted set itself, so each Merged world that is no longer wanted
    // gets queued for deactivation. Threaded, a world still in the in-use set is marked ToPurge
    // but not queued.
    const std::set<uint32_t>& deciding = m_bThreaded.load() != 0 ? *m_pInUse : *m_pWanted;
    for (auto it = m_oLoadingStates.begin(); it != m_oLoadingStates.end();) {
        const uint32_t key = it->first;
        if (m_pWanted->count(key) != 0) {
            // A world marked for purging but wanted again is still merged, so restoring its state
            // is enough and no reload takes place.
            if (it->second == Kept || it->second == ToPurge) it->second = Merged;
            ++it;
            continue;
        }
        if (it->second == Merged) {
            it->second = ToPurge;
            if (deciding.count(key) == 0) {
                if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) QueueWorldForDeactivate(world);
            }
            ++it;
        } else if (it->second == ToPurge) {
            // The mark was left by an earlier step, so the world goes now. Worlds marked during
            // this walk are left for PurgeLoadedWorlds, later in the same pass.
            RemoveAndDestroy(key);
            it = m_oLoadingStates.erase(it);
        } else {
            ++it;
        }
    }
    for (const uint32_t key : *m_pWanted) {
        if (m_oLoadingStates.count(key) == 0) m_oWorldsToLoad.insert(key);
    }
    DeactivateQueuedObjects();
}

// Loads the missing worlds one by one and returns 1 when a new request cut the work short. LoadWOL
// ignores that result and merges what was loaded so far.
int cLoader::LoadWorlds() {
    CheckUsedTime();
    BFManager* manager = BFManager::GetInstance();
    int stopped = 0;
    for (const uint32_t key : m_oWorldsToLoad) {
        if (WOR_pst_LoadedWorld(key) == nullptr) {
            manager->BeginSpeedMode(key);
            WaitForData();
            WOR_tdst_World_* world = WOR_pst_LoadWorld(key);
            CheckUsedTime();
            if (world != nullptr && WOR_g_Services.GDInterface_LoadWorldTextures != nullptr) {
                WOR_g_Services.GDInterface_LoadWorldTextures(world);
            }
            manager->EndSpeedMode();
            CheckUsedTime();
            if (WOR_g_Services.Audio_IsActive != nullptr && WOR_g_Services.Audio_IsActive() &&
                WOR_g_Services.CLoadingManager_LoadPackage != nullptr) {
                WOR_g_Services.CLoadingManager_LoadPackage(key, 0);
            }
        }
        // The state is set even when the world was already in memory or the load gave null. In the
        // null case MergeLoadedWorlds finds no world and just moves the entry to Merged, so it is
        // not tried again while the entry lasts.
        m_oLoadingStates[key] = Loaded;
        // Tested after the state is recorded, so the world just finished is never lost from the
        // map when the loop stops.
        if (m_ulRequestedListKey.load() != m_ulCurrentListKey.load()) {
            stopped = 1;
            break;
        }
    }
    Text::LoadQueuedWorldTXTs();
    return stopped;
}

// Separates prefetched worlds from listed ones before the switch. With list {1, 2} and prefetched
// 3, wanted shrinks to {1, 2} and 3 joins the in-use set. After ChangeWorld swaps the sets, 3
// counts as a former world and, if the list changed, is deactivated but stays loaded.
void cLoader::UpdatePrefetchSet() {
    BFManager* manager = BFManager::GetInstance();
    const BIG_tdst_WOLInfo_* info = manager->GetWOLInfo(m_ulCurrentListKey.load());
    if (info == nullptr) return;
    for (const auto& [key, state] : m_oLoadingStates) {
        bool named = false;
        for (int32_t i = 0; i < info->i_Count && !named; ++i) named = info->pul_Keys[i] == key;
        if (named) continue;
        m_pWanted->erase(key);
        m_pInUse->insert(key);
    }
}

void cLoader::MergeLoadedWorlds() {
    // Off the loader thread this gives null, because the super argument is null, and the merge
    // below then targets the super world directly.
    WOR_tdst_World_* target = GetMergeWorld(nullptr, nullptr);
    for (auto& [key, state] : m_oLoadingStates) {
        if (state != Loaded) continue;
        if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) {
            WOR_MergeWorld(m_pSuperWorld, world, 0, target != nullptr ? target : m_pSuperWorld);
            // The colour is held back until ChangeWorld, since the super world may still be
            // showing the former list.
            if (key == m_ulLastWorldKey) m_ulSavedBackgroundColor = world->ul_BackgroundColor;
        }
        CheckUsedTime();
        state = Merged;
    }
    if (m_bThreaded.load() == 0) {
        for (const auto& [key, state] : m_oLoadingStates) {
            // Without a thread the merged worlds count as in use at once. ChangeWorld then sees
            // them as former worlds and can retire those outside the wanted set.
            if (state == Merged) m_pInUse->insert(key);
        }
    }
    MergeWorldTables(m_pSuperWorld);
    m_ulMergedListKey = m_ulCurrentListKey.load();
    // The merged key is written before this atomic flag is raised, so a thread that sees the flag
    // from here also sees the key.
    m_bFinishing = 1;
    WOR_World_ResolveAIRef(m_pSuperWorld);
    if (WOR_g_Services.AI_UpdateDynAIStackAfterword != nullptr) WOR_g_Services.AI_UpdateDynAIStackAfterword();
    m_pSuperWorld->b_ColRefresh = 1;
    ++gulLoadingCpt;
}

// Appends the source's slots to the destination and empties the source. Tables without storage are
// left alone.
void cLoader::MergePFTables(TAB_tdst_PFtable_* destination, TAB_tdst_PFtable_* source) {
    if (destination->p_Table == nullptr || source->p_Table == nullptr) return;
    TAB_PFtable_RemoveHoles(destination);
    // This counts slots, holes included, which is why the source's hole count is added below along
    // with its element count.
    const auto n = static_cast<uint32_t>(source->p_NextElem - source->p_Table);
    if (n == 0) return;
    const auto used = static_cast<uint32_t>(destination->p_NextElem - destination->p_Table);
    // p_LastPointer is the last slot, not one past it, hence the + 1. With 8 slots, 6 used and 4
    // to add, 8 < 10 and the table is resized to 10; with 2 to add it fits as it is.
    const auto capacity = static_cast<uint32_t>(destination->p_LastPointer - destination->p_Table + 1);
    if (capacity < n + used) TAB_PFtable_Resize(destination, n + used);
    // p_NextElem is read again here, after the possible resize, because a resize may move the
    // storage.
    std::memcpy(destination->p_NextElem, source->p_Table, n * sizeof(TAB_tdst_PFelem_));
    destination->p_NextElem += n;
    destination->ul_NbElems += source->ul_NbElems;
    destination->ul_NbHoles += source->ul_NbHoles;
    TAB_PFtable_Clear(source);
}

void cLoader::MergeWorldTables(WOR_tdst_World_* world) {
    // Off the loader thread the objects already went into the super world, so there is nothing to
    // move.
    if (!InLoaderThread() || m_pMergeWorld == nullptr) return;
    cLoaderAutoCriticalSection section;
    assert((m_bThreaded.load() == 0 || m_bFinishing.load() != 0 || m_pSynchro->MainParked()) &&
           "the super world's tables change only while the main thread is parked");
    WOR_tdst_World_* m = m_pMergeWorld;
    WOR_NoteTablesMoving(m, world);
    MergePFTables(&world->st_AllWorldObjects, &m->st_AllWorldObjects);
    MergePFTables(&world->st_ActivObjects, &m->st_ActivObjects);
    MergePFTables(&world->st_VisibleLights, &m->st_VisibleLights);
    MergePFTables(&world->st_SecondDisplay, &m->st_SecondDisplay);
    MergePFTables(&world->st_AmbianceDisplay, &m->st_AmbianceDisplay);
    MergePFTables(&world->st_ParticleDisplay, &m->st_ParticleDisplay);
    for (int32_t i = EOT_e_Anims; i <= EOT_e_Events; ++i) {
        MergePFTables(EOT_pst_Table(&world->st_EOT, i), EOT_pst_Table(&m->st_EOT, i));
    }
    {
        // These two tables are also guarded by the ObjectTables lock, so it is held just while
        // they change.
        CriticalSections::AutoSection tables(CriticalSections::ObjectTables);
        MergePFTables(&world->st_EOT.st_Hierarchy, &m->st_EOT.st_Hierarchy);
        MergePFTables(&world->st_EOT.st_ChildrenOfBones, &m->st_EOT.st_ChildrenOfBones);
    }
    MergePFTables(&world->st_EOT.st_ModifierGen, &m->st_EOT.st_ModifierGen);
    MergePFTables(&world->st_EOT.st_ModifierEngineCall, &m->st_EOT.st_ModifierEngineCall);
    WOR_RemoveHolesInTables(m);
    WOR_RemoveHolesInTables(world);
    // Appending put the new entries behind the old ones whatever their priority, so the three AI
    // tables must be sorted again.
    EOT_AISortWithPriority(&world->st_EOT.st_AI);
    EOT_AISortWithPriority(&world->st_EOT.st_AICallback13);
    EOT_AISortWithPriority(&world->st_EOT.st_AICallback2);
}

// Purges the ToPurge worlds, or every known one when all is set. Keys are gathered first because
// entries are erased from the map along the way. All worlds leave the super world and the queued
// objects are detached before the first world is destroyed, so that detaching never meets a freed
// world.
void cLoader::PurgeLoadedWorlds(int all) {
    std::vector<uint32_t> keys;
    for (const auto& [key, state] : m_oLoadingStates) {
        if (all || state == ToPurge) keys.push_back(key);
    }
    for (const uint32_t key : keys) {
        if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) WOR_RemoveWorld(m_pSuperWorld, world, 1);
        CheckUsedTime();
    }
    DetachQueuedObjects(m_pSuperWorld);
    for (const uint32_t key : keys) {
        CheckUsedTime();
        if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) WOR_World_Destroy(world);
        CheckUsedTime();
        m_oLoadingStates.erase(key);
    }
    if (m_bThreaded.load() == 0 && !m_bKeepGeneratedObjects && WOR_g_Services.ENG_DestroyAllGeneratedGAOs != nullptr) {
        WOR_g_Services.ENG_DestroyAllGeneratedGAOs(m_pSuperWorld, 0, 0);
    }
    cLoaderAutoCriticalSection section;
    GroupObjList.FreeObjects();
}

void cLoader::PurgeUnUsedTextures() {
    if (WOR_g_Services.PurgeUnUsedTextures == nullptr) return;
    std::vector<WOR_tdst_World_*> worlds;
    for (const auto& [key, state] : m_oLoadingStates) {
        // Such an entry is only reported; the purge goes on.
        if (state == -1) LOG_Msg(0, 2, "World Still Loading\n");
        if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) worlds.push_back(world);
    }
    // The super world is added last, so the array holds at least one entry even when no world is
    // loaded.
    worlds.push_back(m_pSuperWorld);
    WOR_g_Services.PurgeUnUsedTextures(worlds.data(), static_cast<uint32_t>(worlds.size()));
}

// ---------------------------------------------------------------------------
// Main-thread side
// ---------------------------------------------------------------------------

void cLoader::AddToLoadedMap(uint32_t worldKey) {
    // Registers a world as if a pass had merged it: ManageLists will not load it again, and will
    // mark it ToPurge once a list no longer wants it.
    m_oLoadingStates[worldKey] = Merged;
    m_pInUse->insert(worldKey);
}

WOR_tdst_World_* cLoader::GetLastFetchedWorldPointer() {
    if (m_ulLastWorldKey == 0) return nullptr;
    const uintptr_t address = LOA_ul_SearchAddressOfKind(m_ulLastWorldKey, &WOR_ul_World_LoadCallback);
    return address == BAS_Cul_NotFound ? nullptr : reinterpret_cast<WOR_tdst_World_*>(address);
}

// Finishes any load under way, then loads and switches with threading turned off, and restores the
// threaded mode at the end if the loader thread exists. Returns the last world of the list, or
// null if it is not found.
WOR_tdst_World_* cLoader::SyncLoadWOL(uint32_t listKey, int keepGeneratedObjects, int noPrefetch) {
    OBJ_GameObject_SetDelayedVisualFreeState(false);
    OBJ_GameObject_DoDelayedVisualFree(true);
    if (WOR_g_Services.CAudioManager_SendMessage != nullptr) WOR_g_Services.CAudioManager_SendMessage(28, nullptr);
    FinishCurrentLoad();
    m_bThreaded = 0;
    if (WOR_g_Services.WOR_ReclaimPagBuffers != nullptr) WOR_g_Services.WOR_ReclaimPagBuffers(m_pSuperWorld);
    m_bKeepGeneratedObjects = static_cast<uint32_t>(keepGeneratedObjects);
    m_bUpdatePrefetchSet = noPrefetch ? 0 : 1;
    // Clearing the current key makes the test below see a change even for the same list, so the
    // prefetch keys get a pass of their own.
    if (!m_oPrefetchKeys.empty()) m_ulCurrentListKey = 0;
    int listChanged = 0;
    if (listKey != m_ulCurrentListKey.load()) {
        // Both sets start empty so that the unthreaded pass refills them from the new list and the
        // merged worlds alone.
        m_pInUse->clear();
        m_pWanted->clear();
        m_ulRequestedListKey = listKey;
        FinishCurrentLoad();
        listChanged = 1;
    }
    ChangeWorld(listKey, listChanged);
    OBJ_GameObject_SetDelayedVisualFreeState(true);
    m_bThreaded = m_bThreadStarted ? 1 : 0;
    m_bKeepGeneratedObjects = 0;
    m_bUpdatePrefetchSet = 0;
    return GetLastFetchedWorldPointer();
}

// Makes the merged list the active one. With {1, 2} in use and {2, 3} wanted, 1 is retired, while
// 2 and 3 are activated. The section is held throughout, and PurgeLoadedWorlds enters it again, so
// it has to nest.
void cLoader::ChangeWorld(uint32_t listKey, int listChanged) {
    cLoaderAutoCriticalSection section;
    if (m_iState.load() == Running) {
        if (WOR_g_Services.CTimeManager_RepeatFrame != nullptr) WOR_g_Services.CTimeManager_RepeatFrame();
        FinishCurrentLoad();
    }
    // The pass just finished may have been for another list; in that case the right one is
    // requested and finished before the switch.
    if (listKey != m_ulMergedListKey) {
        if (WOR_g_Services.CTimeManager_RepeatFrame != nullptr) WOR_g_Services.CTimeManager_RepeatFrame();
        m_ulRequestedListKey = listKey;
        FinishCurrentLoad();
    }
    // Only the pointers change places, so from here m_pInUse is the new list and former the old
    // one.
    std::swap(m_pInUse, m_pWanted);
    std::set<uint32_t>* former = m_pWanted;
    for (const uint32_t key : *former) {
        if (m_pInUse->count(key) != 0) continue;
        if (listChanged) {
            // After a list change former worlds are deactivated but stay loaded; otherwise they
            // are marked ToPurge and destroyed just below.
            if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) WOR_DeactivateWorldObjects(world);
        } else if (auto it = m_oLoadingStates.find(key); it != m_oLoadingStates.end()) {
            it->second = ToPurge;
        }
    }
    if (!listChanged) {
        former->clear();
        PurgeLoadedWorlds(0);
    }
    // Activation comes after the former worlds are retired, and also covers worlds that were in
    // use before.
    for (const uint32_t key : *m_pInUse) {
        if (WOR_tdst_World_* world = WOR_pst_LoadedWorld(key)) WOR_ActivateWorldObjects(world);
    }
    m_pSuperWorld->ul_BackgroundColor = m_ulSavedBackgroundColor;
    m_ulSwitchedListKey = m_ulMergedListKey;
    WOR_gb_FirstTrameAfterLoad = 1;
    if (WOR_g_Services.ENG_RaiseFirstFrame != nullptr) WOR_g_Services.ENG_RaiseFirstFrame();
}
