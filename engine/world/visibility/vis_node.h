// The nodes of the visibility tree: the base node (a box with a table of the
// objects it holds, its own culling and the per-object visibility rules),
// sectors and doors, occluders, quadtree cells, the reflection node and the
// universe at the root. Other subsystems read the universe's sector table and
// a sector's light and sector objects directly. Main thread, under the
// visibility critical section (type 6) that the manager's entry points hold.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis_services.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
class MDF_SectoElement;

namespace VisibilityManagement {

class NodeUniverse;
class NodeDoor;

using ObjectCallback = int (*)(OBJ_tdst_GameObject_* object, void* user);

// ---------------------------------------------------------------------------
// Box tests (vis_node.cpp); tolerance VIZ_BOX_EPSILON.
// ---------------------------------------------------------------------------
bool IsPointInAABB(const MATH_tdst_Vector_& point, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
// The NoZ form leaves height out. Quadtree cells below the root are tested with it, because their
// z range starts as that of the first object put in them and grows as others arrive; a taller
// object must not be turned away for its height.
bool IsPointInAABBNoZ(const MATH_tdst_Vector_& point, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
bool IsAABBInAABB(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax, const MATH_tdst_Vector_& bMin,
                  const MATH_tdst_Vector_& bMax);
bool IsAABBInAABBNoZ(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax, const MATH_tdst_Vector_& bMin,
                     const MATH_tdst_Vector_& bMax);
float AABBIntersectionVolume(const MATH_tdst_Vector_& aMin, const MATH_tdst_Vector_& aMax,
                             const MATH_tdst_Vector_& bMin, const MATH_tdst_Vector_& bMax);

// ---------------------------------------------------------------------------
// Node (vis_node.cpp)
// ---------------------------------------------------------------------------
class Node {
public:
    Node();
    Node(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
    virtual ~Node();
    // Copying is barred because m_objects is a bare pointer and quadtree cells also own their
    // children through bare pointers: a memberwise copy would leave two nodes sharing one table or
    // deleting the same children.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Always 1. Objects are kept in the order they were inserted, so that the
    // same scene is culled and drawn in the same order on every run.
    virtual int AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
    // Nonzero means the object was held here and has been taken out. A quadtree stops its search
    // on that answer, then checks whether the cell that gave the object up is now empty.
    virtual int RemoveObject(OBJ_tdst_GameObject_* object);
    virtual void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) = 0;
    virtual void OccludeObjects(GDInterface* display, WOR_tdst_World_* world, float occluderFactor) = 0;
    virtual void Render(GDInterface* display, WOR_tdst_World_* world) = 0;
    // A zero result means the walk was cut short and has to be passed up: the quadtree's override
    // returns 0 as soon as its own table or a child does, and visits no further cells.
    virtual int EnumerateObjects(ObjectCallback fn, void* user);
    virtual void RemoveAll(int flag) = 0;
    // Overridden where objects also lie below the node: a quadtree cell with an empty table is not
    // empty while a child holds something, and deleting it on m_count alone would lose those
    // objects.
    virtual int IsEmpty();
    virtual int GetObjectTableGranularity() = 0;

    // The index of the object, or -1.
    int32_t FindObject(const OBJ_tdst_GameObject_* object) const;
    void RemoveAllObjects(int clearMarks);
    void CullAllObjects(GDInterface* display, WOR_tdst_World_* world);
    void OcclusionCullAllObjects(float occluderFactor);
    void RenderAllObjects(GDInterface* display, WOR_tdst_World_* world);
    void RenderAllAfterObjects(GDInterface* display, WOR_tdst_World_* world);
    void RenderObject(GDInterface* display, WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int noProjector);
    // Sets inside when the box is wholly in view and culled when it is wholly out; neither means
    // the content needs a closer look. Callers set both to 0 beforehand. An occluder passes fade
    // as 1 and then reads m_factor and m_opacity; quadtree cells pass 0.
    void CullNode(int* inside, int* culled, const MATH_tdst_Vector_& eye, int fade);
    void HideAllObjects();
    void ShowAllObjects(GDInterface* display, WOR_tdst_World_* world);
    void CullObject(GDInterface* display, WOR_tdst_World_* world, OBJ_tdst_GameObject_* object);
    void OcclusionCullObject(OBJ_tdst_GameObject_* object, float occluderFactor);
    // The results have the opposite effect to CullNode's. Here inside means the box lies wholly in
    // the occluder's shadow volume, so a quadtree cell is hidden, while culled means it is clear
    // of that volume and keeps its state.
    int OcclusionCullAABox(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, int* inside, int* culled);
    // Empties the render-after list (the universe does it for every node at
    // the start of each render pass).
    void ClearRenderAfter() { m_renderAfter.clear(); }

    uint32_t ObjectCount() const { return m_count; }
    // There is no range check: the index must be below ObjectCount(), and an empty node has no
    // valid index.
    OBJ_tdst_GameObject_* ObjectAt(uint32_t index) const { return m_objects[index]; }
    const std::vector<OBJ_tdst_GameObject_*>& RenderAfterList() const { return m_renderAfter; }

    OBJ_tdst_GameObject_** m_objects = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    MATH_tdst_Vector_ m_min;
    MATH_tdst_Vector_ m_max;
    // Zero takes a node out of occlusion: a culled occluder clears it and Compare then sorts that
    // occluder last, and a quadtree cell with zero returns from OccludeObjects at once.
    uint32_t m_active = 1;
    // An occluder that is in view copies the factor and the opacity to its game object after
    // CullNode; the factor also ranks active occluders in Compare.
    float m_factor = 1.0f;
    float m_opacity = 1.0f;

protected:
    std::vector<OBJ_tdst_GameObject_*> m_renderAfter;
};

// ---------------------------------------------------------------------------
// Sectors and doors (vis_sector.cpp)
// ---------------------------------------------------------------------------
class NodeSector : public Node {
public:
    NodeSector(OBJ_tdst_GameObject_* sectorObject, NodeUniverse* universe);
    ~NodeSector() override;

    int AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) override;
    int RemoveObject(OBJ_tdst_GameObject_* object) override;
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) override;
    void OccludeObjects(GDInterface*, WOR_tdst_World_*, float) override {}
    void Render(GDInterface* display, WOR_tdst_World_* world) override;
    void RemoveAll(int flag) override;
    int GetObjectTableGranularity() override { return 16; }

    void Refresh();
    void CullSectors(GDInterface* display, WOR_tdst_World_* world, const VIS_tdst_Camera_* camera, uint32_t depth);
    void RenderProjectorOnStaticReceivers(const MATH_tdst_Matrix_* matrix, OBJ_tdst_GameObject_* projector,
                                          const VIS_tdst_Camera_* camera, int recurse);
    void Link(NodeSector* sector, NodeDoor* door);
    void UnlinkAll() { m_links.clear(); }
    bool IsInSector(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) const;
    float GetIntersectionVolume(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min,
                                const MATH_tdst_Vector_& max) const;
    static bool IsObjectValid(OBJ_tdst_GameObject_* object);

    OBJ_tdst_GameObject_* m_lightObject = nullptr;
    OBJ_tdst_GameObject_* m_sectorObject;
    NodeUniverse* m_universe;
    uint32_t m_fullyInside = 0;
    uint32_t m_culled = 0;
    uint32_t m_visited = 0;
    // Each entry pairs a sector with a door. Neither is owned, and UnlinkAll deletes nothing, so
    // an entry has to go before the node it points to is deleted.
    std::vector<std::pair<NodeSector*, NodeDoor*>> m_links;
    CullingVars m_savedCulling{};
};

class NodeDoor : public Node {
public:
    explicit NodeDoor(OBJ_tdst_GameObject_* doorObject);

