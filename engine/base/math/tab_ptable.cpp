// Pointer tables: the holed tables' twin with pointer-only cells. Not
// locked; users hold their critical section.
#include <cmath>
#include <cstring>

#include "engine/base/math/tab.h"
#include "engine/base/math/tab_local.h"
#include "engine/base/mem.h"

namespace {

void* const kHole = reinterpret_cast<void*>(uintptr_t{1});

uint32_t Capacity(const TAB_tdst_Ptable_* table) {
    if (table->p_Table == nullptr) return 0;
    return static_cast<uint32_t>(table->p_LastPointer - table->p_Table) + 1;
}

}  // namespace

void TAB_Ptable_Init(TAB_tdst_Ptable_* table, uint32_t capacity, float ratio) {
    if (capacity < 2) capacity = 2;
    auto* cells =
        static_cast<void**>(TAB_p_AllocZeroedCells(capacity, sizeof(void*), "TAB_Ptable_Init"));
    table->p_Table = cells;
    table->p_LastPointer = cells != nullptr ? cells + capacity - 1 : nullptr;
    table->p_NextElem = cells;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
    table->c_Type = TAB_Cul_PtableType;
    table->f_Ratio = ratio;
    if (ratio != 1.0f) TAB_TablesManager_RegisterTable(table);
}

void TAB_Ptable_Clear(TAB_tdst_Ptable_* table) {
    table->p_NextElem = table->p_Table;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
}

void TAB_Ptable_Resize(TAB_tdst_Ptable_* table, uint32_t n) {
    const uint32_t oldCapacity = Capacity(table);
    if ((n > oldCapacity ? n - oldCapacity : oldCapacity - n) < 50) n = oldCapacity + 50;
    const uint32_t capacity = n < 2 ? 2 : n;
    auto* cells =
        static_cast<void**>(TAB_p_AllocZeroedCells(capacity, sizeof(void*), "TAB_Ptable_Resize"));
    if (cells == nullptr) return;

    uint32_t used = table->p_Table != nullptr
                        ? static_cast<uint32_t>(table->p_NextElem - table->p_Table)
                        : 0;
    if (table->p_Table != nullptr) {
        const uint32_t copied = capacity < oldCapacity ? capacity : oldCapacity;
        std::memcpy(cells, table->p_Table, copied * sizeof(void*));
        _MEM_Free(table->p_Table);
    }
    if (used > capacity - 1) used = capacity - 1;
    table->p_Table = cells;
    table->p_LastPointer = cells + capacity - 1;
    table->p_NextElem = cells + used;
}

void TAB_Ptable_Close(TAB_tdst_Ptable_* table) {
    if (table->p_Table != nullptr) _MEM_Free(table->p_Table);
    table->p_Table = nullptr;
    table->p_LastPointer = nullptr;
    table->p_NextElem = nullptr;
    table->ul_NbHoles = 0;
    table->ul_NbElems = 0;
    TAB_TablesManager_UnregisterTable(table);
}

void TAB_Ptable_RemoveElem(TAB_tdst_Ptable_* table, void** cell) {
    const bool wasHole = TAB_b_IsAHole(*cell);
    if (cell == table->p_NextElem - 1) {
        table->p_NextElem = cell;
        if (wasHole)
            --table->ul_NbHoles;
        else
            --table->ul_NbElems;
        return;
    }
    if (!wasHole) {
        *cell = kHole;
        ++table->ul_NbHoles;
        --table->ul_NbElems;
    }
}

void TAB_Ptable_RemoveElemWithPointer(TAB_tdst_Ptable_* table, void* p) {
    void** cell = TAB_ppv_Ptable_GetElemWithPointer(table, p);
    if (cell != nullptr) TAB_Ptable_RemoveElem(table, cell);
}

void** TAB_ppv_Ptable_GetElemWithPointer(TAB_tdst_Ptable_* table, void* p) {
    if (TAB_b_IsAHole(p) || table->p_Table == nullptr) return nullptr;
    for (void** cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (*cell == p) return cell;
    }
    return nullptr;
}

void** TAB_ppv_Ptable_AddElemWithResize(TAB_tdst_Ptable_* table, void* p) {
    if (void** cell = TAB_ppv_Ptable_GetElemWithPointer(table, p)) return cell;
    if (table->p_Table == nullptr || table->p_NextElem > table->p_LastPointer) {
        const float grown = 1.1f * static_cast<float>(table->ul_NbHoles + table->ul_NbElems);
        TAB_Ptable_Resize(table, static_cast<uint32_t>(std::lround(grown)) + 1);
        if (table->p_Table == nullptr || table->p_NextElem > table->p_LastPointer) return nullptr;
    }
    void** cell = table->p_NextElem++;
    *cell = p;
    ++table->ul_NbElems;
    return cell;
}
