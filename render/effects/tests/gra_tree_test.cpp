// The grass patch tree: box unions and spheres, the rebuild's order and
// axes, and the selection's levels, distances and culling.
#include <cmath>

#include "engine/base/math/mth_rotation.h"

#include "render/effects/tests/gra_test_support.h"

namespace gfxtest {
namespace {

using GraTree = GrassTest;

// Fills in only the two corners and the valid flag. A default box has valid 0, and Build drops
// patches with such a box, so the flag must be set for the patch to reach the tree. The corners
// are stored as given, unordered and unchecked, which lets a test put NaN in one of them.
GRA_GrassPatch PatchAt(float x0, float y0, float z0, float x1, float y1, float z1) {
    GRA_GrassPatch p;
    p.box.min = {x0, y0, z0};
    p.box.max = {x1, y1, z1};
    p.box.valid = 1;
    return p;
}

TEST_F(GraTree, BoxesJoinAndMeetSpheres) {
    GRA_Box a, b;
    // Both boxes are still as constructed, so joining them must not make the result valid.
    a.Add(b);
    EXPECT_EQ(a.valid, 0) << "an invalid box adds nothing";
    b.min = {1, 2, 3}, b.max = {4, 5, 6}, b.valid = 1;
    a.Add(b);
    EXPECT_EQ(a.valid, 1);
    EXPECT_EQ(a.max.y, 5.0f);
    GRA_Box c;
    c.min = {-1, 3, 0}, c.max = {2, 9, 1}, c.valid = 1;
    // The union is now (-1, 2, 0) to (4, 9, 6). The checks take corners from both inputs: x -1, z
    // 0 and y 9 come from c, while z 6 must survive from b.
    a.Add(c);
    EXPECT_EQ(a.min.x, -1.0f);
    EXPECT_EQ(a.min.z, 0.0f);
    EXPECT_EQ(a.max.y, 9.0f);
    EXPECT_EQ(a.max.z, 6.0f);
    // A 6 x 8 x 0 box is the sphere of radius 5 around (3, 4, 0); touching
    // is not meeting.
    GRA_Box d;
    d.min = {0, 0, 0}, d.max = {6, 8, 0}, d.valid = 1;
    // The box meets when the distance between centres is below 5 + r. From (3, 11, 0) that
    // distance is 7, so 2.01 meets and 2.0 only touches; from (3, 12, 0) it is 8 against 7.9. The
    // nearest point of the box itself is 3 away from (3, 11, 0), so the 2.01 case tells the
    // bounding sphere apart from an exact box test.
    const struct {
        MATH_tdst_Vector_ p;
        float r;
        int meets;
    } cases[] = {{{3, 4, 0}, 0.0f, 1}, {{3, 11, 0}, 2.01f, 1}, {{3, 11, 0}, 2.0f, 0}, {{3, 12, 0}, 2.9f, 0}};
    for (const auto& c2 : cases) {
        SCOPED_TRACE(testing::Message() << c2.p.y << " radius " << c2.r);
        EXPECT_EQ(d.IntersectsBoxSphereWithSphere(c2.p, c2.r), c2.meets);
    }
}

TEST_F(GraTree, BuildSplitsAlongTheLongestAxisDepthFirst) {
    GRA_GrassTree one;
    one.patches.push_back(PatchAt(0, 0, 0, 1, 1, 1));
    one.Build();
    ASSERT_EQ(one.nodes.size(), 1u);
    // In a leaf, first is an index into patches and second is the GRA_C_Leaf marker; in an inner
    // node both are indices of child nodes. One patch makes the root itself a leaf.
    EXPECT_EQ(one.nodes[0].first, 0);
    EXPECT_EQ(one.nodes[0].second, GRA_C_Leaf);

    // Centres along x at 10, 0 and 5.
    GRA_GrassTree three;
    three.patches = {PatchAt(9, 0, 0, 11, 1, 1), PatchAt(-1, 0, 0, 1, 1, 1), PatchAt(4, 0, 0, 6, 1, 1)};
    three.Build();
    ASSERT_EQ(three.nodes.size(), 5u);
    // Sorted by centre the patches are 1, 2, 0. The root puts one patch on its left and two on its
    // right, so node 1 is the leaf of patch 1, and node 2 is split again into leaves 3 and 4.
    // Leaves keep the indices of the unsorted patch list, and n patches give 2n - 1 nodes.
    EXPECT_EQ(three.nodes[0].first, 1);
    EXPECT_EQ(three.nodes[0].second, 2);
    EXPECT_EQ(three.nodes[1].second, GRA_C_Leaf);
    EXPECT_EQ(three.nodes[1].first, 1) << "the patch at 0";
    EXPECT_EQ(three.nodes[2].first, 3);
    EXPECT_EQ(three.nodes[2].second, 4);
    EXPECT_EQ(three.nodes[3].first, 2) << "the patch at 5";
    EXPECT_EQ(three.nodes[4].first, 0) << "the patch at 10";
    // The root's box is the union of its patches: -1 comes from patch 1 and 11 from patch 0.
    EXPECT_EQ(three.nodes[0].box.min.x, -1.0f);
    EXPECT_EQ(three.nodes[0].box.max.x, 11.0f);

    // Extent (4, 2, 9) sorts along z, (4, 4, 1) along x: the first leaf
    // holds the lower patch on that axis.
    const struct {
        // Both pairs are chosen so that a wrong axis would give the other order. In the first,
        // patch 1 is lower on z but patch 0 is lower on x and y. In the second, x and y tie at 4
        // and x must win: patch 1 is lower on x, patch 0 on y.
        GRA_GrassPatch a, b;
        int firstLeafPatch;
    } axes[] = {{PatchAt(0, 0, 8, 1, 1, 9), PatchAt(3, 1, 0, 4, 2, 1), 1},
                {PatchAt(3, 0, 0, 4, 1, 1), PatchAt(0, 3, 0, 1, 4, 1), 1}};
    for (const auto& c : axes) {
        GRA_GrassTree t;
        t.patches = {c.a, c.b};
        t.Build();
        ASSERT_EQ(t.nodes.size(), 3u);
        EXPECT_EQ(t.nodes[1].first, c.firstLeafPatch);
    }
}

TEST_F(GraTree, BuildDropsInvalidPatches) {
    GRA_GrassTree t;
    t.patches = {PatchAt(0, 0, 0, 1, 1, 1), PatchAt(5, 0, 0, 6, 1, 1)};
    t.patches[0].box.valid = 0;
    // Build erases the invalid patch from the list itself, so the surviving patch moves from index
    // 1 to 0. An index into patches taken before a Build may not hold after it.
    t.Build();
    ASSERT_EQ(t.patches.size(), 1u);
    EXPECT_EQ(t.patches[0].box.min.x, 5.0f);
    EXPECT_EQ(t.nodes.size(), 1u);
    // With nothing valid left, the rebuild must also clear the node of the previous build, which
    // would otherwise point at a patch that is gone.
    t.patches[0].box.valid = 0;
    t.Build();
    EXPECT_TRUE(t.patches.empty());
    EXPECT_TRUE(t.nodes.empty());
}

TEST_F(GraTree, SelectionGivesFractionalLevelsByDistance) {
    GRA_GrassTree t;
    // The patch is flat and centred on the origin, and so is the eye, so the field's y translation
    // below is exactly the distance that selection measures.
    t.patches = {PatchAt(-1, -1, 0, 1, 1, 0)};
    t.Build();
    GRA_PatternOptions o;
    o.levelCount = 3;
    o.levels[0] = {20, 8}, o.levels[1] = {40, 4}, o.levels[2] = {60, 2};
    CAM_tdst_Camera_ camera{};
    MATH_SetIdentityMatrix(&camera.st_Matrix);
    // The level is the index of the band plus the fraction of the way through it: distance 30 lies
    // half-way from 20 to 40, giving 1.5, and 59.5 gives 2 + 19.5 / 20 = 2.975. The last distance
    // is exclusive, so 60 selects nothing. A forced level of 0 or more replaces the result and
    // also selects beyond the last distance; -1 leaves the choice to the distance.
    const struct {
        float distance;
        int32_t forced;
        bool selected;
        float level;
    } cases[] = {{30, -1, true, 1.5f}, {10, -1, true, 0.5f}, {59.5f, -1, true, 2.975f}, {60, -1, false, 0},
                 {90, -1, false, 0},   {90, 2, true, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance << " forced " << c.forced);
        MATH_tdst_Matrix_ m;
        MATH_SetIdentityMatrix(&m);
        m.T = {0, c.distance, 0};
        std::vector<GRA_PatchToRender> list;
        GRA_GetGrassPatchesToRender(&t, &o, 0, &m, &camera, &list, c.forced);
        ASSERT_EQ(list.size(), c.selected ? 1u : 0u);
        if (!c.selected) continue;
        EXPECT_NEAR(list[0].level, c.level, 1e-4f);
        EXPECT_NEAR(list[0].distance, c.distance, 1e-4f);
    }
}

// A distance of no number (a damaged box, a field or eye placed at no
// number) selects nothing, forced or not; level distances of no number
// never walk the comparison past the levels.
TEST_F(GraTree, NoNumberSelectsNothingAndStaysWithinTheLevels) {
    // Each comparison with NaN is false, so a test of the form "too far, skip" lets such a
    // distance through. The cases below hold the selection to rejecting it explicitly.
    const float nan = std::nanf("");
    GRA_PatternOptions o;
    o.levelCount = 3;
    o.levels[0] = {20, 8}, o.levels[1] = {40, 4}, o.levels[2] = {60, 2};
    CAM_tdst_Camera_ camera{};
    const struct {
        const char* why;
        GRA_GrassPatch patch;
        float fieldX;
        float eyeX;
        int32_t forced;
        size_t selected;
    } cases[] = {
        {"a sound patch, for comparison", PatchAt(-1, -1, 0, 1, 1, 0), 0, 0, -1, 1},
        {"a patch box of no number", PatchAt(nan, -1, 0, 1, 1, 0), 0, 0, -1, 0},
        {"a patch box of no number, level forced", PatchAt(-1, -1, nan, 1, 1, 0), 0, 0, 2, 0},
        {"a field at no number", PatchAt(-1, -1, 0, 1, 1, 0), nan, 0, -1, 0},
        {"an eye at no number", PatchAt(-1, -1, 0, 1, 1, 0), 0, nan, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        GRA_GrassTree t;
        t.patches = {c.patch};
        // The single leaf is put together by hand instead of by Build, so the damaged box reaches
        // the selection whatever a build would do with it.
        t.nodes.push_back({});
        t.nodes[0].first = 0;
        t.nodes[0].second = GRA_C_Leaf;
        t.nodes[0].box = c.patch.box;
        MATH_SetIdentityMatrix(&camera.st_Matrix);
        camera.st_Matrix.T.x = c.eyeX;
        MATH_tdst_Matrix_ m;
        MATH_SetIdentityMatrix(&m);
        // The field stands 10 away, well inside the first level, so the sound patch is selected
        // and the other cases fail only because of their one NaN.
        m.T = {c.fieldX, 10, 0};
        std::vector<GRA_PatchToRender> list;
        GRA_GetGrassPatchesToRender(&t, &o, 0, &m, &camera, &list, c.forced);
        EXPECT_EQ(list.size(), c.selected);
    }

    GRA_GrassTree t;
    t.patches = {PatchAt(-1, -1, 0, 1, 1, 0)};
    t.Build();
    MATH_SetIdentityMatrix(&camera.st_Matrix);
    // The whole array is overwritten, not just the three levels in use. A search that goes on
    // until the distance is below a level's would never stop on these values, so it has to be
    // bounded by levelCount.
    for (GRA_PatternLevel& l : o.levels) l.distance = nan;
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    m.T = {0, 10, 0};
    std::vector<GRA_PatchToRender> list;
    GRA_GetGrassPatchesToRender(&t, &o, 0, &m, &camera, &list, -1);
    EXPECT_TRUE(list.empty()) << "no level can be told at such distances";
}

// The culling test moves node boxes by the field's position only; the
// distance takes the whole matrix.
TEST_F(GraTree, CullingIgnoresTheFieldsRotation) {
    GRA_GrassTree t;
    // The box lies wholly at x > 0, off the rotation's axis, so turning it moves it to the other
    // side of the plane.
    t.patches = {PatchAt(2, -1, 0, 4, 1, 0)};
    t.Build();
    GRA_PatternOptions o;
    o.levelCount = 1;
    o.levels[0] = {100, 8};
    CAM_tdst_Camera_ camera{};
    MATH_SetIdentityMatrix(&camera.st_Matrix);
    // One plane: x >= 0 is inside.
    g_stCullingVars.st_PlaneA = {1, 0, 0};
    g_stCullingVars.f_Margin = 0.0f;
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    MATH_RotateMatrix_AroundLocalZAxis(&m, 3.14159265f);  // turned half round: the patch lands at x < 0
    m.lType |= MATH_Ci_Rotation;
    std::vector<GRA_PatchToRender> list;
    GRA_GetGrassPatchesToRender(&t, &o, 0, &m, &camera, &list, -1);
    // With the rotation applied the box would lie at x -4..-2 and be culled, so being selected
    // proves that only the translation is used. The distance is that of the centre, turned from
    // (3, 0, 0) to (-3, 0, 0).
    ASSERT_EQ(list.size(), 1u) << "the unrotated box at x 2..4 passes";
    EXPECT_NEAR(list[0].distance, 3.0f, 1e-4f);
    m.T = {-5, 0, 0};
    // The list still holds the entry of the first call; it is emptied so that the check below
    // speaks of the second call alone.
    list.clear();
    GRA_GetGrassPatchesToRender(&t, &o, 0, &m, &camera, &list, -1);
    EXPECT_TRUE(list.empty()) << "moved to x -3..-1 it is culled";
}

}  // namespace
}  // namespace gfxtest
