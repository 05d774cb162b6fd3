// GRO_Render: the draw-mask formula, the matrix pushed for each kind of
// object, the order of callback, view and render, and the cases that draw
// nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/cs.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

using rmtest::g_events;
using rmtest::g_rendered;

// Each expected value equals (global & visual) | ((global | visual) & 0xFAD5AE00). For example
// 0x200 lies inside 0xFAD5AE00 and passes from one side, while 0x1 lies outside it and is lost
// unless both sides set it. The last row, 0x052A517D, shares no bit with 0xFAD5AE00, so on its own
// it yields zero.
TEST(GroDrawMask, BitsInTheEitherSideMaskNeedOneSideOthersNeedBoth) {
    struct Case {
        uint32_t global, visual, expected;
        const char* why;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, "all on"},
        {0x00000000u, 0x00000000u, 0x00000000u, "all off"},
        {0x00000001u, 0x00000000u, 0x00000000u, "bit 0x1 needs both"},
        {0x00000001u, 0x00000001u, 0x00000001u, "bit 0x1 on both"},
        {0x00000200u, 0x00000000u, 0x00000200u, "0x200 from the device alone"},
        {0x00000000u, 0x40000000u, 0x40000000u, "camera space from the visual alone"},
        {0xFFFFFFFFu, 0x00000000u, 0xFAD5AE00u, "device alone gives the either-side bits"},
        {0x00000000u, 0xFFFFFFFFu, 0xFAD5AE00u, "visual alone likewise"},
        {0x052A517Du, 0x00000000u, 0x00000000u, "the initial mask has no either-side bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(GRO_ul_CombineDrawMask(c.global, c.visual), c.expected);
    }
}

class GroRender : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        // A frame as BeforeDisplay leaves it: the base is the camera's inverse.
        Device().BeforeDisplay();
        // Clearing here means that a later check of Names() or Calls() sees only what GRO_Render
        // sent to the device.
        Device().ClearCalls();
        base = Device().st_MatrixStack.dst_Matrix[0];
    }
    // The order of the product matters: the object's matrix comes first and the base second, which
    // is how the stack combines a pushed matrix with the one below it.
    MATH_tdst_Matrix_ Expected(const MATH_tdst_Matrix_& object) const {
        MATH_tdst_Matrix_ m;
        MATH_MulMatrixMatrix(&m, &object, &base);
        return m;
    }
    // A copy taken in SetUp, so pushes made by a test do not alter it. It matches the stack only
    // while the test leaves the camera as it was.
    MATH_tdst_Matrix_ base;
};

TEST_F(GroRender, PushesTheGlobalMatrixRunsTheCallbackThenRendersAndPops) {
    rmtest::FakeObject& object = MakeObject({3, 4, 5});
    // Every bit except camera space is set. Camera space passes from the visual alone, so leaving
    // it in would place the object by the camera's matrix and the comparison with object.global
    // would fail.
    object.visu->ul_DrawMask = ~GRO_Cul_DM_CameraSpace;
    // Starting from all ones shows both which flags survive and which are cleared for each object.
    Device().ul_CurrentObjectFlags = 0xFFFFFFFFu;
    GRO_Render(object.Object());
    ASSERT_EQ(g_rendered.size(), 1u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"RenderCallback", "Render"}));
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[0].top, Expected(object.global)));
    // The depth is recorded during the render call, so 1 here and 0 after GRO_Render together show
    // that the pop comes after drawing.
    EXPECT_EQ(g_rendered[0].depth, 1);
    EXPECT_EQ(g_rendered[0].objectFlags, GRO_Cul_KeptObjectFlags & ~0u);
    EXPECT_EQ(g_rendered[0].drawMask, GRO_ul_CombineDrawMask(Device().ul_DrawMask, ~GRO_Cul_DM_CameraSpace));
    EXPECT_EQ(Device().Names(), (std::vector<std::string>{"SetViewMatrix"}));
    EXPECT_TRUE(rmtest::MatrixNear(Device().Calls()[0].matrix, Expected(object.global)));
    EXPECT_EQ(Device().st_MatrixStack.uw_Depth, 0) << "popped";
    EXPECT_EQ(Device().ul_CurrentObjectFlags & GDI_Cul_OF_ClearedPerObject, 0u);
    EXPECT_EQ(Device().pst_CurrentGameObject, object.Object());
    // The camera keeps a pointer into the stack's own storage, not a copy. It still names slot 1
    // after the pop, so its contents last only until the next push.
    EXPECT_EQ(Device().st_Camera.pst_ObjectToCameraMatrix, &Device().st_MatrixStack.dst_Matrix[1]);
}

