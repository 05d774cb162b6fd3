// Not built yet: animation, event tracks and animation-graph drivers.
#include "engine/anim/ani.h"

// Not built yet.
void ANI_InitModule() {}
// Not built yet.
void ANI_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_*) {}
// Not built yet.
void EVE_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void AGI_PadLogicDriverMgr::Evaluate() {}
// Not built yet.
void AGI_DriverMgr::Evaluate() {}
