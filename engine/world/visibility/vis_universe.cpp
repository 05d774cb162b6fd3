// The universe node, root of the visibility tree: its element tables
// (sectors, doors, occluders, quadtrees), where a registered object goes,
// moving objects kept in the right sector, the frame pass from the eye's
// sector through the doors, the constrained culling of its own objects,
// the occluders and the render pass. Main thread, under the visibility
// critical section.
#include <algorithm>

#include "engine/world/object/mdf.h"
#include "engine/world/visibility/vis_local.h"

namespace VisibilityManagement {

// Owns the sectors, doors, occluders and quadtrees of the visibility tree and decides which of
// them holds an object, with the node's own table as the fallback. Adding or removing a sector or
// door marks the links as stale, and the next UpdateVisibility rebuilds them before it culls from
// sector to sector. That pass first re-places the moving objects, then finds the eye's sector,
// updates the elements, culls the own table and applies the occluders last. Render follows and
// RenderAfter draws what was set aside, so the three run in that order. The element tables hold
// raw pointers that this node deletes.
NodeUniverse::NodeUniverse() : m_reflection(new NodeReflection()) {
    m_quadtrees.reserve(4);
    m_sectors.reserve(64);
    m_occluders.reserve(128);
    m_doors.reserve(128);
}

// RemoveAll still calls into m_reflection, so the reflection node can only be deleted after it.
NodeUniverse::~NodeUniverse() {
    RemoveAll(0);
    delete m_reflection;
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

template <typename T>
static T* TakeOut(std::vector<T*>& table, const OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* T::*field) {
    // Returns the node to the caller, who then owns it, or null when no entry matches. Filling the
    // gap from the back avoids shifting but changes the table's order, so a position in the table
    // is not a lasting handle. The loop ends right after the removal and never goes on over the
    // changed table.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i]->*field != object) continue;
        T* node = table[i];
        table[i] = table.back();  // the last entry moves into its place
        table.pop_back();
        return node;
    }
    return nullptr;
}

// The member pointer names the field to compare, so one linear scan serves all four element types.
// The first match wins.
template <typename T>
static T* FindIn(const std::vector<T*>& table, const OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* T::*field) {
    for (T* node : table) {
        if (node->*field == object) return node;
    }
    return nullptr;
}

// Objects already in the universe's own table are not re-placed here. Moving ones recorded without
// a sector can still enter the new sector in the next UpdateDynamicObjects.
void NodeUniverse::AddSector(OBJ_tdst_GameObject_* object) {
    (void)FindSector(object);
    m_linksValid = 0;
    m_sectors.push_back(new NodeSector(object, this));
}

// The door has no effect on the sector links until BuildVisibilityCache runs again, which the
// cleared flag brings about in the next UpdateVisibility.
void NodeUniverse::AddDoor(OBJ_tdst_GameObject_* object) {
    (void)FindDoor(object);
    m_linksValid = 0;
    m_doors.push_back(new NodeDoor(object));
}

void NodeUniverse::AddOccluder(OBJ_tdst_GameObject_* object) {
    (void)FindOccluder(object);
    m_occluders.push_back(new NodeOccluder(object));
}

// Unlike a new sector, a new quadtree at once takes over the objects it accepts from the
// universe's own table, through RefreshQuadtree.
void NodeUniverse::AddQuadtree(OBJ_tdst_GameObject_* object) {
    (void)FindQuadtree(object);
    auto* quadtree = new NodeQuadtree(object);
    m_quadtrees.push_back(quadtree);
    RefreshQuadtree(quadtree);
}

// Enumeration callback that takes back the objects of an element about to be deleted. The result 1
// keeps the enumeration going; a 0 would stop it and leave the remaining objects without a holder.
int CB_AddToTable(OBJ_tdst_GameObject_* object, void* universe) {
    static_cast<NodeUniverse*>(universe)->ForceAddObject(object);
    return 1;
}

// The sector's objects move to the universe's own table before the sector is deleted, so they keep
// being culled and drawn.
void NodeUniverse::RemoveSector(OBJ_tdst_GameObject_* object) {
    m_linksValid = 0;
    NodeSector* sector = TakeOut(m_sectors, object, &NodeSector::m_sectorObject);
    if (sector == nullptr) return;
    sector->EnumerateObjects(&CB_AddToTable, this);
    // These records and m_visibleSectors hold raw sector pointers, so both must forget the sector
    // before the delete below. A null sector makes UpdateDynamicObjects search for a new one in
    // the next pass.
    for (auto& pair : m_movingObjects) {
        if (pair.second == sector) pair.second = nullptr;
    }
    m_visibleSectors.erase(std::remove(m_visibleSectors.begin(), m_visibleSectors.end(), sector),
                           m_visibleSectors.end());
    delete sector;
}

// Same order as for a sector: the objects go back to the own table first, then the quadtree is
// deleted. They are not offered to the other quadtrees or to the sectors here.
void NodeUniverse::RemoveQuadtree(OBJ_tdst_GameObject_* object) {
    NodeQuadtree* quadtree = TakeOut(m_quadtrees, object, &NodeQuadtree::m_owner);
    if (quadtree == nullptr) return;
    quadtree->EnumerateObjects(&CB_AddToTable, this);
    delete quadtree;
}

// TakeOut gives null for an unregistered object, and deleting null does nothing.
void NodeUniverse::RemoveOccluder(OBJ_tdst_GameObject_* object) {
    delete TakeOut(m_occluders, object, &NodeOccluder::m_occluderObject);
}

void NodeUniverse::RemoveDoor(OBJ_tdst_GameObject_* object) {
    m_linksValid = 0;
    NodeDoor* door = TakeOut(m_doors, object, &NodeDoor::m_doorObject);
    if (door == nullptr) return;
    // Each sector's links hold the raw door pointer. Waiting for the next rebuild would leave them
    // pointing at a deleted door until then, so they are erased right away.
    for (NodeSector* sector : m_sectors) {
        auto& links = sector->m_links;
        links.erase(std::remove_if(links.begin(), links.end(), [door](const auto& l) { return l.second == door; }),
                    links.end());
    }
    delete door;
}

NodeSector* NodeUniverse::FindSector(const OBJ_tdst_GameObject_* object) const {
    return FindIn(m_sectors, object, &NodeSector::m_sectorObject);
}
NodeOccluder* NodeUniverse::FindOccluder(const OBJ_tdst_GameObject_* object) const {
    return FindIn(m_occluders, object, &NodeOccluder::m_occluderObject);
}
NodeQuadtree* NodeUniverse::FindQuadtree(const OBJ_tdst_GameObject_* object) const {
    return FindIn(m_quadtrees, object, &NodeQuadtree::m_owner);
}
NodeDoor* NodeUniverse::FindDoor(const OBJ_tdst_GameObject_* object) const {
    return FindIn(m_doors, object, &NodeDoor::m_doorObject);
}

void NodeUniverse::RefreshSectoElements() {
    for (NodeSector* sector : m_sectors) sector->Refresh();
    for (NodeOccluder* occluder : m_occluders) occluder->Refresh();
}

// Answers from the moving-object records alone. Null therefore means either that the object has no
// record, even if it is a still object inside a sector, or that it moves but is outside every
// sector at present.
NodeSector* NodeUniverse::GetSectorOfObject(const OBJ_tdst_GameObject_* object) const {
    for (const auto& pair : m_movingObjects) {
        if (pair.first == object) return pair.second;
    }
    return nullptr;
}

void NodeUniverse::ForceAddObject(OBJ_tdst_GameObject_* object) {
    static const MATH_tdst_Vector_ unused = {0.0f, 0.0f, 0.0f};
    // The qualified call goes straight to the base table and skips the placement in AddObject,
    // which would add the object to the reflection node again and could hand it to a quadtree or
    // sector.
    Node::AddObject(object, unused, unused);
    // RemoveObject uses these two bits to decide whether to search the sectors and quadtrees, so
    // they must be clear for an object held in the own table.
    object->uw_RuntimeFlags &= static_cast<uint16_t>(~(OBJ_C_Runtime_InSector | OBJ_C_Runtime_InQuadtree));
}

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------

// The sector overlapping the box most; among equal volumes the later one.
static int32_t BestSector(const std::vector<NodeSector*>& sectors, OBJ_tdst_GameObject_* object,
                          const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, float* best) {
    *best = 0.0f;
    int32_t chosen = -1;
    for (size_t i = 0; i < sectors.size(); ++i) {
        // Volumes 2, 5, 5 give best 5 and index 2, since an equal volume replaces the earlier
        // choice. With three volumes of 0 the index is also 2 while best stays 0, so callers must
        // test best and not just the index.
        const float v = sectors[i]->GetIntersectionVolume(object, min, max);
        *best = std::fmax(*best, v);
        if (v == *best) chosen = static_cast<int32_t>(i);
    }
    return chosen;
}

// Returns 1 only when the sector's own table took the object. A 0 tells AddObject to go on to the
// universe's table, which is the case for an object that overlaps no sector and for every light.
int NodeUniverse::AddObjectToSector(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min,
                                    const MATH_tdst_Vector_& max) {
    float best = 0.0f;
    const int32_t chosen = BestSector(m_sectors, object, min, max, &best);
    if (best == 0.0f || chosen < 0) return 0;
    NodeSector* sector = m_sectors[static_cast<size_t>(chosen)];
    object->l_SectorIndex = chosen;
    if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_Moving) != 0)
        m_movingObjects.emplace_back(object, sector);
    if (object->pst_Extended != nullptr && object->pst_Extended->pst_Light != nullptr) {
        const uint32_t flags =
            OBJ_g_Services.LIGHT_ul_GetFlags != nullptr
                ? OBJ_g_Services.LIGHT_ul_GetFlags(object->pst_Extended->pst_Light)
                : 0;
        // A sector keeps the first sector light it gets; later ones do not replace it. Without the
        // light service the flags read 0, so no light is chosen.
        if ((flags & VIS_Cul_Light_SectorLight) != 0 && sector->m_lightObject == nullptr)
            sector->m_lightObject = object;
        return 0;
    }
    sector->AddObject(object, min, max);
    return 1;
}

