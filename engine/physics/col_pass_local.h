// Shared only by the collision pass's files (col_pass.cpp, col_report.cpp,
// col_stick.cpp, rec.cpp): small reads of objects and their collision parts.
#pragma once

#include <cstdint>

#include "engine/physics/col.h"
#include "engine/physics/col_pass.h"
#include "engine/physics/col_vec.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"

namespace colp {

using colv::V;

constexpr uint32_t kStatusActive = 0x1;
constexpr uint32_t kStatusDetection = 0x20;
constexpr uint32_t kStatusSnP = 0x80;
constexpr uint32_t kStatusInEngine = 0x40000;
constexpr uint32_t kStatusKeptOut = 0x400000;
constexpr int32_t kMatrixScale = 8;

inline bool Active(const OBJ_tdst_GameObject_* o) { return (o->ul_StatusAndControlFlags & kStatusActive) != 0; }
inline bool Hierarchy(const OBJ_tdst_GameObject_* o) {
    return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0;
}
inline DYN_tdst_Dyna_* Dyna(OBJ_tdst_GameObject_* o) { return o != nullptr ? OBJ_pst_GetDynaStruct(o) : nullptr; }
inline V Speed(const DYN_tdst_Dyna_* d) { return colv::Scale(d->st_Momentum, d->f_InvMass); }
inline bool NullWithin(const V& v, float e) {
    return (v.x < 0 ? -v.x : v.x) < e && (v.y < 0 ? -v.y : v.y) < e && (v.z < 0 ? -v.z : v.z) < e;
}

// The largest axis scale of a scaled matrix, else 1.
inline float MaxScale(const MATH_tdst_Matrix_* m) {
    return (m->lType & kMatrixScale) != 0 ? MATH_GetMaxScale(m) : 1.0f;
}

inline COL_tdst_DetectionList_* DetectionList(OBJ_tdst_GameObject_* o) {
    COL_tdst_Base_* base = COL_pst_GetBase(o);
    return base != nullptr ? static_cast<COL_tdst_DetectionList_*>(base->pst_DetectionList) : nullptr;
}
inline COL_tdst_ZDx_* Zone(const COL_tdst_Instance_* instance, uint32_t slot) {
    return reinterpret_cast<COL_tdst_ZDx_*>(instance->dpst_ZDx[slot]);
}
// A's active zones that collide with cobs, against B's map: sets A's
// instance and B's map in the state, B's inverse matrix before the first
// such zone, then makes each zone current and calls visit(map). False when
// either side has nothing to collide with.
template <class Visit>
bool ForEachZDMOnMap(COL_tdst_GlobalVars_* s, Visit&& visit) {
    COL_tdst_ColMap_* map = COL_pst_GetColMap(s->pst_B);
    COL_tdst_Instance_* instance = COL_pst_GetInstance(s->pst_A);
    if (map == nullptr || instance == nullptr || instance->dpst_ZDx == nullptr) return false;
    s->pst_A_Instance = instance;
    s->pst_B_ColMap = map;
    s->dpst_A_ZDx = instance->dpst_ZDx;
    bool inverted = false;
    for (uint32_t i = 0; i < instance->uc_NbOfZDx; ++i) {
        COL_tdst_ZDx_* zone = Zone(instance, i);
        if (zone == nullptr || (zone->uc_Flags & COL_C_ZoneFlag_ZDM) == 0 || !COL_b_Instance_IsActive(instance, i))
            continue;
        if (!inverted) {
            COL_ComputeInverse(&s->st_B_InvMatrix, s->pst_B_GlobalMatrix);
            inverted = true;
        }
        s->pst_A_ZDx = zone;
        visit(map);
    }
    return true;
}
// The first active zone that collides with cobs, or null.
COL_tdst_ZDx_* FirstZDM(const COL_tdst_Instance_* instance);
// The zone's sphere radius (0 for another kind).
float SphereRadius(const COL_tdst_ZDx_* zone);
// The translation of the actor's old matrix, or its present one without.
V OldTranslation(OBJ_tdst_GameObject_* o);
// The translation's change since the old matrix (zero without instance).
V Motion(OBJ_tdst_GameObject_* o);
// Moves an object's global translation, recomputes a child's local matrix
// and tells the animation (the local change for a child).
void Translate(OBJ_tdst_GameObject_* o, const V& d);
// The world's first view's camera object, or null.
OBJ_tdst_GameObject_* CameraObject(WOR_tdst_World_* world);

}  // namespace colp
