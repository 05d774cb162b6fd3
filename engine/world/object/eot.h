// Engine object tables: a world's thirteen per-pass tables of active
// objects, filed when an object becomes active and cleaned when it loses a
// part; the script tables are sorted by priority. Tables 9 (hierarchy) and
// 10 (children of bones) are changed only under critical section 1; the
// others belong to the main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/tab.h"

struct OBJ_tdst_GameObject_;

// Table indices, in the set's order.
enum EOT_tden_Table_ : int32_t {
    EOT_e_Anims = 0,
    EOT_e_Dyna = 1,
    EOT_e_AI = 2,
    EOT_e_AICallback13 = 3,
    EOT_e_AICallback2 = 4,
    EOT_e_ColMap = 5,
    EOT_e_ZDM = 6,
    EOT_e_ZDE = 7,
    EOT_e_Events = 8,
    EOT_e_Hierarchy = 9,
    EOT_e_ChildrenOfBones = 10,
    EOT_e_ModifierGen = 11,
    EOT_e_ModifierEngineCall = 12,
    EOT_e_Count = 13,
};

struct EOT_tdst_SetOfEOT_ {
    TAB_tdst_PFtable_ st_Anims;
    TAB_tdst_PFtable_ st_Dyna;
    TAB_tdst_PFtable_ st_AI;
    TAB_tdst_PFtable_ st_AICallback13;
    TAB_tdst_PFtable_ st_AICallback2;
    TAB_tdst_PFtable_ st_ColMap;
    TAB_tdst_PFtable_ st_ZDM;
    TAB_tdst_PFtable_ st_ZDE;
    TAB_tdst_PFtable_ st_Events;
    TAB_tdst_PFtable_ st_Hierarchy;
    TAB_tdst_PFtable_ st_ChildrenOfBones;
    TAB_tdst_PFtable_ st_ModifierGen;
    TAB_tdst_PFtable_ st_ModifierEngineCall;
};

// Table i of the set.
inline TAB_tdst_PFtable_* EOT_pst_Table(EOT_tdst_SetOfEOT_* set, int32_t index) {
    return &(&set->st_Anims)[index];
}

// The data-word bit the priority sort uses as its placed mark.
constexpr uint32_t EOT_C_PlacedMark = 0x40000000u;
constexpr uint32_t EOT_C_SmallCapacity = 16;
constexpr uint32_t EOT_C_Capacity = 2048;
constexpr float EOT_C_Ratio = 0.1f;

void EOT_SetOfEOT_Init(EOT_tdst_SetOfEOT_* set);
void EOT_SetOfEOT_Close(EOT_tdst_SetOfEOT_* set);
void EOT_SetOfEOT_Clear(EOT_tdst_SetOfEOT_* set);
void EOT_AddGaoToAITables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, bool sort, bool resize);
void EOT_AddGaoToModifierTables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set);
// Appends {object, data} to a table the caller knows does not hold the
// object. The table is searched only when it must grow (by a tenth), so a
// run of appends costs a constant per append.
void EOT_AppendNewToTable(TAB_tdst_PFtable_* table, void* object, uint32_t data);
// How an add learns whether the object is already in the table: by the
// table's own search, or from the caller, who knows it is not.
enum class EOT_Filing { kChecked, kKnownNew };
void EOT_File(TAB_tdst_PFtable_* table, void* object, uint32_t data, EOT_Filing filing);
// The AI and modifier filings of activation (growing tables as needed).
void EOT_FileGaoInAITables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, EOT_Filing filing);
void EOT_FileGaoInModifierTables(OBJ_tdst_GameObject_* object, EOT_tdst_SetOfEOT_* set, EOT_Filing filing);
void EOT_UpdateIdentityFlagsOfTable(TAB_tdst_PFtable_* table);
void EOT_RemoveObjectFromTableIfBadFlag(TAB_tdst_PFtable_* table, uint32_t mask);
// Ascending priority (0 first); holes are removed first.
void EOT_AISortWithPriority(TAB_tdst_PFtable_* table);
// Whether some ancestor on the object's father chain is a bone.
bool EOT_b_HasBoneAncestor(const OBJ_tdst_GameObject_* object);
