// Sectors and doors: the portal system of the visibility tree. The walk
// starts in the sector holding the eye and goes from sector to sector
// through visible doors, narrowing the frustum to each door's outline; the
// global culling state is saved and restored around every step. Main
// thread, under the visibility critical section.
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/bas.h"
#include "engine/world/object/mdf.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis_local.h"

namespace VisibilityManagement {

// ---------------------------------------------------------------------------
// Quads shared with occluders
// ---------------------------------------------------------------------------

void VIS_BuildQuad(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, MATH_tdst_Vector_ quad[4]) {
    // Flattens the box to a rectangle halfway through its thinnest axis: a box 0.2 x 3 x 2 gives a
    // quad at constant x, 0.1 from its low side. A tie for thinnest goes to the last branch.
    // Corners run around the outline, which the normal and the side planes rely on.
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &max, &min);
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const MATH_tdst_Vector_ hi = {min.x + d.x, min.y + d.y, min.z + d.z};
    if (ax < ay && ax < az) {
        const float m = min.x + 0.5f * d.x;
        quad[0] = {m, min.y, min.z};
        quad[1] = {m, hi.y, min.z};
        quad[2] = {m, hi.y, hi.z};
        quad[3] = {m, min.y, hi.z};
    } else if (ay < ax && ay < az) {
        const float m = min.y + 0.5f * d.y;
        quad[0] = {min.x, m, min.z};
        quad[1] = {hi.x, m, min.z};
        quad[2] = {hi.x, m, hi.z};
        quad[3] = {min.x, m, hi.z};
    } else {
        const float m = min.z + 0.5f * d.z;
        quad[0] = {min.x, min.y, m};
        quad[1] = {hi.x, min.y, m};
        quad[2] = {hi.x, hi.y, m};
        quad[3] = {min.x, hi.y, m};
    }
}

// Crosses two neighbouring edges, so the corner order sets the sign: a quad at constant z gets +z.
// Code that needs a certain side turns it afterwards with FaceAwayFromEye.
void VIS_QuadNormal(const MATH_tdst_Vector_ quad[4], MATH_tdst_Vector_* normal) {
    MATH_tdst_Vector_ a, b;
    MATH_SubVector(&a, &quad[0], &quad[1]);
    MATH_SubVector(&b, &quad[1], &quad[2]);
    MATH_CrossProduct(normal, &a, &b);
    MATH_NormalizeEqualAnyVector(normal);
}

// Builds four planes, each through the eye and one quad edge, in camera axes, where the eye is the
// origin and a plane needs only its normal. Entries 0 and 1 come from opposite edges, as do 2 and
// 3, the pairing ComputeCullingParameters depends on.
void VIS_QuadSidePlanes(const VIS_tdst_Camera_* camera, const MATH_tdst_Vector_ quad[4], MATH_tdst_Vector_ planes[4]) {
    MATH_tdst_Vector_ k[4];
    for (int i = 0; i < 4; ++i) MATH_TransformVertex(&k[i], &camera->st_InverseMatrix, &quad[i]);
    MATH_tdst_Vector_ ea, eb, ec, ed;
    MATH_SubVector(&ea, &k[3], &k[2]);
    MATH_SubVector(&eb, &k[2], &k[1]);
    MATH_SubVector(&ec, &k[1], &k[0]);
    MATH_SubVector(&ed, &k[0], &k[3]);
    MATH_CrossProduct(&planes[0], &ec, &k[0]);
    MATH_CrossProduct(&planes[1], &ea, &k[2]);
    MATH_CrossProduct(&planes[2], &ed, &k[3]);
    MATH_CrossProduct(&planes[3], &eb, &k[1]);
    MATH_tdst_Vector_ winding;
    MATH_CrossProduct(&winding, &eb, &ec);
    // The corners run clockwise or anticlockwise depending on which side the eye stands. A
    // negative sign means the cross products point outward, so all four are turned to face into
    // the opening.
    const bool flip = MATH_f_DotProduct(&winding, &k[1]) < 0.0f;
    for (int i = 0; i < 4; ++i) {
        if (flip) MATH_NegEqualVector(&planes[i]);
        MATH_NormalizeEqualAnyVector(&planes[i]);
    }
}

