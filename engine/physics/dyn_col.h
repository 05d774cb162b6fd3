// Dynamics and collision as the engine's frame calls them. Dynamics, the
// collision pass, sticking, reports and the broad phase are not built yet:
// those calls do nothing.
#pragma once

#include <cstdint>

#include "engine/physics/col.h"
#include "engine/physics/snp.h"

struct WOR_tdst_World_;
struct TAB_tdst_PFtable_;
struct OBJ_tdst_GameObject_;
struct DYN_tdst_Dyna_;
struct MATH_tdst_Vector_;
struct MATH_tdst_Matrix_;

// The fields of a dynamics record that other subsystems reach: the flags
// word comes first (0x80000000 switches the computation on).
constexpr uint32_t DYN_C_Flag_Computed = 0x80000000u;
struct DYN_tdst_Dyna_ {
    uint32_t ul_DynFlags;
};

void DYN_InitModule();
void DYN_CloseModule();
void DYN_MainCall(WOR_tdst_World_* world);
void COL_InitModule();
void COL_MainCall(WOR_tdst_World_* world);
void COL_ComputeSticking(WOR_tdst_World_* world);
void COL_UpdateOldMatrix(WOR_tdst_World_* world);
void REC_MainCall(WOR_tdst_World_* world, int unused);
// The direction of the dynamics' sticking probe (unit length).
void DYN_GetStickingProbeDirection(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* direction);
// The speed of a dynamics record.
void DYN_GetSpeedVector(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out);
// The dynamics' speed factor (1 without dynamics) and the horizontal part
// of its speed, which root motion writes.
float DYN_f_GetSpeedFactor(DYN_tdst_Dyna_* dyna);
void DYN_SetHorizontalSpeedComponent(DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* speed);
// The object's dynamics record, or null (no identity 0x4 or no base part).
DYN_tdst_Dyna_* OBJ_pst_GetDynaStruct(OBJ_tdst_GameObject_* object);
// Creates or frees the optional parts the new flags imply.
void DYN_ChangeDynFlags(DYN_tdst_Dyna_* dyna, uint32_t newFlags, uint32_t oldFlags);
void DYN_SetInertiaTensor(OBJ_tdst_GameObject_* object);
// The nearest object of the table hit by the ray within the distance, or
// null (objects need status 0x40000; skipMarked skips status 0x01000000).
OBJ_tdst_GameObject_* COL_RayBV(TAB_tdst_PFtable_* table, MATH_tdst_Vector_* origin, MATH_tdst_Vector_* direction,
                                float distance, uint32_t first, uint32_t second, uint32_t mode, int skipMarked);
// Non-zero when both objects are active and b's position lies inside a's
// bounding volume.
int COL_BV_PivotCollide(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b, int useSecondVolume);
// Puts an object's collision back to its start (re-initialisation).
void COL_Reinit(OBJ_tdst_GameObject_* object);
// Bounding volumes of two objects, placed by their translations, overlap.
bool COL_b_SingleBVOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