TEST_F(GroRender, CameraFacingObjectsLookAlongTheLineFromTheCamera) {
    rmtest::FakeObject& object = MakeObject({10, 30, -4});
    object.status = OBJ_Cul_CF_FacesCamera;
    // A scale other than 1 lets the test tell whether the look-at matrix carries the object's
    // scale over.
    MATH_SetZoom(&object.global, 2.0f);
    GRO_Render(object.Object());
    ASSERT_EQ(g_rendered.size(), 1u);

    MATH_tdst_Matrix_ facing;
    // This only shows that GRO_Render uses GRO_ComputeLookAtMatrix, since both sides come from the
    // same function. The row checks below test the function's result on its own terms.
    GRO_ComputeLookAtMatrix(&facing, &object.global, &Device().st_Camera.st_Matrix);
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[0].top, Expected(facing)));
    // Rows: K along camera -> object, all three orthonormal, scale kept apart.
    MATH_tdst_Vector_ towards;
    MATH_SubVector(&towards, &object.global.T, &Device().st_Camera.st_Matrix.T);
    MATH_NormalizeEqualVector(&towards);
    MATH_tdst_Vector_ i, j, k;
    MATH_GetRowI(&i, &facing);
    MATH_GetRowJ(&j, &facing);
    MATH_GetRowK(&k, &facing);
    // The dot product of two unit vectors reaches 1 only when they point the same way, so a K row
    // turned back towards the camera would give -1 and fail.
    EXPECT_NEAR(MATH_f_DotProduct(&k, &towards), 1.0f, 1e-5f);
    EXPECT_NEAR(MATH_f_DotProduct(&i, &j), 0.0f, 1e-5f);
    EXPECT_NEAR(MATH_f_DotProduct(&j, &k), 0.0f, 1e-5f);
    EXPECT_NEAR(MATH_f_NormVector(&j), 1.0f, 1e-5f);
    MATH_tdst_Vector_ scale;
    MATH_GetScale(&scale, &facing);
    // The scale reads back as 2 although row J was just found to have length 1, so rows read from
    // the matrix do not include the scale.
    EXPECT_FLOAT_EQ(scale.x, 2.0f);
    EXPECT_FLOAT_EQ(facing.T.z, -4.0f);

    // GRO_PushLookAtMatrix pushes the same matrix.
    ASSERT_EQ(GRO_PushLookAtMatrix(&Device(), object.Object()), 1);
    EXPECT_TRUE(rmtest::MatrixNear(*Device().st_MatrixStack.pst_CurrentMatrix, Expected(facing)));
    // The test made this push itself, so it has to take it off again.
    SOFT_l_MatrixStack_Pop(&Device().st_MatrixStack);
}

TEST_F(GroRender, CameraSpaceObjectsAreMultipliedByTheCameraMatrix) {
    rmtest::FakeObject& object = MakeObject({0, 0, 7});
    object.visu->ul_DrawMask = GRO_Cul_DM_CameraSpace;
    object.status = OBJ_Cul_CF_FacesCamera;  // the camera-space case comes first
    GRO_Render(object.Object());
    ASSERT_EQ(g_rendered.size(), 1u);
    MATH_tdst_Matrix_ placed;
    // The pushed matrix is object * camera, and the stack then multiplies it by the camera's
    // inverse. The two cancel, which is why the object's z of 7 comes back in the final check.
    MATH_MulMatrixMatrix(&placed, &object.global, &Device().st_Camera.st_Matrix);
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[0].top, Expected(placed)));
    // With the camera's inverse as the base, camera space lands where it started.
    EXPECT_NEAR(g_rendered[0].top.T.z, 7.0f, 1e-4f);
}

TEST_F(GroRender, NothingToRenderStillLoadsTheMatrixButSkipsCallbackAndRender) {
    rmtest::FakeObject& object = MakeObject({1, 2, 3});
    object.visu->ul_DrawMask = GRO_Cul_DM_CameraSpace;  // ignored here
    rmtest::g_hasSomethingToRender = 0;
    GRO_Render(object.Object());
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(Device().Names(), (std::vector<std::string>{"SetViewMatrix"}));
    // The expected matrix is built from the plain global matrix, which shows that the camera-space
    // bit had no effect on this path.
    EXPECT_TRUE(rmtest::MatrixNear(Device().Calls()[0].matrix, Expected(object.global)));
    EXPECT_EQ(Device().st_MatrixStack.uw_Depth, 0);
}

TEST_F(GroRender, DisplayOffSetsTheObjectStateButPushesAndDrawsNothing) {
    rmtest::FakeObject& object = MakeObject({1, 2, 3});
    Device().ul_DisplayFlags |= GDI_Cul_DF_DisplayOff;
    Device().ul_CurrentObjectFlags = 0xFFFFFFFFu;
    GRO_Render(object.Object());
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(Device().pst_CurrentGameObject, object.Object());
    // The object flags are masked even though nothing is drawn, so state left by the previous
    // object does not carry over.
    EXPECT_EQ(Device().ul_CurrentObjectFlags, GRO_Cul_KeptObjectFlags & ~GDI_Cul_OF_ClearedPerObject);
}

