// A world's life: creation, initialisation of its tables, close (its
// objects removed) and destruction, detaching an object, compaction, and the
// activation of a loaded world's objects. The main thread and the loader
// thread come here; removals and deactivations run inside the loader's
// critical section and yield at fixed counts.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/world/dynload.h"
#include "engine/world/loader.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/grid.h"
#include "engine/world/text/text.h"
#include "engine/world/way.h"

// Builds worlds, tears them down and moves their objects in and out of the running engine. A world
// record starts zeroed, gets its tables and first view, and is later closed (objects, then tables,
// then the other data it holds) before its memory is freed. Nearly all the work walks
// st_AllWorldObjects, whose slots may be holes, while the active, display and EOT tables hold
// further references that must be dropped with an object. Optional engine parts are reached
// through WOR_g_Services and OBJ_g_Services, whose entries may be null. Long walks yield to the
// loader at intervals.
WOR_tdst_World_* WOR_gpst_CurrentWorld = nullptr;
WOR_tdst_World_* WOR_gpst_WorldToLoadIn = nullptr;
// Raised from the null test in WOR_World_Close to its last line, so that code called by the object
// removals can tell a closing world from a single deletion.
int WOR_g_bWorldIsBeingClosed = 0;
int WOR_gb_EnableRendering = 1;
int WOR_gb_SkipDisplayAfterLoad = 0;
// Value-initialised, so each entry is null until it is filled in; test an entry before calling
// through it.
WOR_tdst_Services_ WOR_g_Services{};
static WOR_tdst_World_* s_pst_SuperWorld = nullptr;

WOR_tdst_World_* WOR_GetSuperWorld() { return s_pst_SuperWorld; }
// Only stores the pointer: the world registered before is neither closed nor freed.
void WOR_SetSuperWorld(WOR_tdst_World_* world) { s_pst_SuperWorld = world; }

namespace {

// Removals between two yields of the loader while a world closes, and the
// count of walked objects between two yields while a world deactivates.
constexpr uint32_t kRemovalsPerYield = 65;
constexpr uint32_t kDeactivationsPerYield = 32;
// Added on top of the one each walked object counts, so an object that leaves SnP counts 5. Seven
// of them in a row reach 35 and trigger a yield, where plain objects need 32.
constexpr uint32_t kSnPRemovalWeight = 4;

// Besides holes, an entry with an odd address is refused: it has its low bit set, which no pointer
// to an aligned object has, so it must not be dereferenced.
bool IsLiveObject(const TAB_tdst_PFelem_* e) {
    return !TAB_b_IsAHole(e->p_Pointer) && (reinterpret_cast<uintptr_t>(e->p_Pointer) & 1u) == 0;
}

void CloseTableIfOpen(TAB_tdst_PFtable_* table) {
    if (table->p_Table != nullptr) TAB_PFtable_Close(table);
    // Zeroed even when it was not open, so that closing the same table again does nothing.
    std::memset(table, 0, sizeof(*table));
}

// Entries may move, so no element pointer into the table may be kept across this call. The new
// size is read after the holes are gone.
void RemoveHoles(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    TAB_PFtable_RemoveHoles(table);
    TAB_PFtable_Resize(table, table->ul_NbElems);
}

// Main handles' world: the world the engine passes run (the main loop's).
WOR_tdst_World_*& MainHandlesWorld() {
    // Handed out by reference, so callers assign the world through the call itself, as
    // WOR_Universe_Close does to clear it.
    static WOR_tdst_World_* world = nullptr;
    return world;
}

}  // namespace

WOR_tdst_World_* WOR_pst_World_Create() {
    auto* world = static_cast<WOR_tdst_World_*>(_MEM_p_Alloc(sizeof(WOR_tdst_World_), "WOR::World"));
    // The zeroes matter: WOR_World_Init reads st_ActivObjects before setting it, and the closing
    // code takes null pointers to mean that there is nothing to release. On a failed allocation
    // the caller gets null.
    if (world != nullptr) std::memset(world, 0, sizeof(*world));
    return world;
}

