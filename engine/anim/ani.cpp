// The animation module's start and the calls of the skeletal animation and
// animation-graph drivers, which are not built yet.
#include "engine/anim/ani.h"

#include "engine/anim/ag_graph.h"

#include "engine/world/object/obj.h"

void ANI_InitModule() {
    EVE_InitModule();
    AG_InitModule();
}
void ANI_CloseModule() {
    AG_CloseModule();
    EVE_CloseModule();
}
// Not built yet.
void ANI_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_*) {}
// Not built yet.
void AGI_PadLogicDriverMgr::Evaluate() {}
// Not built yet.
void AGI_DriverMgr::Evaluate() {}
// Not built yet.
void ANI_Reinit(OBJ_tdst_GameObject_*) {}
// The flag's side effects are not built yet; the flag itself is cleared.
void OBJ_ClearControlFlag(OBJ_tdst_GameObject_* object, uint32_t flag) {
    if (object != nullptr) object->ul_StatusAndControlFlags &= ~flag;
}
float EVE_f_GetCurrentRatio() {
    const EVE_tdst_Event_* event = EVE_gpst_CurrentEvent;
    if (event == nullptr || event->uw_NumFrames == 0) return 1.0f;
    return EVE_gf_DT / (float(event->uw_NumFrames) / 60.0f);
}