    // A door holds no objects: 0 tells the caller that the object was not taken in.
    int AddObject(OBJ_tdst_GameObject_*, const MATH_tdst_Vector_&, const MATH_tdst_Vector_&) override { return 0; }
    int RemoveObject(OBJ_tdst_GameObject_*) override { return 0; }
    // The tree never calls this form; it takes the display's camera.
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) override;
    void OccludeObjects(GDInterface*, WOR_tdst_World_*, float) override {}
    void Render(GDInterface*, WOR_tdst_World_*) override {}
    void RemoveAll(int) override {}
    int GetObjectTableGranularity() override { return 1; }
    // Points into the door itself, so it is valid only while the node lives.
    virtual VIS_tdst_Camera_* GetCullingCamera() { return &m_cullingCamera; }

    void Refresh();
    void BuildPlane();
    void ComputeNormal();
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world, const VIS_tdst_Camera_* camera);
    void ComputeCullingParameters(const VIS_tdst_Camera_* camera);
    // These are the sectors' game objects, not their nodes; NodeUniverse::FindSector goes from one
    // to the other. Both start as null.
    OBJ_tdst_GameObject_* GetFirstSector() const { return m_firstSector; }
    OBJ_tdst_GameObject_* GetSecondSector() const { return m_secondSector; }

    OBJ_tdst_GameObject_* m_doorObject;
    MDF_SectoElement* m_element = nullptr;
    OBJ_tdst_GameObject_* m_firstSector = nullptr;
    OBJ_tdst_GameObject_* m_secondSector = nullptr;
    MATH_tdst_Vector_ m_quad[4] = {};
    MATH_tdst_Vector_ m_normal = {};
    VIS_tdst_Camera_ m_cullingCamera{};
};

