// Not built yet: dynamics, the collision pass, sticking, reports and the spatial manager.
#include "engine/physics/dyn_col.h"

#include "engine/base/math/mth.h"
#include "engine/world/object/obj.h"

// Not built yet, but for the entries other subsystems already reach.
void DYN_InitModule() { OBJ_g_Services.DYN_GetStickingProbeDirection = &DYN_GetStickingProbeDirection; }
// Not built yet, but for the entries other subsystems already reach.
void DYN_CloseModule() { OBJ_g_Services.DYN_GetStickingProbeDirection = nullptr; }
// Not built yet: the probe's direction stays what the caller gave.
void DYN_GetStickingProbeDirection(DYN_tdst_Dyna_*, MATH_tdst_Vector_*) {}
// Not built yet.
float DYN_f_GetSpeedFactor(DYN_tdst_Dyna_*) { return 1.0f; }
// Not built yet.
void DYN_SetHorizontalSpeedComponent(DYN_tdst_Dyna_*, const MATH_tdst_Vector_*) {}
// Not built yet.
void DYN_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void COL_MainCall(WOR_tdst_World_*) {}
// Not built yet.
void COL_ComputeSticking(WOR_tdst_World_*) {}
// Not built yet.
void COL_UpdateOldMatrix(WOR_tdst_World_*) {}
// Not built yet.
void REC_MainCall(WOR_tdst_World_*, int) {}
// Not built yet: nothing moves by dynamics, so every speed is null.
void DYN_GetSpeedVector(DYN_tdst_Dyna_*, MATH_tdst_Vector_* out) {
    if (out != nullptr) *out = MATH_tdst_Vector_{0.0f, 0.0f, 0.0f};
}

DYN_tdst_Dyna_* OBJ_pst_GetDynaStruct(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_Dyna;
}
// Not built yet.
void DYN_ChangeDynFlags(DYN_tdst_Dyna_*, uint32_t, uint32_t) {}
// Not built yet.
void DYN_SetInertiaTensor(OBJ_tdst_GameObject_*) {}
// Not built yet: no ray meets anything.
OBJ_tdst_GameObject_* COL_RayBV(TAB_tdst_PFtable_*, MATH_tdst_Vector_*, MATH_tdst_Vector_*, float, uint32_t, uint32_t,
                                uint32_t, int) {
    return nullptr;
}
// Not built yet: no pivot collides.
int COL_BV_PivotCollide(OBJ_tdst_GameObject_*, OBJ_tdst_GameObject_*, int) { return 0; }
