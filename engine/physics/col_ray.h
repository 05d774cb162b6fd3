// Ray casts: the nearest collision geometry among a world's collision maps
// (written into the world's ray-hit fields), or the nearest bounding volume
// among a table of objects. Main thread; a cast overwrites the world's last
// hit. Directions are unit vectors in world space.
#pragma once

#include <cstdint>

#include "engine/physics/col_int.h"

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;
struct TAB_tdst_PFtable_;

// The filters and outputs of a collision-map ray cast, in the order the
// callers pass them.
struct COL_tdst_RayCast_ {
    uint32_t ul_Include = 0xFFFFFFFFu;
    uint32_t ul_Exclude = 0;
    uint32_t ul_Kind = 0;                    // OBJ_b_TestFlag kind
    int* pi_Visibility = nullptr;            // set to 1; the first triangle hit sets 0 and ends the cast
    int i_Collect = 0;                       // status 0x1000000 objects go to the crossed list
    int i_SkipCrossedMaterials = 0;          // materials sharing a bit with the caster's crossing mask
    int i_Skip1000Materials = 0;
    int i_Skip20000000Materials = 0;
    int i_SkipMainActor = 0;
    OBJ_tdst_GameObject_* pst_Other = nullptr;  // never hit
    float f_MinWidth = -1.0f;                // above 0: narrower volumes are ignored
    float f_MinHeight = -1.0f;
    OBJ_tdst_GameObject_* pst_NeighbourSource = nullptr;  // candidates: its detection list
    int i_TwoSided = 0;
    OBJ_tdst_GameObject_** ppst_Hits = nullptr;  // every object hit; the ray keeps its length
    uint32_t ul_Capacity = 0;
    uint32_t* pul_HitCount = nullptr;
    TAB_tdst_PFtable_* pst_Table = nullptr;  // candidates: this table
};

// The object of the last accepted hit (the nearest without a hit array),
// or null.
OBJ_tdst_GameObject_* COL_ColMap_RayCast(WOR_tdst_World_* world, OBJ_tdst_GameObject_* caster,
                                         const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                                         float maxLength, const COL_tdst_RayCast_& options);

// The nearest object of the table whose bounding volume the ray hits within
// the distance, or null. Objects need status 0x40000; skipMarked skips
// status 0x1000000. A cylinder volume is tested as a cylinder (with its caps).
OBJ_tdst_GameObject_* COL_RayBV(TAB_tdst_PFtable_* table, MATH_tdst_Vector_* origin, MATH_tdst_Vector_* direction,
                                float distance, uint32_t include, uint32_t exclude, uint32_t kind, int skipMarked);

// Volume tests; a distance of -1 means the origin is inside.
bool COL_RaySphereBV(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                     OBJ_tdst_GameObject_* object, float* distance, float maxLength);
bool COL_RayAABBox(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                   OBJ_tdst_GameObject_* object, float* distance, float maxLength);
bool COL_RayAABBox(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction, const INT_tdst_Box_* box,
                   float* distance, float maxLength);
bool COL_RayCylinderBV(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                       OBJ_tdst_GameObject_* object, float maxLength);
// True when on some axis the segment from origin to end and the box (or the
// triangle's extent) do not overlap.
bool COL_Reject_RayAABBox(const MATH_tdst_Vector_* direction, const MATH_tdst_Vector_* origin,
                          const MATH_tdst_Vector_* end, const MATH_tdst_Vector_* minimum,
                          const MATH_tdst_Vector_* maximum);
bool COL_Reject_RayTriangle(const MATH_tdst_Vector_* direction, const MATH_tdst_Vector_* origin,
                            const MATH_tdst_Vector_* end, const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                            const MATH_tdst_Vector_* c);
// False when the first cob of the object's map lets camera rays through.
bool OBJ_b_TestCameraRaySensitivity(OBJ_tdst_GameObject_* object);
inline float fMin3(float a, float b, float c) { return fMin(a, fMin(b, c)); }

// Fills the visibility layer's ray-cast entry (run by COL_InitModule).
void COL_Ray_InitServices();
