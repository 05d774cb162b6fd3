// Not built yet: animation, event tracks and animation-graph drivers.
#include "engine/anim/ani.h"

#include "engine/world/object/obj.h"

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
// Not built yet.
void ANI_Reinit(OBJ_tdst_GameObject_*) {}
// Not built yet.
void EVE_ReinitData(EVE_tdst_Data_*) {}
// The flag's side effects are not built yet; the flag itself is cleared.
void OBJ_ClearControlFlag(OBJ_tdst_GameObject_* object, uint32_t flag) {
    if (object != nullptr) object->ul_StatusAndControlFlags &= ~flag;
}
// Not built yet: no event key runs, so a move covers its whole length.
float EVE_f_GetCurrentRatio() { return 1.0f; }