// The quad, normal and narrowed side planes shared by doors and occluders.
void VIS_BuildQuad(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, MATH_tdst_Vector_ quad[4]);
void VIS_QuadNormal(const MATH_tdst_Vector_ quad[4], MATH_tdst_Vector_* normal);
// Side planes through the eye and the quad's edges (camera axes).
void VIS_QuadSidePlanes(const VIS_tdst_Camera_* camera, const MATH_tdst_Vector_ quad[4], MATH_tdst_Vector_ planes[4]);
// The culling camera's planes made current (OBJ_UpdateCullingVars).
void VIS_UpdateCullingVars(const VIS_tdst_Camera_* camera);

// ---------------------------------------------------------------------------
// Occluders, quadtrees, reflection (vis_occluder.cpp, vis_quadtree.cpp)
// ---------------------------------------------------------------------------
class NodeOccluder : public Node {
public:
    explicit NodeOccluder(OBJ_tdst_GameObject_* occluderObject);

    int AddObject(OBJ_tdst_GameObject_*, const MATH_tdst_Vector_&, const MATH_tdst_Vector_&) override { return 0; }
    int RemoveObject(OBJ_tdst_GameObject_*) override { return 0; }
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) override;
    void OccludeObjects(GDInterface*, WOR_tdst_World_*, float) override {}
    void Render(GDInterface*, WOR_tdst_World_*) override {}
    void RemoveAll(int) override {}
    int GetObjectTableGranularity() override { return 1; }

    void Refresh();
    void ComputeCullingParameters(const VIS_tdst_Camera_* camera);
    // The two calls bracket the tests made against one occluder. They change culling state held
    // outside the node, so one occluder has to be closed before the next is begun.
    void BeginOcclusion();
    void EndOcclusion();
    // Active first, then the greater node factor; for sorting a table of
    // occluder pointers.
    static int Compare(const void* a, const void* b);

    OBJ_tdst_GameObject_* m_occluderObject;
    MATH_tdst_Vector_ m_quad[4] = {};
    MATH_tdst_Vector_ m_normal = {};
    VIS_tdst_Camera_ m_cullingCamera{};
};

// The root has depth 0 and a cell at depth 5 no longer splits. Each level halves both sides, so
// under a root 320 units wide the smallest cells are 320 / 32 = 10 units wide.
constexpr uint32_t VIS_QUADTREE_MAX_DEPTH = 5;

// Root and cells share this class: the root takes its box from its owner, while a cell below gets
// a quarter of its parent's box and a null m_owner. An object sinks to the deepest cell that
// accepts it, and one lying across a centre line stays higher up.
class NodeQuadtree : public Node {
public:
    explicit NodeQuadtree(OBJ_tdst_GameObject_* owner);
    NodeQuadtree(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max, uint32_t depth);
    ~NodeQuadtree() override;

    int AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) override;
    int RemoveObject(OBJ_tdst_GameObject_* object) override;
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) override;
    void OccludeObjects(GDInterface* display, WOR_tdst_World_* world, float occluderFactor) override;
    void Render(GDInterface* display, WOR_tdst_World_* world) override;
    int EnumerateObjects(ObjectCallback fn, void* user) override;
    void RemoveAll(int flag) override;
    int IsEmpty() override;
    int GetObjectTableGranularity() override { return 4; }

    // Takes the view test's result from the caller instead of running the test, so a cell wholly
    // in or out of view can pass its answer down the branch without testing more boxes.
    // occlusionPass is 1 when the call comes from OccludeObjects.
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world, int inside, int culled, int occlusionPass);
    // The step after AddObject's checks: it expects a valid object that fits this cell and tests
    // neither.
    int AddGameObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
    void FreeContent();
    // Empties the render-after lists of this cell and every cell below.
    void ClearAllRenderAfter();
    void RenderAllAfterObjectsDeep(GDInterface* display, WOR_tdst_World_* world);
    static bool IsObjectValid(OBJ_tdst_GameObject_* object);

    OBJ_tdst_GameObject_* m_owner;
    // The index is made of two bits: 2 for the upper half in x and 1 for the upper half in y, so
    // child 3 is upper in both. A slot is null until an object needs it. The cells are owned by
    // this one.
    NodeQuadtree* m_children[4] = {};
    uint32_t m_depth;
    // The state the last pass left the whole cell in. At most one of the two flags is set; both
    // are 0 when the objects were culled one by one. They must match the marks on the objects,
    // because a cell already hidden is not walked again while it stays culled.
    uint32_t m_allShown = 0;
    uint32_t m_allHidden = 0;
    // These carry an occlusion result into the next update: m_occludedNow is set while an occluder
    // hides the cell, and moves to m_occludedLast when the next view pass reaches the cell.
    uint32_t m_occludedNow = 0;
    uint32_t m_occludedLast = 0;
};