// Needs a zeroed or closed world, because apart from the active table the tables are initialised
// without a look at what they held. Without full, the display tables, the reports and the EOT set
// are left as they are.
void WOR_World_Init(WOR_tdst_World_* world, uint32_t objectCapacity, int full) {
    world->ul_NbTotalGameObjects = objectCapacity;
    world->pst_MainLight = nullptr;
    TAB_PFtable_Init(&world->st_AllWorldObjects, objectCapacity, WOR_C_TableRatio);
    // An active table that is already open is kept with its contents.
    if (world->st_ActivObjects.p_Table == nullptr) {
        TAB_PFtable_Init(&world->st_ActivObjects, WOR_C_ActiveCapacity, WOR_C_TableRatio);
    }
    if (full) {
        TAB_PFtable_Init(&world->st_VisibleLights, WOR_C_LightDisplayCapacity, WOR_C_TableRatio);
        TAB_PFtable_Init(&world->st_SecondDisplay, WOR_C_SecondDisplayCapacity, WOR_C_TableRatio);
        TAB_PFtable_Init(&world->st_AmbianceDisplay, WOR_C_AmbianceDisplayCapacity, WOR_C_TableRatio);
        TAB_PFtable_Init(&world->st_ParticleDisplay, WOR_C_ParticleDisplayCapacity, WOR_C_TableRatio);
        world->pst_Reports = _MEM_p_Alloc(WOR_C_ReportBytes, "WOR::Reports");
        if (world->pst_Reports != nullptr) std::memset(world->pst_Reports, 0, WOR_C_ReportBytes);
    }
    // Both are cleared before the view is made: WOR_View_Create reads them, and with a count of 0
    // and no array it allocates a fresh one and fills slot 0.
    world->ul_NbViews = 0;
    world->pst_View = nullptr;
    (void)WOR_View_Create(world);
    if (full) EOT_SetOfEOT_Init(&world->st_EOT);
    world->b_ColRefresh = 1;
    world->pst_AllNetworks = nullptr;
}

// Opens the tables alone: no view, no reports, and no test for an active table already open.
// WOR_World_CloseTables is its counterpart.
void WOR_World_InitTables(WOR_tdst_World_* world, uint32_t objectCapacity) {
    world->ul_NbTotalGameObjects = objectCapacity;
    TAB_PFtable_Init(&world->st_AllWorldObjects, objectCapacity, WOR_C_TableRatio);
    TAB_PFtable_Init(&world->st_ActivObjects, WOR_C_ActiveCapacity, WOR_C_TableRatio);
    TAB_PFtable_Init(&world->st_VisibleLights, WOR_C_LightDisplayCapacity, WOR_C_TableRatio);
    TAB_PFtable_Init(&world->st_SecondDisplay, WOR_C_SecondDisplayCapacity, WOR_C_TableRatio);
    TAB_PFtable_Init(&world->st_AmbianceDisplay, WOR_C_AmbianceDisplayCapacity, WOR_C_TableRatio);
    TAB_PFtable_Init(&world->st_ParticleDisplay, WOR_C_ParticleDisplayCapacity, WOR_C_TableRatio);
    EOT_SetOfEOT_Init(&world->st_EOT);
}

void WOR_World_CloseTables(WOR_tdst_World_* world) {
    // The animation table stands for the whole EOT set: when it is null the set is taken as never
    // opened. The set is zeroed next, so a second close skips it.
    if (world->st_EOT.st_Anims.p_Table != nullptr) EOT_SetOfEOT_Close(&world->st_EOT);
    std::memset(&world->st_EOT, 0, sizeof(world->st_EOT));
    CloseTableIfOpen(&world->st_ParticleDisplay);
    CloseTableIfOpen(&world->st_AmbianceDisplay);
    CloseTableIfOpen(&world->st_SecondDisplay);
    CloseTableIfOpen(&world->st_VisibleLights);
    CloseTableIfOpen(&world->st_ActivObjects);
    CloseTableIfOpen(&world->st_AllWorldObjects);
}

