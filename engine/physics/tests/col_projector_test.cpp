// The projectors' pieces that rest on the collision tests: the camera that
// sees a texture projector's volume, the reach test of its receivers and the
// bounding-volume overlap of its dynamic pass.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/col.h"
#include "engine/physics/dyn_col.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/vis_services.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "render/model/pro.h"

namespace {

// Fixture that hangs one texture projector, with near 0.5, far 10 and full angles of 60 and 90
// degrees, on an object at height 5. The tests share its session and object list.
class ProjectorReach : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        GRO_Struct_InitInterfaces();
        PRO_TextureProjectorInit();
        GRO_ConnectToWorld();
        COL_InitModule();
        m_projector = PRO_TextureProjectorCreate();
        m_projector->f_Near = 0.5f;
        m_projector->f_Far = 10.0f;
        m_projector->f_AngleH = 60.0f;
        m_projector->f_AngleV = 90.0f;
        m_object = Make(0, 0, 5);
        // The object only borrows the projector through its visual. TearDown therefore clears this
        // pointer before it frees the projector and removes the object.
        m_object->pst_Base->pst_Visu->pst_Object = &m_projector->st_Id;
        // Looking down: its y axis along -z.
        MATH_tdst_Matrix_& m = *m_object->pst_GlobalMatrix;
        // Ix is still 1 from the identity matrix, so the three axes stay orthonormal and
        // right-handed: (1,0,0) x (0,0,-1) = (0,1,0).
        m.Jx = 0, m.Jy = 0, m.Jz = -1, m.Kx = 0, m.Ky = 1, m.Kz = 0;
        // Writing the axis fields does not touch the type, so the rotation bit has to be set by
        // hand.
        m.lType = MATH_Ci_Rotation | MATH_Ci_Translation;
    }
    void TearDown() override {
        m_object->pst_Base->pst_Visu->pst_Object = nullptr;
        PRO_TextureProjector_Free(&m_projector->st_Id);
        for (OBJ_tdst_GameObject_* o : m_objects) OBJ_GameObject_Remove(o, 0);
        GRO_DisconnectFromWorld();
        m_session.Stop();
    }
    // Registers what it creates in m_objects, so TearDown removes receivers made inside a test
    // too. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    OBJ_tdst_GameObject_* Make(float x, float y, float z) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        o->pst_GlobalMatrix->T = {x, y, z};
        m_objects.push_back(o);
        return o;
    }
    // Writes the minimum corner, then the maximum. A half size of 0 leaves all six values zero,
    // which the culling test uses as "no volume".
    static void Box(OBJ_tdst_GameObject_* o, float half) {
        float* bv = o->pst_BV;
        bv[0] = bv[1] = bv[2] = -half;
        bv[3] = bv[4] = bv[5] = half;
    }

    BigfileSession m_session;
    PRO_tdst_TextureProjector_* m_projector = nullptr;
    OBJ_tdst_GameObject_* m_object = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

TEST_F(ProjectorReach, TheFrustumCameraStandsAtTheNearDistanceWithTheAnglesPlanes) {
    const CAM_tdst_Camera_ camera = PRO_TextureProjectorSetUpViewFrustum(m_object);
    EXPECT_NEAR(camera.st_Matrix.T.z, 4.5f, 1e-6f) << "moved by near along the y axis (down)";
    EXPECT_EQ(camera.f_NearPlane, 0.5f);
    EXPECT_EQ(camera.f_FarPlane, 10.0f);
    // Half of each full angle, in radians: 60 gives 30 degrees for the up plane, 90 gives 45 for
    // the left and right planes.
    const float a = 30.0f * 0.0174533f, b = 45.0f * 0.0174533f;
    EXPECT_NEAR(camera.st_NormPlaneUp.x, -std::cos(a), 1e-6f);
    EXPECT_NEAR(camera.st_NormPlaneUp.z, std::sin(a), 1e-6f);
    EXPECT_NEAR(camera.st_NormPlaneLeft.y, std::cos(b), 1e-6f);
    EXPECT_NEAR(camera.st_NormPlaneRight.y, -std::cos(b), 1e-6f);
    EXPECT_NEAR(camera.st_InverseMatrix.T.z, 0.0f, 1e-5f) << "the inverse takes the eye to the origin";
}

TEST_F(ProjectorReach, ReceiversBeyondTheFarDistanceAreCulled) {
    VIS_tdst_Camera_ camera{};
    camera.st_Matrix.T = {0, 0, 5};  // no culling flag: the reach alone decides
    struct Case {
        const char* what;
        MATH_tdst_Vector_ at;
        float half;  // 0: no volume
        int culled;
    };
    // From height 5 the far distance reaches down to z = -5. A box centred at -5.5 has its top at
    // -4.5, 9.5 away, and is kept; one at -7 has its top at -6, 11 away, and is culled. The one to
    // the side is 19 away at its nearest.
    const Case cases[] = {
        {"under the projector", {0, 0, 0}, 1.0f, 0},
        {"its box's near corner within the far distance", {0, 0, -5.5f}, 1.0f, 0},
        {"beyond the far distance", {0, 0, -7}, 1.0f, 1},
        {"far to the side", {20, 0, 5}, 1.0f, 1},
        {"no volume: never culled", {100, 0, 0}, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OBJ_tdst_GameObject_* r = Make(c.at.x, c.at.y, c.at.z);
        Box(r, c.half);
        EXPECT_EQ(PRO_TextureProjector_IsGOCulled(m_object, r, &camera), c.culled);
    }
}

TEST_F(ProjectorReach, BoundingVolumesOverlapWhenTheirPlacedBoxesTouch) {
    // Box a spans x from -1 to 1 and b from 1 to 3, so they share only the plane x = 1. Moving b
    // to 2.01 opens a gap of 0.01.
    OBJ_tdst_GameObject_* a = Make(0, 0, 0);
    OBJ_tdst_GameObject_* b = Make(2, 0, 0);
    Box(a, 1.0f);
    Box(b, 1.0f);
    EXPECT_TRUE(COL_b_SingleBVOverlap(a, b)) << "touching counts";
    b->pst_GlobalMatrix->T.x = 2.01f;
    EXPECT_FALSE(COL_b_SingleBVOverlap(a, b));
    EXPECT_TRUE(PRO_g_Hooks.COL_b_SingleBVOverlap == &COL_b_SingleBVOverlap) << "installed for the dynamic pass";
}

}  // namespace