// Tries the holders in a fixed order: the first quadtree that accepts the object, then the best
// sector, then the universe's own table. The reflection node receives the object whichever of them
// takes it.
int NodeUniverse::AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    // Objects with this modifier are refused before anything is touched: they enter neither the
    // reflection node nor a table, and get no moving record.
    if (MDF_pst_GetByType(object, MDF_C_Modifier_SectoElement, 1, 0) != nullptr) return 0;
    m_reflection->AddObject(object, min, max);
    for (NodeQuadtree* quadtree : m_quadtrees) {
        if (quadtree->AddObject(object, min, max) != 0) return 1;
    }
    if ((object->uc_FileByteC & VIZ_FILEC_NO_SECTOR) == 0 && AddObjectToSector(object, min, max) != 0) return 1;
    // Recorded with no sector, so that UpdateDynamicObjects tries to place it on each pass, unless
    // the object is flagged to stay out of sectors.
    if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_Moving) != 0)
        m_movingObjects.emplace_back(object, nullptr);
    return Node::AddObject(object, min, max);
}

int NodeUniverse::RemoveObject(OBJ_tdst_GameObject_* object) {
    // The record holds a raw object pointer that UpdateDynamicObjects reads every frame, so it has
    // to go with the object. The moving flag must still be set as it was on adding, or the record
    // is not looked for.
    if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_Moving) != 0) {
        for (auto it = m_movingObjects.begin(); it != m_movingObjects.end(); ++it) {
            if (it->first == object) {
                m_movingObjects.erase(it);
                break;
            }
        }
    }
    m_reflection->RemoveObject(object);
    // The runtime bits narrow the search to the right kind of holder. If none of the sectors or
    // quadtrees knows the object, the code falls through to the own table.
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_InSector) != 0) {
        for (NodeSector* sector : m_sectors) {
            if (sector->RemoveObject(object) != 0) return 1;
        }
    }
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_InQuadtree) != 0) {
        for (NodeQuadtree* quadtree : m_quadtrees) {
            if (quadtree->RemoveObject(object) != 0) return 1;
        }
    }
    return Node::RemoveObject(object);
}

