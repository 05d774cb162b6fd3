// The thirteen engine object tables of a world: set up, closing, clearing,
// filing of script and modifier objects, clean-up of stale entries and the
// priority sort of the script tables. Tables 9 and 10 are touched under
// critical section 1 by the callers that share them with the loader.
#include "engine/world/object/eot.h"

#include <cassert>

#include "engine/base/cs.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"

// Keeps the tables that list a world's objects by the engine work they need. Objects are filed
// with their identity flags as cell data in the script tables and with 0 in the modifier tables.
// That stored copy lets a later pass find script entries whose object has changed since. Filing
// either checks for an object already present or relies on the caller's word that it is new. The
// script tables can be sorted by priority in place, at each insertion or once after many.
void EOT_SetOfEOT_Init(EOT_tdst_SetOfEOT_* set) {
    for (int32_t i = 0; i < EOT_e_Count; ++i) {
        const bool small = i == EOT_e_AICallback13 || i == EOT_e_AICallback2;
        TAB_PFtable_Init(EOT_pst_Table(set, i), small ? EOT_C_SmallCapacity : EOT_C_Capacity, EOT_C_Ratio);
    }
}

void EOT_SetOfEOT_Close(EOT_tdst_SetOfEOT_* set) {
    for (int32_t i = 0; i <= EOT_e_ChildrenOfBones; ++i) TAB_PFtable_Close(EOT_pst_Table(set, i));
    TAB_PFtable_Close(&set->st_ModifierEngineCall);
    TAB_PFtable_Close(&set->st_ModifierGen);
}

void EOT_SetOfEOT_Clear(EOT_tdst_SetOfEOT_* set) {
    for (int32_t i = 0; i <= EOT_e_Events; ++i) TAB_PFtable_Clear(EOT_pst_Table(set, i));
    {
        // The braces end the section right after this one clear, so the lock is not held while the
        // modifier tables are emptied.
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        TAB_PFtable_Clear(&set->st_Hierarchy);
    }
    TAB_PFtable_Clear(&set->st_ModifierGen);
    TAB_PFtable_Clear(&set->st_ModifierEngineCall);
}

// The caller must know the object is absent; the assert checks this only in builds that keep
// asserts. A next cell equal to p_LastPointer is still usable, hence the <=; a full table or one
// without storage goes through the growing call.
void EOT_AppendNewToTable(TAB_tdst_PFtable_* table, void* object, uint32_t data) {
    assert(TAB_pst_PFtable_GetElemWithPointer(table, object) == nullptr &&
           "EOT_AppendNewToTable: the object is already in the table");
    if (table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer) {
        TAB_PFtable_AddElemWithData(table, object, data);
    } else {
        TAB_PFtable_AddElemWithDataAndResize(table, object, data);
    }
}

void EOT_File(TAB_tdst_PFtable_* table, void* object, uint32_t data, EOT_Filing filing) {
    if (filing == EOT_Filing::kKnownNew) {
        EOT_AppendNewToTable(table, object, data);
    } else {
        TAB_PFtable_AddElemWithDataAndResize(table, object, data);
    }
}

namespace {

// Without `resize` the caller knows there is room and the object absent.
void AddOne(TAB_tdst_PFtable_* table, OBJ_tdst_GameObject_* object, uint32_t data, bool sort, bool resize,
            EOT_Filing filing) {
    if (resize) {
        EOT_File(table, object, data, filing);
    } else {
        TAB_PFtable_AddElemWithData(table, object, data);
    }
    // The whole table is sorted for each object added, so bulk filing should leave sort off and
    // sort once at the end.
    if (sort) EOT_AISortWithPriority(table);
}

void AddToAITables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, bool sort, bool resize, EOT_Filing filing) {
    AddOne(&set->st_AI, object, object->ul_IdentityFlags, sort, resize, filing);
    // An object without a script instance, or with the callback services not installed, is filed
    // in the main script table alone.
    const AI_tdst_Instance_* instance = object->pst_Extended != nullptr ? object->pst_Extended->pst_Ai : nullptr;
    if (instance == nullptr || OBJ_g_Services.AI_ul_CallbackCount == nullptr ||
        OBJ_g_Services.AI_b_HasCallback == nullptr) {
        return;
    }
    // The small callback tables always grow when full.
    const uint32_t count = OBJ_g_Services.AI_ul_CallbackCount(instance);
    // The count is compared first because callback numbers start at 0: an instance with 13
    // callbacks ends at number 12 and must not be asked about 13.
    if (count > 13 && OBJ_g_Services.AI_b_HasCallback(instance, 13)) {
        AddOne(&set->st_AICallback13, object, object->ul_IdentityFlags, sort, true, filing);
    }
    if (count > 2 && OBJ_g_Services.AI_b_HasCallback(instance, 2)) {
        AddOne(&set->st_AICallback2, object, object->ul_IdentityFlags, sort, true, filing);
    }
}

}  // namespace

void EOT_AddGaoToAITables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, bool sort, bool resize) {
    AddToAITables(object, set, sort, resize, EOT_Filing::kChecked);
}

// Leaves the table unsorted; the order by priority has to be restored with EOT_AISortWithPriority.
void EOT_FileGaoInAITables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, EOT_Filing filing) {
    AddToAITables(object, set, false, true, filing);
}