// Three inputs end early: a graphic object whose type has no Render, a null game object, and a
// visual with no graphic object. The flags stay all ones and the current object stays null, so
// these tests must come before any device state is written.
TEST_F(GroRender, ObjectsWithoutSomethingToDrawThroughAreSkippedUntouched) {
    rmtest::FakeObject& object = MakeObject({1, 2, 3});
    GRO_Struct_Init(object.visu->pst_Object, GRO_Cul_Camera);  // no Render operation
    Device().ul_CurrentObjectFlags = 0xFFFFFFFFu;
    GRO_Render(object.Object());
    GRO_Render(nullptr);
    rmtest::FakeObject& bare = MakeObject({0, 0, 0});
    // The header is released before the pointer is cleared, since the visual holds the only
    // pointer to it here.
    GRO_UnknownRelease(bare.visu->pst_Object);
    bare.visu->pst_Object = nullptr;
    GRO_Render(bare.Object());
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(Device().ul_CurrentObjectFlags, 0xFFFFFFFFu);
    EXPECT_EQ(Device().pst_CurrentGameObject, nullptr);
    // The type is put back because operations are looked up by it; a later release would otherwise
    // go to the camera's entry.
    GRO_Struct_Init(object.visu->pst_Object, rmtest::kTestType);
}

TEST_F(GroRender, AFullStackDrawsWithoutPoppingWhatItDidNotPush) {
    rmtest::FakeObject& object = MakeObject({1, 0, 0});
    const MATH_tdst_Matrix_ step = rmtest::Translation(0, 1, 0);
    // Push returns 0 once the stack is full, which ends the loop with no room left for the
    // object's own matrix.
    while (SOFT_l_MatrixStack_Push(&Device().st_MatrixStack, &step) != 0) {
    }
    const uint16_t depth = Device().st_MatrixStack.uw_Depth;
    GRO_Render(object.Object());
    EXPECT_EQ(g_rendered.size(), 1u);
    // An unconditional pop would leave the depth one lower and remove a matrix that belongs to a
    // parent.
    EXPECT_EQ(Device().st_MatrixStack.uw_Depth, depth) << "the parents' matrices stay on the stack";
}

TEST_F(GroRender, AWorldGameObjectIsDrawnThroughTheVisualTheObjectCodeMade) {
    ConnectWorld();
    CriticalSections::Initialize();  // deletion takes the hierarchy lock
    const uint32_t before = BytesInUse();
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    GRO_tdst_Visu_* visu = OBJ_GetVisu(object);
    ASSERT_NE(visu, nullptr);
    EXPECT_EQ(visu->l_Index, -1);
    EXPECT_EQ(visu->uc_DrawFlags & 0x10, 0x10);
    visu->pst_Object = OBJ_g_Services.GRO_pst_Struct_Create(GRO_C_Geometry);
    ASSERT_NE(visu->pst_Object, nullptr);
    // The type is switched to the test type so that drawing is recorded in g_rendered.
    GRO_Struct_Init(visu->pst_Object, rmtest::kTestType);
    // The visual's own reference is counted by hand, so that deleting the object later releases
    // the last one.
    visu->pst_Object->ul_NbReferences = 1;
    // One word: the flag the object code reads is a bit of the mask GRO_Render combines.
    const uint32_t mask = 0x40000u | 0x8u;
    // The two bits follow different rules: 0x40000 is inside 0xFAD5AE00 and passes from the visual
    // alone, while 0x8 is outside it and also needs the device's mask.
    visu->ul_DrawMask = mask;
    EXPECT_TRUE(OBJ_CanReceiveTextureProjection(object));
    const MATH_tdst_Vector_ at = {3, -2, 7};
    OBJ_SetAbsolutePosition(object, &at);

    GRO_Render(object);
    ASSERT_EQ(g_rendered.size(), 1u);
    EXPECT_EQ(reinterpret_cast<OBJ_tdst_GameObject_*>(g_rendered[0].object), object);
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[0].top, Expected(*object->pst_GlobalMatrix)));
    EXPECT_EQ(g_rendered[0].drawMask, GRO_ul_CombineDrawMask(Device().ul_DrawMask, mask));
    EXPECT_EQ(Device().st_MatrixStack.uw_Depth, 0) << "popped";

    // The status word is the world's own.
    object->ul_StatusAndControlFlags |= OBJ_Cul_CF_FacesCamera;
    GRO_Render(object);
    ASSERT_EQ(g_rendered.size(), 2u);
    MATH_tdst_Matrix_ facing;
    GRO_ComputeLookAtMatrix(&facing, object->pst_GlobalMatrix, &Device().st_Camera.st_Matrix);
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[1].top, Expected(facing)));

    OBJ_GameObject_Delete(object, 0);
    // The byte count was taken before the object was created, so anything the deletion failed to
    // free would show up here.
    EXPECT_EQ(BytesInUse(), before) << "the visual and its graphic object are freed through the render model";
    CriticalSections::Shutdown();
}

}  // namespace
