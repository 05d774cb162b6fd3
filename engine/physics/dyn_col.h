// Dynamics and collision as the engine's frame calls them. The collision
// pass, sticking and reports are not built yet: those calls do nothing.
#pragma once

#include <cstdint>

#include "engine/physics/col.h"
#include "engine/physics/col_ray.h"
#include "engine/physics/dyn.h"
#include "engine/physics/snp.h"

struct WOR_tdst_World_;
struct TAB_tdst_PFtable_;
struct OBJ_tdst_GameObject_;
struct DYN_tdst_Dyna_;
struct MATH_tdst_Vector_;
struct MATH_tdst_Matrix_;

void COL_InitModule();
void COL_MainCall(WOR_tdst_World_* world);
void COL_ComputeSticking(WOR_tdst_World_* world);
void COL_UpdateOldMatrix(WOR_tdst_World_* world);
void REC_MainCall(WOR_tdst_World_* world, int unused);
// Non-zero when the world holds a collision report of the type for the
// object (the reports are not built yet: none).
int COL_Report_CollideType(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t type);
// Non-zero when both objects are active and b's position lies inside a's
// bounding volume.
int COL_BV_PivotCollide(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b, int useSecondVolume);
// Puts an object's collision back to its start (re-initialisation).
void COL_Reinit(OBJ_tdst_GameObject_* object);
// Bounding volumes of two objects, placed by their translations, overlap.
bool COL_b_SingleBVOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
