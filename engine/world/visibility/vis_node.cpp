// The base node of the visibility tree: its object table, the culling of its
// own box with distance fading, the per-object visibility decision, the
// occlusion test of objects and the render pass. Main thread, under the
// visibility critical section.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/mdf.h"
#include "engine/world/visibility/vis_local.h"
#include "engine/world/wor.h"

namespace VisibilityManagement {

// ---------------------------------------------------------------------------
// Box tests
// ---------------------------------------------------------------------------

bool IsPointInAABBNoZ(const MATH_tdst_Vector_& p, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    // Each side is widened by VIZ_BOX_EPSILON, so a point on the edge is inside despite small
    // rounding errors: with max.x at 10, 10.004 still counts and 10.006 does not.
    return min.x - VIZ_BOX_EPSILON <= p.x && p.x <= max.x + VIZ_BOX_EPSILON && min.y - VIZ_BOX_EPSILON <= p.y &&
           p.y <= max.y + VIZ_BOX_EPSILON;
}

bool IsPointInAABB(const MATH_tdst_Vector_& p, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    return IsPointInAABBNoZ(p, min, max) && min.z - VIZ_BOX_EPSILON <= p.z && p.z <= max.z + VIZ_BOX_EPSILON;
}

bool IsAABBInAABB(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax, const MATH_tdst_Vector_& bMin,
                  const MATH_tdst_Vector_& bMax) {
    return IsPointInAABB(aMin, bMin, bMax) && IsPointInAABB(aMax, bMin, bMax);
}

bool IsAABBInAABBNoZ(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax, const MATH_tdst_Vector_& bMin,
                     const MATH_tdst_Vector_& bMax) {
    return IsPointInAABBNoZ(aMin, bMin, bMax) && IsPointInAABBNoZ(aMax, bMin, bMax);
}

float AABBIntersectionVolume(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax,
                             const MATH_tdst_Vector_& bMin, const MATH_tdst_Vector_& bMax) {
    // Separate boxes leave early, because two negative overlaps would multiply to a positive
    // volume. Boxes that merely touch go on and give 0. On one axis, 0 to 4 and 3 to 8 overlap by
    // 4 - 3 = 1.
    if (aMax.x < bMin.x || aMin.x > bMax.x || aMax.y < bMin.y || aMin.y > bMax.y || aMax.z < bMin.z ||
        aMin.z > bMax.z) {
        return 0.0f;
    }
    const float x = std::fmin(aMax.x, bMax.x) - std::fmax(aMin.x, bMin.x);
    const float y = std::fmin(aMax.y, bMax.y) - std::fmax(aMin.y, bMin.y);
    const float z = std::fmin(aMax.z, bMax.z) - std::fmax(aMin.z, bMin.z);
    return std::fabs(x * y * z);
}

// ---------------------------------------------------------------------------
// Object table
// ---------------------------------------------------------------------------

Node::Node() : m_min{-VIZ_HUGE, -VIZ_HUGE, -VIZ_HUGE}, m_max{VIZ_HUGE, VIZ_HUGE, VIZ_HUGE} {}

Node::Node(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) : m_min(min), m_max(max) {}

Node::~Node() {
    if (m_objects != nullptr) _MEM_Free(m_objects);
}

// The base node ignores the bounds and does not look for duplicates: an object added twice has two
// entries, and RemoveObject takes out only the first.
int Node::AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_&, const MATH_tdst_Vector_&) {
    if (m_count + 1 > m_capacity) {
        const uint32_t capacity = m_capacity + static_cast<uint32_t>(GetObjectTableGranularity());
        const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(OBJ_tdst_GameObject_*));
        void* grown = m_objects == nullptr ? _MEM_p_Alloc(bytes, "VIS::Node") : _MEM_p_Realloc(m_objects, bytes);
        if (grown == nullptr) return 0;  // out of memory: the object stays out of the tree
        m_objects = static_cast<OBJ_tdst_GameObject_**>(grown);
        // Slots from m_count on are kept null; RemoveObject and RemoveAllObjects hold to this too.
        std::memset(m_objects + m_capacity, 0, (capacity - m_capacity) * sizeof(OBJ_tdst_GameObject_*));
        m_capacity = capacity;
    }
    // Appended: insertion order is the same on every run, where the order of
    // addresses would not be.
    m_objects[m_count++] = object;
    return 1;
}

