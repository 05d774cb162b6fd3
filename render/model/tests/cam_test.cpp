// The camera: initial values, fitting to the screen, planes, matrices,
// conversions and the camera resource.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/soft.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

// Checks the camera against numbers worked out by hand: its start values, the fitting of its
// picture to a 640 x 448 screen, its side planes, its matrices and the conversions between space
// and screen. The math module is started before the camera is initialised for each of these tests,
// and the tests then change the one camera step by step, so statement order matters inside them.
// The second fixture works on the camera as a loaded resource: reading its record, releasing it by
// type and answering whether there is something to draw.
class Camera : public ::testing::Test {
protected:
    void SetUp() override {
        MATH_InitModule();
        CAM_Engine_Init(&camera);
    }
    CAM_tdst_Camera_ camera{};
};

TEST_F(Camera, InitialValues) {
    // An exact comparison, so a new camera carries the perspective flag and no other.
    EXPECT_EQ(camera.ul_Flags, CAM_Cul_Flags_Perspective);
    EXPECT_FLOAT_EQ(camera.f_NearPlane, 1.0f);
    EXPECT_FLOAT_EQ(camera.f_FarPlane, 500000.0f);
    EXPECT_FLOAT_EQ(camera.f_FieldOfVision, 1.5707964f);
    EXPECT_FLOAT_EQ(camera.f_IsoSize, 10.0f);
    EXPECT_FLOAT_EQ(camera.f_IsoZoom, 1.0f);
    EXPECT_FLOAT_EQ(camera.f_FactorX, 1.0f);
    EXPECT_FLOAT_EQ(camera.st_Matrix.Jz, -1.0f);
    EXPECT_FLOAT_EQ(camera.st_Matrix.Ky, 1.0f);
    EXPECT_FLOAT_EQ(camera.st_Matrix.T.y, -20.0f);
    EXPECT_FLOAT_EQ(camera.st_Matrix.T.z, 2.0f);
    // Two type bits are tested together; further bits in the word are allowed here.
    EXPECT_EQ(camera.st_Matrix.lType & 6, 6);
}

TEST_F(Camera, FittingOn640By448) {
    // The default field of vision is a quarter turn, so t is the tangent of 45 degrees, about 1,
    // and the expected perspective factors are about half the picture size: 640 wide gives 320.
    const float t = std::tan(1.5707964f / 2);
    struct Case {
        const char* why;
        uint32_t flags;
        int32_t mode;
        float widthFraction;
        bool perspective;
        float width, height, factorX, factorY;
    } cases[] = {
        {"4:3, no flags: 640 x 480 before halving", 0, GDI_Cl_AspectMode_4_3, 1.0f, true, 640, 480, 320 / t,
         240 / t / 0.75f},
        {"fit inside: h 480 > 448, w = 448 / 0.75 = 597", GDI_Cul_SFF_FitInside, GDI_Cl_AspectMode_4_3, 1.0f, true,
         596, 448, 298 / t, 224 / t / 0.75f},
        {"a width fraction giving 321 pixels", 0, GDI_Cl_AspectMode_4_3, 321.0f / 640.0f, true, 320, 480,
         160 / t, 240 / t / 0.75f},
        {"height-based 16:9: w = 448 / 0.5625 = 796", GDI_Cul_SFF_HeightBased, GDI_Cl_AspectMode_16_9, 1.0f, true,
         796, 448, 398 / t / 0.5625f * 0.5625f, 224 / t / 0.5625f},
        {"height-based, fit inside: w > 640", GDI_Cul_SFF_HeightBased | GDI_Cul_SFF_FitInside,
         GDI_Cl_AspectMode_16_9, 1.0f, true, 640, 360, 320 / t / 0.5625f * 0.5625f, 180 / t / 0.5625f},
        {"orthographic ignores the mode (ratio 1)", 0, GDI_Cl_AspectMode_4_3, 1.0f, false, 640, 640, 320 / 10.0f,
         320 / 10.0f},
    };
    // Expected sizes are even because the half size is cut to a whole number and then doubled: 448
    // / 0.75 = 597.3 has the half 298 and ends as 596, and 321 pixels end as 320. The 16:9 fit
    // first gets 796 wide, over 640, so it falls back to 640 x 360.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh camera per case, so sizes and factors fitted by the case before cannot satisfy
        // this one. The flags have to follow, because initialising turns perspective on again.
        CAM_Engine_Init(&camera);
        camera.ul_Flags = c.perspective ? CAM_Cul_Flags_Perspective : 0;
        camera.f_ViewportWidth = c.widthFraction;
        const GDI_tdst_ScreenFormat_ format = {c.flags, 1.0f, 1.0f, c.mode};
        // In the orthographic case the factor is the half size over the initial iso size: 320 / 10
        // = 32.
        CAM_AssignCameraToDevice(&format, &camera, 640, 448);
        EXPECT_FLOAT_EQ(camera.f_Width, c.width);
        EXPECT_FLOAT_EQ(camera.f_Height, c.height);
        EXPECT_NEAR(camera.f_FactorX, c.factorX, 1e-3f);
        EXPECT_NEAR(camera.f_FactorY, c.factorY, 1e-3f);
        // The centre is that of the 640 x 448 screen, not of the fitted picture: it stays at 224
        // even where the picture is 480 or 360 high.
        EXPECT_FLOAT_EQ(camera.f_CenterX, 320.0f);
        EXPECT_FLOAT_EQ(camera.f_CenterY, 224.0f);
    }
}