void WOR_World_Close(WOR_tdst_World_* world) {
    // Comes before the null test, so closing a null world still stops the rumbles.
    if (WOR_g_Services.AI_StopAllRumbles != nullptr) WOR_g_Services.AI_StopAllRumbles();
    if (world == nullptr) return;
    WOR_g_bWorldIsBeingClosed = 1;
    // Taken by reference, so that the world's own slot is emptied and no freed list stays
    // reachable from it.
    for (GFX_tdst_List_*& list : world->apst_GFX) {
        if (list != nullptr && WOR_g_Services.GFX_Free != nullptr) WOR_g_Services.GFX_Free(&list, 0);
        list = nullptr;
    }
    WOR_LoaderCheckUsedTime();
    // The tests run left to right: without a loader, off its thread, or when DestroyWorldObjects
    // returns false, the objects are removed by the walk below.
    if (gpLoader != nullptr && gpLoader->InLoaderThread() && gpLoader->DestroyWorldObjects(world)) {
        // The loader deleted the objects children first.
    } else if (world->st_AllWorldObjects.p_Table != nullptr) {
        cLoaderAutoCriticalSection section;
        BFManager* manager = BFManager::GetInstance();
        uint32_t removals = 0;
        TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
        for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
            if (!IsLiveObject(e)) continue;
            auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
            if (manager != nullptr) (void)manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(object));
            // The object pointer was read beforehand, since the slot is given up before the object
            // itself is removed.
            TAB_PFtable_RemoveElem(table, e);
            // A bone only loses its table entry here; OBJ_GameObject_Remove is not called for it.
            if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0) OBJ_GameObject_Remove(object, 0);
            // Bones count too. With 200 live entries the loader gets its turn after removals 65,
            // 130 and 195.
            if (++removals % kRemovalsPerYield == 0) WOR_LoaderCheckUsedTime();
        }
    }
    WOR_LoaderCheckUsedTime();
    // Keys 0 and 0xFFFFFFFF both mean that the world has no text.
    if (world->ul_TextKey != 0 && world->ul_TextKey != 0xFFFFFFFFu) Text::UnloadWorldTXT(world->ul_TextKey);
    // Has to follow the object removal, which walks one of these tables.
    WOR_World_CloseTables(world);
    WOR_LoaderCheckUsedTime();
    if (world->pst_AllNetworks != nullptr) WAY_RemoveAllNetworks(world->pst_AllNetworks);
    world->pst_AllNetworks = nullptr;
    if (world->pst_Grids != nullptr) GRI_DestroyAllGrids(&world->pst_Grids);
    world->pst_Grids = nullptr;
    if (MainHandlesWorld() == world) MainHandlesWorld() = nullptr;
    _MEM_Free(world->pst_View);
    world->pst_View = nullptr;
    world->ul_NbViews = 0;
    _MEM_Free(world->pst_Reports);
    world->pst_Reports = nullptr;
    // The flag records that this world holds one reference; clearing it keeps a second close from
    // giving the reference back twice.
    if (world->b_AISystemReferenced) {
        if (WOR_g_Services.AI_System_DecRefCount != nullptr) WOR_g_Services.AI_System_DecRefCount();
        world->b_AISystemReferenced = 0;
    }
    WOR_g_bWorldIsBeingClosed = 0;
}

// Returns 1 in every case, a null world included. The pointer is dead afterwards.
int WOR_World_Destroy(WOR_tdst_World_* world) {
    if (world == nullptr) return 1;
    WOR_World_Close(world);
    // The address is unregistered while the record still exists, so that its key does not go on
    // naming freed memory.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(world));
    if (MainHandlesWorld() == world) {
        MainHandlesWorld() = nullptr;
        if (WOR_g_Services.GDInterface_DetachWorld != nullptr) WOR_g_Services.GDInterface_DetachWorld(world);
    }
    WOR_DestroyPortals(world);
    if (world->pst_InaudibleSectors != nullptr && WOR_g_Services.CInaudibleSectors_Destroy != nullptr) {
        WOR_g_Services.CInaudibleSectors_Destroy(world->pst_InaudibleSectors);
    }
    world->pst_InaudibleSectors = nullptr;
    // These globals do not own the world; they are reset so that neither is left pointing at the
    // memory freed below.
    if (WOR_gpst_CurrentWorld == world) WOR_gpst_CurrentWorld = nullptr;
    if (WOR_gpst_WorldToLoadIn == world) WOR_gpst_WorldToLoadIn = nullptr;
    _MEM_Free(world);
    return 1;
}

void WOR_World_Attached(WOR_tdst_World_* world) {
    if (world == nullptr || WOR_g_Services.GFX_Attached == nullptr) return;
    // Each slot is passed on as it is, empty ones included.
    for (GFX_tdst_List_* list : world->apst_GFX) WOR_g_Services.GFX_Attached(list);
}

