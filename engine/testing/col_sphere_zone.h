// For the collision tests and benchmarks: gives an object a collision
// instance of one map-colliding sphere zone at its pivot, as a set of one
// zone, active and loaded, its old matrix its present one.
#pragma once

#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/world/object/obj.h"

inline COL_tdst_Instance_* COL_TestSphereInstance(OBJ_tdst_GameObject_* o, float radius) {
    COL_tdst_Instance_* instance = COL_AllocInstance(o);
    COL_tdst_ColSet_* set = COL_AllocColSet();
    auto* zone = static_cast<COL_tdst_ZDx_*>(COL_p_AllocZero(sizeof(COL_tdst_ZDx_)));
    const COL_tdst_Sphere_ sphere{{0, 0, 0}, radius};
    zone->uc_Flags = COL_C_ZoneFlag_ZDM;
    zone->uc_Type = COL_C_Zone_Sphere;
    zone->p_Shape = COL_p_CopyShape(COL_C_Zone_Sphere, &sphere);
    set->uc_NbOfZDx = 1;
    set->past_ZDx = zone;
    set->pauc_AI_Indexes[0] = 0;
    set->uw_NbOfInstances = 1;
    instance->pst_ColSet = set;
    instance->uc_NbOfZDx = 1;
    instance->uc_NbOfShared = 1;
    instance->dpst_ZDx = static_cast<uintptr_t*>(COL_p_AllocZero(sizeof(uintptr_t)));
    instance->dpst_ZDx[0] = reinterpret_cast<uintptr_t>(zone);
    instance->uw_ActivationSet = 0xFFFF;
    instance->ul_Loaded = 1;
    MATH_CopyMatrix(instance->pst_OldMatrix, o->pst_GlobalMatrix);
    return instance;
}
