// Collision data of game objects: the collision base with its detection
// list, instance (zones moving with the object, over a shared collision set)
// and collision map (up to eight shared cobs over shared game-material
// tables), their bigfile records and load callbacks, the triangle box tree
// of indexed-triangle cobs, and the data's lifecycle (allocation, freeing,
// duplication, resolution after load, re-initialisation, cobs built from
// meshes). Load callbacks run on the thread that resolves key references;
// everything else on the main thread. Shared records are counted: a cob by
// the maps using it, a set by its instances, a material table by its cobs.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/physics/col_line.h"
#include "engine/world/object/obj_parts.h"

struct OBJ_tdst_GameObject_;
struct GEO_tdst_Object_;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

constexpr uint32_t COL_C_DetectionListSize = 100;
struct COL_tdst_DetectionList_ {
    OBJ_tdst_GameObject_** dpst_Objects;  // COL_C_DetectionListSize entries
    uint32_t ul_Count;
};

// Zone and cob kinds.
constexpr uint8_t COL_C_Zone_Box = 1;
constexpr uint8_t COL_C_Zone_Sphere = 2;
constexpr uint8_t COL_C_Zone_Cylinder = 3;
constexpr uint8_t COL_C_Cob_Triangles = 5;
constexpr uint8_t COL_C_Cob_None = 7;

// Primitive blocks of zones and mathematical cobs, in the owner's space.
struct COL_tdst_Sphere_ {
    MATH_tdst_Vector_ st_Center;
    float f_Radius;
};
struct COL_tdst_Box_ {
    MATH_tdst_Vector_ st_Max;
    MATH_tdst_Vector_ st_Min;
};
struct COL_tdst_Cylinder_ {
    MATH_tdst_Vector_ st_Center;
    float f_Radius;
    float f_HalfHeight;
};

// Zone flags.
constexpr uint8_t COL_C_ZoneFlag_ZDM = 0x01;
constexpr uint8_t COL_C_ZoneFlag_ReportOnly = 0x08;
struct COL_tdst_ZDx_ {
    uint8_t uc_Flags;
    uint8_t uc_Type;  // COL_C_Zone_*
    uint8_t uc_Byte2, uc_Byte3;
    void* p_Shape;    // by kind; null for another kind
};

constexpr uint32_t COL_C_ActivationEntries = 16;
constexpr uint8_t COL_C_NoZone = 255;
struct COL_tdst_ColSet_ {
    uint8_t uc_NbOfZDx;
    uint8_t uc_Kept;
    uint16_t uw_NbOfInstances;  // reference count
    COL_tdst_ZDx_* past_ZDx;
    uint8_t* pauc_AI_Indexes;   // COL_C_ActivationEntries zone indices, 255 none
};

// Instance state flags.
constexpr uint16_t COL_Cul_Instance_FrozenOldMatrix = 0x2000;
struct COL_tdst_Instance_ {
    COL_tdst_ColSet_* pst_ColSet;
    uint8_t uc_NbOfZDx;
    uint8_t uc_NbOfShared;     // slots using a zone of the set
    uint8_t uc_NbOfSpecific;   // own zones
    uint8_t uc_Priority;
    // One entry per slot: a zone index while loading, a zone afterwards.
    uintptr_t* dpst_ZDx;
    COL_tdst_ZDx_* past_Specific;  // own zones
    uint16_t uw_ActivationSet;
    uint16_t uw_SpecificMask;      // bit i: slot i is an own zone
    uint16_t uw_Crossable;
    uint16_t uw_Flags;
    uint8_t uc_Byte1, uc_Byte2;
    uint32_t ul_Loaded;
    MATH_tdst_Matrix_* pst_OldMatrix;  // owned
    // Objects whose collision resolved onto this record: an instance key
    // named by two objects gives the second its own copy.
    uint32_t ul_Owners;
};

// A game material (16 bytes in the file).
constexpr uint32_t COL_Cul_GMat_NeverCollide = 0x2000;
struct COL_tdst_GameMat_ {
    uint32_t ul_Flags;
    float f_Value1, f_Value2;
    uint8_t uc_Byte1, uc_Byte2;
    uint16_t uw_LastId;  // low 16 bits of the identifier last looked up
};
struct COL_tdst_GameMatList_ {
    uint32_t ul_Count;
    uint32_t* dul_Ids;                 // ascending
    COL_tdst_GameMat_* dst_Materials;
    uint32_t ul_NbRef;                 // distinct cobs
};

struct COL_tdst_Mathematical_ {
    void* p_Shape;
    uint32_t ul_MaterialId;
};

constexpr uint16_t COL_C_NoNeighbour = 0xFFFF;
struct COL_tdst_IndexedTriangle_ {
    uint16_t auw_Index[3];
    // Neighbours over the edges (0, 1), (0, 2), (1, 2): global triangle
    // indices (through all elements, the normal's index), 0xFFFF none.
    uint16_t auw_Prox[3];
};
constexpr uint16_t COL_Cuw_Element_KeepAxisPush = 0x40;
struct COL_tdst_ElementIndexedTriangles_ {
    uint16_t uw_NbTriangles;
    uint16_t uw_Flags;
    uint32_t ul_MaterialId;
    COL_tdst_IndexedTriangle_* dst_Triangle;  // null without triangles
};

