// Bounding volumes: conversions, builders, computation from a geometry,
// and the culling cases of boxes, spheres and objects.
#include <cmath>
#include <cstring>

#include "engine/world/object/obj_bv.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;

class BvTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The culling variables are global, so they are saved before the test camera overwrites
        // them and put back in TearDown.
        m_saved = g_stCullingVars;
        // A camera at the origin looking along +z with a 90-degree view.
        const float k = 1.0f / std::sqrt(2.0f);
        // The four side planes pass through the origin with unit normals pointing into the view: A
        // and B keep x between -z and z, C and D do the same for y. A point's dot product with a
        // normal is thus its distance from the plane; (0, 0, 5) lies about 3.54 inside each.
        g_stCullingVars.st_PlaneA = {k, 0, k};
        g_stCullingVars.st_PlaneB = {-k, 0, k};
        g_stCullingVars.st_PlaneC = {0, k, k};
        g_stCullingVars.st_PlaneD = {0, -k, k};
        g_stCullingVars.st_Pos = {0, 0, 0};
        g_stCullingVars.st_Sight = {0, 0, 1};
        g_stCullingVars.f_Margin = 0.0f;
        OBJ_DisableFrontPlaneTest();
    }
    void TearDown() override {
        OBJ_RestoreCullingVars(m_saved);
        OBJ_DisableFrontPlaneTest();
        WorldTest::TearDown();
    }
    CullingVars m_saved;
};

// Word 5 holds an integer marker in a float array. It is copied out as bits because the bits of -2
// are a NaN when read as a float, and a NaN compares unequal even to itself.
int32_t Marker(const float* bv) {
    int32_t m;
    std::memcpy(&m, &bv[5], 4);
    return m;
}

TEST_F(BvTest, ConversionsBetweenKinds) {
    Start();
    float bv[12] = {};
    const MATH_tdst_Vector_ centre = {1, 1, 1};
    OBJ_BV_InitSphereBV(bv, &centre, 2.0f, nullptr);
    EXPECT_EQ(OBJ_BV_GetType(bv), OBJ_C_BV_Sphere);
    // A sphere of radius 2 around (1, 1, 1) becomes the cube from -1 to 3, written twice: words 0
    // to 5 and again words 6 to 11.
    OBJ_BV_ChangeType(bv, OBJ_C_BV_AABBox);
    const float cube[6] = {-1, -1, -1, 3, 3, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bv[i], cube[i]);
        EXPECT_EQ(bv[6 + i], cube[i]);
    }
    EXPECT_EQ(OBJ_BV_GetType(bv), OBJ_C_BV_AABBox);
    OBJ_BV_ChangeType(bv, OBJ_C_BV_Sphere);
    // The sphere has to hold the cube's corners, so its radius is half the diagonal: sides of 4
    // give 2 x 1.732, about 3.46. Going from sphere to box and back therefore grows the volume.
    EXPECT_FLOAT_EQ(bv[3], 2.0f * std::sqrt(3.0f));
    EXPECT_EQ(bv[0], 1.0f);
    OBJ_BV_ChangeType(bv, OBJ_C_BV_Cylinder);
    EXPECT_EQ(Marker(bv), -2);
    EXPECT_EQ(bv[4], bv[3]) << "the height takes the radius";
    // Radius 3 and height 4 give a sphere of radius 5, the root of 9 + 16. The tolerance is there
    // because the root is looked up, not computed exactly.
    bv[3] = 3.0f;
    bv[4] = 4.0f;
    OBJ_BV_ChangeType(bv, OBJ_C_BV_Sphere);
    EXPECT_NEAR(bv[3], 5.0f, 0.01f) << "from the square-root table";
    EXPECT_EQ(OBJ_f_BV_GetExtentLength(bv), bv[3]);
    OBJ_BV_ChangeType(bv, 7);
    EXPECT_EQ(OBJ_BV_GetType(bv), OBJ_C_BV_Sphere) << "another value changes nothing";
}

