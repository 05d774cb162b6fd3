// The tree: placement in quadtrees and sectors, moving objects, element
// removal, door quads and links, the sector walk through doors, quadtree
// cells, and the order and limit of occluders.
#include <vector>

#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/tests/vis_test_support.h"

namespace {

using namespace VisibilityManagement;

// Each test builds a small scene through helpers that make a boxed object and register it with the
// visibility manager. It then either runs a whole frame or calls one tree step directly, and reads
// the result from the nodes under `m_root` or from the objects' own flags. The scene starts with
// the eye at the origin looking along +y.
class VisTreeTest : public vistest::VisTest {
protected:
    // The base SetUp must come first because it installs the camera and display services. The root
    // is fetched last, since StartScene is what initializes the manager.
    void SetUp() override {
        VisTest::SetUp();
        StartScene();
        m_root = VisibilityManager::sm_Instance.root;
    }
    // The tree is shut down before the objects its tables refer to are deleted. The base TearDown
    // calls Shutdown again, so Shutdown has to accept a second call.
    void TearDown() override {
        VisibilityManager::sm_Instance.Shutdown();
        for (OBJ_tdst_GameObject_* o : m_objects) OBJ_GameObject_Delete(o, 0);
        VisTest::TearDown();
    }
    // Hands the object to the fixture, which deletes it in TearDown. Element and Thing already
    // call this, so passing their result in again would delete the object twice.
    OBJ_tdst_GameObject_* Keep(OBJ_tdst_GameObject_* o) {
        m_objects.push_back(o);
        return o;
    }
    // An element object: a box of the given corners carrying a sector element.
    OBJ_tdst_GameObject_* Element(uint32_t kind, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max,
                                  uint32_t firstDepth = 4, uint32_t secondDepth = 4) {
        // Placed at the centre of its box, as element objects are.
        const MATH_tdst_Vector_ c = {0.5f * (min.x + max.x), 0.5f * (min.y + max.y), 0.5f * (min.z + max.z)};
        // Box wants corners relative to the position, so the centre is subtracted. World corners
        // {-10, 0, -5} and {0, 10, 5} give centre {-5, 5, 0} and local corners of -5 and 5 on each
        // axis.
        OBJ_tdst_GameObject_* o =
            Keep(Box(c, {min.x - c.x, min.y - c.y, min.z - c.z}, {max.x - c.x, max.y - c.y, max.z - c.z}));
        EXPECT_TRUE(OBJ_GameObject_CreateExtendedIfNot(o));
        auto* e = new MDF_SectoElement(o, nullptr);
        e->ul_ElementKind = kind;
        e->ul_FirstDepth = firstDepth;
        e->ul_SecondDepth = secondDepth;
        e->ul_ElementFlags = MDF_SectoElement::FlagRegistered;
        MDF_Modifier_AddToGameObject(o, e);
        return o;
    }
    // AddDoor receives only the element object, so the two sectors are written on the node
    // afterwards. The links between sectors follow at the next Frame. The second depth applies
    // when going from the first sector into the second, as the walk test shows with 4 and 1.
    NodeDoor* Door(OBJ_tdst_GameObject_* first, OBJ_tdst_GameObject_* second, const MATH_tdst_Vector_& min,
                   const MATH_tdst_Vector_& max, uint32_t firstDepth = 4, uint32_t secondDepth = 4) {
        OBJ_tdst_GameObject_* o = Element(MDF_SectoElement::Door, min, max, firstDepth, secondDepth);
        VisibilityManager::sm_Instance.AddDoor(o);
        NodeDoor* door = m_root->FindDoor(o);
        door->m_firstSector = first;
        door->m_secondSector = second;
        return door;
    }
    // Sectors are numbered in the order they are added, starting at 0, and the tests compare
    // `l_SectorIndex` with that order.
    OBJ_tdst_GameObject_* Sector(const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
        OBJ_tdst_GameObject_* o = Element(MDF_SectoElement::Sector, min, max);
        VisibilityManager::sm_Instance.AddSector(o);
        return o;
    }
    // The status flags go in before AddObject because the tree reads them while placing the
    // object: one with the moving flag is also entered in `m_movingObjects`.
    OBJ_tdst_GameObject_* Thing(const MATH_tdst_Vector_& position, float half = 1.0f, uint32_t status = 0) {
        OBJ_tdst_GameObject_* o = Keep(Box(position, {-half, -half, -half}, {half, half, half}, 15));
        o->ul_StatusAndControlFlags |= status;
        VisibilityManager::sm_Instance.AddObject(o);
        return o;
    }
    // Runs one visibility update with the camera of the last Look. Nothing is drawn here; a test
    // that needs drawing calls Render and RenderAfter itself.
    void Frame() { VisibilityManager::sm_Instance.UpdateVisibility(vistest::FakeDisplay(), m_world); }
    static bool Culled(const OBJ_tdst_GameObject_* o) {
        return (o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled) != 0;
    }