int32_t Node::FindObject(const OBJ_tdst_GameObject_* object) const {
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_objects[i] == object) return static_cast<int32_t>(i);
    }
    return -1;
}

int Node::RemoveObject(OBJ_tdst_GameObject_* object) {
    const int32_t index = FindObject(object);
    if (index < 0) return 0;
    // Closing the gap keeps the insertion order. Removing index 1 of 4 moves 4 - 1 - 1 = 2
    // pointers down, and the last slot then becomes null.
    std::memmove(m_objects + index, m_objects + index + 1,
                 (m_count - static_cast<uint32_t>(index) - 1) * sizeof(void*));
    --m_count;
    m_objects[m_count] = nullptr;
    return 1;
}

int Node::EnumerateObjects(ObjectCallback fn, void* user) {
    for (uint32_t i = 0; i < m_count; ++i) {
        // A callback that returns 0 ends the walk, and the caller gets that 0. It must not remove
        // objects from this node: the next one would slide into the current slot and be skipped.
        if (fn(m_objects[i], user) == 0) return 0;
    }
    return 1;
}

int Node::IsEmpty() { return m_count == 0 ? 1 : 0; }

void Node::RemoveAllObjects(int clearMarks) {
    if (m_objects == nullptr) return;
    // Clearing the marks writes to each object, so they must all still exist. With 0 only the
    // table is emptied and the objects keep their sector and quadtree bits. The table's memory
    // stays for refilling.
    if (clearMarks != 0) {
        for (uint32_t i = 0; i < m_count; ++i) {
            m_objects[i]->uw_RuntimeFlags &=
                static_cast<uint16_t>(~(OBJ_C_Runtime_InSector | OBJ_C_Runtime_InQuadtree));
        }
    }
    std::memset(m_objects, 0, m_capacity * sizeof(OBJ_tdst_GameObject_*));
    m_count = 0;
}

// ---------------------------------------------------------------------------
// Culling
// ---------------------------------------------------------------------------

void Node::CullAllObjects(GDInterface* display, WOR_tdst_World_* world) {
    for (uint32_t i = 0; i < m_count; ++i) CullObject(display, world, m_objects[i]);
}

void Node::OcclusionCullAllObjects(float occluderFactor) {
    for (uint32_t i = 0; i < m_count; ++i) OcclusionCullObject(m_objects[i], occluderFactor);
}

static void BoxCorners(const MATH_tdst_Vector_& lo, const MATH_tdst_Vector_& hi, MATH_tdst_Vector_ corners[8]) {
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: bit 2 for x, bit 1 for y, bit 0 for z, and a set bit
        // takes the low side. Corner 5 (binary 101) is lo.x, hi.y, lo.z.
        corners[i] = {i < 4 ? hi.x : lo.x, ((i >> 1) & 1) == 0 ? hi.y : lo.y, (i & 1) == 0 ? hi.z : lo.z};
    }
}

