// Holed pointer tables: the engine object tables and the worlds' object
// lists. Not locked; users hold their critical section.
#include <cassert>

#include "engine/base/math/tab.h"
#include "engine/base/math/tab_local.h"
#include "platform/os/os.h"

namespace {

// Stores pairs of a pointer and a data word in a growable array, with the storage steps taken from
// the templates in tab_local.h and the hole handling added here. Removing a middle cell leaves a
// hole and removing the last one shortens the used range, so the other elements keep their index.
// Adding appends at p_NextElem and does not refill holes. TAB_PFtable_RemoveHoles reclaims them by
// moving elements, after which cell pointers and indices taken earlier may be stale.
void MarkRemoved(TAB_tdst_PFelem_* cell) {
    cell->p_Pointer = reinterpret_cast<void*>(uintptr_t{1});
    cell->ul_Flags = 0;
}

}  // namespace

void TAB_PFtable_Init(TAB_tdst_PFtable_* table, uint32_t capacity, float ratio) {
    TAB_Cells_Init(table, capacity, ratio, TAB_Cul_PFtableType, "TAB_PFtable_Init");
}

void TAB_PFtable_Clear(TAB_tdst_PFtable_* table) { TAB_Cells_Clear(table); }

void TAB_PFtable_Resize(TAB_tdst_PFtable_* table, uint32_t n) {
    n = TAB_ul_Cells_ResizeTarget(TAB_ul_Cells_Capacity(table), n);
    // Widened to 64 bits because n + 1 would wrap to 0 at the largest n. When a full table of 100
    // cells gets an append, 111 is asked for, the minimum step makes it 150, and 151 cells are
    // allocated.
    const uint64_t wanted = n < 2 ? 2 : uint64_t{n} + 1;
    if (wanted > UINT32_MAX) {
        OSFatal("TAB_PFtable_Resize: %llu cells do not fit in memory",
                static_cast<unsigned long long>(wanted));
        return;
    }
    TAB_Cells_Reallocate(table, static_cast<uint32_t>(wanted), "TAB_PFtable_Resize");
}

void TAB_PFtable_Close(TAB_tdst_PFtable_* table) { TAB_Cells_Close(table); }

void TAB_PFtable_RemoveElem(TAB_tdst_PFtable_* table, TAB_tdst_PFelem_* cell) {
    // Read before the cell is marked, as it decides which of the two counts goes down.
    const bool wasHole = TAB_b_IsAHole(cell->p_Pointer);
    // Only this one cell leaves the used range; holes directly below it stay in range and stay
    // counted.
    if (cell == table->p_NextElem - 1) {
        table->p_NextElem = cell;
        if (wasHole)
            --table->ul_NbHoles;
        else
            --table->ul_NbElems;
        MarkRemoved(cell);
        return;
    }
    if (!wasHole) {
        cell->p_Pointer = reinterpret_cast<void*>(uintptr_t{1});
        ++table->ul_NbHoles;
        --table->ul_NbElems;
    }
    cell->ul_Flags = 0;
}

void TAB_PFtable_RemoveElemWithPointer(TAB_tdst_PFtable_* table, void* p) {
    TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetElemWithPointer(table, p);
    if (cell != nullptr) TAB_PFtable_RemoveElem(table, cell);
}

TAB_tdst_PFelem_* TAB_pst_PFtable_GetElemWithPointer(TAB_tdst_PFtable_* table, void* p) {
    // Hole values are refused, or a search for 1 would return a removed cell.
    if (TAB_b_IsAHole(p) || table->p_Table == nullptr) return nullptr;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (cell->p_Pointer == p) return cell;
    }
    return nullptr;
}

uint32_t TAB_ul_PFtable_GetElemIndexWithPointer(TAB_tdst_PFtable_* table, void* p) {
    const TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetElemWithPointer(table, p);
    return cell != nullptr ? static_cast<uint32_t>(cell - table->p_Table) : TAB_Cul_NotFound;
}

// cell looks for the next hole and filler for the next element above it. [A, hole, B, C] becomes
// [A, B, hole, C], then [A, B, C, hole], and p_NextElem ends on the fourth cell.
void TAB_PFtable_RemoveHoles(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    TAB_tdst_PFelem_* const oldNext = table->p_NextElem;
    TAB_tdst_PFelem_* filler = table->p_Table;
    TAB_tdst_PFelem_* cell = table->p_Table;
    for (; cell < oldNext; ++cell) {
        if (!TAB_b_IsAHole(cell->p_Pointer)) continue;
        // Elements may only move down, so filler has to stay above the hole.
        if (filler <= cell) filler = cell + 1;
        while (filler < oldNext && TAB_b_IsAHole(filler->p_Pointer)) ++filler;
        if (filler == oldNext) break;
        *cell = *filler;
        MarkRemoved(filler);
        ++filler;
    }
    // Every cell below `cell` now holds an element: that is the new end,
    // also when a null pointer had been stored without being counted.
    table->p_NextElem = cell;
    table->ul_NbHoles = 0;
}

void TAB_PFtable_AddElemWithDataAndResize(TAB_tdst_PFtable_* table, void* p, uint32_t data) {
    // Checked before growing, so a pointer already present keeps its old data and causes no
    // reallocation.
    if (TAB_pst_PFtable_GetElemWithPointer(table, p) != nullptr) return;
    if (!TAB_b_Cells_MakeRoom(table, TAB_PFtable_Resize)) return;
    TAB_PFtable_AddElemWithData(table, p, data);
}

void TAB_PFtable_AddElemWithData(TAB_tdst_PFtable_* table, void* p, uint32_t data) {
    // p_LastPointer is itself a usable cell, so equality still means one is free.
    assert(table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer &&
           "TAB_PFtable_AddElemWithData: no free cell; use TAB_PFtable_AddElemWithDataAndResize");
    table->p_NextElem->p_Pointer = p;
    table->p_NextElem->ul_Flags = data;
    ++table->p_NextElem;
    ++table->ul_NbElems;
}