// inner is 1 for the recursive call on a skeleton's entries. With 0 a bone is refused, so bones
// count only through the object whose skeleton holds them.
bool CanBeReflected(OBJ_tdst_GameObject_* object, int inner);

class NodeReflection : public Node {
public:
    NodeReflection() = default;

    int AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) override;
    // This node is only a filtered list: it does no culling, occlusion or drawing of its own.
    void UpdateVisibility(GDInterface*, WOR_tdst_World_*) override {}
    void OccludeObjects(GDInterface*, WOR_tdst_World_*, float) override {}
    void Render(GDInterface*, WOR_tdst_World_*) override {}
    void RemoveAll(int) override { RemoveAllObjects(0); }
    int GetObjectTableGranularity() override { return 16; }
};

// ---------------------------------------------------------------------------
// The universe (vis_universe.cpp)
// ---------------------------------------------------------------------------
class NodeUniverse : public Node {
public:
    NodeUniverse();
    ~NodeUniverse() override;

    int AddObject(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) override;
    int RemoveObject(OBJ_tdst_GameObject_* object) override;
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) override;
    void OccludeObjects(GDInterface* display, WOR_tdst_World_* world, float occluderFactor) override;
    void Render(GDInterface* display, WOR_tdst_World_* world) override;
    int EnumerateObjects(ObjectCallback fn, void* user) override;
    void RemoveAll(int keep) override;
    int GetObjectTableGranularity() override { return 32; }

    // Draws the objects set aside by the render pass: the universe's own,
    // then each sector's and each quadtree's.
    void RenderAfter(GDInterface* display, WOR_tdst_World_* world);

    void AddSector(OBJ_tdst_GameObject_* object);
    void AddDoor(OBJ_tdst_GameObject_* object);
    void AddOccluder(OBJ_tdst_GameObject_* object);
    void AddQuadtree(OBJ_tdst_GameObject_* object);
    void RemoveSector(OBJ_tdst_GameObject_* object);
    void RemoveDoor(OBJ_tdst_GameObject_* object);
    void RemoveOccluder(OBJ_tdst_GameObject_* object);
    void RemoveQuadtree(OBJ_tdst_GameObject_* object);
    NodeSector* FindSector(const OBJ_tdst_GameObject_* object) const;
    NodeOccluder* FindOccluder(const OBJ_tdst_GameObject_* object) const;
    NodeQuadtree* FindQuadtree(const OBJ_tdst_GameObject_* object) const;
    NodeDoor* FindDoor(const OBJ_tdst_GameObject_* object) const;
    void RefreshSectoElements();
    NodeSector* GetSectorOfObject(const OBJ_tdst_GameObject_* object) const;
    void AddConstraint(NodeSector* sector) { m_visibleSectors.push_back(sector); }
    void ForceAddObject(OBJ_tdst_GameObject_* object);

    int AddObjectToSector(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
    void UpdateDynamicObjects();
    void BuildVisibilityCache();
    void RefreshQuadtree(NodeQuadtree* quadtree);
    void CheckSectors(const MATH_tdst_Vector_& eye, NodeSector** sector, int* found);
    void CullAllObjectsConstrained(GDInterface* display, WOR_tdst_World_* world);
    void ApplyOccluders(GDInterface* display, WOR_tdst_World_* world);

    std::vector<NodeQuadtree*> m_quadtrees;
    std::vector<NodeSector*> m_sectors;
    std::vector<NodeOccluder*> m_occluders;
    std::vector<NodeDoor*> m_doors;
    // The sector pointers are not owned, so an entry must not outlast its sector.
    std::vector<std::pair<OBJ_tdst_GameObject_*, NodeSector*>> m_movingObjects;
    NodeReflection* m_reflection;
    std::vector<NodeSector*> m_visibleSectors;
    uint32_t m_linksValid = 0;
};

// Has the ObjectCallback signature, so it can be handed to EnumerateObjects with the universe as
// user. That argument is untyped, and the compiler will not catch a wrong pointer.
int CB_AddToTable(OBJ_tdst_GameObject_* object, void* universe);

}  // namespace VisibilityManagement