void WOR_DestroyPortals(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    // Portals are released with delete but their array with _MEM_Free, so each must be allocated
    // the matching way. Resetting array and count makes a repeated call harmless.
    for (uint32_t i = 0; i < world->ul_NbPortals; ++i) delete world->dpst_Portals[i];
    _MEM_Free(world->dpst_Portals);
    world->dpst_Portals = nullptr;
    world->ul_NbPortals = 0;
}

void WOR_World_DetachObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    if (world == nullptr || object == nullptr) return;
    // An ordinary world only drops the object from its list. The rest, from cutting hierarchy
    // links to leaving the active and display tables, applies to the super world alone.
    if (world != WOR_GetSuperWorld()) {
        TAB_PFtable_RemoveElemWithPointer(&world->st_AllWorldObjects, object);
        return;
    }
    // The flag tells that children exist, not which, so the whole table is searched for objects
    // whose father is this one. Children that are not listed in this world are not reached.
    if (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_HasChild) {
        TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
        for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            auto* child = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
            if ((child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 ||
                OBJ_pst_GetFather(child) != object)
                continue;
            // Called while the child still has its hierarchy flag and father, both of which are
            // cleared just below.
            if ((child->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) &&
                OBJ_g_Services.ANI_RemoveHierarchyOnFlash != nullptr) {
                OBJ_g_Services.ANI_RemoveHierarchyOnFlash(child);
            }
            OBJ_tdst_Hierarchy_* h = child->pst_Base != nullptr ? child->pst_Base->pst_Hierarchy : nullptr;
            // Both the current and the initial father go, so that neither can lead back to the
            // detached object.
            if (h != nullptr) h->pst_Father = h->pst_FatherInit = nullptr;
            child->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Hierarchy;
            if ((child->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) &&
                world->st_EOT.st_Hierarchy.p_Table != nullptr) {
                // The hierarchy and bone-children tables are changed under the ObjectTables lock
                // throughout this file; keep to that when adding code that touches them.
                CriticalSections::AutoSection section(CriticalSections::ObjectTables);
                TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_Hierarchy, child);
                TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, child);
            }
            // The record is freed only when the child owns its matrices. Otherwise it stays
            // attached, with its father pointers already null.
            if (h != nullptr && (child->ul_IdentityFlags & OBJ_C_IdentityFlag_DontOwnMatrices) == 0) {
                _MEM_Free(h);
                child->pst_Base->pst_Hierarchy = nullptr;
            }
        }
    }
    TAB_PFtable_RemoveElemWithPointer(&world->st_AllWorldObjects, object);
    // With a share count of 1 or more the object still leaves this world's tables below, but keeps
    // its Active and Visible flags.
    const bool unshared = object->w_WorldShareCount <= 0;
    if (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) {
        TAB_PFtable_RemoveElemWithPointer(&world->st_ActivObjects, object);
        if (world->st_EOT.st_Anims.p_Table != nullptr) {
            for (int32_t i = 0; i < EOT_e_Count; ++i) {
                // These two are left to the locked section below.
                if (i == EOT_e_Hierarchy || i == EOT_e_ChildrenOfBones) continue;
                TAB_PFtable_RemoveElemWithPointer(EOT_pst_Table(&world->st_EOT, i), object);
            }
            CriticalSections::AutoSection section(CriticalSections::ObjectTables);
            TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_Hierarchy, object);
            TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, object);
        }
        WOR_NoteUnfiledFrom(object, world);
        if (object->pst_Extended != nullptr && object->pst_Extended->pst_Modifiers != nullptr &&
            WOR_g_Services.Visibility_RemoveSectorizationElement != nullptr) {
            WOR_g_Services.Visibility_RemoveSectorizationElement(object);
        }
        if (unshared) object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
    }
    // An object can be potentially visible without the Visible flag, and may then still sit in a
    // display table, so either condition leads to the cleanup.
    if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) || WOR_b_ObjectPotentiallyVisible(object)) {
        if (WOR_g_Services.Visibility_RemoveObject != nullptr) WOR_g_Services.Visibility_RemoveObject(object);
        TAB_tdst_PFtable_* displays[] = {&world->st_VisibleLights, &world->st_SecondDisplay, &world->st_AmbianceDisplay,
                                         &world->st_ParticleDisplay};
        for (TAB_tdst_PFtable_* t : displays) {
            if (t->p_Table != nullptr) TAB_PFtable_RemoveElemWithPointer(t, object);
        }
        if (unshared) object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
    }
    // Set whatever the share count is, unlike the two flags cleared above.
    object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInvisible | OBJ_C_ControlFlag_ForceInactive;
}

