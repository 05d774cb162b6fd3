// Worlds and the universe. A world owns the table of all its objects, the
// table of its active objects, four display tables, the engine object tables
// the frame walks, its views, grids, waypoint networks and portals. Every
// world file loads into a world of its own; the worlds of a list are merged
// into the super world, which the frame runs. The universe holds the table of
// worlds and the world-change request. The main thread and the loader thread
// come here; the hierarchy tables change under critical section 1, and the
// loops that can run on the loader thread yield at fixed counts.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/eot.h"
#include "engine/world/wor_view.h"

struct OBJ_tdst_GameObject_;
struct GRO_tdst_Visu_;
class GDInterface;
struct WAY_tdst_AllNetworks_;
struct GRID_tdst_AllGrids_;
struct GFX_tdst_List_;
class cPortal;
class MDF_Modifier;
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
    // The last collision-map ray cast (engine/physics/col_ray.h): the
    // objects it collected and its last accepted hit; indices 0xFFFFFFFF for
    // a mathematical cob. The material is a collision game material.
    OBJ_tdst_GameObject_* apst_RayCrossed[16];
    uint32_t ul_RayNbCrossed;
    OBJ_tdst_GameObject_* pst_RayHitObject;
    MATH_tdst_Vector_ st_RayHitPoint;
    MATH_tdst_Vector_ st_RayHitNormal;
    uint32_t ul_RayHitElement;
    uint32_t ul_RayHitTriangle;
    uint32_t ul_RayHitGlobalTriangle;
    void* p_RayHitMaterial;
};

extern WOR_tdst_World_* WOR_gpst_CurrentWorld;
// The world being loaded (object-list entries and ambient objects go there).
extern WOR_tdst_World_* WOR_gpst_WorldToLoadIn;
// 1 while WOR_World_Close runs.
extern int WOR_g_bWorldIsBeingClosed;
// The world draw pass skips 3D drawing when 0.
extern int WOR_gb_EnableRendering;
// Set for the frame after a load: the main loop then shows nothing.
extern int WOR_gb_SkipDisplayAfterLoad;

// Capacities of the tables.
constexpr uint32_t WOR_C_ActiveCapacity = 1000;
constexpr uint32_t WOR_C_LightDisplayCapacity = 100;
constexpr uint32_t WOR_C_SecondDisplayCapacity = 100;
constexpr uint32_t WOR_C_AmbianceDisplayCapacity = 50;
constexpr uint32_t WOR_C_ParticleDisplayCapacity = 10;
constexpr uint32_t WOR_C_ReportCount = 1000;
// Room for the collision reports of 64-bit builds (88 bytes each).
constexpr uint32_t WOR_C_ReportBytes = 88000;
constexpr float WOR_C_TableRatio = 0.1f;
// The light flag that marks a world's main light, whose colour becomes the
// ambient of the objects that no sector lights.
constexpr uint32_t WOR_C_MainLightFlag = 0x10000;

// Initialisation modes of WOR_World_Init.
constexpr int WOR_C_InitTablesOnly = 0;  // a loaded world: its objects only
constexpr int WOR_C_InitFull = 1;        // super and merge worlds: display and engine tables too

// ---------------------------------------------------------------------------
// Worlds (wor_world.cpp)
// ---------------------------------------------------------------------------

// Zero-filled; null when memory runs out.
WOR_tdst_World_* WOR_pst_World_Create();
void WOR_World_Init(WOR_tdst_World_* world, uint32_t objectCapacity, int full);
// Empties a world (its objects removed, its tables closed); null accepted.
void WOR_World_Close(WOR_tdst_World_* world);
// Closes and frees the world; returns 1, also for null.
int WOR_World_Destroy(WOR_tdst_World_* world);
void WOR_World_Attached(WOR_tdst_World_* world);
void WOR_DestroyPortals(WOR_tdst_World_* world);
void WOR_World_AddLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t data);
// The same for an object the caller knows is not yet in the world's table of
// all objects (the merge, which marks what the table holds).
void WOR_World_AddNewLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t data);
void WOR_World_DetachObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object);
void WOR_RemoveHolesInTables(WOR_tdst_World_* world);
void WOR_ActivateWorldObjects(WOR_tdst_World_* world);
void WOR_DeactivateWorldObjects(WOR_tdst_World_* world);
// The world of the main handles: the one the main loop runs and draws.
WOR_tdst_World_*& WOR_MainHandlesWorld();