// Overwrites the global culling state. Code that goes on through a door saves that state first and
// restores it after.
void VIS_UpdateCullingVars(const VIS_tdst_Camera_* camera) {
    OBJ_tdst_CullingCamera_ culling{};
    culling.ul_Flags = camera->ul_Flags;
    culling.f_SizeA = camera->f_OrthoFactorA;
    culling.f_SizeB = camera->f_OrthoFactorB;
    for (int i = 0; i < 4; ++i) culling.ast_SidePlanes[i] = camera->ast_SidePlanes[i];
    culling.st_Matrix = camera->st_Matrix;
    OBJ_UpdateCullingVars(&culling);
}

// ---------------------------------------------------------------------------
// NodeSector
// ---------------------------------------------------------------------------

NodeSector::NodeSector(OBJ_tdst_GameObject_* sectorObject, NodeUniverse* universe)
    : m_sectorObject(sectorObject), m_universe(universe) {
    m_links.reserve(2);
    Refresh();
}

// RemoveAll looks up the light partition through the sector's game object, so that object must
// still be alive here.
NodeSector::~NodeSector() { RemoveAll(0); }

void NodeSector::Refresh() { (void)ExtractBV(m_sectorObject, &m_min, &m_max); }

int NodeSector::AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    if (Node::AddObject(object, min, max) == 0) return 0;
    object->uw_RuntimeFlags |= OBJ_C_Runtime_InSector;
    // A newcomer takes on the sector's present state at once. UpdateVisibility returns early while
    // the sector stays culled, so an object added to a hidden sector would otherwise keep its old
    // state.
    if (m_fullyInside != 0) {
        VIS_ClearCulled(object);
    } else if (m_culled != 0) {
        VIS_SetCulled(object);
    }
    return 1;
}

int NodeSector::RemoveObject(OBJ_tdst_GameObject_* object) {
    if (Node::RemoveObject(object) == 0) return 0;
    object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_InSector);
    return 1;
}

// Tests the sector against whatever frustum is in force, so a caller coming through a door must
// narrow it first. Outside, everything is hidden; fully inside, everything is shown; in between,
// CullAllObjects decides.
void NodeSector::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) {
    int inside = 0, culled = 0;
    CullNode(&inside, &culled, VisibilityManager::sm_Instance.eye, 0);
    if (culled != 0) {
        if (m_culled != 0) return;
        HideAllObjects();
        m_fullyInside = 0;
        m_culled = 1;
        return;
    }
    if (inside != 0) {
        m_fullyInside = 1;
        ShowAllObjects(display, world);
    } else {
        m_fullyInside = 0;
        CullAllObjects(display, world);
    }
    m_culled = 0;
    // CullSectors puts the global state back after each door, so the frustum that applies to this
    // sector is kept here before that happens.
    OBJ_BackupCullingVars(m_savedCulling);
    m_universe->AddConstraint(this);
}