void NodeUniverse::UpdateDynamicObjects() {
    for (auto& pair : m_movingObjects) {
        OBJ_tdst_GameObject_* object = pair.first;
        if ((object->uc_FileByteC & VIZ_FILEC_NO_SECTOR) != 0) continue;
        MATH_tdst_Vector_ min, max;
        (void)ExtractBV(object, &min, &max);
        // An object stays with its sector as long as IsInSector accepts its box, even if another
        // sector now overlaps it more. The best overlap counts only once it has left.
        if (pair.second != nullptr && !pair.second->IsInSector(min, max)) {
            pair.second->RemoveObject(object);
            pair.second = nullptr;
            // Back in the universe's own table, so that it is still culled and
            // drawn while it is outside every sector.
            ForceAddObject(object);
        }
        if (pair.second == nullptr) {
            float best = 0.0f;
            const int32_t chosen = BestSector(m_sectors, object, min, max, &best);
            if (best != 0.0f && chosen >= 0) {
                NodeSector* sector = m_sectors[static_cast<size_t>(chosen)];
                object->l_SectorIndex = chosen;
                sector->AddObject(object, min, max);
                pair.second = sector;
                // An object without a sector sits in the own table, so it is taken out once the
                // sector has it. Otherwise two nodes would hold it.
                Node::RemoveObject(object);
            }
        }
    }
}

