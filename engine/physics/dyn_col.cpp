// Not built yet: the collision pass, sticking and reports.
#include "engine/physics/dyn_col.h"

#include "engine/base/math/mth.h"
#include "engine/world/object/obj.h"

// Not built yet.
void COL_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void COL_ComputeSticking(WOR_tdst_World_*) {}
// Not built yet.
void COL_UpdateOldMatrix(WOR_tdst_World_*) {}
// Not built yet.
void REC_MainCall(WOR_tdst_World_*, int) {}
// Not built yet: no pivot collides.
int COL_BV_PivotCollide(OBJ_tdst_GameObject_*, OBJ_tdst_GameObject_*, int) { return 0; }
// Not built yet: the collision reports hold nothing.
int COL_Report_CollideType(WOR_tdst_World_*, OBJ_tdst_GameObject_*, uint32_t) { return 0; }