// Walks depth first through the doors. A depth of 1 ends the walk, a larger one counts down per
// door, and 0 means no limit is set yet, so the door crossed supplies it. From depth 3 the
// neighbour runs at 2 and the one beyond at 1, which looks no further.
void NodeSector::CullSectors(GDInterface* display, WOR_tdst_World_* world, const VIS_tdst_Camera_* camera,
                             uint32_t depth) {
    if (m_visited != 0) return;
    // Marked before the depth test, so a sector reached at the last step also counts as visited
    // and isn't entered again by another door. The marks must be cleared before each new walk.
    m_visited = 1;
    if (depth == 1) return;
    for (size_t i = 0; i < m_links.size(); ++i) {
        NodeSector* neighbour = m_links[i].first;
        NodeDoor* door = m_links[i].second;
        if (neighbour->m_visited != 0) continue;
        OBJ_EnableFrontPlaneTest(&door->m_normal, &VIS_Position(door->m_doorObject));
        // The door's UpdateVisibility clears this flag but doesn't set it, so it must be 1
        // beforehand.
        door->m_active = 1;
        door->UpdateVisibility(display, world, camera);
        OBJ_DisableFrontPlaneTest();
        if (door->m_active == 0) continue;
        neighbour->m_active = 1;
        // Restored once the whole branch behind this door is done, so the next door is tested with
        // this sector's frustum and not the narrower one.
        CullingVars saved;
        OBJ_BackupCullingVars(saved);
        VIS_UpdateCullingVars(door->GetCullingCamera());
        neighbour->UpdateVisibility(display, world);
        uint32_t next;
        if (depth != 0) {
            next = depth - 1;
        } else if (door->m_element == nullptr) {
            next = MDF_SectoElement::DefaultDepth;
        } else {
            // Each side of a door has its own depth, chosen by the sector being entered. A stored
            // 0 leaves the walk without a limit until a later door gives one.
            next = neighbour->m_sectorObject == door->m_firstSector ? door->m_element->ul_FirstDepth
                                                                    : door->m_element->ul_SecondDepth;
        }
        neighbour->CullSectors(display, world, door->GetCullingCamera(), next);
        OBJ_RestoreCullingVars(saved);
    }
}

void NodeSector::Render(GDInterface* display, WOR_tdst_World_* world) {
    if (m_culled != 0) return;
    RenderAllObjects(display, world);
}

void NodeSector::RemoveAll(int) {
    RemoveAllObjects(1);
    auto* element = static_cast<MDF_SectoElement*>(
        MDF_pst_GetByType(m_sectorObject, MDF_C_Modifier_SectoElement, 0, 0));
    if (element != nullptr && element->pst_LightPartition != nullptr) {
        if (VIS_g_Services.LIGHT_Partition_Delete != nullptr)
            VIS_g_Services.LIGHT_Partition_Delete(element->pst_LightPartition);
        // Cleared so that a second RemoveAll, such as the destructor's, doesn't delete the
        // partition twice.
        element->pst_LightPartition = nullptr;
    }
}

void NodeSector::Link(NodeSector* sector, NodeDoor* door) {
    // Duplicates are judged by the pair, so two doors to the same sector make two links. The link
    // runs one way; the other sector needs its own call.
    for (const auto& link : m_links) {
        if (link.first == sector && link.second == door) return;
    }
    m_links.emplace_back(sector, door);
}

bool NodeSector::IsInSector(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) const {
    return AABBIntersectionVolume(min, max, m_min, m_max) > VIZ_BOX_EPSILON;
}

float NodeSector::GetIntersectionVolume(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min,
                                        const MATH_tdst_Vector_& max) const {
    if (!IsObjectValid(object)) return 0.0f;
    return AABBIntersectionVolume(min, max, m_min, m_max);
}

bool NodeSector::IsObjectValid(OBJ_tdst_GameObject_* object) {
    const uint32_t status = object->ul_StatusAndControlFlags;
    const uint32_t identity = object->ul_IdentityFlags;
    // The order matters: a moving or admitted object is accepted before any exclusion is looked
    // at, so a moving one that is forced invisible still passes.
    if ((status & (OBJ_C_ControlFlag_Moving | OBJ_C_ControlFlag_SectoAdmitted)) != 0) return true;
    if ((identity & 0x420607u) != 0) return false;
    if ((status & (OBJ_C_ControlFlag_AlwaysVisible | OBJ_C_ControlFlag_ForceInvisible)) != 0) return false;
    if ((identity & OBJ_C_IdentityFlag_ColMap) != 0 && VIS_g_Services.COL_b_ColMapFirstElementExcluded != nullptr &&
        VIS_g_Services.COL_b_ColMapFirstElementExcluded(object)) {
        return false;
    }
    if ((identity & OBJ_C_IdentityFlag_Visu) != 0) return true;
    const OBJ_tdst_Extended_* extended = object->pst_Extended;
    return extended != nullptr && (extended->pst_Modifiers != nullptr || extended->pst_Light != nullptr);
}

