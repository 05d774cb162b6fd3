// The per-object rules: opacity fading, the visibility factor by priority
// class, the automatic class from the volume, the screen measures and their
// guards, the sight weighting and the level-of-detail value.
#include "engine/world/visibility/tests/vis_test_support.h"

namespace {

using namespace VisibilityManagement;
using vistest::VisTest;

// The table cases run at fade speed 1, where one step is 0.1: 0.2 goes to 0.3 or 0.1. The last
// check doubles the speed, so the same call moves 0.2 to 0.4.
TEST_F(VisTest, OpacityFadesByTheFrameTimeAndJumpsWhenItMust) {
    StartScene();
    struct Case {
        const char* why;
        float factor, current, distance, threshold;
        uint32_t disableFade;
        float expected;
    };
    // A factor below the threshold aims at opacity 0, otherwise the aim is 1. The 0.0003 row
    // depends on the animated threshold: it counts as too small there, so 0.5 steps down to 0.4
    // instead of up to 0.6.
    const Case cases[] = {
        {"fades in by speed x DT", 0.5f, 0.2f, 20.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 0.3f},
        {"fades out by speed x DT", 0.0f, 0.2f, 20.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 0.1f},
        {"camera cut: jumps to the target", 0.5f, 0.2f, 20.0f, VIZ_FACTOR_INVISIBLE_GRO, 3, 1.0f},
        {"closer than the safe distance: at once", 0.5f, 0.2f, 10.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 1.0f},
        {"15.0 is still inside 15.00005", 0.5f, 0.2f, 15.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 1.0f},
        {"just culled (-1) and visible: no fade-in", 0.5f, -1.0f, 100.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 1.0f},
        {"just culled and below the threshold", 0.0001f, -1.0f, 100.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 0.0f},
        {"already out stays out", 0.0f, 0.0f, 100.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 0.0f},
        {"the animated threshold is higher", 0.0003f, 0.5f, 100.0f, VIZ_FACTOR_INVISIBLE_ANI, 0, 0.4f},
        {"a step never passes the target", 1.0f, 0.95f, 100.0f, VIZ_FACTOR_INVISIBLE_GRO, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s_ulDisableFade = c.disableFade;
        EXPECT_NEAR(ComputeOpacity(c.factor, c.current, c.distance, c.threshold), c.expected, 1e-6f);
    }
    // This is shared state; a nonzero value here would make the next call jump straight to 1.0
    // instead of stepping to 0.4.
    s_ulDisableFade = 0;
    s_fFadeSpeedFactor = 2.0f;
    EXPECT_NEAR(ComputeOpacity(0.5f, 0.2f, 20.0f, VIZ_FACTOR_INVISIBLE_GRO), 0.4f, 1e-6f)
        << "a running actor fades faster";
}

TEST_F(VisTest, DistanceClassesKeepTheirFactorBetweenNearAndFar) {
    StartScene();
    OBJ_tdst_GameObject_* o = Box({0, 0, 0}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 3);
    struct Step {
        float distance;
        float factor;
    };
    // Class 3: near 60, far 80; in between the factor is what it was.
    const Step walk[] = {{59, 1}, {70, 1}, {80, 0}, {70, 0}, {59, 1}};
    // The steps depend on their order, because the object carries its factor from one call to the
    // next: 70 gives 1 after 59 but 0 after 80. Distances go in squared, so 59 is passed as 3481
    // against a near limit of 3600.
    for (const Step& s : walk) {
        SCOPED_TRACE(s.distance);
        int off = 0;
        ComputeVisibilityFactor(o, s.distance * s.distance, &off, 0);
        EXPECT_EQ(o->f_VisibilityFactor, s.factor);
        EXPECT_EQ(off, 0);
    }
    // Class 1 while the actor runs at full speed: 900 and 1600 doubled.
    OBJ_SetVisibilityPriority(o, 1);
    s_fFadeSpeedFactor = 2.0f;
    int off = 0;
    // Starting from 0 proves that the 1 below comes from the call, as a distance between the
    // limits would leave the factor alone.
    o->f_VisibilityFactor = 0.0f;
    ComputeVisibilityFactor(o, 1799.0f, &off, 0);
    EXPECT_EQ(o->f_VisibilityFactor, 1.0f);
    // 3200 is exactly the doubled far limit, so this also checks that the limit itself already
    // counts as far.
    ComputeVisibilityFactor(o, 3200.0f, &off, 0);
    EXPECT_EQ(o->f_VisibilityFactor, 0.0f);
    OBJ_SetVisibilityPriority(o, VIZ_CLASS_ALWAYS);
    // A low starting opacity shows that this class sets opacity to 1 directly, without fading,
    // even at a squared distance of 1e9.
    o->f_Opacity = 0.1f;
    ComputeVisibilityFactor(o, 1e9f, &off, 0);
    EXPECT_EQ(o->f_VisibilityFactor, 1.0f);
    EXPECT_EQ(o->f_Opacity, 1.0f);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(VisTest, ScreenRatioClassesFollowTheProjectedBox) {
    StartScene();
    // A 2 x 2 x 2 box straight ahead at depth 40; clip x = camera x / depth,
    // divided by the projected depth term.
    OBJ_tdst_GameObject_* o = Box({0, 40, 0}, {-1, -1, -1}, {1, 1, 1}, VIZ_CLASS_SCREEN_RATIO);
    int off = 0;
    ComputeVisibilityFactor(o, 1600.0f, &off, 0);
    // Corners at depths 39 and 41: widest at 39. Depth term z/w = P22 - n/cz.
    const float n = 0.05f, f = 1000.0f, p22 = (f + n) / (f - n);
    auto clip = [&](float x, float depth) { return (x / depth) / (p22 - n / depth); };
    const float width = clip(1, 39) - clip(-1, 39);
    // Clip space is 2 x 2 units, so the covered share is width times height over 4. This box is as
    // high as it is wide: about 0.0513 x 0.0513 x 0.25 = 0.00066.
    EXPECT_NEAR(o->f_VisibilityFactor, width * width * 0.25f, 1e-6f);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(o->f_Opacity, 1.0f) << "first sight after a cull: no fade-in";

    // Beyond the far distance: class 13 drops to 0, class 14 keeps a large
    // enough ratio.
    OBJ_tdst_GameObject_* big = Box({0, 300, 0}, {-60, -1, -60}, {60, 1, 60}, VIZ_CLASS_SCREEN_RATIO);
    // The half diagonal is about 85, so even measured from its bounding sphere the box is still
    // some 215 away.
    ComputeVisibilityFactor(big, 300.0f * 300.0f, &off, 0);
    EXPECT_EQ(big->f_VisibilityFactor, 0.0f);
    OBJ_SetVisibilityPriority(big, VIZ_CLASS_SCREEN_RATIO_FAR);
    ComputeVisibilityFactor(big, 300.0f * 300.0f, &off, 0);
    // At its nearest depth of 299 the box spans 120 / 299, about 0.4 of clip space in both
    // directions, which gives a ratio near 0.04.
    EXPECT_GT(big->f_VisibilityFactor, VIZ_DISTANCE_FACTOR_THRESHOLD);

    // Entirely left of the screen: off-screen, opacity untouched.
    OBJ_tdst_GameObject_* left = Box({-100, 40, 0}, {-1, -1, -1}, {1, 1, 1}, VIZ_CLASS_SCREEN_RATIO);
    left->f_Opacity = 0.5f;
    off = 0;
    // The squared distance matches the position (-100, 40). The box's rightmost point projects to
    // about -99 / 41 = -2.4, well past the left edge at -1.
    ComputeVisibilityFactor(left, 100.0f * 100.0f + 1600.0f, &off, 0);
    EXPECT_EQ(off, 1);
    EXPECT_EQ(left->f_Opacity, 0.5f);
    for (auto* x : {o, big, left}) OBJ_GameObject_Delete(x, 0);
}

TEST_F(VisTest, ScreenRatioIsCappedAndClipTransformIsGuarded) {
    StartScene();
    VisibilityManager& m = VisibilityManager::sm_Instance;
    m.UpdateVisibility(vistest::FakeDisplay(), m_world);  // builds the projection from the camera
    MATH_tdst_Vector_ huge[8];
    // The index bits pick the corner: the upper bit the side, the middle one the height, the
    // lowest a depth of 2 or 3. At depth 2 the box reaches about 25 in clip space on both sides,
    // far beyond the screen.
    for (int i = 0; i < 8; ++i) huge[i] = {(i < 4 ? 50.0f : -50.0f), 2.0f + (i & 1), ((i >> 1) & 1) ? 50.0f : -50.0f};
    int off = 0;
    EXPECT_EQ(m.ComputeScreenRatio(huge, &off), 1.0f) << "a box wider than the screen covers it once";

    struct Case {
        const char* why;
        MATH_tdst_Vector_ point;
    };
    const Case zero[] = {
        {"behind the eye", {0, -5, 0}},
        {"on the eye plane (w = 0)", {3, 0, 0}},
    };
    for (const Case& c : zero) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ out;
        // Here w is the depth in front of the eye, so dividing by it would give infinity for the
        // second point and a mirrored position for the first. Both must come out as 0 in x and z.
        m.TransformToClipSpace(&out, &c.point);
        EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
        EXPECT_EQ(out.x, 0.0f);
        EXPECT_EQ(out.z, 0.0f);
    }
    // An orthographic camera: no perspective division, finite results.
    vistest::g_camera.ul_Flags = 0;
    vistest::g_camera.f_OrthoFactorA = 10.0f;
    vistest::g_camera.f_OrthoFactorB = 2.0f;
    // The projection is built during the update, so the camera fields have to be changed before
    // this call to have any effect on the transform below.
    m.UpdateVisibility(vistest::FakeDisplay(), m_world);
    MATH_tdst_Vector_ out;
    const MATH_tdst_Vector_ p = {5, 30, 4};
    m.TransformToClipSpace(&out, &p);
    // The half size of the view is 10 x 2 = 20, so x = 5 / 20 = 0.25 whatever the depth of 30.
    // World z points up and clip y points down, hence the minus sign below.
    EXPECT_FLOAT_EQ(out.x, 5.0f / 20.0f);
    EXPECT_FLOAT_EQ(out.y, -4.0f / 20.0f);
    EXPECT_TRUE(std::isfinite(out.z));
}

TEST_F(VisTest, SightWeightingAndItsZeroDistance) {
    StartScene();
    s_bUseSightBasedFade = 1;
    const MATH_tdst_Vector_ ahead = {0, 10, 0}, side = {10, 0, 0}, none = {0, 0, 0};
    EXPECT_NEAR(GetSightBasedDistance(nullptr, ahead, 100.0f), 100.0f, 1e-3f) << "on the axis: c clamps to 0.97";
    // The cosine c between sight and object is held between 0.5 and 0.97, and the distance is
    // scaled by 1 + 5 x (0.97 - c). To the side c is 0.5, so k = 3.35 and the squared distance 100
    // grows to about 1122.
    const float k = 1.0f + 5.0f * (0.97f - 0.5f);
    EXPECT_NEAR(GetSightBasedDistance(nullptr, side, 100.0f), 100.0f * k * k, 1e-3f) << "60 degrees or more off";
    EXPECT_EQ(GetSightBasedDistance(nullptr, none, 0.0f), 0.0f) << "no division by a zero distance";
    s_bUseSightBasedFade = 0;
    EXPECT_EQ(GetSightBasedDistance(nullptr, side, 100.0f), 100.0f);
}

TEST_F(VisTest, PriorityClassFromTheVolume) {
    Start();
    struct Case {
        const char* why;
        MATH_tdst_Vector_ extent;
        uint32_t identity;
        uint8_t expected;
    };
    const uint32_t visual = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
    // Sides shorter than 1 count as 1, and the class goes up by one for each factor of 4 in
    // volume: 2 gives 1, 4 gives 2, 63.84 gives 3, and 4 to the 10th gives 11. The range that
    // would be class 12 is given 13.
    const Case cases[] = {
        {"2 x 0.5 x 0.5 counts as 2 x 1 x 1", {2, 0.5f, 0.5f}, visual, 1},
        {"exactly 4", {4, 1, 1}, visual, 2},
        {"just under 64", {3.99f, 4, 4}, visual, 3},
        {"1,048,576 is class 11", {1024, 1024, 1}, visual, 11},
        {"below 2^24 skips class 12", {4096, 4095, 1}, visual, 13},
        {"larger: class 14", {4096, 4096, 2}, visual, 14},
        {"animated objects get 13", {1, 1, 1}, OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Anims, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* o = vistest::VisTest::Box({0, 0, 0}, {0, 0, 0}, c.extent, 0, c.identity);
        AssignVisibilityPriority(o);
        // The class sits in the low four bits of the byte; the mask drops the flags stored above
        // it.
        EXPECT_EQ(o->uc_VisiByte & 0x0F, c.expected);
        OBJ_GameObject_Delete(o, 0);
    }
}

TEST_F(VisTest, WorldBoxAndCameraCutsAndLevelOfDetail) {
    StartScene();
    OBJ_tdst_GameObject_* o = Box({10, 0, 0}, {-1, -2, -3}, {1, 2, 3});
    MATH_tdst_Vector_ min, max;
    EXPECT_EQ(ExtractBV(o, &min, &max), 1);
    EXPECT_EQ(min.x, 9.0f);
    EXPECT_EQ(max.z, 3.0f);
    // The record is set aside and put back after the check, so that the object is whole again when
    // it is deleted at the end.
    float* bv = o->pst_BV;
    o->pst_BV = nullptr;
    EXPECT_EQ(ExtractBV(o, &min, &max), 0) << "no volume record";
    // Without a record the result is a box from -1 to 1 that ignores the object's position, here x
    // = 10.
    EXPECT_EQ(min.x, -1.0f);
    EXPECT_EQ(max.y, 1.0f);
    o->pst_BV = bv;

    // A move of exactly 10 units disables fading for this update and three more.
    VisibilityManager& m = VisibilityManager::sm_Instance;
    m.UpdateVisibility(vistest::FakeDisplay(), m_world);  // first update: the sight was zero
    // A cut sets the counter to 4 and the update takes one off at its end, so 3 is left after the
    // first update and the next three bring it to 0.
    EXPECT_EQ(s_ulDisableFade, 3u);
    for (int i = 0; i < 3; ++i) m.UpdateVisibility(vistest::FakeDisplay(), m_world);
    EXPECT_EQ(s_ulDisableFade, 0u);
    // The sight direction stays the same, so only the distance moved can cause the cut, and at
    // exactly 10 it must.
    Look({10, 0, 0}, 0, 1);
    m.UpdateVisibility(vistest::FakeDisplay(), m_world);
    EXPECT_EQ(s_ulDisableFade, 3u);

    // Level of detail: never 0, 255 for distance 0 or without a display.
    VIS_g_Services.GDI_f_GetLODScale = [](GDInterface*) { return 1.0f; };
    VIS_g_Services.GDI_f_GetProjectionFactor = [](GDInterface*) { return 1.0f; };
    EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 0.0f), 255);
    EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 1e12f), 1) << "a computed 0 becomes 1";
    EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 56.0f), static_cast<uint8_t>(std::sqrt(56.0f / 56.0f)));
    EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 0.0001f), 255);
    VIS_g_Services.GDI_GetCurrent = nullptr;
    // The same argument gave 1 while a display was there, so the 255 comes from the absent display
    // service alone.
    EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 56.0f), 255);
    OBJ_GameObject_Delete(o, 0);
}

