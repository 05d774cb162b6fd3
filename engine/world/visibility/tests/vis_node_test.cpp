// The node base: its object table, the box tests, the node's own culling,
// the per-object decision, occlusion of one object and the render pass.
#include <string>
#include <vector>

#include "engine/world/visibility/tests/vis_test_support.h"

namespace {

using namespace VisibilityManagement;
using vistest::VisTest;

// Exercises the node base class through a minimal concrete node. The tests go from plain box
// geometry to the object table, then to culling a whole node, culling one object, hiding one
// object behind an occluder, and the render pass. The scene's eye is at the origin looking along
// +y, so positions with positive y are ahead and negative ones behind. Most checks read the state
// left on the node or object, while the render test records its draw calls in a shared trace.
class TestNode : public Node {
public:
    using Node::Node;
    void UpdateVisibility(GDInterface*, WOR_tdst_World_*) override {}
    void OccludeObjects(GDInterface*, WOR_tdst_World_*, float) override {}
    void Render(GDInterface* d, WOR_tdst_World_* w) override { RenderAllObjects(d, w); }
    void RemoveAll(int) override { RemoveAllObjects(1); }
    int GetObjectTableGranularity() override { return 2; }
};

// The render service is a plain function pointer and cannot carry a test's own data, so the trace
// is reached through this global. It must be set before anything is rendered.
std::vector<std::string>* g_trace = nullptr;
void RecordRender(OBJ_tdst_GameObject_* o) { g_trace->push_back("render " + std::to_string(o->uc_LOD)); }

TEST(VisBoxTest, PointsAndVolumes) {
    const MATH_tdst_Vector_ lo = {0, 0, 0}, hi = {1, 1, 1};
    // Together with the next check this places the tolerance between 0.004 and 0.006 without
    // fixing its exact value.
    EXPECT_TRUE(IsPointInAABB({1.004f, 0.5f, 0.5f}, lo, hi)) << "0.004 outside is within tolerance";
    EXPECT_FALSE(IsPointInAABB({1.006f, 0.5f, 0.5f}, lo, hi));
    // A height of 9 is far outside the box, so this passes only if z is ignored.
    EXPECT_TRUE(IsPointInAABBNoZ({0.5f, 0.5f, 9.0f}, lo, hi));
    EXPECT_EQ(AABBIntersectionVolume(lo, hi, {1, 0, 0}, {2, 1, 1}), 0.0f) << "touching on a face";
    // The overlap runs from 0.5 to 1 on each axis, and 0.5 * 0.5 * 0.5 = 0.125.
    EXPECT_FLOAT_EQ(AABBIntersectionVolume(lo, hi, {0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}), 0.125f);
    // The boxes are apart on all three axes, where the raw extents would be negative (1 - 3 = -2).
    // The result must still be 0 and not their product.
    EXPECT_EQ(AABBIntersectionVolume(lo, hi, {3, 3, 3}, {4, 4, 4}), 0.0f);
    EXPECT_TRUE(IsAABBInAABB({0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f}, lo, hi));
    // The inner box is too tall by 2. The same box passes the next check, which leaves out z.
    EXPECT_FALSE(IsAABBInAABB({0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 3.0f}, lo, hi));
    EXPECT_TRUE(IsAABBInAABBNoZ({0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 3.0f}, lo, hi));
}

TEST_F(VisTest, TableKeepsInsertionOrderAndGrowsByGranularity) {
    Start();
    TestNode node;
    OBJ_tdst_GameObject_* a = Box({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    OBJ_tdst_GameObject_* b = Box({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    OBJ_tdst_GameObject_* c = Box({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    const MATH_tdst_Vector_ z = {0, 0, 0};
    // One object is added twice, and both adds must succeed: the table does not look for
    // duplicates.
    for (auto* o : {c, a, b, a}) EXPECT_EQ(node.AddObject(o, z, z), 1);
    ASSERT_EQ(node.ObjectCount(), 4u);
    // The third add goes past the first step of 2, so the table grows once more to 4.
    EXPECT_EQ(node.m_capacity, 4u) << "two steps of 2";
    const OBJ_tdst_GameObject_* order[] = {c, a, b, a};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(node.ObjectAt(i), order[i]) << "insertion order, duplicates kept";
    // Of the two entries for this object, the search gives the first, at index 1.
    EXPECT_EQ(node.FindObject(a), 1);
    // Only that first entry goes. The later ones move down one place and keep their order, so b is
    // now at 1 and the second a is at 2.
    EXPECT_EQ(node.RemoveObject(a), 1);
    EXPECT_EQ(node.ObjectAt(1), b);
    EXPECT_EQ(node.FindObject(a), 2);
    // Two of these marks belong to the tree and one does not, so the test can tell a selective
    // clear from a full one.
    a->uw_RuntimeFlags |= OBJ_C_Runtime_InSector | OBJ_C_Runtime_InQuadtree | OBJ_C_Runtime_Handled;
    node.RemoveAllObjects(1);
    EXPECT_EQ(node.ObjectCount(), 0u);
    EXPECT_EQ(a->uw_RuntimeFlags, OBJ_C_Runtime_Handled) << "only the tree's marks cleared";
    // Removing an object that is not in the table gives 0 and is not an error.
    EXPECT_EQ(node.RemoveObject(a), 0);
    for (auto* o : {a, b, c}) OBJ_GameObject_Delete(o, 0);
}

TEST_F(VisTest, NodeCulling) {
    StartScene();
    // Centred 100 units straight ahead, so its position alone gives no reason to cull it.
    TestNode far({-1, 99, -1}, {1, 101, 1});
    int inside = 0, culled = 0;
    far.m_active = 0;
    far.CullNode(&inside, &culled, {0, 0, 0}, 1);
    EXPECT_EQ(culled, 1) << "an inactive node is culled whatever its box";
    EXPECT_EQ(far.m_opacity, -1.0f);
    far.m_active = 1;
    // The last argument turns distance fading on. With 0 the factor must be 1 however far away the
    // node is.
    far.CullNode(&inside, &culled, {0, 0, 0}, 0);
    EXPECT_EQ(culled, 0);
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(far.m_factor, 1.0f) << "no fading asked";

    // 10 units away after half the diagonal: fully visible without a ratio.
    const float h = std::sqrt(3.0f);
    // The centre lies at y = 10 + h, so taking off half the diagonal leaves a distance of exactly
    // 10.
    TestNode near({-1, 10 + h - 1, -1}, {1, 10 + h + 1, 1});
    near.CullNode(&inside, &culled, {0, 0, 0}, 1);
    EXPECT_EQ(near.m_factor, 1.0f);
    EXPECT_EQ(near.m_opacity, 1.0f);

    TestNode behind({-1, -20, -1}, {1, -18, 1});
    behind.CullNode(&inside, &culled, {0, 0, 0}, 1);
    EXPECT_EQ(culled, 1);
    // A node that is inactive or out of view gets opacity -1. One dropped for being too small in
    // the distance gets 0, as the speck below shows, so the two reasons can be told apart.
    EXPECT_EQ(behind.m_opacity, -1.0f);

    // Far and tiny: dropped with opacity 0.
    TestNode speck({-0.1f, 400, -0.1f}, {0.1f, 400.2f, 0.1f});
    speck.CullNode(&inside, &culled, {0, 0, 0}, 1);
    EXPECT_EQ(culled, 1);
    EXPECT_EQ(speck.m_opacity, 0.0f);
}

// The cases set the rules against each other. An object behind the camera is culled, but the same
// position with the always-visible flag is shown at full factor.
TEST_F(VisTest, ObjectCullingRules) {
    StartScene();
    TestNode node;
    struct Case {
        const char* why;
        MATH_tdst_Vector_ position;
        uint32_t addStatus, removeStatus;
        uint8_t misc;
        bool culled;
        float factor;
    };
    const Case cases[] = {
        {"visible ahead", {0, 20, 0}, 0, 0, 0, false, 1.0f},
        {"outside the engine stays culled", {0, 20, 0}, 0, OBJ_C_ControlFlag_InEngine, 0, true, -2.0f},
        {"never shown", {0, 20, 0}, 0, 0, OBJ_C_MiscFlag_NeverShown, true, 0.0f},
        {"invisible by control", {0, 20, 0}, OBJ_C_ControlFlag_ForceInvisible, 0, 0, true, 0.0f},
        {"exactly at the eye", {0, 0, 0}, 0, 0, 0, true, 0.0f},
        {"behind the camera", {0, -20, 0}, 0, 0, 0, true, 0.0f},
        {"always shown, even behind", {0, -20, 0}, OBJ_C_ControlFlag_AlwaysVisible, 0, 0, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* o = Box(c.position, {-1, -1, -1}, {1, 1, 1}, 15);
        // Flags are added first and removed second, so a case can also take away one that the box
        // helper set.
        o->ul_StatusAndControlFlags = (o->ul_StatusAndControlFlags | c.addStatus) & ~c.removeStatus;
        o->c_MiscFlags |= c.misc;
        // A start value that the culling does not produce in these cases. The object outside the
        // engine must still hold -2 afterwards, which shows it was passed over and not worked out
        // again.
        o->f_VisibilityFactor = -2.0f;
        node.CullObject(vistest::FakeDisplay(), m_world, o);
        EXPECT_EQ((o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled) != 0, c.culled);
        EXPECT_EQ(o->f_VisibilityFactor, c.factor);
        OBJ_GameObject_Delete(o, 0);
    }
}

TEST_F(VisTest, OcclusionOfOneObject) {
    StartScene();
    TestNode node;
    // A shadow volume: the culling state made of four planes around +y and
    // a front plane at y = 10 (an occluder's quad facing away from the eye).
    const MATH_tdst_Vector_ normal = {0, 1, 0}, at = {0, 10, 0};
    // This switches on a plane test shared by all culling, so the test has to switch it off again
    // at its end. The plane at y = 10 puts objects at y = 30 behind the occluder and those at y =
    // 5 in front.
    OBJ_EnableFrontPlaneTest(&normal, &at);
    struct Case {
        const char* why;
        MATH_tdst_Vector_ position;
        uint32_t identity;
        bool sphere;
        uint8_t visi;
        float factor;
        bool hidden;
    };
    const uint32_t visual = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
    // The first case is hidden. Each of the others changes one input from it, so that input alone
    // must be what keeps the object visible.
    const Case cases[] = {
        {"behind the occluder, smaller", {0, 30, 0}, visual, false, 0, 0.1f, true},
        {"in front of the occluder", {0, 5, 0}, visual, false, 0, 0.1f, false},
        {"looks larger than the occluder", {0, 30, 0}, visual, false, 0, 0.9f, false},
        {"never occluded", {0, 30, 0}, visual, false, VIZ_VISI_NEVER_OCCLUDED, 0.1f, false},
        {"a sphere volume", {0, 30, 0}, visual, true, 0, 0.1f, false},
        {"a light", {0, 30, 0},
         visual | OBJ_C_IdentityFlag_Lights | OBJ_C_IdentityFlag_ExtendedObject,
         false, 0, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* o = Box(c.position, {-1, -1, -1}, {1, 1, 1}, 15, c.identity);
        if (c.sphere) OBJ_BV_ChangeType(o->pst_BV, OBJ_C_BV_Sphere);
        o->uc_VisiByte |= c.visi;
        o->f_VisibilityFactor = c.factor;
        // An arbitrary opacity that must come through unchanged when the object is not hidden.
        o->f_Opacity = 0.7f;
        // The second argument is the occluder's own factor. An object at 0.1 looks smaller than
        // 0.5 and can be hidden, while one at 0.9 looks larger and cannot.
        node.OcclusionCullObject(o, 0.5f);
        EXPECT_EQ((o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled) != 0, c.hidden);
        EXPECT_EQ(o->f_Opacity, c.hidden ? -1.0f : 0.7f);
        // A hidden object loses its factor as well, going from 0.1 to 0. A visible one keeps the
        // factor it came with.
        EXPECT_EQ(o->f_VisibilityFactor, c.hidden ? 0.0f : c.factor);
        OBJ_GameObject_Delete(o, 0);
    }
    OBJ_DisableFrontPlaneTest();
}

TEST_F(VisTest, RenderPassDrawsLateObjectsAfterAndKeepsOutsideObjectsDrawn) {
    StartScene();
    std::vector<std::string> trace;
    g_trace = &trace;
    VIS_g_Services.GRO_Render = &RecordRender;
    TestNode node;
    const MATH_tdst_Vector_ z = {0, 0, 0};
    // Each object's LOD byte names it in the trace.
    auto make = [&](uint8_t name, uint32_t extraIdentity, bool culled, uint8_t byteC) {
        OBJ_tdst_GameObject_* o = Box({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 15,
                                      OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu | extraIdentity);
        // The address is made up and only has to be non-null, so the object counts as having
        // something to draw. The recording function does not follow it.
        o->pst_Base->pst_Visu->pst_Object = reinterpret_cast<GRO_tdst_Struct_*>(uintptr_t{0x100});
        o->uc_LOD = name;
        if (culled) o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Culled;
        o->uc_FileByteC = byteC;
        node.AddObject(o, z, z);
        return o;
    };
    OBJ_tdst_GameObject_* objects[] = {
        make(1, 0, false, 0),
        make(2, OBJ_C_IdentityFlag_DrawnLate, false, 0),
        make(3, 0, true, 0),
        make(4, 0, true, VIZ_FILEC_NO_SECTOR),
    };
    // Object 1 is drawn at once and object 2 is put off. Object 3 is culled and skipped. Object 4
    // is culled as well, but its file byte marks it as belonging to no sector, so it is drawn
    // anyway.
    node.Render(vistest::FakeDisplay(), m_world);
    EXPECT_EQ(trace, (std::vector<std::string>{"render 1", "render 4"}));
    ASSERT_EQ(node.RenderAfterList().size(), 1u);
    // The objects put off are drawn only by this separate call, after the normal pass.
    node.RenderAllAfterObjects(vistest::FakeDisplay(), m_world);
    EXPECT_EQ(trace.back(), "render 2");
    // The trace is a local of this test, so the global must not keep pointing at it.
    g_trace = nullptr;
    for (auto* o : objects) {
        // The made-up address is taken out before the deletion, which could otherwise treat it as
        // a real graphic object.
        o->pst_Base->pst_Visu->pst_Object = nullptr;
        OBJ_GameObject_Delete(o, 0);
    }
}

}  // namespace