TEST_F(BvTest, BuildersGrowSpheresAndBoxes) {
    Start();
    float bv[18] = {};
    const MATH_tdst_Vector_ origin = {0, 0, 0};
    OBJ_BV_InitSphereBV(bv, &origin, 2.0f, nullptr);
    const MATH_tdst_Vector_ far = {4, 0, 0};
    // The point lies 4 from the centre and the radius is 2, so the new radius is (2 + 4) / 2 = 3.
    // The centre moves to x = 1 and the sphere spans -2 to 4, touching both the old far side and
    // the new point.
    OBJ_BV_AddPointToSphereBV(bv, &far, nullptr);
    EXPECT_FLOAT_EQ(bv[3], 3.0f);
    EXPECT_FLOAT_EQ(bv[0], 1.0f) << "the centre moves by 1 towards the point";
    const MATH_tdst_Vector_ inside = {1.5f, 0, 0};
    OBJ_BV_AddPointToSphereBV(bv, &inside, nullptr);
    EXPECT_FLOAT_EQ(bv[3], 3.0f);

    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    const MATH_tdst_Vector_ a = {1, -2, 3};
    const MATH_tdst_Vector_ b = {-4, 5, 0};
    // The box begins as the single point a, with no extent, and b then stretches it on each axis
    // separately: x from -4 to 1, y from -2 to 5, z from 0 to 3. The sides 5, 7 and 3 give the sum
    // of squares checked below.
    OBJ_BV_InitAABBox(bv, &m, &a, 0);
    OBJ_BV_AddPointToAABBox(bv, &m, &b, false);
    const float box[6] = {-4, -2, 0, 1, 5, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bv[i], box[i]);
    EXPECT_FLOAT_EQ(OBJ_f_BV_GetExtentLength(bv), 0.5f * std::sqrt(25.0f + 49.0f + 9.0f));
}

TEST_F(BvTest, ObjectVolumesFromGeometryAndFixedShapes) {
    Start();
    // Static so that the lambdas below can use it without a capture, which is what lets them be
    // stored as plain functions.
    static const MATH_tdst_Vector_ vertices[] = {{-1, 0, -2}, {3, 0, 1}, {0, 0, 5}};
    OBJ_g_Services.GRO_l_GetKind = [](const GRO_tdst_Struct_*) { return GRO_C_Geometry; };
    OBJ_g_Services.GEO_ul_GetVertexCount = [](GRO_tdst_Struct_*) { return 3u; };
    OBJ_g_Services.GetPositionCmpr = [](GRO_tdst_Struct_*, uint32_t i, MATH_tdst_Vector_& out) { out = vertices[i]; };
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x5000);
    static char geometry;
    // The address of a single char stands for the geometry. That is enough because the three
    // services above ignore the object they are given.
    o->pst_Base->pst_Visu->pst_Object = reinterpret_cast<GRO_tdst_Struct_*>(&geometry);
    OBJ_ComputeBV(o, OBJ_C_BV_Recompute, OBJ_C_BV_AABBox);
    const float box[6] = {-1, -0.01f, -2, 3, 0, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(o->pst_BV[i], box[i]) << "word " << i << " (a flat axis is widened by 0.01)";
        EXPECT_EQ(o->pst_BV[6 + i], o->pst_BV[i]);
    }
    EXPECT_FALSE(OBJ_HasNoBV(o));
    // A kept volume is not recomputed, whatever the mode.
    o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_KeepBV;
    // A value the geometry could not produce, its largest x being 3, so a recomputation would show
    // at once.
    o->pst_BV[3] = 50.0f;
    OBJ_ComputeBV(o, OBJ_C_BV_Force, OBJ_C_BV_Current);
    EXPECT_EQ(o->pst_BV[3], 50.0f);
    OBJ_ComputeBV(o, OBJ_C_BV_Recompute, OBJ_C_BV_Current);
    EXPECT_EQ(o->pst_BV[3], 50.0f);
    o->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_KeepBV;
    // A waypoint with an oriented volume: only the oriented box is set.
    OBJ_tdst_GameObject_* way = OBJ_GameObject_Create(0x80 | 0x80000);
    OBJ_ComputeBV(way, OBJ_C_BV_Recompute, OBJ_C_BV_AABBox);
    EXPECT_EQ(way->pst_BV[12], -1.0f);
    EXPECT_EQ(way->pst_BV[17], 1.0f);
    EXPECT_TRUE(OBJ_HasNoBV(way));
    float empty[12] = {-1, -1, -1, 0, 0, 0};
    // A bare record with nothing but its volume pointer set is enough for this check, and as it
    // points to a local array it is not to be deleted as an object.
    OBJ_tdst_GameObject_ probe{};
    probe.pst_BV = empty;
    EXPECT_TRUE(OBJ_HasNoBV(&probe)) << "a box whose maximum is the origin is empty";
    OBJ_GameObject_Delete(way, 0);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(BvTest, BoxCulling) {
    Start();
    struct Case {
        const char* why;
        MATH_tdst_Vector_ minimum, maximum;
        bool front;
        int culled;
        uint8_t flags;
    };
    // In the wide box x + z reaches 10 - 3 = 7, so no side plane has it fully outside and the
    // sight plane must decide. The straddling box has z - x running from -3 to 3. On the left, x +
    // z is at most -30 + 6 = -24, which is wholly outside.
    const Case cases[] = {
        {"behind the sight plane", {-1, -1, -5}, {1, 1, -3}, false, 1, 0},
        {"wide, behind: only the sight plane culls it", {-10, -10, -5}, {10, 10, -3}, false, 1, 0},
        {"with the front plane the sight plane is not tested",
         {-10, -10, -5}, {10, 10, -3}, true, 0, OBJ_C_Cull_NearSide},
        {"straddling a side plane", {3, -1, 4}, {7, 1, 6}, false, 0, OBJ_C_Cull_NearSide},
        {"straddling the sight plane", {-0.1f, -0.1f, -1}, {0.1f, 0.1f, 1}, false, 0,
         OBJ_C_Cull_NearSight | OBJ_C_Cull_NearSide},
        {"inside", {-1, -1, 4}, {1, 1, 6}, false, 0, 0},
        {"outside to the left", {-40, -1, 4}, {-30, 1, 6}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.front) {
            const MATH_tdst_Vector_ sight = {0, 0, 1};
            // So far behind the camera that the front plane culls none of these boxes; the case
            // then shows purely that the sight plane is left out.
            const MATH_tdst_Vector_ position = {0, 0, -100};
            OBJ_EnableFrontPlaneTest(&sight, &position);
        } else {
            OBJ_DisableFrontPlaneTest();
        }
        // Starting from all bits set shows that the call writes the whole byte, not just adds to
        // it. The flags are compared only for boxes that are not culled.
        uint8_t flags = 0xFF;
        EXPECT_EQ(OBJ_CullingAABBox(&c.minimum, &c.maximum, &flags), c.culled);
        if (!c.culled) {
            EXPECT_EQ(flags, c.flags);
        }
        EXPECT_EQ(OBJ_CullingAABBox(&c.minimum, &c.maximum, nullptr), c.culled);
    }
}

