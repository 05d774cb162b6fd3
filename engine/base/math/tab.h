// The engine's small container kit: pointer tables with holes (object tables,
// worlds' object lists), pointer tables, doubly and singly linked lists and
// the registry of tables. Memory comes from the engine allocation
// (_MEM_p_Alloc). Nothing here locks: users hold their critical section.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Holed pointer table (tab_pftable.cpp)
//
//   p_Table                      p_NextElem                p_LastPointer
//   v                            v                         v
//   [ elem | hole | elem | elem ][ free | free | ... | free ]
//    <------ in use: elements and holes ------><-- unused -->
//
// A cell is a hole when its pointer is null or has the low two bits 01; a
// removed cell becomes {1, 0}.
// ---------------------------------------------------------------------------

struct TAB_tdst_PFelem_ {
    void* p_Pointer;
    uint32_t ul_Flags;  // the user's data word (an object's identity flags, ...)
};

struct TAB_tdst_PFtable_ {
    TAB_tdst_PFelem_* p_LastPointer;  // the last cell of the storage
    TAB_tdst_PFelem_* p_NextElem;     // the first cell not in use
    uint32_t ul_NbHoles;
    uint32_t ul_NbElems;
    TAB_tdst_PFelem_* p_Table;  // the first cell
    uint8_t c_Type;             // TAB_Cul_PFtableType
    float f_Ratio;
};

constexpr uint8_t TAB_Cul_PFtableType = 30;
constexpr uint8_t TAB_Cul_PtableType = 20;
constexpr uint32_t TAB_Cul_NotFound = 0xFFFFFFFFu;

inline bool TAB_b_IsAHole(const void* p) {
    return p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3u) == 1u;
}

// Capacity below 2 becomes 2; cells zeroed. A ratio other than 1.0 registers
// the table with the tables manager.
void TAB_PFtable_Init(TAB_tdst_PFtable_* table, uint32_t capacity, float ratio);
// Nothing in use any more; the cells are not cleared.
void TAB_PFtable_Clear(TAB_tdst_PFtable_* table);
// Reallocates to n + 1 cells (at least 50 more or fewer than now, at least
// 2), keeping the cells in use; the counts are not changed.
void TAB_PFtable_Resize(TAB_tdst_PFtable_* table, uint32_t n);
void TAB_PFtable_Close(TAB_tdst_PFtable_* table);
void TAB_PFtable_RemoveElem(TAB_tdst_PFtable_* table, TAB_tdst_PFelem_* cell);
void TAB_PFtable_RemoveElemWithPointer(TAB_tdst_PFtable_* table, void* p);
// The first cell in use holding p, or null.
TAB_tdst_PFelem_* TAB_pst_PFtable_GetElemWithPointer(TAB_tdst_PFtable_* table, void* p);
// Its index (holes count as positions), or TAB_Cul_NotFound.
uint32_t TAB_ul_PFtable_GetElemIndexWithPointer(TAB_tdst_PFtable_* table, void* p);
// Moves the elements down over the holes, keeping their order.
void TAB_PFtable_RemoveHoles(TAB_tdst_PFtable_* table);
// Appends {p, data} unless p is already there, growing by 10 % when full.
void TAB_PFtable_AddElemWithDataAndResize(TAB_tdst_PFtable_* table, void* p, uint32_t data);
// Appends without checks: the caller knows there is room.
void TAB_PFtable_AddElemWithData(TAB_tdst_PFtable_* table, void* p, uint32_t data);

inline uint32_t TAB_ul_PFtable_GetNbElems(const TAB_tdst_PFtable_* table) {
    return table->ul_NbElems;
}
inline TAB_tdst_PFelem_* TAB_pst_PFtable_GetFirstElem(TAB_tdst_PFtable_* table) {
    return table->p_Table;
}
inline TAB_tdst_PFelem_* TAB_pst_PFtable_GetLastElem(TAB_tdst_PFtable_* table) {
    return table->p_NextElem - 1;
}

