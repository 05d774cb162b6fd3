// Shared only by the math folder's table files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/base/math/tab.h"
#include "engine/base/mem.h"

// ---------------------------------------------------------------------------
// tab_list.cpp
// ---------------------------------------------------------------------------

// count cells of size bytes from the engine allocation, zeroed. When memory
// is out (both banks full) the fatal hook is called and null returned; the
// caller then leaves its table as it was.
void* TAB_p_AllocZeroedCells(uint32_t count, uint32_t size, const char* tag);

// ---------------------------------------------------------------------------
// tab_pftable.cpp and tab_ptable.cpp: the storage steps both holed tables
// share. Table is TAB_tdst_PFtable_ or TAB_tdst_Ptable_; only the cell type
// differs.
// ---------------------------------------------------------------------------

// Cells allocated, 0 before the first allocation.
template <class Table>
uint32_t TAB_ul_Cells_Capacity(const Table* table) {
    if (table->p_Table == nullptr) return 0;
    return static_cast<uint32_t>(table->p_LastPointer - table->p_Table) + 1;
}

// Allocates capacity cells (at least 2) and registers the table for
// compaction unless ratio is 1.
template <class Table>
void TAB_Cells_Init(Table* table, uint32_t capacity, float ratio, uint8_t type, const char* tag) {
    using Cell = std::remove_pointer_t<decltype(table->p_Table)>;
    if (capacity < 2) capacity = 2;
    auto* cells = static_cast<Cell*>(TAB_p_AllocZeroedCells(capacity, sizeof(Cell), tag));
    table->p_Table = cells;
    table->p_LastPointer = cells != nullptr ? cells + capacity - 1 : nullptr;
    table->p_NextElem = cells;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
    table->c_Type = type;
    table->f_Ratio = ratio;
    if (ratio != 1.0f) TAB_TablesManager_RegisterTable(table);
}

template <class Table>
void TAB_Cells_Clear(Table* table) {
    table->p_NextElem = table->p_Table;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
}

// A resize to n cells moves at least 50 away from the current capacity.
inline uint32_t TAB_ul_Cells_ResizeTarget(uint32_t oldCapacity, uint32_t n) {
    if ((n > oldCapacity ? n - oldCapacity : oldCapacity - n) < 50) n = oldCapacity + 50;
    return n;
}

// Moves the table to capacity new cells, keeping the cells in use (those
// past the new end are cut); the counts are not changed. When memory is
// out the table stays as it was.
template <class Table>
void TAB_Cells_Reallocate(Table* table, uint32_t capacity, const char* tag) {
    using Cell = std::remove_pointer_t<decltype(table->p_Table)>;
    const uint32_t oldCapacity = TAB_ul_Cells_Capacity(table);
    auto* cells = static_cast<Cell*>(TAB_p_AllocZeroedCells(capacity, sizeof(Cell), tag));
    if (cells == nullptr) return;

    uint32_t used = table->p_Table != nullptr
                        ? static_cast<uint32_t>(table->p_NextElem - table->p_Table)
                        : 0;
    if (table->p_Table != nullptr) {
        const uint32_t copied = capacity < oldCapacity ? capacity : oldCapacity;
        std::memcpy(cells, table->p_Table, copied * sizeof(Cell));
        _MEM_Free(table->p_Table);
    }
    if (used > capacity - 1) used = capacity - 1;
    table->p_Table = cells;
    table->p_LastPointer = cells + capacity - 1;
    table->p_NextElem = cells + used;
}

template <class Table>
void TAB_Cells_Close(Table* table) {
    if (table->p_Table != nullptr) _MEM_Free(table->p_Table);
    table->p_Table = nullptr;
    table->p_LastPointer = nullptr;
    table->p_NextElem = nullptr;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
    TAB_TablesManager_UnregisterTable(table);
}

// Before an append: true when a cell is free, growing the table by 10 % of
// its holes and elements through resize when it is full.
template <class Table>
bool TAB_b_Cells_MakeRoom(Table* table, void (*resize)(Table*, uint32_t)) {
    if (table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer) return true;
    const float grown = 1.1f * static_cast<float>(table->ul_NbHoles + table->ul_NbElems);
    resize(table, static_cast<uint32_t>(std::lround(grown)) + 1);
    return table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer;
}