TEST_F(Camera, ZeroAspectFactorStaysDefined) {
    // Set after the initialisation in SetUp, which would otherwise overwrite it.
    camera.f_AspectFactor = 0.0f;
    const GDI_tdst_ScreenFormat_ format = {GDI_Cul_SFF_HeightBased, 1.0f, 1.0f, GDI_Cl_AspectMode_4_3};
    CAM_AssignCameraToDevice(&format, &camera, 640, 448);
    EXPECT_GT(camera.f_Width, 0.0f) << "an infinite width saturates instead of being undefined";
}

TEST_F(Camera, SidePlanesFromTheSineTable) {
    // The table divides a full circle into 1024 steps. Half of the 90 degree field is 45 degrees,
    // or 128 steps; adding a quarter turn of 256 steps turns the sine into a cosine, and the mask
    // keeps the index inside the table.
    const float c = MATH_gf_TableSin[(128 + 256) & 1023], s = MATH_gf_TableSin[128];
    EXPECT_NEAR(c, 0.70710678f, 1e-6f);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneUp.y, c);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneUp.z, s);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneDown.y, -c);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneLeft.x, -c);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneRight.x, c);
    // Without perspective the sides run parallel to the sight, so the normals lose their depth
    // part. The planes are stored values, which is why they are computed again after the flag
    // changes.
    camera.ul_Flags = 0;
    CAM_Engine_ComputePlans(&camera);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneUp.y, 1.0f);
    EXPECT_FLOAT_EQ(camera.st_NormPlaneRight.z, 0.0f);
}