void NodeUniverse::BuildVisibilityCache() {
    // Starting from empty links keeps a rebuild from adding the same door twice.
    for (NodeSector* sector : m_sectors) sector->UnlinkAll();
    for (NodeDoor* door : m_doors) {
        NodeSector* first = FindSector(door->GetFirstSector());
        NodeSector* second = FindSector(door->GetSecondSector());
        // A door needs both of its sectors registered. If one is missing it links nothing, and
        // adding that sector later clears m_linksValid and brings the door back here.
        if (first == nullptr || second == nullptr) continue;
        // Linked in both directions, so that the sector walk can pass the door from either side.
        second->Link(first, door);
        first->Link(second, door);
    }
    m_linksValid = 1;
}

void NodeUniverse::RefreshQuadtree(NodeQuadtree* quadtree) {
    uint32_t i = 0;
    while (i < m_count) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        MATH_tdst_Vector_ min, max;
        (void)ExtractBV(object, &min, &max);
        // After a removal the table is shorter and another object may stand at index i, so i
        // advances only when the object stays. Advancing in both cases would skip objects.
        if (quadtree->AddObject(object, min, max) != 0) {
            Node::RemoveObject(object);
        } else {
            ++i;
        }
    }
}

void NodeUniverse::CheckSectors(const MATH_tdst_Vector_& eye, NodeSector** sector, int* found) {
    *sector = nullptr;
    *found = 0;
    // Sectors may overlap. Every one that contains the eye joins m_visibleSectors, while the last
    // one in table order becomes the eye's sector.
    for (NodeSector* s : m_sectors) {
        s->m_visited = 0;
        if (IsPointInAABB(eye, s->m_min, s->m_max)) {
            *sector = s;
            s->m_visited = 1;
            m_visibleSectors.push_back(s);
            *found = 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Frame pass
// ---------------------------------------------------------------------------

void NodeUniverse::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) {
    VisibilityManager& manager = VisibilityManager::sm_Instance;
    // The elements are refreshed before the links are built. This happens only after a sector or
    // door was added or removed, or after everything was removed.
    if (m_linksValid == 0) {
        manager.RefreshAll();
        BuildVisibilityCache();
    }
    m_visibleSectors.clear();
    // Runs before any culling, so that each moving object is tested from the table it belongs to
    // in this frame.
    UpdateDynamicObjects();
    NodeSector* eyeSector = nullptr;
    int found = 0;
    CheckSectors(manager.eye, &eyeSector, &found);
    // All activity marks are reset before the walk starts, because the loop after it reads
    // m_active to tell which sectors were reached.
    for (NodeSector* sector : m_sectors) {
        sector->m_active = 0;
        sector->m_visited = 0;
    }
    for (NodeDoor* door : m_doors) door->m_active = 0;
    if (eyeSector != nullptr) {
        eyeSector->m_active = 1;
        eyeSector->UpdateVisibility(display, world);
        eyeSector->CullSectors(display, world, &manager.displayCamera, 0);
    }
    // Sectors that are active by now had their turn through the eye's sector. The others are
    // updated while still marked inactive.
    for (NodeSector* sector : m_sectors) {
        if (sector->m_active == 0) sector->UpdateVisibility(display, world);
    }
    // With the eye outside every sector this is 0: occluders and quadtrees are updated as
    // inactive, and the own table is culled without sector limits.
    const uint32_t active = m_visibleSectors.empty() ? 0 : 1;
    for (NodeOccluder* occluder : m_occluders) {
        occluder->m_active = active;
        occluder->UpdateVisibility(display, world);
    }
    for (NodeQuadtree* quadtree : m_quadtrees) {
        quadtree->m_active = active;
        quadtree->UpdateVisibility(display, world);
    }
    if (!m_visibleSectors.empty()) {
        CullAllObjectsConstrained(display, world);
    } else {
        CullAllObjects(display, world);
    }
    ApplyOccluders(display, world);
}

// Culls an object of the own table with the culling state of the first visible sector that
// contains it. An object in none of the visible sectors is culled outright.
void NodeUniverse::CullAllObjectsConstrained(GDInterface* display, WOR_tdst_World_* world) {
    for (uint32_t i = 0; i < m_count; ++i) {
        OBJ_tdst_GameObject_* object = m_objects[i];
        // Objects kept out of sectors have no sector to be judged by, so they count as visible
        // here.
        if ((object->uc_FileByteC & VIZ_FILEC_NO_SECTOR) != 0) {
            VIS_ClearCulled(object);
            continue;
        }
        if ((object->ul_StatusAndControlFlags & (OBJ_C_ControlFlag_AlwaysVisible | OBJ_C_StatusFlag_Culled)) != 0) {
            continue;
        }
        MATH_tdst_Vector_ min, max;
        if (ExtractBV(object, &min, &max) == 0) continue;
        NodeSector* holder = nullptr;
        for (NodeSector* sector : m_visibleSectors) {
            if (sector->IsInSector(min, max)) {
                holder = sector;
                break;
            }
        }
        if (holder == nullptr) {
            VIS_SetCulled(object);
            continue;
        }
        // The sector's state is swapped in for this one object and the frame's state put back, so
        // the next object does not inherit it.
        CullingVars saved;
        OBJ_BackupCullingVars(saved);
        OBJ_RestoreCullingVars(holder->m_savedCulling);
        CullObject(display, world, object);
        OBJ_RestoreCullingVars(saved);
    }
}

void NodeUniverse::ApplyOccluders(GDInterface* display, WOR_tdst_World_* world) {
    // n counts the active occluders whose factor is above the threshold; the rest are switched off
    // here.
    uint32_t n = 0;
    for (NodeOccluder* occluder : m_occluders) {
        if (occluder->m_active == 0) continue;
        if (occluder->m_occluderObject->f_VisibilityFactor > VIZ_OCCLUDER_VISIBILITY_THRESHOLD) {
            ++n;
        } else {
            occluder->m_active = 0;
        }
    }
    if (n == 0) return;
    // Stable, so that occluders of equal factor keep their registration order.
    std::stable_sort(m_occluders.begin(), m_occluders.end(), [](NodeOccluder* a, NodeOccluder* b) {
        // The loop below takes the first n entries as the ones just counted, so Compare has to
        // order active occluders ahead of inactive ones.
        return NodeOccluder::Compare(&a, &b) < 0;
    });
    CullingVars saved;
    OBJ_BackupCullingVars(saved);
    for (uint32_t i = 0; i < n; ++i) {
        NodeOccluder* occluder = m_occluders[i];
        // Occluders beyond the limit are switched off rather than merely skipped, so m_active
        // tells afterwards which ones were applied.
        if (i >= VIZ_MAX_ACTIVE_OCCLUDERS) {
            occluder->m_active = 0;
            continue;
        }
        occluder->BeginOcclusion();
        OccludeObjects(display, world, occluder->m_factor);
        occluder->EndOcclusion();
        // Each occluder starts from the same culling state, whatever the one before it changed.
        OBJ_RestoreCullingVars(saved);
    }
}

void NodeUniverse::OccludeObjects(GDInterface* display, WOR_tdst_World_* world, float occluderFactor) {
    // The quadtrees and the own table are tested; no sector is passed the factor here.
    for (NodeQuadtree* quadtree : m_quadtrees) quadtree->OccludeObjects(display, world, occluderFactor);
    OcclusionCullAllObjects(occluderFactor);
}

// ---------------------------------------------------------------------------
// Render
// ---------------------------------------------------------------------------

void NodeUniverse::Render(GDInterface* display, WOR_tdst_World_* world) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    if (s.PRO_ClearTextureProjectorDynamicObjectsList != nullptr) s.PRO_ClearTextureProjectorDynamicObjectsList();
    // Every node's render-after list starts the frame empty: sectors and
    // quadtrees set objects aside too, and RenderAfter draws them all.
    ClearRenderAfter();
    for (NodeSector* sector : m_sectors) sector->ClearRenderAfter();
    for (NodeQuadtree* quadtree : m_quadtrees) quadtree->ClearAllRenderAfter();
    for (NodeSector* sector : m_sectors) sector->Render(display, world);
    for (NodeQuadtree* quadtree : m_quadtrees) quadtree->Render(display, world);
    RenderAllObjects(display, world);
    if (s.PRO_RenderTextureProjectionAllVisibleProjectors != nullptr)
        s.PRO_RenderTextureProjectionAllVisibleProjectors();
}

// Draws the lists that Render empties at its start and its passes fill, so it must follow Render
// in the same frame.
void NodeUniverse::RenderAfter(GDInterface* display, WOR_tdst_World_* world) {
    RenderAllAfterObjects(display, world);
    for (NodeSector* sector : m_sectors) sector->RenderAllAfterObjects(display, world);
    for (NodeQuadtree* quadtree : m_quadtrees) quadtree->RenderAllAfterObjectsDeep(display, world);
}

// Stops at the first 0 from the callback and passes that 0 on. The callback must not add or remove
// sectors or quadtrees, since that would invalidate the loops over their tables.
int NodeUniverse::EnumerateObjects(ObjectCallback fn, void* user) {
    for (NodeSector* sector : m_sectors) {
        if (sector->EnumerateObjects(fn, user) == 0) return 0;
    }
    for (NodeQuadtree* quadtree : m_quadtrees) {
        if (quadtree->EnumerateObjects(fn, user) == 0) return 0;
    }
    return Node::EnumerateObjects(fn, user);
}

// A nonzero keep leaves the elements registered and clears their contents with that value; 0 also
// deletes the elements. The reflection, sectors and quadtrees are emptied first, while they still
// exist.
void NodeUniverse::RemoveAll(int keep) {
    m_reflection->RemoveAll(keep);
    for (NodeSector* sector : m_sectors) sector->RemoveAll(keep);
    for (NodeQuadtree* quadtree : m_quadtrees) quadtree->RemoveAll(keep);
    // The records point at objects and sectors that are being let go, so they are dropped whatever
    // keep says.
    m_movingObjects.clear();
    if (keep == 0) {
        for (NodeSector* sector : m_sectors) delete sector;
        for (NodeOccluder* occluder : m_occluders) delete occluder;
        for (NodeQuadtree* quadtree : m_quadtrees) delete quadtree;
        for (NodeDoor* door : m_doors) delete door;
        m_sectors.clear();
        m_occluders.clear();
        m_quadtrees.clear();
        m_doors.clear();
        m_visibleSectors.clear();
        m_linksValid = 0;
    }
    RemoveAllObjects(0);
}

}  // namespace VisibilityManagement