    // Borrowed from the manager and not to be used once TearDown has shut the manager down.
    NodeUniverse* m_root = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

TEST_F(VisTreeTest, PlacementPrefersTheLaterOfEqualSectors) {
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {0, 10, 5});
    OBJ_tdst_GameObject_* b = Sector({0, 0, -5}, {10, 10, 5});
    // The box spans x from -1 to 1, so each sector holds a 1 x 2 x 2 half of it and neither wins
    // by volume.
    OBJ_tdst_GameObject_* both = Thing({0, 5, 0});
    // FindObject returns a slot number, or -1 when the object is absent, so 0 here means the first
    // entry of B's table.
    EXPECT_EQ(m_root->FindSector(b)->FindObject(both), 0) << "volumes 4 and 4: the later sector";
    EXPECT_EQ(both->l_SectorIndex, 1);
    EXPECT_NE(both->uw_RuntimeFlags & OBJ_C_Runtime_InSector, 0);
    OBJ_tdst_GameObject_* outside = Thing({50, 50, 0});
    EXPECT_EQ(m_root->FindObject(outside), 0) << "in no sector: the universe's own table";
    OBJ_tdst_GameObject_* mover = Thing({60, 50, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    // A moving object outside every sector is held twice: in the moving list, paired with a null
    // sector, and in the universe's table, in slot 1 behind `outside`.
    ASSERT_EQ(m_root->m_movingObjects.size(), 1u);
    EXPECT_EQ(m_root->m_movingObjects[0].second, nullptr);
    EXPECT_EQ(m_root->FindObject(mover), 1);
    EXPECT_EQ(MDF_pst_GetByType(a, MDF_C_Modifier_SectoElement, 1, 0) != nullptr, true);
    // The universe is asked directly, with a valid box, so it is the sector element on `a` that
    // makes it refuse the object.
    m_root->AddObject(a, {-10, 0, -5}, {0, 10, 5});
    EXPECT_EQ(m_root->FindObject(a), -1) << "element objects are never culled or drawn by the tree";
}

TEST_F(VisTreeTest, MovingObjectsChangeSectorOnTheFrameTheyCross) {
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {0, 10, 5});
    OBJ_tdst_GameObject_* b = Sector({0, 0, -5}, {10, 10, 5});
    OBJ_tdst_GameObject_* mover = Thing({-5, 5, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    Frame();  // links and tree refreshed
    EXPECT_EQ(m_root->GetSectorOfObject(mover), m_root->FindSector(a));
    MATH_tdst_Vector_ p = {0.9f, 5, 0};  // still overlaps A by 0.1 x 2 x 2
    // The box now spans x from -0.1 to 1.9, so B holds far more of it than A does. It still stays
    // in A: a moving object keeps its sector while enough overlap remains and does not switch to
    // the larger share.
    OBJ_SetAbsolutePosition(mover, &p);
    // Only the step that re-sorts moving objects runs, not a full frame, so each check sees the
    // result of a single pass.
    m_root->UpdateDynamicObjects();
    EXPECT_EQ(m_root->GetSectorOfObject(mover), m_root->FindSector(a));
    p = {1.0f + 0.0005f, 5, 0};  // overlap with A now below 0.005
    // The box now starts at x = 0.0005, just past A's edge at 0, and lies within B.
    OBJ_SetAbsolutePosition(mover, &p);
    m_root->UpdateDynamicObjects();
    EXPECT_EQ(m_root->GetSectorOfObject(mover), m_root->FindSector(b)) << "left A and put in B on the same frame";
    EXPECT_EQ(m_root->FindSector(a)->FindObject(mover), -1);
    EXPECT_EQ(mover->l_SectorIndex, 1);
    // Out of every sector: back in the universe's own table, still culled and drawn.
    p = {40, 40, 0};
    OBJ_SetAbsolutePosition(mover, &p);
    m_root->UpdateDynamicObjects();
    EXPECT_EQ(m_root->GetSectorOfObject(mover), nullptr);
    // Any slot will do here; what counts is that an object leaving its sector is not lost from the
    // tree.
    EXPECT_GE(m_root->FindObject(mover), 0);
    p = {5, 5, 0};
    OBJ_SetAbsolutePosition(mover, &p);
    m_root->UpdateDynamicObjects();
    // Entering B takes the object out of the universe's table, so it is not held in both places.
    EXPECT_EQ(m_root->FindObject(mover), -1);
    EXPECT_EQ(m_root->GetSectorOfObject(mover), m_root->FindSector(b));
}

// Light occlusion finds the partition that the sector under an object
// carries; a child of a hierarchy in no sector looks through its father.
TEST_F(VisTreeTest, AnObjectsLightPartitionIsItsSectorsOrItsFathers) {
    static int partition;  // stands in for the render model's grid
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {0, 10, 5});
    Sector({0, 0, -5}, {10, 10, 5});
    OBJ_tdst_GameObject_* inA = Thing({-5, 5, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    OBJ_tdst_GameObject_* inB = Thing({5, 5, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    OBJ_tdst_GameObject_* outside = Thing({40, 40, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    // The child is never given to AddObject, so it has no sector of its own although its position
    // lies inside A. An answer for it can only come by way of its father.
    OBJ_tdst_GameObject_* child = Keep(Box({-5, 5, 2}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 15));
    ASSERT_EQ(OBJ_HierarchySet(child, inA), nullptr);
    ASSERT_EQ(OBJ_pst_GetFather(child), inA);
    Frame();  // a refresh empties the sectors, and their partitions with them
    static_cast<MDF_SectoElement*>(MDF_pst_GetByType(a, MDF_C_Modifier_SectoElement, 0, 0))->pst_LightPartition =
        &partition;
    ASSERT_EQ(m_root->GetSectorOfObject(inA), m_root->FindSector(a));
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(inA), &partition);
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(child), &partition) << "through its father";
    // The base SetUp clears the service table, so there is no build service here and a sector
    // without a partition answers null.
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(inB), nullptr) << "a sector without a partition";
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(outside), nullptr) << "in no sector";
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(nullptr), nullptr);
    // The pointer leads to a static int, so it is taken off the element before TearDown deletes
    // the object that carries it.
    static_cast<MDF_SectoElement*>(MDF_pst_GetByType(a, MDF_C_Modifier_SectoElement, 0, 0))->pst_LightPartition =
        nullptr;
}

// A sector without a partition has the render model build one over its box
// and the objects it holds, on the first query only; a door never builds.
TEST_F(VisTreeTest, ASectorBuildsItsLightPartitionOnTheFirstQuery) {
    // Copy of the arguments of one build call, kept so they can be checked after the call has
    // returned.
    struct Built {
        std::vector<OBJ_tdst_GameObject_*> objects;
        MATH_tdst_Vector_ min, max;
    };
    // Static so that the lambda below can reach them without a capture, as a plain service
    // function must. Statics outlive the test, so the list is emptied before use.
    static std::vector<Built> built;
    static int grid;
    built.clear();
    VIS_g_Services.LIGHT_Partition_Build = [](OBJ_tdst_GameObject_* const* objects, uint32_t count,
                                              const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max) -> void* {
        built.push_back({{objects, objects + count}, *min, *max});
        return &grid;
    };
    // Does nothing because the partition handed out is the address of a static int, which must not
    // be freed.
    VIS_g_Services.LIGHT_Partition_Delete = [](void*) {};
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {0, 10, 5});
    OBJ_tdst_GameObject_* inA = Thing({-5, 5, 0}, 1.0f, OBJ_C_ControlFlag_Moving);
    OBJ_tdst_GameObject_* ground = Thing({-5, 5, -2}, 1.0f, OBJ_C_ControlFlag_Moving);
    Frame();
    ASSERT_EQ(m_root->GetSectorOfObject(inA), m_root->FindSector(a));
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(inA), &grid);
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(ground), &grid);
    ASSERT_EQ(built.size(), 1u) << "built once, then kept";
    // The build receives the objects the sector holds, in the order they were added.
    EXPECT_EQ(built[0].objects, (std::vector<OBJ_tdst_GameObject_*>{inA, ground}));
    EXPECT_EQ(built[0].min.x, m_root->FindSector(a)->m_min.x);
    EXPECT_EQ(built[0].max.z, m_root->FindSector(a)->m_max.z);
    auto* element = static_cast<MDF_SectoElement*>(MDF_pst_GetByType(a, MDF_C_Modifier_SectoElement, 0, 0));
    EXPECT_EQ(element->pst_LightPartition, &grid) << "the element owns it";
    // The build service is still installed and the kept partition is cleared, so the element's
    // kind is the only thing left that can stop a new build. The kind is put back afterwards.
    element->ul_ElementKind = MDF_SectoElement::Door;
    element->pst_LightPartition = nullptr;
    EXPECT_EQ(MDF_SectoElement_pv_LightPartitionOf(inA), nullptr) << "only a sector builds";
    element->ul_ElementKind = MDF_SectoElement::Sector;
    VIS_g_Services.LIGHT_Partition_Build = nullptr;
    VIS_g_Services.LIGHT_Partition_Delete = nullptr;
}

// Removal takes away the sector node but not its object, which TearDown still deletes. The object
// inside moves to slot 0 of the otherwise empty universe table, loses its placement flags, and the
// links are marked stale.
TEST_F(VisTreeTest, RemovingASectorHandsItsObjectsToTheUniverse) {
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {10, 10, 5});
    OBJ_tdst_GameObject_* inside = Thing({0, 5, 0});
    ASSERT_NE(inside->uw_RuntimeFlags & OBJ_C_Runtime_InSector, 0);
    VisibilityManager::sm_Instance.RemoveSectorizationElement(a);
    EXPECT_TRUE(m_root->m_sectors.empty());
    EXPECT_EQ(m_root->FindObject(inside), 0);
    EXPECT_EQ(inside->uw_RuntimeFlags & (OBJ_C_Runtime_InSector | OBJ_C_Runtime_InQuadtree), 0);
    EXPECT_EQ(m_root->m_linksValid, 0u);
}

