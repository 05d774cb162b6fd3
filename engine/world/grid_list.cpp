// The global list of loaded grids and the release of a world's grids. A
// grid group and a grid may each have several holders (worlds naming one
// group, groups naming one grid): each release lets one holder go and the
// last one frees. Main thread, or the loader under its critical section
// when it merges.
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/grid.h"
#include "engine/world/grid_local.h"
#include "engine/world/part_load.h"

GRID_tdst_World_* GRID_gapst_AllGrids[GRID_C_MaxGrids] = {};
uint8_t GRID_guc_AllGrids_Count = 0;

namespace {

bool Listed(const GRID_tdst_World_* grid) {
    for (uint32_t i = 0; i < GRID_guc_AllGrids_Count; ++i) {
        if (GRID_gapst_AllGrids[i] == grid) return true;
    }
    return false;
}

}  // namespace

GRID_tden_AddResult_ GRID_Add(GRID_tdst_World_* grid) {
    if (grid == nullptr) return GRID_e_NoGrid;
    // Two merged worlds may share a grid; listed twice, one release would
    // leave a freed grid in the list.
    if (Listed(grid)) return GRID_e_Added;
    if (GRID_guc_AllGrids_Count >= GRID_C_MaxGrids) {
        LOG_Msg(0, 2, "GRID: the list holds %d grids already; a grid is left out\n", GRID_C_MaxGrids);
        return GRID_e_ListFull;
    }
    GRID_gapst_AllGrids[GRID_guc_AllGrids_Count++] = grid;
    return GRID_e_Added;
}

void GRID_AddAll(GRID_tdst_AllGrids_* grids) {
    if (grids == nullptr || grids->dpst_Grid == nullptr) return;
    for (int32_t i = 0; i < grids->l_NbGrids; ++i) {
        GRID_tdst_World_* grid = grids->dpst_Grid[i];
        if (grid == nullptr) continue;
        // A grid the list refused still works for its world.
        (void)GRID_Add(grid);
        GRI_Reinit(grid);
    }
}

void GRID_Del(GRID_tdst_World_* grid, int destroy) {
    if (grid == nullptr) return;
    // Another group still holds it: it stays listed and alive.
    if (destroy && !WOR_b_LastPartUser(&grid->l_Users)) return;
    for (uint32_t i = 0; i < GRID_guc_AllGrids_Count; ++i) {
        if (GRID_gapst_AllGrids[i] != grid) continue;
        --GRID_guc_AllGrids_Count;
        GRID_gapst_AllGrids[i] = GRID_gapst_AllGrids[GRID_guc_AllGrids_Count];
        GRID_gapst_AllGrids[GRID_guc_AllGrids_Count] = nullptr;
        break;
    }
    // Destroyed even when it never joined the list (a world that failed to
    // merge, a grid the full list refused), so that nothing leaks.
    if (destroy) GRI_Destroy(grid);
}

void GRI_DestroyAllGrids(GRID_tdst_AllGrids_** grids) {
    if (grids == nullptr || *grids == nullptr) return;
    GRID_tdst_AllGrids_* all = *grids;
    *grids = nullptr;
    if (!WOR_b_LastPartUser(&all->l_Users)) return;
    if (all->dpst_Grid != nullptr) {
        for (int32_t i = 0; i < all->l_NbGrids; ++i) GRID_Del(all->dpst_Grid[i], 1);
        _MEM_Free(all->dpst_Grid);
    }
    WOR_DropPartAddress(all);
    _MEM_Free(all);
}