// Box tree (part of an indexed-triangle record).
struct COL_tdst_OK3_Element_ {
    uint16_t uw_Element;
    uint16_t uw_NbTriangles;
    uint16_t* puw_Triangles;  // indices within the element
};
struct COL_tdst_OK3_Box_ {
    MATH_tdst_Vector_ st_Min;
    MATH_tdst_Vector_ st_Max;
    uint32_t ul_NbElements;
    COL_tdst_OK3_Element_* pst_OK3_Element;
};
struct COL_tdst_OK3_ {
    uint32_t ul_NumBox;
    COL_tdst_OK3_Box_* pst_OK3_Boxes;
    uint32_t ul_Capacity;  // boxes the array has room for (a tree read from a file: exactly ul_NumBox)
};

struct COL_tdst_IndexedTriangles_ {
    uint32_t ul_NbPoints;
    uint32_t ul_NbFaces;     // normals, one per triangle
    uint32_t ul_NbElements;
    MATH_tdst_Vector_* dst_Point;
    MATH_tdst_Vector_* dst_FaceNormal;
    COL_tdst_ElementIndexedTriangles_* dst_Element;
    COL_tdst_OK3_* pst_OK3;
    MATH_tdst_Vector_* dst_SavedPoint;  // restored at re-initialisation
};

// Cob flags.
constexpr uint8_t COL_C_Cob_GameMat = 0x01;
constexpr uint8_t COL_C_Cob_CameraPass = 0x02;
constexpr uint8_t COL_C_Cob_TwoSided = 0x04;
constexpr uint8_t COL_C_Cob_OK3 = 0x08;
struct COL_tdst_Cob_ {
    uint8_t uc_Type;   // COL_C_Zone_* or COL_C_Cob_*
    uint8_t uc_Flags;
    uint16_t uw_NbOfInstances;  // maps using the cob
    COL_tdst_GameMatList_* pst_GMatList;
    union {
        COL_tdst_Mathematical_* pst_MathCob;
        COL_tdst_IndexedTriangles_* pst_TriangleCob;
        void* p_Geometry;
    };
    COL_tdst_EventObject_* pst_EventObject;
};

constexpr uint8_t COL_C_MaxCobs = 8;
constexpr uint8_t COL_C_ColMap_OwnEventObject = 0x1;
struct COL_tdst_ColMap_ {
    uint8_t uc_NbOfCob;
    uint8_t uc_Activation;  // bit i enables cob i
    uint8_t uc_Flags;
    uint8_t uc_Kept;
    COL_tdst_Cob_** dpst_Cob;
    COL_tdst_EventObject_* pst_EventObject;
    // Objects whose collision resolved onto this record: a map key named by
    // two objects gives the second a map of its own over the same cobs.
    uint32_t ul_Owners;
};

// File markers.
constexpr uint32_t COL_C_ProximityMarker = 0xFFFEDCBAu;
constexpr uint32_t COL_C_NoKey = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Load callbacks and queries (col_load.cpp, col_gmat.cpp)
// ---------------------------------------------------------------------------

uintptr_t COL_ul_CallBackLoadGameMaterial(uint32_t key);
uintptr_t COL_ul_CallBackLoadCob(uint32_t key);
uintptr_t COL_ul_CallBackLoadColMap(uint32_t key);
uintptr_t COL_ul_CallBackLoadColSet(uint32_t key);
uintptr_t COL_ul_CallBackLoadInstance(uint32_t key);

// The readers behind the callbacks, over one file's bytes. Null when the
// file is damaged (one log line names the file and the place); the
// instance reader fills the instance given.
COL_tdst_GameMatList_* COL_LoadGameMaterial(uint32_t key, const char* data, uint32_t length);
COL_tdst_Cob_* COL_LoadCob(uint32_t key, const char* data, uint32_t length);
COL_tdst_ColMap_* COL_LoadColMap(uint32_t key, const char* data, uint32_t length);
COL_tdst_ColSet_* COL_LoadColSet(uint32_t key, const char* data, uint32_t length);
bool COL_LoadInstance(uint32_t key, const char* data, uint32_t length, COL_tdst_Instance_* instance);

COL_tdst_GameMat_* COL_pst_GMat_Get(COL_tdst_Cob_* cob, COL_tdst_ElementIndexedTriangles_* element);
uint8_t COL_uc_GetCobType(OBJ_tdst_GameObject_* object, int index);
COL_tdst_EventObject_* COL_pst_GetEventObject(OBJ_tdst_GameObject_* object);
void COL_Cob_CheckData(uint32_t key, COL_tdst_Cob_* cob);
bool COL_b_Instance_IsActive(const COL_tdst_Instance_* instance, uint32_t slot);

