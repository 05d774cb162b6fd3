// Quadtrees: a box split in the horizontal plane into up to five levels of
// quarter cells, each holding the static objects that fit it, so that whole
// cells are shown, hidden or occluded at once. Cells are made on first use
// and deleted when a removal empties them. Main thread, under the
// visibility critical section.
#include "engine/world/visibility/vis_local.h"

namespace VisibilityManagement {

NodeQuadtree::NodeQuadtree(OBJ_tdst_GameObject_* owner) : m_owner(owner), m_depth(0) {
    (void)ExtractBV(owner, &m_min, &m_max);
}

NodeQuadtree::NodeQuadtree(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, uint32_t depth)
    : Node(min, max), m_owner(nullptr), m_depth(depth) {}

NodeQuadtree::~NodeQuadtree() { FreeContent(); }

// Each slot is set to null after its cell is deleted, so the node can be filled again after
// RemoveAll, and the destructor can run this a second time.
void NodeQuadtree::FreeContent() {
    for (NodeQuadtree*& child : m_children) {
        delete child;
        child = nullptr;
    }
    RemoveAllObjects(1);
}

void NodeQuadtree::RemoveAll(int) { FreeContent(); }

bool NodeQuadtree::IsObjectValid(OBJ_tdst_GameObject_* object) {
    const uint32_t status = object->ul_StatusAndControlFlags;
    const uint32_t identity = object->ul_IdentityFlags;
    // The order sets the priority: a moving object is refused even if admitted, and an admitted
    // one skips all the tests that follow.
    if ((status & OBJ_C_ControlFlag_Moving) != 0) return false;
    if ((status & OBJ_C_ControlFlag_SectoAdmitted) != 0) return true;
    if ((identity & 0x420617u) != 0) return false;
    if ((status & (OBJ_C_ControlFlag_AlwaysVisible | OBJ_C_ControlFlag_ForceInvisible)) != 0) return false;
    if ((identity & OBJ_C_IdentityFlag_ColMap) != 0 && VIS_g_Services.COL_b_ColMapFirstElementExcluded != nullptr &&
        VIS_g_Services.COL_b_ColMapFirstElementExcluded(object)) {
        return false;
    }
    if ((identity & OBJ_C_IdentityFlag_Visu) != 0) return true;
    // An object without a visual still qualifies if it has modifiers.
    return object->pst_Extended != nullptr && object->pst_Extended->pst_Modifiers != nullptr;
}

int NodeQuadtree::AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    if (!IsObjectValid(object)) return 0;
    // Only the root checks height, against its owner's box.
    const bool fits = m_depth == 0 ? IsAABBInAABB(min, max, m_min, m_max) : IsAABBInAABBNoZ(min, max, m_min, m_max);
    if (!fits) return 0;
    return AddGameObject(object, min, max);
}

int NodeQuadtree::AddGameObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min,
                                const MATH_tdst_Vector_& max) {
    bool here = m_depth >= VIS_QUADTREE_MAX_DEPTH;
    if (!here) {
        const float cx = 0.5f * (m_min.x + m_max.x);
        const float cy = 0.5f * (m_min.y + m_max.y);
        // With a cell from 0 to 100 on both axes the centre is 50. A box at x 60 to 70, y 10 to 20
        // gives 2 for both corners and goes to child 2 (x 50 to 100, y 0 to 50); one at x 40 to 60
        // gives 0 and 2 and stays here.
        const int qmin = (min.x > cx ? 2 : 0) | (min.y > cy ? 1 : 0);
        const int qmax = (max.x > cx ? 2 : 0) | (max.y > cy ? 1 : 0);
        int straddle = 0;
        // An axis counts only if both edges are clear of the centre line. A box from 40 to a hair
        // over 50 therefore still goes to the lower child, whose own test has the same tolerance.
        if (std::fabs(min.x - cx) > VIZ_BOX_EPSILON && std::fabs(max.x - cx) > VIZ_BOX_EPSILON) straddle |= 2;
        if (std::fabs(min.y - cy) > VIZ_BOX_EPSILON && std::fabs(max.y - cy) > VIZ_BOX_EPSILON) straddle |= 1;
        if ((qmin & straddle) != (qmax & straddle)) {
            here = true;
        } else {
            NodeQuadtree*& child = m_children[qmin];
            if (child == nullptr) {
                const MATH_tdst_Vector_ cmin = {(qmin & 2) ? cx : m_min.x, (qmin & 1) ? cy : m_min.y, min.z};
                const MATH_tdst_Vector_ cmax = {(qmin & 2) ? m_max.x : cx, (qmin & 1) ? m_max.y : cy, max.z};
                child = new NodeQuadtree(cmin, cmax, m_depth + 1);
            }
            // The child has the last word: a box from 50 to 60 is sent to the lower child because
            // of the tolerance, is refused there, and is kept in this cell.
            if (child->AddObject(object, min, max) == 0) here = true;
        }
    }
    if (here) {
        if (Node::AddObject(object, min, max) == 0) return 0;
        object->uw_RuntimeFlags |= OBJ_C_Runtime_InQuadtree;
        // A newcomer takes on the cell's state, because a cell that stays hidden returns early and
        // would leave the object's mark as it was.
        if (m_allHidden != 0) {
            VIS_SetCulled(object);
        } else if (m_allShown != 0) {
            VIS_ClearCulled(object);
        }
    }
    // Reached for each cell on the path once the object is placed, so a parent's height covers its
    // children's. A range of 0 to 3 given an object from 2 to 8 becomes 0 to 8; removal does not
    // shrink it.
    m_min.z = std::fmin(m_min.z, min.z);
    m_max.z = std::fmax(m_max.z, max.z);
    return 1;
}

