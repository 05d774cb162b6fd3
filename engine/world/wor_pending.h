// The grid, waypoint-network and world-text calls the world uses, by the
// names their own modules give them, with the two records the merge walks
// (a world's grids and waypoint networks). Their modules replace this
// header and wor_pending.cpp when they land.
#pragma once

#include <cstdint>

struct GRID_tdst_Grid_;
struct WAY_tdst_Network_;

struct GRID_tdst_AllGrids_ {
    GRID_tdst_Grid_** dpst_Grid;
    int32_t l_NbGrids;
};

struct WAY_tdst_AllNetworks_ {
    WAY_tdst_Network_** ppst_AllNetworks;
    int32_t ul_Num;
};

struct WAY_tdst_Network_ {
    struct OBJ_tdst_GameObject_* pst_Root;
    int32_t ul_Flags;
    int32_t l_Word1;
    int32_t l_Word2;
};
// Set on the super world's networks when a loaded world's join them.
constexpr int32_t WAY_C_NetworkMerged = 0x4;

uintptr_t GRID_ul_GridGroupCallback(uint32_t key);
void GRID_AddAll(GRID_tdst_AllGrids_* grids);
void GRI_DestroyAllGrids(GRID_tdst_AllGrids_** grids);
uintptr_t WAY_ul_AllNetWorksCallback(uint32_t key);
void WAY_RemoveAllNetworks(WAY_tdst_AllNetworks_* networks);

namespace Text {
void QueueWorldTXTForLoading(uint32_t key);
void LoadQueuedWorldTXTs();
void UnloadWorldTXT(uint32_t key);
}  // namespace Text