TEST_F(BvTest, SphereAndObjectCulling) {
    Start();
    // The centre is about 2.83 outside each side plane, less than the radius of 10, so the sphere
    // still reaches into the view. The one further below is about 31.8 outside plane A with radius
    // 1.
    const MATH_tdst_Vector_ behind = {0, 0, -4};
    EXPECT_EQ(OBJ_CullingSphere(&behind, 10.0f), 0) << "spheres ignore the sight plane";
    const MATH_tdst_Vector_ left = {-50, 0, 5};
    EXPECT_EQ(OBJ_CullingSphere(&left, 1.0f), 1);

    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x5000);
    EXPECT_EQ(OBJ_CullingObject(o, nullptr), 0) << "an empty volume is never culled";
    const float box[6] = {-1, -1, -1, 1, 1, 1};
    std::memcpy(o->pst_BV, box, sizeof(box));
    MATH_tdst_Vector_ p = {0, 0, -20};
    OBJ_SetAbsolutePosition(o, &p);
    EXPECT_EQ(OBJ_CullingObject(o, nullptr), 1);
    // The unit box now runs from z = -0.5 to 1.5, so it crosses the sight plane and the side
    // planes. Both marks are left on the object's visual for later use.
    p = {0, 0, 0.5f};
    OBJ_SetAbsolutePosition(o, &p);
    EXPECT_EQ(OBJ_CullingObject(o, nullptr), 0);
    EXPECT_EQ(o->pst_Base->pst_Visu->uc_NearPlaneFlags, OBJ_C_Cull_NearSight | OBJ_C_Cull_NearSide);
    OBJ_GameObject_Delete(o, 0);

    OBJ_tdst_CullingCamera_ camera{};
    MATH_SetIdentityMatrix(&camera.st_Matrix);
    camera.f_SizeA = 2.0f;
    camera.f_SizeB = 3.0f;
    CullingVars backup;
    // The update overwrites the global camera set in SetUp; the backup lets the last check find
    // the original sight direction again.
    OBJ_BackupCullingVars(backup);
    OBJ_UpdateCullingVars(&camera);
    EXPECT_EQ(g_stCullingVars.f_Margin, -6.0f);
    camera.ul_Flags = 0x1;
    OBJ_UpdateCullingVars(&camera);
    EXPECT_EQ(g_stCullingVars.f_Margin, 0.0f) << "a perspective camera";
    OBJ_RestoreCullingVars(backup);
    EXPECT_EQ(g_stCullingVars.st_Sight.z, 1.0f);
}

}  // namespace