int NodeQuadtree::RemoveObject(OBJ_tdst_GameObject_* object) {
    if (Node::RemoveObject(object) != 0) {
        object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_InQuadtree);
        return 1;
    }
    for (NodeQuadtree*& child : m_children) {
        if (child == nullptr || child->RemoveObject(object) == 0) continue;
        // Checked at each level on the way back up, so a branch left with no objects is deleted
        // whole, while the root stays.
        if (child->IsEmpty() != 0) {
            delete child;
            child = nullptr;
        }
        return 1;
    }
    return 0;
}

int NodeQuadtree::IsEmpty() {
    if (m_count != 0) return 0;
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr && child->IsEmpty() == 0) return 0;
    }
    return 1;
}

int NodeQuadtree::EnumerateObjects(ObjectCallback fn, void* user) {
    if (Node::EnumerateObjects(fn, user) == 0) return 0;
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr && child->EnumerateObjects(fn, user) == 0) return 0;
    }
    return 1;
}

void NodeQuadtree::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) {
    if (IsEmpty() != 0) return;
    int inside = 0, culled = 0;
    CullNode(&inside, &culled, VisibilityManager::sm_Instance.eye, 0);
    UpdateVisibility(display, world, inside, culled, 0);
}

void NodeQuadtree::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world, int inside, int culled,
                                    int occlusionPass) {
    // Only the view pass moves the flags on; doing it again for each occluder would lose the
    // result being gathered.
    if (occlusionPass == 0) {
        m_occludedLast = m_occludedNow;
        m_occludedNow = 0;
    }
    // A cell occluded last time is not shown at once, even when wholly in view. It falls through
    // and stays hidden while the occluders are applied; if none covers it now, its own objects
    // come back one update later.
    if (inside != 0 && m_occludedLast == 0) {
        for (NodeQuadtree* child : m_children) {
            if (child != nullptr) child->UpdateVisibility(display, world, 1, 0, occlusionPass);
        }
        ShowAllObjects(display, world);
        m_allShown = 1;
        m_allHidden = 0;
        return;
    }
    if (culled != 0) {
        // Recorded before the early return, so that a cell already hidden and covered again still
        // counts as occluded next time.
        if (occlusionPass != 0) m_occludedNow = 1;
        if (m_allHidden != 0) return;
        HideAllObjects();
        for (NodeQuadtree* child : m_children) {
            if (child != nullptr) child->UpdateVisibility(display, world, 0, 1, occlusionPass);
        }
        m_allShown = 0;
        m_allHidden = 1;
        return;
    }
    if (m_occludedLast != 0) return;
    // Cleared first, since objects and children may now differ from one another.
    m_allShown = m_allHidden = 0;
    CullAllObjects(display, world);
    for (NodeQuadtree* child : m_children) {
        if (child == nullptr) continue;
        int i = 0, c = 0;
        child->CullNode(&i, &c, VisibilityManager::sm_Instance.eye, 0);
        child->UpdateVisibility(display, world, i, c, occlusionPass);
    }
}

void NodeQuadtree::OccludeObjects(GDInterface* display, WOR_tdst_World_* world, float occluderFactor) {
    // A cell hidden for any reason other than last update's occlusion needs no test. One that was
    // occluded is tested again, to renew m_occludedNow.
    if (m_active == 0 || (m_allHidden != 0 && m_occludedLast == 0)) return;
    int inside = 0, culled = 0;
    OcclusionCullAABox(m_min, m_max, &inside, &culled);
    if (culled != 0) return;
    if (inside != 0) {
        // Wholly in shadow: the branch is hidden through the same path as a culled cell, with the
        // last argument marking it as occlusion.
        UpdateVisibility(display, world, 0, 1, 1);
        return;
    }
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr) child->OccludeObjects(display, world, occluderFactor);
    }
    OcclusionCullAllObjects(occluderFactor);
}

void NodeQuadtree::Render(GDInterface* display, WOR_tdst_World_* world) {
    // Skipping the branch on m_allHidden relies on UpdateVisibility having hidden the children
    // too.
    if (m_allHidden != 0 || IsEmpty() != 0) return;
    RenderAllObjects(display, world);
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr) child->Render(display, world);
    }
}

// Hidden cells are cleared as well: Render skips them, and a list left from an earlier pass would
// be drawn by RenderAllAfterObjectsDeep, which does not look at m_allHidden.
void NodeQuadtree::ClearAllRenderAfter() {
    ClearRenderAfter();
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr) child->ClearAllRenderAfter();
    }
}

void NodeQuadtree::RenderAllAfterObjectsDeep(GDInterface* display, WOR_tdst_World_* world) {
    RenderAllAfterObjects(display, world);
    for (NodeQuadtree* child : m_children) {
        if (child != nullptr) child->RenderAllAfterObjectsDeep(display, world);
    }
}

}  // namespace VisibilityManagement