// The opacity tells the outcomes apart: -1 for an inactive node or one out of view, 0 for one
// rejected by its projected size or opacity, and more than the invisible threshold for a visible
// one. inside and culled are never both set, so the later rejections reset inside.
void Node::CullNode(int* inside, int* culled, const MATH_tdst_Vector_& eye, int fade) {
    *inside = 0;
    *culled = 0;
    m_factor = 0.0f;
    if (m_active == 0) {
        *culled = 1;
        m_opacity = -1.0f;
        return;
    }
    uint8_t flags = 0;
    *culled = OBJ_CullingAABBox(&m_min, &m_max, &flags);
    if (*culled != 0) {
        m_opacity = -1.0f;
        return;
    }
    *inside = flags == 0 ? 1 : 0;
    // ComputeOpacity below therefore gets a current opacity of 1 each time, not the value from the
    // last update.
    m_opacity = 1.0f;
    if (fade == 0) {
        m_factor = m_opacity = 1.0f;
        return;
    }
    const MATH_tdst_Vector_ centre = {0.5f * (m_min.x + m_max.x), 0.5f * (m_min.y + m_max.y),
                                      0.5f * (m_min.z + m_max.z)};
    MATH_tdst_Vector_ diagonal;
    MATH_SubVector(&diagonal, &m_max, &m_min);
    // Distance to the sphere around the box, never more than the distance to the box itself and
    // negative with the eye inside the sphere. A cube with sides of 10 has a half diagonal of
    // 8.66: centred 20 away it gives 11.34 and is fully opaque, while at 30 it gives 21.34 and is
    // measured on screen.
    const float d = VIS_f_Distance(centre, eye) - 0.5f * MATH_f_NormVector(&diagonal);
    if (d < VIZ_SAFE_DISTANCE) {
        m_factor = m_opacity = 1.0f;
        return;
    }
    MATH_tdst_Vector_ corners[8];
    BoxCorners(m_min, m_max, corners);
    int offScreen = 0;
    m_factor = VisibilityManager::sm_Instance.ComputeScreenRatio(corners, &offScreen);
    // Past 200 units a ratio below 0.03 is enough to drop the node: at d = 250, 0.02 is culled
    // while 0.04 goes on to ComputeOpacity.
    if (offScreen != 0 || (d > VIZ_MAX_DISTANCE && m_factor < VIZ_DISTANCE_FACTOR_THRESHOLD)) {
        *culled = 1;
        *inside = 0;
        m_opacity = 0.0f;
        return;
    }
    m_opacity = ComputeOpacity(m_factor, m_opacity, d, VIZ_FACTOR_INVISIBLE_GRO);
    if (m_opacity <= VIZ_INVISIBLE_THRESHOLD) {
        *culled = 1;
        *inside = 0;
        m_opacity = 0.0f;
    }
}

static uint8_t LODValue(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world, float d2, bool animated) {
    if (!animated) return 255;
    return OBJ_uc_CalcLODVis(object, world != nullptr ? world->pst_CurrentView : nullptr, d2);
}

void Node::CullObject(GDInterface* display, WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    // The object counts as hidden until a test passes: the early returns rely on this, and only
    // the always-visible case and the end of the method clear the flag.
    VIS_SetCulled(object);
    if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) return;
    if ((object->c_MiscFlags & OBJ_C_MiscFlag_NeverShown) != 0 ||
        (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible) != 0) {
        object->f_VisibilityFactor = 0.0f;
        return;
    }
    const MATH_tdst_Vector_& eye = VisibilityManager::sm_Instance.eye;
    MATH_tdst_Vector_ v;
    MATH_SubVector(&v, &VIS_Position(object), &eye);
    const float d2 = GetSightBasedDistance(display, v, MATH_f_SqrNormVector(&v));
    const bool animated = VIS_IsAnimated(object);
    // Placed after the never-shown and force-invisible checks, which therefore win, and before the
    // view and size tests, which it skips.
    if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_AlwaysVisible) != 0) {
        object->f_VisibilityFactor = object->f_Opacity = 1.0f;
        object->uc_LOD = LODValue(object, world, d2, animated);
        VIS_ClearCulled(object);
        return;
    }
    if (d2 == 0.0f) {
        object->uc_LOD = 0;
        object->f_VisibilityFactor = 0.0f;
        return;
    }
    object->uc_LOD = LODValue(object, world, d2, animated);
    if (OBJ_CullingObject(object, &VisibilityManager::sm_Instance.displayCamera) != 0) {
        object->uc_LOD = 0;
        object->f_VisibilityFactor = 0.0f;
        object->f_Opacity = -1.0f;
        return;
    }
    int offScreen = 0;
    ComputeVisibilityFactor(object, d2, &offScreen, animated ? 1 : 0);
    if (offScreen != 0) {
        object->uc_LOD = 0;
        object->f_VisibilityFactor = 0.0f;
        object->f_Opacity = -1.0f;
        return;
    }
    // A faint object keeps its computed opacity, unlike one out of view, which gets -1 above. The
    // limit is 4 / 255 = 0.0157, so 0.015 is hidden and 0.02 is shown.
    if (object->f_Opacity <= VIZ_INVISIBLE_THRESHOLD) {
        object->uc_LOD = 0;
        object->f_VisibilityFactor = 0.0f;
        return;
    }
    VIS_ClearCulled(object);
}