// The tables of a world without the rest of its initialisation, and their
// release (game-object tests and benchmarks).
void WOR_World_InitTables(WOR_tdst_World_* world, uint32_t objectCapacity);
void WOR_World_CloseTables(WOR_tdst_World_* world);
WOR_tdst_World_* WOR_GetSuperWorld();
void WOR_SetSuperWorld(WOR_tdst_World_* world);

// ---------------------------------------------------------------------------
// Objects in a world (wor_objects.cpp)
// ---------------------------------------------------------------------------

// With add: WOR_World_AddLoadedObject (the object's world becomes the
// world); then the references of its parts, misc flag 0x4.
void WOR_World_AttachGameObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int add);
// The light types a visual's two light links may name (the light code's).
constexpr uint32_t WOR_C_AmbientLightType = 5;
constexpr uint32_t WOR_C_FogZoneLightType = 3;
// Keeps each of the visual's two light links only when it names a light of
// its type, and says each link it drops in one line; a visual without a
// graphic object or of a particle generator, and any without the light
// code's check, keeps them as they are.
void WOR_ValidateLightLinks(OBJ_tdst_GameObject_* object, GRO_tdst_Visu_* visual);
// Files an object into the active table and the engine object tables
// unless it is a bone, already active, inactive or kept out.
void WOR_ActivateObjectIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void WOR_DeactivateObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
// An object's record of the tables it is filed in (p_FiledIn): noted by
// whatever files it into a world's active or engine tables, forgotten by
// deactivation or detachment from that world. Filed into a second world,
// or moved with a merge it cannot follow, the record says "somewhere", and
// activation searches each table as before: only a record that says
// "nowhere" lets it append without a search, and that is never wrong.
void WOR_NoteFiledIn(OBJ_tdst_GameObject_* object, const WOR_tdst_World_* world);
void WOR_NoteUnfiledFrom(OBJ_tdst_GameObject_* object, const WOR_tdst_World_* world);
// Before a merge moves the active and engine tables of `from` into `to`.
void WOR_NoteTablesMoving(WOR_tdst_World_* from, const WOR_tdst_World_* to);
void WOR_MakeObjectInvisible(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void WOR_MakeObjectVisibleIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
bool WOR_b_ObjectPotentiallyVisible(OBJ_tdst_GameObject_* object);

// ---------------------------------------------------------------------------
// The universe (wor_universe.cpp)
// ---------------------------------------------------------------------------

struct AI_tdst_Instance_;

// Values of the change request.
constexpr uint8_t WOR_C_NoChange = 0xFF;
constexpr uint8_t WOR_C_ReopenUniverse = 0xFE;
// Data bit of the world table: the world is active.
constexpr uint32_t WOR_C_WorldActive = 0x1;

struct WOR_tdst_Universe_ {
    AI_tdst_Instance_* pst_AI;
    TAB_tdst_PFtable_ st_WorldsTable;
    uint8_t uc_ChangeRequest;
};
extern WOR_tdst_Universe_ WOR_gst_Universe;

void WOR_InitModule();
void WOR_CloseModule();
void WOR_Universe_Init();
void WOR_Universe_Destroy();
void WOR_Universe_Open(uint32_t key);
void WOR_Universe_Close(int32_t unused);
// The universe's singletons, made and dropped around the engine's life.
void WOR_Universe_CreateSingletons();
void WOR_Universe_DestroySingletons();
// From the element index on, the first world marked active; null when none.
WOR_tdst_World_* WOR_pst_Universe_GetActiveWorld(int index);
// Key of the world list to start with (the start-up options set it; the
// game logic reads it).
extern uint32_t WOR_gul_StartWolKey;
// The last world list whose load left no world to show (its key), or
// WOR_C_NoKey; the next list that loads clears it. The program ends the run
// on it rather than show an empty screen for ever.
extern uint32_t WOR_gul_ListNotLoaded;

// ---------------------------------------------------------------------------
// Calls into the subsystems above the world, installed by them at their
// start (a null entry does nothing). Each keeps the name of the call it
// stands for.
// ---------------------------------------------------------------------------

struct WOR_tdst_Services_ {
    // Script library and runtime.
    void (*AI_StopAllRumbles)();
    void (*AI_System_AddRef)();
    void (*AI_System_DecRefCount)();
    void (*AI_UpdateDynAIStackAfterword)();
    void (*CAIModelManager_Load)();
    AI_tdst_Instance_* (*AI_pst_LoadInstance)(uint32_t key);
    void (*AI_FreeInstance)(AI_tdst_Instance_* instance, int);
    // Effects, display and textures.
    void (*GFX_Free)(GFX_tdst_List_** list, int);
    void (*GFX_Attached)(GFX_tdst_List_* list);
    void (*GDInterface_LoadWorldTextures)(WOR_tdst_World_* world);
    void (*GDInterface_DetachWorld)(WOR_tdst_World_* world);
    void (*DisplayAttach)(WOR_tdst_World_* world);
    void (*WOR_ReclaimUnusedTextures)(WOR_tdst_World_* world);
    void (*WOR_ReclaimPagBuffers)(WOR_tdst_World_* world);
    void (*PurgeUnUsedTextures)(WOR_tdst_World_* const* worlds, uint32_t count);
    // The direct road's start and end: the loading video, the effects'
    // scratch data, the 3-D strings, the texture memory and the strings
    // before a load; a display request (35: materials were added) after.
    void (*BIKRunLoadingVideo)();
    void (*GFX_End)();
    void (*STR_3DStringList_Clear)();
    void (*TEX_Memory_Close)();
    void (*STR_ReinitAll)();
    void (*GDInterface_Request)(GDInterface* display, uint32_t request, uintptr_t value);
    // Visibility.
    void (*Visibility_AddObject)(OBJ_tdst_GameObject_* object);
    void (*Visibility_RemoveObject)(OBJ_tdst_GameObject_* object);
    void (*Visibility_RemoveSectorizationElement)(OBJ_tdst_GameObject_* object);
    void (*GAO_ModifierSectorisationElement_Register)(MDF_Modifier* modifier);
    void (*VisibilityManagement_AssignVisibilityPriority)(OBJ_tdst_GameObject_* object);
    // Engine, collision and sound.
    void (*ENG_InitOneWorld)(WOR_tdst_World_* world);
    void (*ENG_DestroyAllGeneratedGAOs)(WOR_tdst_World_* world, int, int);
    void (*COL_Report_RemoveGAOFromReport)(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
    void (*CInaudibleSectors_Destroy)(CInaudibleSectors* sectors);
    uintptr_t (*CInaudibleSectors_Callback)(uint32_t key);  // the sectors' load callback
    // A reference to the bank of each of an object's sound-bank modifiers.
    void (*MDF_SoundBank_AddRefAll)(OBJ_tdst_GameObject_* object);
    bool (*Audio_IsActive)();
    void (*CAudioManager_SendMessage)(int32_t message, OBJ_tdst_GameObject_* object);
    void (*CAudioManager_UnloadAllPackages)();
    void (*CLoadingManager_LoadPackage)(uint32_t key, int);
    void (*CLoadingManager_UnloadPackage)(const char* name);
    void (*CLoadingManager_DoLoading)();
    void (*CInterfaceManager_ClearClips)(int);
    // The time manager's repeat flag (the next update repeats the last frame time).
    void (*CTimeManager_RepeatFrame)();
    // Streaming: the script's main actor, the position an object had in the
    // previous frame (its collision instance's old matrix; null when it has
    // none) and the script message a portal sends.
    OBJ_tdst_GameObject_* (*AI_pst_GetMainActor)();
    const MATH_tdst_Matrix_* (*COL_pst_GetOldGlobalMatrix)(OBJ_tdst_GameObject_* object);
    // The portals' intersection tests (collision's own; null: no point is in
    // a box and no segment crosses a plane).
    bool (*INT_PointAABBox)(const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max, const MATH_tdst_Vector_* point,
                            const MATH_tdst_Matrix_* matrix);
    bool (*INT_SegmentInfinitePlane)(const MATH_tdst_Vector_* start, const MATH_tdst_Vector_* direction,
                                     const MATH_tdst_Vector_* planePoint, const MATH_tdst_Vector_* planeNormal,
                                     MATH_tdst_Vector_* point);
    void (*AI_SendMessageEx2)(OBJ_tdst_GameObject_* object, int32_t, int32_t message, uint32_t value);
    // The engine's flags and lists that a load changes: ENG_gb_ForceAttach
    // (the direct road), ENG_gb_FirstFrame (after a switch), the engine's
    // string list (freed at the start of a background pass) and the tables
    // hook's next time (re-armed after the loader called the hook; called
    // on the loader thread).
    void (*ENG_RaiseForceAttach)();
    void (*ENG_RaiseFirstFrame)();
    void (*ENG_FreeAllStrings)();
    void (*ENG_TablesCalledByLoader)();
};
extern WOR_tdst_Services_ WOR_g_Services;
