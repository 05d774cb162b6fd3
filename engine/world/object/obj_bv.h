// Bounding volumes (box, sphere, cylinder, with an optional oriented box)
// and frustum culling against the current camera's culling variables. The
// culling variables and the front plane are module globals of the main
// thread's display pass.
//
// Volume words (floats):
//   0-2  box minimum | sphere/cylinder centre (local axes, no scale)
//   3    box max x   | radius
//   4    box max y   | cylinder height value
//   5    box max z   | marker: integer -1 sphere, -2 cylinder
//   6-11 box copy: minimum, maximum (read by the conversions)
//   12-17 oriented box minimum and maximum (identity 0x80000 only)
#pragma once

#include <cstdint>

#include "engine/world/object/obj.h"

constexpr int32_t OBJ_C_BV_AABBox = 0;
constexpr int32_t OBJ_C_BV_Sphere = 1;
constexpr int32_t OBJ_C_BV_Cylinder = 2;
constexpr int32_t OBJ_C_BV_Current = 3;  // OBJ_ComputeBV: keep the current kind
constexpr int32_t OBJ_C_BV_SphereMarker = -1;
constexpr int32_t OBJ_C_BV_CylinderMarker = -2;
constexpr uint32_t OBJ_C_BV_Words = 12;
constexpr uint32_t OBJ_C_BV_OBBoxWords = 18;

// OBJ_ComputeBV modes.
constexpr int32_t OBJ_C_BV_Recompute = 0;
constexpr int32_t OBJ_C_BV_Force = 1;      // also through control 0x2000000 (only when empty)

// Culling flags written by OBJ_CullingAABBox.
constexpr uint8_t OBJ_C_Cull_NearSight = 0x1;
constexpr uint8_t OBJ_C_Cull_NearSide = 0x2;

struct CullingVars {
    MATH_tdst_Vector_ st_PlaneA;
    MATH_tdst_Vector_ st_PlaneB;
    MATH_tdst_Vector_ st_PlaneC;
    MATH_tdst_Vector_ st_PlaneD;
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Sight;
    float f_Margin;
};
extern CullingVars g_stCullingVars;
extern bool g_bTestFrontPlane;
extern MATH_tdst_Vector_ g_stGlobalFrontPlaneSight;
extern MATH_tdst_Vector_ g_stGlobalFrontPlanePos;

// The camera fields culling reads (render model's camera record).
struct OBJ_tdst_CullingCamera_ {
    uint32_t ul_Flags;                      // 0x1 perspective
    float f_SizeA;                          // the two projection-size floats
    float f_SizeB;
    MATH_tdst_Vector_ ast_SidePlanes[4];    // camera axes, pointing into the frustum
    MATH_tdst_Matrix_ st_Matrix;            // camera matrix; its third row is the sight
};

// Volume record (obj_bv.cpp)
int32_t OBJ_BV_GetType(const float* bv);
void OBJ_BV_ChangeType(float* bv, int32_t kind);
void OBJ_BV_ConvertBoxToSphere(float* bv);
void OBJ_BV_ConvertBoxToCylinder(float* bv);
void OBJ_BV_ConvertSphereToBox(float* bv);
void OBJ_BV_ConvertSphereToCylinder(float* bv);
void OBJ_BV_ConvertCylinderToSphere(float* bv);
void OBJ_BV_ConvertCylinderToBox(float* bv);
void OBJ_BV_InitSphereBV(float* bv, const MATH_tdst_Vector_* centre, float radius, const MATH_tdst_Vector_* scale);
void OBJ_BV_AddPointToSphereBV(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale);
void OBJ_BV_InitAABBox(float* bv, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* point, int unused);
void OBJ_BV_AddPointToAABBox(float* bv, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* point, bool noScale);
void OBJ_BV_InitOBBox(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale);
void OBJ_BV_AddPointToOBBox(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale);
float OBJ_f_BV_GetExtentLength(const float* bv);
// Box words 0-5 copied into 6-11.
void OBJ_BV_CopyBoxToSave(float* bv);

// Object level (obj_bv_compute.cpp)
bool OBJ_HasNoBV(const OBJ_tdst_GameObject_* object);
void OBJ_BV_ComputeCenter(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void OBJ_ComputeBV(OBJ_tdst_GameObject_* object, int32_t mode, int32_t kind);
void OBJ_DuplicateBV(const OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* target);
void OBJ_MergeBVs(OBJ_tdst_GameObject_* target, OBJ_tdst_GameObject_* source);
void OBJ_ComputeAnimBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeCameraBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeWaypointBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeLightBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeGeometricObjectBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeStaticLODObjectBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeColMapBV(OBJ_tdst_GameObject_* object, int32_t kind);
void OBJ_ComputeAABBoxFromOBBox(OBJ_tdst_GameObject_* object);
void OBJ_ComputeSphereFromOBBox(OBJ_tdst_GameObject_* object);

// Culling (obj_cull.cpp). The tests return 1 when culled, 0 when drawn.
void OBJ_UpdateCullingVars(const OBJ_tdst_CullingCamera_* camera);
void OBJ_BackupCullingVars(CullingVars& out);
void OBJ_RestoreCullingVars(const CullingVars& in);
void OBJ_EnableFrontPlaneTest(const MATH_tdst_Vector_* sight, const MATH_tdst_Vector_* position);
void OBJ_DisableFrontPlaneTest();
void OBJ_ApplyDecisionPlane(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal,
                            const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b);
int OBJ_CullingAABBox(const MATH_tdst_Vector_* minimum, const MATH_tdst_Vector_* maximum, uint8_t* flags);
int OBJ_OcclusionCullingAABBox(const MATH_tdst_Vector_* first, const MATH_tdst_Vector_* second);
int OBJ_CullingSphere(const MATH_tdst_Vector_* centre, float radius);
int OBJ_CullingObject(OBJ_tdst_GameObject_* object, const void* camera);