// The service hooks below are lambdas without captures, so the test hands them their values
// through these variables.
OBJ_tdst_GameObject_* g_actor = nullptr;
MATH_tdst_Vector_ g_speed = {0, 0, 0};
uint32_t g_listKey = 0;

TEST_F(VisTest, FadeSpeedFollowsTheMainActorAndTheWorldListAsksForSightWeighting) {
    StartScene();
    g_actor = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Dyna);
    VIS_g_Services.AI_GetFirstMainActor = [] { return g_actor; };
    VIS_g_Services.DYN_GetSpeedVector = [](DYN_tdst_Dyna_*, MATH_tdst_Vector_* out) { *out = g_speed; };
    VIS_g_Services.Loader_GetLastWorldListKey = [](uint32_t* key) {
        *key = g_listKey;
        return true;
    };
    struct Case {
        const char* why;
        MATH_tdst_Vector_ speed;
        uint32_t listKey;
        float factor;
        uint32_t sight;
    };
    // The factor is 1 + (speed - 7.5) / 7.5, held between 1 and 2, from horizontal speed only:
    // 11.25 gives 1.5, and (12, 9) has length 15 and gives 2. Sight weighting needs both a speed
    // above walking and the right world list.
    const Case cases[] = {
        {"walking: no change", {5, 0, 0}, VIZ_SIGHT_FADE_WORLD_LIST, 1.0f, 0},
        {"halfway between 7.5 and 15", {0, 11.25f, 40}, VIZ_SIGHT_FADE_WORLD_LIST, 1.5f, 1},
        {"running: doubled; vertical speed ignored", {12, 9, -100}, VIZ_SIGHT_FADE_WORLD_LIST, 2.0f, 1},
        {"another world list: no sight weighting", {30, 0, 0}, 0x51002A03, 2.0f, 0},
    };
    VisibilityManager& m = VisibilityManager::sm_Instance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_speed = c.speed;
        g_listKey = c.listKey;
        m.UpdateVisibility(vistest::FakeDisplay(), m_world);
        EXPECT_FLOAT_EQ(s_fFadeSpeedFactor, c.factor);
        EXPECT_EQ(s_bUseSightBasedFade, c.sight);
    }
    // The speed hook would still report 30, so a factor of 1.0 shows that the speed is ignored
    // once the flag is gone.
    g_actor->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Dyna;
    m.UpdateVisibility(vistest::FakeDisplay(), m_world);
    EXPECT_EQ(s_fFadeSpeedFactor, 1.0f) << "an actor without dynamics";
    OBJ_GameObject_Delete(g_actor, 0);
    // The hook returns this pointer, so it must not go on naming a deleted object.
    g_actor = nullptr;
}

