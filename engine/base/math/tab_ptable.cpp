// Pointer tables: the holed tables' twin with pointer-only cells. Not
// locked; users hold their critical section.
#include "engine/base/math/tab.h"
#include "engine/base/math/tab_local.h"

namespace {

// Keeps bare pointers in a growable array that is searched linearly, so adding a pointer already
// present hands back its cell instead of appending. Removal turns a middle cell into a hole or
// shortens the used range at the end, and appending does not refill holes. Cell addresses handed
// out hold only until a resize or close frees the storage.
void* const kHole = reinterpret_cast<void*>(uintptr_t{1});

}  // namespace

void TAB_Ptable_Init(TAB_tdst_Ptable_* table, uint32_t capacity, float ratio) {
    TAB_Cells_Init(table, capacity, ratio, TAB_Cul_PtableType, "TAB_Ptable_Init");
}

void TAB_Ptable_Clear(TAB_tdst_Ptable_* table) { TAB_Cells_Clear(table); }

void TAB_Ptable_Resize(TAB_tdst_Ptable_* table, uint32_t n) {
    n = TAB_ul_Cells_ResizeTarget(TAB_ul_Cells_Capacity(table), n);
    // No extra cell is added here, unlike TAB_PFtable_Resize: a full table of 100 grows to 150.
    TAB_Cells_Reallocate(table, n < 2 ? 2 : n, "TAB_Ptable_Resize");
}

void TAB_Ptable_Close(TAB_tdst_Ptable_* table) { TAB_Cells_Close(table); }

void TAB_Ptable_RemoveElem(TAB_tdst_Ptable_* table, void** cell) {
    const bool wasHole = TAB_b_IsAHole(*cell);
    // The last cell keeps its old pointer, but searches stop before p_NextElem and no longer see
    // it.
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
    // Null tells the caller that growing failed and p was not stored.
    if (!TAB_b_Cells_MakeRoom(table, TAB_Ptable_Resize)) return nullptr;
    void** cell = table->p_NextElem++;
    *cell = p;
    ++table->ul_NbElems;
    return cell;
}