void NodeSector::RenderProjectorOnStaticReceivers(const MATH_tdst_Matrix_* matrix, OBJ_tdst_GameObject_* projector,
                                                  const VIS_tdst_Camera_* camera, int recurse) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    if (m_culled != 0) return;
    GRO_tdst_Struct_* record = projector->pst_Base != nullptr && projector->pst_Base->pst_Visu != nullptr
                                   ? projector->pst_Base->pst_Visu->pst_Object
                                   : nullptr;
    GDInterface* display = s.GDI_GetCurrent != nullptr ? s.GDI_GetCurrent() : nullptr;
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        const uint32_t status = object->ul_StatusAndControlFlags;
        if ((status & (OBJ_C_ControlFlag_ForceInvisible | OBJ_C_StatusFlag_Culled)) != 0) continue;
        if ((status & OBJ_C_ControlFlag_InEngine) == 0 ||
            (object->c_MiscFlags & OBJ_C_MiscFlag_NeverShown) != 0)
            continue;
        if (!OBJ_CanReceiveTextureProjection(object)) continue;
        if (s.PRO_TextureProjector_IsGOCulled != nullptr &&
            s.PRO_TextureProjector_IsGOCulled(projector, object, camera)) {
            continue;
        }
        if (s.GDI_SetProjectionWord != nullptr) s.GDI_SetProjectionWord(display, 0);
        MATH_tdst_Matrix_ uv{};
        if (s.PRO_ComputeUVProjectionMatrix != nullptr)
            s.PRO_ComputeUVProjectionMatrix(object->pst_GlobalMatrix, matrix, &uv);
        if (s.PRO_RenderTextureProjectionOnGAO != nullptr)
            s.PRO_RenderTextureProjectionOnGAO(record, projector, object, &uv);
    }
    if (recurse == 0) return;
    const size_t count = m_links.size();
    for (size_t i = 0; i < count; ++i) {
        NodeSector* neighbour = m_links[i].first;
        NodeDoor* door = m_links[i].second;
        // The door's flag belongs to the main walk; it is borrowed for the projector's test and
        // put back below.
        const uint32_t wasActive = door->m_active;
        door->m_active = 1;
        door->UpdateVisibility(display, door->m_doorObject->pst_World, camera);
        if (door->m_active != 0) {
            CullingVars saved;
            OBJ_BackupCullingVars(saved);
            VIS_UpdateCullingVars(door->GetCullingCamera());
            // Passing 0 stops at direct neighbours. Links can lead back here and no visited mark
            // is kept, so a deeper walk could go round in circles.
            neighbour->RenderProjectorOnStaticReceivers(matrix, projector, door->GetCullingCamera(), 0);
            OBJ_RestoreCullingVars(saved);
        }
        door->m_active = wasActive;
    }
}

// ---------------------------------------------------------------------------
// NodeDoor
// ---------------------------------------------------------------------------

NodeDoor::NodeDoor(OBJ_tdst_GameObject_* doorObject) : m_doorObject(doorObject) {
    m_element = static_cast<MDF_SectoElement*>(MDF_pst_GetByType(doorObject, MDF_C_Modifier_SectoElement, 1, 0));
    if (m_element != nullptr) {
        // A key that names no loaded object (or a file loaded as another
        // kind) leaves its side null: the door then links nothing.
        auto lookup = [](uint32_t key) -> OBJ_tdst_GameObject_* {
            const uintptr_t address = LOA_ul_SearchAddressOfKind(key, &OBJ_ul_GameObjectCallback);
            return address == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(address);
        };
        m_firstSector = lookup(m_element->ul_FirstKey);
        m_secondSector = lookup(m_element->ul_SecondKey);
    }
    Refresh();
}