TEST_F(VisTest, ReflectionNodeAdmitsWhatMayBeReflected) {
    Start();
    NodeReflection node;
    const MATH_tdst_Vector_ z = {0, 0, 0};
    OBJ_tdst_GameObject_* plain = Box(z, z, {1, 1, 1});
    OBJ_tdst_GameObject_* shiny = Box(z, z, {1, 1, 1});
    shiny->pst_Base->pst_Visu->uc_DrawFlags |= 0x04;
    OBJ_tdst_GameObject_* forced = Box(z, z, {1, 1, 1});
    forced->uc_VisiByte |= VIZ_VISI_ALWAYS_REFLECTED;
    EXPECT_EQ(node.AddObject(plain, z, z), 0);
    EXPECT_EQ(node.AddObject(shiny, z, z), 1);
    EXPECT_EQ(node.AddObject(forced, z, z), 1);
    // The mark is set by hand, as if the object also stood in the quadtree, to see whether
    // emptying the node leaves it in place.
    forced->uw_RuntimeFlags |= OBJ_C_Runtime_InQuadtree;
    node.RemoveAll(0);
    EXPECT_EQ(node.ObjectCount(), 0u);
    EXPECT_NE(forced->uw_RuntimeFlags & OBJ_C_Runtime_InQuadtree, 0) << "the reflection node keeps the tree's marks";
    for (auto* o : {plain, shiny, forced}) OBJ_GameObject_Delete(o, 0);
}

}  // namespace