// ---------------------------------------------------------------------------
// Box tree (col_ok3.cpp)
// ---------------------------------------------------------------------------

extern uint32_t COL_OK3_Realloc;
constexpr uint32_t COL_C_OK3_MaxFacesInBox = 75;
constexpr uint32_t COL_C_OK3_BoxStep = 50;
// The box tree built from a cob's faces stops at the larger of these.
constexpr uint32_t COL_C_OK3_MaxBoxesAtLeast = 4096;
constexpr uint32_t COL_C_OK3_MaxBoxesPerFace = 16;

void COL_OK3_Build(OBJ_tdst_GameObject_* object, int colMap, int rebuild);
// Splits box `index`; axes is a 3-bit set (0x1 z, 0x2 y, 0x4 x) or null for
// the automatic choice. 1 when it split.
int COL_OK3_SubdivideBox(COL_tdst_IndexedTriangles_* geometry, uint32_t index, const uint32_t* axes, int colMap);
uint32_t COL_OK3_GetNumberOfFacesInBox(const COL_tdst_OK3_Box_* box);
void COL_OK3_Optimize(COL_tdst_OK3_* tree, COL_tdst_IndexedTriangles_* geometry, int colMap);
void COL_OK3_OptimizeBoxBV(COL_tdst_OK3_Box_* box, COL_tdst_IndexedTriangles_* geometry, int colMap);
// False (outputs unchanged) for an element or triangle out of range.
bool COL_pst_OK3_GetTriangle(COL_tdst_IndexedTriangles_* geometry, uint32_t element, uint32_t triangle,
                             MATH_tdst_Vector_** a, MATH_tdst_Vector_** b, MATH_tdst_Vector_** c, int colMap);
bool COL_OK3_TriangleTouchBox(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* c,
                              const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max);
// Builds the tree of an indexed-triangle record by the rules above (the
// body of COL_OK3_Build once the cob is found); false when none is built.
bool COL_OK3_BuildGeometry(COL_tdst_IndexedTriangles_* geometry);
void COL_OK3_Free(COL_tdst_OK3_* tree);

// ---------------------------------------------------------------------------
// Lifecycle (col_alloc.cpp, col_resolve.cpp, col_build.cpp)
// ---------------------------------------------------------------------------

void COL_AllocDetectionList(OBJ_tdst_GameObject_* object);
COL_tdst_Instance_* COL_AllocInstance(OBJ_tdst_GameObject_* object);
COL_tdst_ColSet_* COL_AllocColSet();
void COL_AllocColMap(OBJ_tdst_GameObject_* object);

void COL_Free(OBJ_tdst_GameObject_* object);
void COL_FreeInstance(COL_tdst_Base_* base);
void COL_FreeColSet(COL_tdst_ColSet_* set);
void COL_FreeDetectionList(COL_tdst_Base_* base);
void COL_FreeColMap(COL_tdst_Base_* base);
void COL_FreeColCob(COL_tdst_ColMap_* map);
// One map's reference on the cob dropped; the cob goes at zero.
void COL_ReleaseCob(COL_tdst_Cob_* cob);
void COL_FreeGameMaterial(COL_tdst_Cob_* cob);
void COL_FreeTrianglesIndexedCob(COL_tdst_Cob_* cob);
void COL_FreeMathematicalCob(COL_tdst_Cob_* cob);
void COL_FreeEventObjectColMap(COL_tdst_ColMap_* map);
// A record the loader built that no object took (its counts still 0).
void COL_FreeLoadedInstance(COL_tdst_Instance_* instance);

void COL_DuplicateInstance(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int);
void COL_DuplicateColMap(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int);

void COL_ResolveRefs(OBJ_tdst_GameObject_* object);
void COL_Reinit(OBJ_tdst_GameObject_* object);

// Adds a cob to the object's map (nothing on a full map or when a
// triangle cob has no mesh to build from). Returns the cob or null.
COL_tdst_Cob_* COL_ColMap_AddCob(OBJ_tdst_GameObject_* object, uint8_t kind, void* source,
                                 const MATH_tdst_Vector_* centre, const char* name);
void COL_ColMap_AddSphere(COL_tdst_Cob_* cob, const COL_tdst_Cob_* source, const MATH_tdst_Vector_* centre);
// False when the mesh gives nothing to build (no points or no elements).
bool COL_ColMap_AddGeometric(COL_tdst_Cob_* cob, GEO_tdst_Object_* mesh, OBJ_tdst_GameObject_* object);
void COL_ComputeProximity(COL_tdst_Cob_* cob);
void EvtObj_FlipForZOnTop(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* matrix,
                          const MATH_tdst_Vector_* pivot);

// The collision records an object has, or null.
COL_tdst_Base_* COL_pst_GetBase(OBJ_tdst_GameObject_* object);
COL_tdst_ColMap_* COL_pst_GetColMap(OBJ_tdst_GameObject_* object);
COL_tdst_Instance_* COL_pst_GetInstance(OBJ_tdst_GameObject_* object);
