// Shared only by the visibility folder's .cpp files: the critical section
// guard, object helpers and the manager's display camera.
#pragma once

#include <cmath>

#include "engine/base/cs.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"

namespace VisibilityManagement {

// Critical section 6 around a public entry point. Tests that drive the tree
// without the engine's sections started run without it.
class VisSection {
public:
    VisSection() : m_entered(CriticalSections::IsInitialized()) {
        if (m_entered) CriticalSections::Enter(CriticalSections::Visibility);
    }
    ~VisSection() {
        if (m_entered) CriticalSections::Leave(CriticalSections::Visibility);
    }
    VisSection(const VisSection&) = delete;
    VisSection& operator=(const VisSection&) = delete;

private:
    bool m_entered;
};

inline const MATH_tdst_Vector_& VIS_Position(const OBJ_tdst_GameObject_* object) {
    return object->pst_GlobalMatrix->T;
}
inline bool VIS_IsAnimated(const OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & (OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_Anims)) != 0;
}
inline void VIS_SetCulled(OBJ_tdst_GameObject_* object) { object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Culled; }
inline void VIS_ClearCulled(OBJ_tdst_GameObject_* object) {
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Culled;
}
inline bool VIS_IsSphereOrCylinder(const float* bv) {
    const int32_t kind = OBJ_BV_GetType(bv);
    return kind == OBJ_C_BV_Sphere || kind == OBJ_C_BV_Cylinder;
}
// Box extents (maximum - minimum), of the oriented box with identity 0x80000.
inline MATH_tdst_Vector_ VIS_BoxExtents(const OBJ_tdst_GameObject_* object) {
    const float* bv = object->pst_BV;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_OBBox) != 0) {
        return {bv[15] - bv[12], bv[16] - bv[13], bv[17] - bv[14]};
    }
    return {bv[3] - bv[0], bv[4] - bv[1], bv[5] - bv[2]};
}
inline float VIS_f_Distance(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &a, &b);
    return MATH_f_NormVector(&d);
}

// Turns a door's or occluder's normal to point away from the eye.
void VIS_FaceAwayFromEye(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* normal);

}  // namespace VisibilityManagement