// Gives the objects the same values as CullObject gives those out of view, but without testing
// them.
void Node::HideAllObjects() {
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) continue;
        VIS_SetCulled(object);
        object->f_VisibilityFactor = 0.0f;
        object->f_Opacity = -1.0f;
        object->uc_LOD = 0;
    }
}

// Does not test the objects one by one against the view. Their opacity is still computed, and a
// faint one is hidden again.
void Node::ShowAllObjects(GDInterface* display, WOR_tdst_World_* world) {
    const MATH_tdst_Vector_& eye = VisibilityManager::sm_Instance.eye;
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) continue;
        VIS_ClearCulled(object);
        MATH_tdst_Vector_ v;
        MATH_SubVector(&v, &VIS_Position(object), &eye);
        const float d2 = GetSightBasedDistance(display, v, MATH_f_SqrNormVector(&v));
        const bool animated = VIS_IsAnimated(object);
        if (animated) object->uc_LOD = LODValue(object, world, d2, true);
        int offScreen = 0;
        ComputeVisibilityFactor(object, d2, &offScreen, animated ? 1 : 0);
        if (object->f_Opacity <= VIZ_INVISIBLE_THRESHOLD) {
            VIS_SetCulled(object);
            object->f_VisibilityFactor = 0.0f;
            object->uc_LOD = 0;
        }
    }
}

void Node::OcclusionCullObject(OBJ_tdst_GameObject_* object, float occluderFactor) {
    const uint32_t status = object->ul_StatusAndControlFlags;
    if ((status & (OBJ_C_StatusFlag_Culled | OBJ_C_ControlFlag_ForceInvisible |
                   OBJ_C_ControlFlag_AlwaysVisible)) != 0) {
        return;
    }
    const uint32_t identity = object->ul_IdentityFlags;
    if ((identity & OBJ_C_IdentityFlag_Lights) != 0) return;
    if ((identity & (OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_Anims)) == 0) return;
    if ((object->uc_VisiByte & VIZ_VISI_NEVER_OCCLUDED) != 0) return;
    const float* bv = object->pst_BV;
    // The code below reads the first six floats as the minimum and maximum of a box, so other
    // volumes are left out.
    if (bv == nullptr || VIS_IsSphereOrCylinder(bv)) return;
    // An object that looks larger than the occluder is not tested: with an occluder factor of 0.2,
    // one at 0.3 stays visible.
    if (object->f_VisibilityFactor > occluderFactor) return;
    const MATH_tdst_Vector_& p = VIS_Position(object);
    const MATH_tdst_Vector_ min = {p.x + bv[0], p.y + bv[1], p.z + bv[2]};
    const MATH_tdst_Vector_ max = {p.x + bv[3], p.y + bv[4], p.z + bv[5]};
    // Zero means hidden here, the reverse of OBJ_CullingAABBox, where a non-zero result culls.
    if (OBJ_OcclusionCullingAABBox(&min, &max) == 0) {
        object->f_VisibilityFactor = 0.0f;
        VIS_SetCulled(object);
        object->f_Opacity = -1.0f;
        object->uc_LOD = 0;
    }
}