// Compacts each table and trims it to its element count. It must not run while another walk holds
// an element pointer into one of them.
void WOR_RemoveHolesInTables(WOR_tdst_World_* world) {
    RemoveHoles(&world->st_AllWorldObjects);
    RemoveHoles(&world->st_ActivObjects);
    RemoveHoles(&world->st_VisibleLights);
    RemoveHoles(&world->st_SecondDisplay);
    RemoveHoles(&world->st_AmbianceDisplay);
    RemoveHoles(&world->st_ParticleDisplay);
    for (int32_t i = 0; i < EOT_e_Count; ++i) {
        if (i == EOT_e_Hierarchy || i == EOT_e_ChildrenOfBones) continue;
        RemoveHoles(EOT_pst_Table(&world->st_EOT, i));
    }
    // Held to the end of the function, covering both tables.
    CriticalSections::AutoSection section(CriticalSections::ObjectTables);
    RemoveHoles(&world->st_EOT.st_Hierarchy);
    RemoveHoles(&world->st_EOT.st_ChildrenOfBones);
}

void WOR_ActivateWorldObjects(WOR_tdst_World_* world) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr) return;
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // First entry only: an object already in the engine keeps its visibility factor and
        // opacity, and is not added to the handle manager again.
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) {
            object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
            object->f_VisibilityFactor = -1.0f;
            object->f_Opacity = 0.0f;
            if (object->uw_RuntimeFlags & OBJ_C_Runtime_Handled) LOA_g_HandleManager.BaseObjectAdd(object);
        }
        // Outside the test above, so it also applies to objects that were already in the engine.
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_SnPRegistered) &&
            OBJ_g_Services.SnP_AddObject != nullptr) {
            OBJ_g_Services.SnP_AddObject(object, 1);
        }
    }
}

void WOR_DeactivateWorldObjects(WOR_tdst_World_* world) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr) return;
    cLoaderAutoCriticalSection section;
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    uint32_t counter = 0;
    // Indices, not pointers: a script callback may move the table.
    for (uint32_t i = 0; table->p_Table + i < table->p_NextElem; ++i) {
        TAB_tdst_PFelem_* e = table->p_Table + i;
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        ++counter;
        // An object with a share count of 2 or more stays in the engine untouched, though it still
        // counts towards the next yield.
        if (object->w_WorldShareCount <= 1) {
            if (object->pst_Extended != nullptr && object->pst_Extended->pst_Ai != nullptr &&
                (object->c_MiscFlags & OBJ_C_MiscFlag_AICallbacks) && OBJ_g_Services.AI_ExecCallback != nullptr) {
                // Runs first, while the object still has its audio state, its SnP registration and
                // its InEngine flag. The element pointer is not used after this call, as the table
                // may have moved.
                OBJ_g_Services.AI_ExecCallback(object, 8, 0);
            }
            if (object->uw_RuntimeFlags & OBJ_C_Runtime_AudioState) {
                if (WOR_g_Services.CAudioManager_SendMessage != nullptr)
                    WOR_g_Services.CAudioManager_SendMessage(18, object);
                // Cleared even when there is no audio service, so a later pass does not send the
                // message again.
                object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AudioState);
            }
            if (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_SnPRegistered) {
                if (OBJ_g_Services.SnP_RemoveObject != nullptr) OBJ_g_Services.SnP_RemoveObject(object, 1);
                counter += kSnPRemovalWeight;
            }
            if (object->uw_RuntimeFlags & OBJ_C_Runtime_Handled) LOA_g_HandleManager.BaseObjectFree(object);
            // Lets WOR_ActivateWorldObjects treat the object as new and reset its visibility
            // factor and opacity. The SnPRegistered flag is not cleared here, and that function
            // reads it to add the object back.
            object->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine;
        }
        // Tested with >= because a step can be 5 and jump over 32, for instance from 30 to 35.
        if (counter >= kDeactivationsPerYield) {
            WOR_LoaderCheckUsedTime();
            counter = 0;
        }
    }
}

// Gives other files the variable itself, so an assignment through the result changes the world
// seen here.
WOR_tdst_World_*& WOR_MainHandlesWorld() { return MainHandlesWorld(); }