TEST_F(VisTreeTest, DoorQuadsAndLinks) {
    // `corner0` and `corner2` are opposite corners of the expected quad, which is enough to fix a
    // rectangle lying in an axis plane.
    struct Case {
        const char* why;
        MATH_tdst_Vector_ min, max;
        MATH_tdst_Vector_ corner0, corner2;
    };
    // The quad is flat along the thinnest axis and sits halfway through it. Extents 4, 0.1 and 3
    // give the plane y = 5 + 0.05 = 5.05. When all the extents are equal, z is chosen.
    const Case cases[] = {
        {"thin in y: the quad lies at the middle y", {0, 5, 0}, {4, 5.1f, 3}, {0, 5.05f, 0}, {4, 5.05f, 3}},
        {"thin in x", {2, 0, 0}, {2.2f, 4, 3}, {2.1f, 0, 0}, {2.1f, 4, 3}},
        {"a cube: the middle z plane", {0, 0, 0}, {2, 2, 2}, {0, 0, 1}, {2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ quad[4];
        VIS_BuildQuad(c.min, c.max, quad);
        EXPECT_NEAR(quad[0].x, c.corner0.x, 1e-6f);
        // Neighbouring floats near 5 are about 4.8e-7 apart, so the tolerance of 1e-6 allows
        // roughly two steps of rounding.
        EXPECT_NEAR(quad[0].y, c.corner0.y, 1e-6f);
        EXPECT_NEAR(quad[0].z, c.corner0.z, 1e-6f);
        EXPECT_NEAR(quad[2].x, c.corner2.x, 1e-6f);
        EXPECT_NEAR(quad[2].y, c.corner2.y, 1e-6f);
        EXPECT_NEAR(quad[2].z, c.corner2.z, 1e-6f);
    }
    OBJ_tdst_GameObject_* a = Sector({-10, 0, -5}, {10, 10, 5});
    OBJ_tdst_GameObject_* b = Sector({-10, 10, -5}, {10, 20, 5});
    // Both doors straddle the shared wall at y = 10 and join the same two sectors, so the link
    // count shows whether links are kept per door or per neighbour.
    NodeDoor* d1 = Door(a, b, {-2, 9.95f, -2}, {2, 10.05f, 2});
    NodeDoor* d2 = Door(a, b, {5, 9.95f, -2}, {7, 10.05f, 2});
    EXPECT_EQ(m_root->m_linksValid, 0u) << "a new door invalidates the links";
    EXPECT_EQ(a->f_Opacity, -1.0f);
    Frame();
    EXPECT_EQ(m_root->m_linksValid, 1u);
    NodeSector* sa = m_root->FindSector(a);
    ASSERT_EQ(sa->m_links.size(), 2u) << "one link per door";
    EXPECT_EQ(sa->m_links[0].second, d1);
    EXPECT_EQ(sa->m_links[1].second, d2);
    // A link is identified by its sector and door together. Repeating the pair adds nothing, while
    // d2 has its own link to the same sector.
    sa->Link(m_root->FindSector(b), d1);
    EXPECT_EQ(sa->m_links.size(), 2u) << "the same pair twice keeps one link";
    EXPECT_NEAR(std::fabs(d1->m_normal.y), 1.0f, 1e-6f);
    EXPECT_GT(d1->m_normal.y, 0.0f) << "turned away from the eye at y = 0";
}

TEST_F(VisTreeTest, TheWalkFollowsVisibleDoorsAndStopsAtTheirDepth) {
    // Three rooms in a row along +y and one to the side (-x) behind a door
    // the camera cannot see. The eye stands in room A looking along +y.
    OBJ_tdst_GameObject_* a = Sector({-10, -10, -5}, {10, 10, 5});
    OBJ_tdst_GameObject_* b = Sector({-10, 10, -5}, {10, 30, 5});
    OBJ_tdst_GameObject_* c = Sector({-10, 30, -5}, {10, 50, 5});
    OBJ_tdst_GameObject_* side = Sector({-30, -10, -5}, {-10, 10, 5});
    NodeDoor* ab = Door(a, b, {-3, 9.95f, -3}, {3, 10.05f, 3}, 4, 1);  // entering B: depth 1, stop there
    Door(b, c, {-3, 29.95f, -3}, {3, 30.05f, 3});
    Door(a, side, {-10.05f, -8, -3}, {-9.95f, -6, 3});  // behind-left of the eye: outside the view
    OBJ_tdst_GameObject_* inA = Thing({0, 5, 0});
    OBJ_tdst_GameObject_* inB = Thing({0, 20, 0});
    // Its nearest side is at x = 8 and its far side at depth 13, a ratio of about 0.62, which is
    // inside the display's limit of 1. The door reaches x = 3 at depth 10, a ratio of 0.3, so only
    // the door's narrowing can hide it.
    OBJ_tdst_GameObject_* inBHidden = Thing({9, 12, 0});  // in B but outside the door's outline
    // Straight ahead through both doors, so neither outline excludes it and only the depth limit
    // of the first door keeps it culled.
    OBJ_tdst_GameObject_* inC = Thing({0, 40, 0});
    OBJ_tdst_GameObject_* inSide = Thing({-20, 0, 0});
    Frame();
    EXPECT_FALSE(Culled(inA));
    EXPECT_FALSE(Culled(inB)) << "seen through the door";
    EXPECT_TRUE(Culled(inBHidden)) << "the door narrows the frustum";
    EXPECT_TRUE(Culled(inC)) << "the door into B gave depth 1: B but nothing beyond";
    EXPECT_TRUE(Culled(inSide)) << "a door outside the view leaves its room unreached";
    EXPECT_EQ(m_root->FindSector(b)->m_visited, 1u);
    EXPECT_EQ(m_root->FindSector(c)->m_visited, 0u);
    EXPECT_EQ(m_root->FindSector(side)->m_culled, 1u);
    EXPECT_EQ(ab->m_active, 1u);
    // The opacity still has the -1 that Box gave it, so the frame wrote no fade value to an object
    // in an unreached room.
    EXPECT_EQ(inSide->f_Opacity, -1.0f);
    // The eye's sector is listed by the eye test and again by its update.
    ASSERT_EQ(m_root->m_visibleSectors.size(), 3u);
    EXPECT_EQ(m_root->m_visibleSectors[0], m_root->FindSector(a));
    EXPECT_EQ(m_root->m_visibleSectors[1], m_root->FindSector(a));
    EXPECT_EQ(m_root->m_visibleSectors[2], m_root->FindSector(b));

    // The door's culling camera is the display's narrowed to the door: a
    // point inside the view but right of the door's outline is outside it,
    // and a point outside the view stays outside.
    auto inside = [](const VIS_tdst_Camera_* camera, const MATH_tdst_Vector_& p) {
        for (const MATH_tdst_Vector_& n : camera->ast_SidePlanes) {
            if (MATH_f_DotProduct(&n, &p) < 0.0f) return false;
        }
        return true;
    };
    // Compare x / depth with 1 for the display and 0.3 for the door: 0.8 is in the view but past
    // the door, 0.1 is inside both, and -1.2 is outside both.
    const MATH_tdst_Vector_ rightOfDoor = {8, 0, 10}, throughDoor = {1, 1, 10}, outOfView = {-12, 0, 10};
    EXPECT_TRUE(inside(&vistest::g_camera, rightOfDoor));
    EXPECT_FALSE(inside(ab->GetCullingCamera(), rightOfDoor));
    EXPECT_TRUE(inside(ab->GetCullingCamera(), throughDoor));
    EXPECT_FALSE(inside(ab->GetCullingCamera(), outOfView));
    // Each of the four side planes is narrowed to the door: a point just
    // past each edge of the door's outline, in the view, is outside.
    const MATH_tdst_Vector_ pastEdges[4] = {{4, 0, 10}, {-4, 0, 10}, {0, 4, 10}, {0, -4, 10}};
    // Each point has a ratio of 0.4 on one axis, between the door's 0.3 and the display's 1. Each
    // one therefore fails if its own plane was left at the display's width.
    for (const MATH_tdst_Vector_& p : pastEdges) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        EXPECT_TRUE(inside(&vistest::g_camera, p));
        EXPECT_FALSE(inside(ab->GetCullingCamera(), p));
    }
}

TEST_F(VisTreeTest, WithTheEyeOutsideEverySectorQuadtreesHideTheirObjects) {
    Sector({-10, 0, -5}, {10, 20, 5});
    OBJ_tdst_GameObject_* area = Element(MDF_SectoElement::Quadtree, {-100, 100, -10}, {100, 300, 10});
    // Added while no quadtree exists, so it first goes to the universe and AddQuadtree has to
    // collect it from there.
    OBJ_tdst_GameObject_* prop = Thing({0, 150, 0});
    VisibilityManager::sm_Instance.AddQuadtree(area);
    EXPECT_NE(prop->uw_RuntimeFlags & OBJ_C_Runtime_InQuadtree, 0) << "taken over from the universe";
    // The prop is 100 units straight ahead, well inside the field of view and the far plane of
    // 1000. The frustum cannot be what hides it.
    Look({0, 50, 0}, 0, 1);  // outside the sector, the quadtree straight ahead
    Frame();
    EXPECT_TRUE(m_root->m_visibleSectors.empty());
    EXPECT_TRUE(Culled(prop));
    // The scene has no doors, so the prop becomes visible because the eye is in a sector, not
    // because a walk reached the quadtree.
    Look({0, 5, 0}, 0, 1);  // inside the sector: the quadtree is active again
    Frame();
    EXPECT_FALSE(Culled(prop));
}

TEST_F(VisTreeTest, QuadtreeCells) {
    OBJ_tdst_GameObject_* area = Element(MDF_SectoElement::Quadtree, {0, 0, 0}, {64, 64, 10});
    VisibilityManager::sm_Instance.AddQuadtree(area);
    NodeQuadtree* top = m_root->FindQuadtree(area);
    ASSERT_NE(top, nullptr);
    // Finds the depth of the cell whose own table holds the object. From the top it steps into the
    // child whose enumeration reports the object, and it gives -1 when no child does.
    auto depthOf = [&](OBJ_tdst_GameObject_* o) {
        NodeQuadtree* cell = top;
        // Allows one level more than the tree should have, so an object placed too deep is
        // reported as 6 and not as missing.
        for (uint32_t d = 0; d <= 6; ++d) {
            if (cell->FindObject(o) >= 0) return static_cast<int>(cell->m_depth);
            NodeQuadtree* next = nullptr;
            for (NodeQuadtree* child : cell->m_children) {
                if (child == nullptr) continue;
                int dummy = 0;
                // The callback takes a plain pointer for its context, so the object looked for and
                // the place for the answer travel together in this struct.
                struct Finder {
                    OBJ_tdst_GameObject_* o;
                    int* found;
                };
                Finder f{o, &dummy};
                child->EnumerateObjects([](OBJ_tdst_GameObject_* x, void* u) {
                    auto* fi = static_cast<Finder*>(u);
                    if (x == fi->o) *fi->found = 1;
                    return 1;
                }, &f);
                if (dummy != 0) next = child;
            }
            if (next == nullptr) return -1;
            cell = next;
        }
        return -1;
    };
    // Cell sides halve from 64 to 2 at depth 5. The box from 0.4 to 0.6 would also fit a cell of
    // side 1 at depth 6, so it is the depth limit that stops it.
    OBJ_tdst_GameObject_* tiny = Thing({0.5f, 0.5f, 5}, 0.1f);
    EXPECT_EQ(depthOf(tiny), 5) << "never deeper than five levels";
    OBJ_tdst_GameObject_* across = Thing({32, 10, 5}, 1.0f);
    EXPECT_EQ(depthOf(across), 0) << "crosses the top's x centre line";
    OBJ_tdst_GameObject_* touching = Keep(Box({31.0f - 0.997f, 10, 5}, {-1, -1, -1}, {1, 1, 1}, 15));
    touching->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
    VisibilityManager::sm_Instance.AddObject(touching);  // max x = 32.003: within 0.005 of the line
    EXPECT_GT(depthOf(touching), 0) << "passes the centre line by only 0.003: goes to the lower-x child";
    OBJ_tdst_GameObject_* mover = Thing({10, 10, 5}, 1.0f, OBJ_C_ControlFlag_Moving);
    EXPECT_EQ(depthOf(mover), -1) << "a moving object is never taken";
    OBJ_tdst_GameObject_* lamp = Keep(Box({10, 10, 5}, {-1, -1, -1}, {1, 1, 1}, 15,
                                          OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                              OBJ_C_IdentityFlag_Lights | OBJ_C_IdentityFlag_ExtendedObject));
    // The quadtree is asked directly with world corners, and 0 is its answer for an object it
    // refuses.
    EXPECT_EQ(top->AddObject(lamp, {9, 9, 4}, {11, 11, 6}), 0) << "a light is never taken";
    NodeQuadtree* lowX = top->m_children[0];
    ASSERT_NE(lowX, nullptr);
    VisibilityManager::sm_Instance.RemoveObject(tiny);
    VisibilityManager::sm_Instance.RemoveObject(touching);
    // The slot is read again because `lowX` points to a deleted cell once its last object is gone,
    // and must not be used after the removals.
    EXPECT_EQ(top->m_children[0], nullptr) << "the emptied child is deleted";
}

TEST_F(VisTreeTest, OccludersApplyLargestFirstAndAtMostSixteen) {
    Sector({-500, -10, -50}, {500, 500, 50});
    std::vector<NodeOccluder*> occluders;
    for (int i = 0; i < 20; ++i) {
        OBJ_tdst_GameObject_* o = Element(MDF_SectoElement::Occluder, {-5.0f + i, 100, -5}, {-4.0f + i, 100.1f, 5});
        VisibilityManager::sm_Instance.AddOccluder(o);
        occluders.push_back(m_root->FindOccluder(o));
    }
    // The state is written by hand and no frame is run, so ApplyOccluders alone decides what stays
    // active. The factors rise from 0.1 to 0.29 with the index.
    for (int i = 0; i < 20; ++i) {
        occluders[i]->m_active = 1;
        occluders[i]->m_factor = 0.1f + 0.01f * static_cast<float>(i);
        occluders[i]->m_occluderObject->f_VisibilityFactor = 0.5f;
    }
    occluders[3]->m_occluderObject->f_VisibilityFactor = 0.05f;  // not above the threshold
    m_root->ApplyOccluders(vistest::FakeDisplay(), m_world);
    // The universe's list is sorted in place while `occluders` keeps the order of creation, so the
    // indexes used here stay valid.
    EXPECT_EQ(m_root->m_occluders[0], occluders[19]) << "larger node factor first";
    uint32_t active = 0;
    for (NodeOccluder* o : m_root->m_occluders) active += o->m_active;
    // Number 3 fails the threshold. From the largest factor down, numbers 19 to 4 fill the sixteen
    // places, and 2, 1 and 0 are turned off.
    EXPECT_EQ(active, 16u) << "19 candidates, 16 applied, the rest made inactive";
    EXPECT_EQ(occluders[3]->m_active, 0u);
    NodeOccluder* first = occluders[0];
    NodeOccluder* second = occluders[1];
    first->m_active = second->m_active = 1;
    first->m_factor = 0.3f;
    second->m_factor = 0.6f;
    // Compare takes pointers to list entries, as a sort callback does, and a negative result puts
    // its first argument in front: 0.6 goes before 0.3.
    EXPECT_EQ(NodeOccluder::Compare(&second, &first), -1);
    EXPECT_EQ(NodeOccluder::Compare(&first, &second), 1);
    first->m_active = 0;
    EXPECT_EQ(NodeOccluder::Compare(&first, &second), 1) << "inactive after active";
    second->m_active = 0;
    // Two inactive occluders are equal even though their factors, 0.3 and 0.6, differ.
    EXPECT_EQ(NodeOccluder::Compare(&first, &second), 0);
}

// At namespace scope so that the drawing service, a lambda without captures, can count its calls.
int g_drawn = 0;

TEST_F(VisTreeTest, LateObjectsOfSectorsAndQuadtreesAreDrawnAfterAndTheirListsEmptiedEachFrame) {
    OBJ_tdst_GameObject_* room = Sector({-10, 0, -5}, {10, 20, 5});
    OBJ_tdst_GameObject_* area = Element(MDF_SectoElement::Quadtree, {20, 0, -5}, {40, 20, 5});
    VisibilityManager::sm_Instance.AddQuadtree(area);
    VIS_g_Services.GRO_Render = [](OBJ_tdst_GameObject_*) { ++g_drawn; };
    auto late = [&](const MATH_tdst_Vector_& p) {
        OBJ_tdst_GameObject_* o = Keep(Box(p, {-1, -1, -1}, {1, 1, 1}, 15,
                                           OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                               OBJ_C_IdentityFlag_DrawnLate));
        // A made-up, non-null address gives the object something to draw. The replaced drawing
        // service only counts and never follows it.
        o->pst_Base->pst_Visu->pst_Object = reinterpret_cast<GRO_tdst_Struct_*>(uintptr_t{0x100});
        VisibilityManager::sm_Instance.AddObject(o);
        return o;
    };
    OBJ_tdst_GameObject_* inRoom = late({0, 10, 0});
    OBJ_tdst_GameObject_* inArea = late({25, 15, 0});
    // The eye stands in the room, which keeps the quadtree active. Looking along the diagonal, the
    // room's object lies across the left edge of the view at a ratio of -1, and the quadtree's
    // object is inside at about 0.43.
    Look({0, 5, 0}, 1, 1);
    // One frame could not show a list that is never emptied; over three frames its size would go
    // 1, 2, 3.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        g_drawn = 0;
        VisibilityManager::sm_Instance.Render(vistest::FakeDisplay(), m_world);
        EXPECT_EQ(g_drawn, 0) << "late objects wait for the second pass";
        EXPECT_EQ(m_root->FindSector(room)->RenderAfterList().size(), 1u) << "emptied each frame, not grown";
        VisibilityManager::sm_Instance.RenderAfter(vistest::FakeDisplay(), m_world);
        EXPECT_EQ(g_drawn, 2) << "the sector's and the quadtree's late objects are drawn";
    }
    // The made-up addresses are removed before TearDown deletes the objects.
    for (auto* o : {inRoom, inArea}) o->pst_Base->pst_Visu->pst_Object = nullptr;
}

