// Shared only by the script library's own files.
#pragma once

#include "engine/base/math/tab.h"

struct OBJ_tdst_GameObject_;

// Every object of a table, first cell to last, skipping holes.
template <class Each>
void AI_ForEachObject(TAB_tdst_PFtable_* table, Each each) {
    if (table == nullptr || table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (!TAB_b_IsAHole(cell->p_Pointer)) each(static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer));
    }
}