// ---------------------------------------------------------------------------
// Pointer table (tab_ptable.cpp): the same shape with pointer-only cells.
// ---------------------------------------------------------------------------

struct TAB_tdst_Ptable_ {
    void** p_LastPointer;
    void** p_NextElem;
    uint32_t ul_NbHoles;
    uint32_t ul_NbElems;
    void** p_Table;
    uint8_t c_Type;  // TAB_Cul_PtableType
    float f_Ratio;
};

void TAB_Ptable_Init(TAB_tdst_Ptable_* table, uint32_t capacity, float ratio);
void TAB_Ptable_Clear(TAB_tdst_Ptable_* table);
// Reallocates to n cells (at least 50 more or fewer than now, at least 2).
void TAB_Ptable_Resize(TAB_tdst_Ptable_* table, uint32_t n);
void TAB_Ptable_Close(TAB_tdst_Ptable_* table);
void TAB_Ptable_RemoveElem(TAB_tdst_Ptable_* table, void** cell);
void TAB_Ptable_RemoveElemWithPointer(TAB_tdst_Ptable_* table, void* p);
void** TAB_ppv_Ptable_GetElemWithPointer(TAB_tdst_Ptable_* table, void* p);
// The cell holding p, or a new cell appended after growing by 10 % when full.
void** TAB_ppv_Ptable_AddElemWithResize(TAB_tdst_Ptable_* table, void* p);

// ---------------------------------------------------------------------------
// Linked lists and the tables manager (tab_list.cpp)
// ---------------------------------------------------------------------------

struct TAB_tdst_DLlistElem_ {
    TAB_tdst_DLlistElem_* pst_Next;
    TAB_tdst_DLlistElem_* pst_Prev;
    void* p_Data;
};

struct TAB_tdst_DLlist_ {
    TAB_tdst_DLlistElem_* pst_First;
    TAB_tdst_DLlistElem_* pst_Last;
    uint32_t ul_NbElems;
};

void TAB_DLlist_Create(TAB_tdst_DLlist_* list);
// A new element, all fields null, or null when memory is out.
void TAB_DLlist_CreateElem(TAB_tdst_DLlistElem_** elem);
void TAB_DLlist_CreateAndAddElem(TAB_tdst_DLlist_* list, void* data);
void TAB_DLlist_RemoveElem(TAB_tdst_DLlist_* list, TAB_tdst_DLlistElem_* elem);
// Frees every element; the list is left empty.
void TAB_DLlist_Remove(TAB_tdst_DLlist_* list);

struct TAB_tdst_LListElem_ {
    TAB_tdst_LListElem_* pst_Next;
    void* p_Data;
};

// Orders two elements: <= 0 puts the first before the second.
using TAB_tdpfn_LListCompare = int (*)(TAB_tdst_LListElem_* a, TAB_tdst_LListElem_* b);

struct TAB_tdst_LList_ {
    TAB_tdst_LListElem_* pst_First;
    TAB_tdst_LListElem_* pst_Last;
    uint32_t ul_NbElems;
    TAB_tdpfn_LListCompare pfn_Compare;
};

void TAB_LList_Init(TAB_tdst_LList_* list, TAB_tdpfn_LListCompare compare);
// With a comparison the new element goes before the first e with
// compare(new, e) <= 0 (the newest first among equals); else at the end.
void TAB_LList_InsertElementWithPtr(TAB_tdst_LList_* list, void* data);
void TAB_LList_RemoveElementWithPtr(TAB_tdst_LList_* list, void* data);

extern TAB_tdst_DLlist_ gst_TablesManagerList;
extern uint8_t gb_TablesManagerListInitialized;

void TAB_InitModule();
void TAB_CloseModule();
void TAB_TablesManager_Close();
void TAB_TablesManager_RegisterTable(void* table);
void TAB_TablesManager_UnregisterTable(void* table);
// The periodic hook of the main loop; it does nothing.
void TAB_TablesManager_Call();