TEST_F(VisTreeTest, ASectorKeepsItsFirstSectorLightAndHoldsNoLight) {
    OBJ_tdst_GameObject_* room = Sector({-10, 0, -5}, {10, 20, 5});
    // Tells the lights apart by address alone: 0x200 is a sector light and any other value has no
    // flags.
    OBJ_g_Services.LIGHT_ul_GetFlags = [](GRO_tdst_Struct_* l) {
        return reinterpret_cast<uintptr_t>(l) == 0x200 ? VIS_Cul_Light_SectorLight : 0u;
    };
    auto lamp = [&](uintptr_t light) {
        OBJ_tdst_GameObject_* o = Keep(Box({0, 10, 0}, {-1, -1, -1}, {1, 1, 1}, 15));
        EXPECT_TRUE(OBJ_GameObject_CreateExtendedIfNot(o));
        // The light is attached before AddObject, because the tree decides while adding whether
        // the object is a light and whether the sector takes it as its own.
        o->pst_Extended->pst_Light = reinterpret_cast<GRO_tdst_Struct_*>(light);
        VisibilityManager::sm_Instance.AddObject(o);
        return o;
    };
    OBJ_tdst_GameObject_* plainLamp = lamp(0x100);
    OBJ_tdst_GameObject_* first = lamp(0x200);
    OBJ_tdst_GameObject_* second = lamp(0x200);
    NodeSector* sector = m_root->FindSector(room);
    // The plain lamp came earlier but did not take the place, and the second sector light did not
    // replace the first.
    EXPECT_EQ(sector->m_lightObject, first);
    EXPECT_EQ(VisibilityManager::sm_Instance.GetSectorLightObject(first->l_SectorIndex), first);
    // The room is the only sector, with index 0, so -1 and 1 lie just outside the range on either
    // side and must give null.
    for (const int32_t none : {-1, 1}) EXPECT_EQ(VisibilityManager::sm_Instance.GetSectorLightObject(none), nullptr);
    EXPECT_EQ(sector->ObjectCount(), 0u) << "lights are not held by the sector";
    // The three lamps fill slots 0, 1 and 2 in the order they were added.
    EXPECT_EQ(m_root->FindObject(second), 2) << "the universe's own table keeps them";
    // A light is given the index of the sector it stands in even though that sector does not hold
    // it.
    EXPECT_EQ(plainLamp->l_SectorIndex, 0);
    for (auto* o : {plainLamp, first, second}) o->pst_Extended->pst_Light = nullptr;
    // VisTest saves and restores only `VIS_g_Services`, so this entry of the object services is
    // cleared by hand.
    OBJ_g_Services.LIGHT_ul_GetFlags = nullptr;
}

}  // namespace