TEST_F(Camera, CameraMatrixInverseAndConversions) {
    MATH_tdst_Matrix_ world;
    MATH_SetIdentityMatrix(&world);
    CAM_SetCameraMatrix(&camera, &world);
    const MATH_tdst_Matrix_& m = camera.st_Matrix;
    // With an identity object the three axis entries show the change of axes alone, before a
    // translation is mixed in.
    EXPECT_FLOAT_EQ(m.Ix, -1.0f);
    EXPECT_FLOAT_EQ(m.Jz, 1.0f);
    EXPECT_FLOAT_EQ(m.Ky, -1.0f);

    // An object at (1, 2, 3) looking along -y: the camera looks along its sight.
    world.T = {1, 2, 3};
    // The type word records which parts of a matrix are in use, so the translation's bit is set
    // along with its values.
    world.lType |= MATH_Ci_Translation;
    CAM_SetCameraMatrix(&camera, &world);
    CAM_Inverse(&camera);
    MATH_tdst_Matrix_ product;
    // The inverse is checked by what it must do: multiplied with the camera matrix it has to give
    // the identity without translation.
    MATH_MulMatrixMatrix(&product, &camera.st_Matrix, &camera.st_InverseMatrix);
    EXPECT_TRUE(rmtest::MatrixNear(product, rmtest::Translation(0, 0, 0)));
    EXPECT_EQ(camera.st_InverseMatrix.lType, MATH_Ci_Translation | MATH_Ci_Rotation);

    const GDI_tdst_ScreenFormat_ format = {0, 1.0f, 1.0f, GDI_Cl_AspectMode_4_3};
    CAM_AssignCameraToDevice(&format, &camera, 640, 448);
    // The points below are in world space, so the matrix that takes them to the camera is the
    // camera's inverse. The pointer refers to a member of the same camera, so it follows later
    // changes to that inverse.
    camera.pst_ObjectToCameraMatrix = &camera.st_InverseMatrix;
    // The camera stands at y = 2 and looks along -y, so 10 units ahead is y = 2 - 10 = -8. Being
    // on the sight line, the point must land at 0.5, 0.5: results are fractions of the screen, not
    // pixels.
    const MATH_tdst_Vector_ ahead = {1, -8, 3};  // 10 units along the sight
    MATH_tdst_Vector_ screen;
    CAM_3Dto2D(&camera, &screen, &ahead);
    EXPECT_NEAR(screen.x, 0.5f, 1e-5f);
    EXPECT_NEAR(screen.y, 0.5f, 1e-5f);
    // Ten units behind, at y = 2 + 10 = 12. Such a point has no place on the screen and gets 2 to
    // the power 31 as a marker in x and z.
    const MATH_tdst_Vector_ behind = {1, 12, 3};
    CAM_3Dto2D(&camera, &screen, &behind);
    EXPECT_EQ(screen.x, 2147483648.0f);
    EXPECT_EQ(screen.z, 2147483648.0f);

    // Screen to camera space and back to the same pixel.
    const MATH_tdst_Vector_ pixel = {400.0f, 100.0f, 10.0f};
    MATH_tdst_Vector_ inCamera, projected;
    CAM_2Dto3DCamera(&camera, &inCamera, &pixel);
    // The point is already in camera space, so the projection has to run without an object matrix;
    // the inverse would move it a second time.
    camera.pst_ObjectToCameraMatrix = nullptr;
    SOFT_TransformAndProject(&projected, &inCamera, 1, &camera);
    EXPECT_NEAR(projected.x, 400.0f, 0.5f);
    EXPECT_NEAR(projected.y, 100.0f, 0.5f);
    camera.l_ViewportOffsetX = 10;
    MATH_tdst_Vector_ shifted;
    CAM_2Dto3DCamera2(&camera, &shifted, &pixel);
    // At depth 10, one pixel is 10 / FactorX units wide, so an offset of 10 pixels shifts the
    // point by 10 * 10 / 320, about 0.31.
    EXPECT_NEAR(shifted.x - inCamera.x, 10.0f * 10.0f / camera.f_FactorX, 1e-4f);
}

class CameraResource : public rmtest::RenderModelTest {};

TEST_F(CameraResource, ReadsSixteenBytesAndReleasesOnlyCameras) {
    LOA_SetIsSwapperActive(1);
    // Four little-endian words: the flags 5, then the floats 1, 2 and 3. Each float has different
    // bytes, so a swapped or shifted field shows up.
    unsigned char record[16] = {0x05, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
    char* cursor = reinterpret_cast<char*>(record);
    GRO_tdst_Struct_* header = CAM_p_CreateFromBuffer(nullptr, &cursor, nullptr, 1);
    ASSERT_NE(header, nullptr);
    auto* camera = reinterpret_cast<CAM_tdst_CameraObject_*>(header);
    // The reader moves the caller's cursor past the 16 bytes, so whatever follows in the buffer
    // can be read next.
    EXPECT_EQ(cursor, reinterpret_cast<char*>(record) + 16);
    EXPECT_EQ(GRO_ul_Struct_GetType(header), GRO_Cul_Camera);
    EXPECT_EQ(camera->ul_Flags, 5u);
    EXPECT_FLOAT_EQ(camera->af_Values[0], 1.0f);
    EXPECT_FLOAT_EQ(camera->af_Values[1], 2.0f);
    EXPECT_FLOAT_EQ(camera->af_Values[2], 3.0f);

    GRO_tdst_Struct_* other = GRO_p_UnknowCreateDefault();
    // The type is read again after this call, so the object must still exist; the test then
    // releases it itself.
    CAM_Free(other);
    EXPECT_EQ(GRO_ul_Struct_GetType(other), GRO_Cul_Empty) << "not a camera: left alone";
    GRO_UnknownRelease(other);
    GRO_gast_Interface[GRO_Cul_Camera].Release(header);  // freed: ASan checks

    Device().ul_DisplayFlags = GDI_Cul_DF_DisplayCamera;
    // The fixture's address serves as a non-null start value, so the null found afterwards must
    // have been written by the call.
    GEO_tdst_Object_* mesh = reinterpret_cast<GEO_tdst_Object_*>(this);
    EXPECT_NE(CAM_l_HasSomethingToRender(nullptr, &mesh), 0);
    EXPECT_EQ(mesh, nullptr);
    Device().ul_DisplayFlags = 0;
    EXPECT_EQ(CAM_l_HasSomethingToRender(nullptr, &mesh), 0);
}

}  // namespace
