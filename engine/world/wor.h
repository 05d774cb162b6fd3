// The world record and the calls of the world that game objects use. The
// record keeps its full field order; worlds, views, the universe and
// loading fill in the rest of this module.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/eot.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_View_;
struct WAY_tdst_AllNetworks_;
struct GRID_tdst_AllGrids_;
struct GFX_tdst_List_;
class cPortal;
struct CInaudibleSectors;

struct WOR_tdst_World_ {
    uint32_t ul_FileWord;
    uint32_t ul_NbTotalGameObjects;  // object capacity
    uint32_t ul_NbViews;
    uint32_t b_AITablesDirty;
    uint32_t b_ColRefresh;
    uint32_t b_AISystemReferenced;
    TAB_tdst_PFtable_ st_AllWorldObjects;
    WOR_tdst_View_* pst_View;
    WOR_tdst_View_* pst_CurrentView;
    TAB_tdst_PFtable_ st_ActivObjects;
    TAB_tdst_PFtable_ st_VisibleLights;
    TAB_tdst_PFtable_ st_SecondDisplay;
    TAB_tdst_PFtable_ st_AmbianceDisplay;
    OBJ_tdst_GameObject_* pst_MainLight;
    TAB_tdst_PFtable_ st_ParticleDisplay;
    EOT_tdst_SetOfEOT_ st_EOT;
    uint32_t ul_BackgroundColor;
    uint32_t b_BackgroundColorValid;
    WAY_tdst_AllNetworks_* pst_AllNetworks;
    char sz_Name[60];
    GRID_tdst_AllGrids_* pst_Grids;
    MATH_tdst_Matrix_ st_StartMatrix;
    uint32_t ul_NbReports;
    uint32_t ul_SecondReportCounter;
    void* pst_Reports;
    uint32_t ul_ReinitCounter;
    uint32_t ul_DynCounter;
    uint32_t ul_HieCounter;
    GFX_tdst_List_* apst_GFX[3];
    uint32_t ul_WorldOption;
    uint32_t ul_NbPortals;
    cPortal** dpst_Portals;
    CInaudibleSectors* pst_InaudibleSectors;
    uint32_t ul_Key;
    uint32_t ul_TextKey;
};

extern WOR_tdst_World_* WOR_gpst_CurrentWorld;
// The world being loaded (ambient objects attach to it).
extern WOR_tdst_World_* WOR_gpst_WorldToLoadIn;

// What game objects need of a world until the world module is complete
// (wor_objects.cpp): a world with its object tables and engine object
// tables initialised, and their release.
WOR_tdst_World_* WOR_pst_World_Create();
void WOR_World_InitTables(WOR_tdst_World_* world, uint32_t objectCapacity);
void WOR_World_CloseTables(WOR_tdst_World_* world);
WOR_tdst_World_* WOR_GetSuperWorld();
void WOR_SetSuperWorld(WOR_tdst_World_* world);

// Adds the object to the world's object table (data word) and makes the
// world its world; attach also activates it when its flags allow.
void WOR_World_AttachGameObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int activate);
// Files an object into the active table and the engine object tables
// unless it is a bone, already active, inactive or kept out.
void WOR_ActivateObjectIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void WOR_DeactivateObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void WOR_MakeObjectInvisible(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void WOR_MakeObjectVisibleIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
