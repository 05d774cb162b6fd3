// Dynamics and collision as the engine's frame calls them: the collision
// pass, sticking, impulses and the old matrices, with the queries other
// subsystems make of the reports and bounding volumes.
#pragma once

#include <cstdint>

#include "engine/physics/col.h"
#include "engine/physics/col_pass.h"
#include "engine/physics/col_ray.h"
#include "engine/physics/dyn.h"
#include "engine/physics/snp.h"

struct WOR_tdst_World_;
struct TAB_tdst_PFtable_;
struct OBJ_tdst_GameObject_;
struct DYN_tdst_Dyna_;
struct MATH_tdst_Vector_;
struct MATH_tdst_Matrix_;

// Fills the service tables (and the wall limit); COL_CloseModule clears the
// entries the world reaches.
void COL_InitModule();
void COL_CloseModule();
void COL_MainCall(WOR_tdst_World_* world);
void COL_ComputeSticking(WOR_tdst_World_* world);
void COL_UpdateOldMatrix(WOR_tdst_World_* world);
void REC_MainCall(WOR_tdst_World_* world, int unused);
// With type bit 0x10000: the object's instance was sent back. Otherwise
// non-zero when a report of the world involves the object, carries every
// flag of type & 0x3FF9C7FF and none of ~type & 0x80063800.
int COL_Report_CollideType(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t type);
// The point lies strictly inside the object's bounding volume (an empty
// volume holds nothing).
bool COL_BV_PointCollide(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* point);
// Non-zero when both objects are active and b's position lies inside a's
// bounding volume (b's own with the flag).
int COL_BV_PivotCollide(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b, int useSecondVolume);
// Puts an object's collision back to its start (re-initialisation).
void COL_Reinit(OBJ_tdst_GameObject_* object);
// Bounding volumes of two objects, placed by their translations, overlap.
bool COL_b_SingleBVOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
