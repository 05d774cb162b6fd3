// Temporary bodies of the grid, waypoint-network and world-text calls the
// world makes; their modules replace this file.
#include "engine/base/mem.h"
#include "engine/world/wor_pending.h"

// not built yet: loads no grid group.
uintptr_t GRID_ul_GridGroupCallback(uint32_t) { return 0; }
// not built yet
void GRID_AddAll(GRID_tdst_AllGrids_*) {}
// not built yet: frees the record only.
void GRI_DestroyAllGrids(GRID_tdst_AllGrids_** grids) {
    if (grids == nullptr || *grids == nullptr) return;
    _MEM_Free((*grids)->dpst_Grid);
    _MEM_Free(*grids);
    *grids = nullptr;
}
// not built yet: loads no network list.
uintptr_t WAY_ul_AllNetWorksCallback(uint32_t) { return 0; }
// not built yet: frees the record only.
void WAY_RemoveAllNetworks(WAY_tdst_AllNetworks_* networks) {
    if (networks == nullptr) return;
    _MEM_Free(networks->ppst_AllNetworks);
    _MEM_Free(networks);
}

namespace Text {
// not built yet
void QueueWorldTXTForLoading(uint32_t) {}
// not built yet
void LoadQueuedWorldTXTs() {}
// not built yet
void UnloadWorldTXT(uint32_t) {}
}  // namespace Text
