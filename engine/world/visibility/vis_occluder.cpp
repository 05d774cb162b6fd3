// Occluders (flat quads whose shadow volume hides what lies behind them) and
// the reflection node (the objects that may appear in reflections). Main
// thread, under the visibility critical section.
#include "engine/world/visibility/vis_local.h"

namespace VisibilityManagement {

NodeOccluder::NodeOccluder(OBJ_tdst_GameObject_* occluderObject) : m_occluderObject(occluderObject) { Refresh(); }

// The order matters: the object's full box gives the quad, the quad gives the normal, and only
// then is the box replaced by the bounds of the four corners, so that CullNode tests the quad
// alone.
void NodeOccluder::Refresh() {
    (void)ExtractBV(m_occluderObject, &m_min, &m_max);
    VIS_BuildQuad(m_min, m_max, m_quad);
    VIS_QuadNormal(m_quad, &m_normal);
    m_min = m_max = m_quad[0];
    for (int i = 1; i < 4; ++i) {
        m_min = {std::fmin(m_min.x, m_quad[i].x), std::fmin(m_min.y, m_quad[i].y), std::fmin(m_min.z, m_quad[i].z)};
        m_max = {std::fmax(m_max.x, m_quad[i].x), std::fmax(m_max.y, m_quad[i].y), std::fmax(m_max.z, m_quad[i].z)};
    }
    // Starts in the same hidden state that a culled occluder gets, until UpdateVisibility finds
    // the quad in view.
    VIS_SetCulled(m_occluderObject);
    m_occluderObject->f_Opacity = -1.0f;
    m_occluderObject->f_VisibilityFactor = 0.0f;
}

void NodeOccluder::UpdateVisibility(GDInterface*, WOR_tdst_World_*) {
    int inside = 0, culled = 0;
    CullNode(&inside, &culled, VisibilityManager::sm_Instance.eye, 1);
    if (culled != 0) {
        m_occluderObject->f_VisibilityFactor = 0.0f;
        m_occluderObject->f_Opacity = -1.0f;
        m_active = 0;
        return;
    }
    // The eye moves between updates, so the normal is turned again each time; BeginOcclusion uses
    // it for the front plane.
    VIS_FaceAwayFromEye(m_occluderObject, &m_normal);
    ComputeCullingParameters(&VisibilityManager::sm_Instance.displayCamera);
    m_occluderObject->f_VisibilityFactor = m_factor;
    m_occluderObject->f_Opacity = m_opacity;
}

void NodeOccluder::ComputeCullingParameters(const VIS_tdst_Camera_* camera) {
    // The copy has to come first, or it would overwrite the narrowed side planes. The camera's
    // other values are kept.
    m_cullingCamera = *camera;
    VIS_QuadSidePlanes(camera, m_quad, m_cullingCamera.ast_SidePlanes);
}

// The plane of the quad and the side planes through its edges together bound the shadow volume
// that objects are then tested against.
void NodeOccluder::BeginOcclusion() {
    OBJ_EnableFrontPlaneTest(&m_normal, &VIS_Position(m_occluderObject));
    VIS_UpdateCullingVars(&m_cullingCamera);
}

void NodeOccluder::EndOcclusion() { OBJ_DisableFrontPlaneTest(); }

// The arguments point to table entries, hence the double pointers. Active factors 0.2 and 0.5 with
// an inactive 0.9 sort as 0.5, 0.2, 0.9.
int NodeOccluder::Compare(const void* a, const void* b) {
    const NodeOccluder* x = *static_cast<NodeOccluder* const*>(a);
    const NodeOccluder* y = *static_cast<NodeOccluder* const*>(b);
    if (x->m_active == 0 && y->m_active == 0) return 0;
    if (x->m_active != 0 && y->m_active == 0) return -1;
    // Here y is certainly active, since both cases with y inactive have returned.
    if (x->m_active == 0) return 1;
    if (x->m_factor > y->m_factor) return -1;
    if (x->m_factor < y->m_factor) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Reflection
// ---------------------------------------------------------------------------

bool CanBeReflected(OBJ_tdst_GameObject_* object, int inner) {
    const uint32_t identity = object->ul_IdentityFlags;
    if ((identity & OBJ_C_IdentityFlag_Bone) != 0 && inner == 0) return false;
    if ((identity & OBJ_C_IdentityFlag_Lights) != 0) return false;
    OBJ_tdst_Base_* base = object->pst_Base;
    // The skeleton alone decides for an animated object: its own visual is not looked at, and one
    // bone that passes is enough.
    if ((identity & OBJ_C_IdentityFlag_Anims) != 0) {
        if (base == nullptr || base->pst_GameObjectAnim == nullptr ||
            base->pst_GameObjectAnim->pst_Skeleton == nullptr) {
            return false;
        }
        TAB_tdst_PFtable_* skeleton = base->pst_GameObjectAnim->pst_Skeleton;
        for (TAB_tdst_PFelem_* e = skeleton->p_Table; e != nullptr && e < skeleton->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            // Passing 1 lets entries with the bone flag through to the other tests.
            if (CanBeReflected(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer), 1)) return true;
        }
        return false;
    }
    if ((identity & OBJ_C_IdentityFlag_Visu) != 0) {
        return base != nullptr && base->pst_Visu != nullptr && (base->pst_Visu->uc_DrawFlags & 0x04) != 0;
    }
    return false;
}

int NodeReflection::AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min,
                              const MATH_tdst_Vector_& max) {
    // The always-reflected bit bypasses the object tests altogether.
    if ((object->uc_VisiByte & VIZ_VISI_ALWAYS_REFLECTED) == 0 && !CanBeReflected(object, 0)) return 0;
    return Node::AddObject(object, min, max);
}

}  // namespace VisibilityManagement