// Uses the same OBJ_CullingAABBox test as CullNode, but only the low two flag bits keep inside
// from being set, where CullNode wants no flag at all. The raw result is returned as well.
int Node::OcclusionCullAABox(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, int* inside, int* culled) {
    uint8_t flags = 0;
    const int r = OBJ_CullingAABBox(&min, &max, &flags);
    if (r != 0) {
        *inside = 0;
        *culled = 1;
    } else {
        *inside = (flags & 0x3) == 0 ? 1 : 0;
        *culled = 0;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------

static bool Drawable(const OBJ_tdst_GameObject_* object) {
    const uint32_t status = object->ul_StatusAndControlFlags;
    if ((status & OBJ_C_ControlFlag_InEngine) == 0 || (status & OBJ_C_ControlFlag_ForceInvisible) != 0) return false;
    // The no-sector bit overrides the culled flag, but not the in-engine and force-invisible
    // checks above.
    return (status & OBJ_C_StatusFlag_Culled) == 0 || (object->uc_FileByteC & VIZ_FILEC_NO_SECTOR) != 0;
}

void Node::RenderAllObjects(GDInterface* display, WOR_tdst_World_* world) {
    // Two passes, so that the modifiers of all drawable objects in the node, skeleton entries
    // included, are applied before the first object is drawn.
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        if (!Drawable(object)) continue;
        MDF_ApplyAllGao(object, MDF_C_Modifier_ApplyGao);
        OBJ_tdst_Base_* base = object->pst_Base;
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && base != nullptr &&
            base->pst_GameObjectAnim != nullptr && base->pst_GameObjectAnim->pst_Skeleton != nullptr) {
            TAB_tdst_PFtable_* skeleton = base->pst_GameObjectAnim->pst_Skeleton;
            for (TAB_tdst_PFelem_* e = skeleton->p_Table; e != nullptr && e < skeleton->p_NextElem; ++e) {
                if (TAB_b_IsAHole(e->p_Pointer)) continue;
                MDF_ApplyAllGao(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer), MDF_C_Modifier_ApplyGao);
            }
        }
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        if (!Drawable(object)) continue;
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_DrawnLate) != 0) {
            // Drawn later by RenderAllAfterObjects; the modifiers applied in the first pass stay
            // on until then.
            m_renderAfter.push_back(object);
        } else {
            RenderObject(display, world, object, 0);
        }
    }
}

void Node::RenderAllAfterObjects(GDInterface* display, WOR_tdst_World_* world) {
    for (OBJ_tdst_GameObject_* object : m_renderAfter) RenderObject(display, world, object, 0);
}

void Node::RenderObject(GDInterface* display, WOR_tdst_World_*, OBJ_tdst_GameObject_* object, int noProjector) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    OBJ_tdst_Base_* base = object->pst_Base;
    auto flag = [&](int on) {
        if (s.GDI_SetDisplayFlags != nullptr) s.GDI_SetDisplayFlags(display, VIS_Cul_DF_DrawingObject, on);
    };
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 && base != nullptr && base->pst_Visu != nullptr &&
        base->pst_Visu->pst_Object != nullptr) {
        flag(1);
        if (s.GRO_Render != nullptr) s.GRO_Render(object);
        if (s.PRO_AddGAOToDynamicObjectsList != nullptr) s.PRO_AddGAOToDynamicObjectsList(object, nullptr);
        if (noProjector == 0 && OBJ_g_Services.GRO_l_GetKind != nullptr &&
            OBJ_g_Services.GRO_l_GetKind(base->pst_Visu->pst_Object) == VIS_Cl_GRO_TextureProjector &&
            s.PRO_AddTextureProjector != nullptr) {
            s.PRO_AddTextureProjector(object);
        }
        flag(0);
    } else if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && base != nullptr &&
               base->pst_GameObjectAnim != nullptr) {
        flag(1);
        // Callback 0 runs before drawing with the drawing flag set, callback 1 after the flag is
        // cleared.
        if (OBJ_g_Services.AI_ExecCallback != nullptr) OBJ_g_Services.AI_ExecCallback(object, 0, 0);
        if (s.ANI_Render != nullptr) s.ANI_Render(object);
        flag(0);
        if (OBJ_g_Services.AI_ExecCallback != nullptr) OBJ_g_Services.AI_ExecCallback(object, 1, 0);
    }
    // Runs even when neither branch drew anything, because RenderAllObjects applies modifiers
    // without asking what the object can draw.
    MDF_UnApplyAllGao(object);
    if (s.GDI_ClearSecondFlags != nullptr) s.GDI_ClearSecondFlags(display, VIS_Cul_DF2_AfterObject);
}

}  // namespace VisibilityManagement