void EOT_FileGaoInModifierTables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, EOT_Filing filing) {
    if (object->pst_Extended == nullptr) return;
    uint32_t flags = 0;
    // The flags of all modifiers are merged first, so an object with three modifiers of one kind
    // is filed once in that table, not three times.
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) flags |= m->ul_Flags;
    if (flags & MDF_C_Modifier_ApplyGen) EOT_File(&set->st_ModifierGen, object, 0, filing);
    if (flags & MDF_C_Modifier_ApplyInEngineCall) EOT_File(&set->st_ModifierEngineCall, object, 0, filing);
}

void EOT_AddGaoToModifierTables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set) {
    EOT_FileGaoInModifierTables(object, set, EOT_Filing::kChecked);
}

// Renews the stored copies, after which EOT_RemoveObjectFromTableIfBadFlag sees no difference
// until an object's flags change again.
void EOT_UpdateIdentityFlagsOfTable(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        e->ul_Flags = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer)->ul_IdentityFlags;
    }
}

void EOT_RemoveObjectFromTableIfBadFlag(TAB_tdst_PFtable_* table, uint32_t mask) {
    if (table->p_Table == nullptr) return;
    // From the last cell down: removing the last cell shrinks the table.
    for (TAB_tdst_PFelem_* e = table->p_NextElem - 1; e >= table->p_Table; --e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        const uint32_t current = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer)->ul_IdentityFlags;
        // The XOR leaves the bits that changed since filing. Stored 5 against current 4 gives 1,
        // so a mask of 1 removes the entry and a mask of 2 keeps it.
        if (((e->ul_Flags ^ current) & mask) != 0) TAB_PFtable_RemoveElem(table, e);
    }
}

bool EOT_b_HasBoneAncestor(const OBJ_tdst_GameObject_* object) {
    const OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
    // The limit ends the walk if the father links form a loop; a bone more than 1024 fathers up is
    // not found.
    for (int guard = 0; father != nullptr && guard < 1024; ++guard) {
        if (father->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) return true;
        father = OBJ_pst_GetFather(father);
    }
    return false;
}

// The cell must not be a hole, since its object is read. Priorities are bytes, which is why the
// sort has 256 buckets.
static uint8_t PriorityOf(const TAB_tdst_PFelem_* e) {
    const auto* object = static_cast<const OBJ_tdst_GameObject_*>(e->p_Pointer);
    return object->pst_Extended != nullptr ? object->pst_Extended->uc_AiPrio : OBJ_C_DefaultPriority;
}

// A counting sort in place, lowest priority value first. Equal priorities may change their
// relative order: cells with priorities 1, 1, 1, 0, 0 end with the third cell ahead of the second.
void EOT_AISortWithPriority(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    uint32_t count[256];
    uint32_t start[256];
    bool restarted = true;
    while (restarted) {
        restarted = false;
        for (uint32_t& c : count) c = 0;
        for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) {
                // Closing holes moves cells and the end of the table, so the counts made so far
                // are dropped and the pass starts over.
                TAB_PFtable_RemoveHoles(table);
                restarted = true;
                break;
            }
            // Marks left by an earlier sort must go, or the placing loop would skip those cells.
            e->ul_Flags &= ~EOT_C_PlacedMark;
            ++count[PriorityOf(e)];
        }
    }
    // After this, start[p] is the first cell of priority p. Priorities 2, 0, 2, 1 give starts 0, 1
    // and 2 for 0, 1 and 2; each placement then moves its start on by one.
    start[0] = 0;
    for (int b = 0; b < 255; ++b) start[b + 1] = start[b] + count[b];

    TAB_tdst_PFelem_* cells = table->p_Table;
    const uint32_t n = static_cast<uint32_t>(table->p_NextElem - table->p_Table);
    void* const emptied = reinterpret_cast<void*>(~uintptr_t{0});
    for (uint32_t i = 0; i < n; ++i) {
        if (cells[i].ul_Flags & EOT_C_PlacedMark) continue;
        const uint8_t p = PriorityOf(&cells[i]);
        uint32_t target = start[p];
        if (target == i || target >= n) {
            ++start[p];
            cells[i].ul_Flags |= EOT_C_PlacedMark;
            continue;
        }
        // Carry the displaced cells round the cycle back to cell i.
        TAB_tdst_PFelem_ carried = cells[target];
        cells[target] = {cells[i].p_Pointer, cells[i].ul_Flags | EOT_C_PlacedMark};
        ++start[p];
        // Cell i becomes the empty end of the cycle. With priorities 2, 0, 2, 1, cell 0 goes to 2,
        // cell 2 to 3, cell 3 to 1 and cell 1 to 0, where the marker is picked up and the loop
        // stops.
        cells[i] = {emptied, 0};
        for (uint32_t guard = 0; carried.p_Pointer != emptied && guard <= n; ++guard) {
            const uint8_t cp = PriorityOf(&carried);
            const uint32_t slot = start[cp];
            if (slot >= n) break;
            ++start[cp];
            TAB_tdst_PFelem_ next = cells[slot];
            cells[slot] = {carried.p_Pointer, carried.ul_Flags | EOT_C_PlacedMark};
            carried = next;
        }
    }
}