void NodeDoor::Refresh() {
    (void)ExtractBV(m_doorObject, &m_min, &m_max);
    BuildPlane();
    ComputeNormal();
    // The box is shrunk to the quad, so later tests use the flat opening: a door 0.2 thick becomes
    // a box of no thickness at its middle.
    m_min = m_max = m_quad[0];
    for (int i = 1; i < 4; ++i) {
        m_min = {std::fmin(m_min.x, m_quad[i].x), std::fmin(m_min.y, m_quad[i].y), std::fmin(m_min.z, m_quad[i].z)};
        m_max = {std::fmax(m_max.x, m_quad[i].x), std::fmax(m_max.y, m_quad[i].y), std::fmax(m_max.z, m_quad[i].z)};
    }
    VIS_SetCulled(m_doorObject);
    // ComputeOpacity reads a negative value as no fade begun.
    m_doorObject->f_Opacity = -1.0f;
    m_doorObject->f_VisibilityFactor = 0.0f;
}

void NodeDoor::BuildPlane() { VIS_BuildQuad(m_min, m_max, m_quad); }

void NodeDoor::ComputeNormal() { VIS_QuadNormal(m_quad, &m_normal); }

void NodeDoor::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) {
    // Without a camera of its own the door takes the display's, as the walk
    // would at its first step.
    UpdateVisibility(display, world, &VisibilityManager::sm_Instance.displayCamera);
}

// Turns a quad's normal to point away from the eye.
static void FaceAwayFromEye(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* normal) {
    MATH_tdst_Vector_ dir;
    MATH_SubVector(&dir, &VIS_Position(object), &VisibilityManager::sm_Instance.eye);
    // With the eye exactly at the object's position there is no direction; the vector stays zero,
    // the dot product is 0 and the normal keeps its sign.
    if (dir.x != 0.0f || dir.y != 0.0f || dir.z != 0.0f) MATH_NormalizeEqualAnyVector(&dir);
    if (MATH_f_DotProduct(&dir, normal) < 0.0f) MATH_NegEqualVector(normal);
}

// A culled door clears m_active and keeps its old culling camera, so callers must check the flag
// before they use GetCullingCamera. A visible door leaves the flag alone and refreshes its normal
// and that camera.
void NodeDoor::UpdateVisibility(GDInterface*, WOR_tdst_World_*, const VIS_tdst_Camera_* camera) {
    int inside = 0, culled = 0;
    CullNode(&inside, &culled, VisibilityManager::sm_Instance.eye, 1);
    if (culled != 0) {
        m_doorObject->f_VisibilityFactor = 0.0f;
        m_doorObject->f_Opacity = -1.0f;
        m_active = 0;
        return;
    }
    FaceAwayFromEye(m_doorObject, &m_normal);
    ComputeCullingParameters(camera);
    m_doorObject->f_VisibilityFactor = m_factor;
    m_doorObject->f_Opacity = m_opacity;
}

void NodeDoor::ComputeCullingParameters(const VIS_tdst_Camera_* camera) {
    m_cullingCamera = *camera;
    MATH_tdst_Vector_ p[4];
    VIS_QuadSidePlanes(camera, m_quad, p);
    const MATH_tdst_Vector_* c = camera->ast_SidePlanes;
    // The normals point inward, so a smaller dot product means an opposite pair that encloses a
    // narrower angle. If the door's pair opens 70 degrees (-0.34) and the incoming plane would
    // make it 55 (-0.57), the incoming plane is taken. A door reaching past the edge of the view
    // therefore can't widen it there.
    if (MATH_f_DotProduct(&c[3], &p[2]) < MATH_f_DotProduct(&p[3], &p[2])) p[3] = c[3];
    // Measured against p[3] as just settled, so the order of the tests within a pair counts.
    if (MATH_f_DotProduct(&c[2], &p[3]) < MATH_f_DotProduct(&p[2], &p[3])) p[2] = c[2];
    if (MATH_f_DotProduct(&c[0], &p[1]) < MATH_f_DotProduct(&p[0], &p[1])) p[0] = c[0];
    if (MATH_f_DotProduct(&c[1], &p[0]) < MATH_f_DotProduct(&p[1], &p[0])) p[1] = c[1];
    for (int i = 0; i < 4; ++i) m_cullingCamera.ast_SidePlanes[i] = p[i];
}

// Gives other files access to the local helper; the normal is changed in place.
void VIS_FaceAwayFromEye(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* normal) {
    FaceAwayFromEye(object, normal);
}

}  // namespace VisibilityManagement
