// The shadow modifier: its record in every layout, the projector it raises
// and places (offset, tilt, cone), the fade by the camera's distance, hiding
// with its owner, and the shadow list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_shadow.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "render/gx/gx_interface.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "tools/object/object_writer.h"

namespace {

using V = MATH_tdst_Vector_;

// Fixture for the shadow modifier on top of the rig's recording device. Owner makes the object,
// Shadow loads a record onto it, and the tests then drive the modifier through Update or
// GAO_ModifierShadow_Apply_All. Objects still present at the end are removed by the rig, together
// with the modifiers on their lists.
class ShadowTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        // The rig goes first, so the engine's modules are running when the shadow kind is
        // registered.
        ModifierRenderTest::SetUp();
        MDF_Shadow_Register(false);
    }
    void TearDown() override {
        // The rig removes the objects and their modifiers first, and the registration call with
        // true follows once no shadow is left on them.
        ModifierRenderTest::TearDown();
        MDF_Shadow_Register(true);
    }

    // An object at `at`, visible and in the engine, with a 1 x 1 x 2 box.
    OBJ_tdst_GameObject_* Owner(const V& at) {
        OBJ_tdst_GameObject_* o = NewObject(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject, at);
        // Three minima, then three maxima. The box stands on the owner's position, so its centre
        // is 1 above it; the height and cone tests count from that centre.
        const float box[6] = {-0.5f, -0.5f, 0.0f, 0.5f, 0.5f, 2.0f};
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
        o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible | 0x40000;
        return o;
    }
    // Takes a shadow through the whole loading path: create, read the record, join the owner's
    // list, Reinit. Load must report exactly the record's size, so a layout read too short or too
    // long fails here. The owner's list holds the result, so a caller that wants it gone earlier
    // has to use Remove.
    MDF_Shadow* Shadow(OBJ_tdst_GameObject_* owner, const ObjWriter::Shadow& s) {
        auto* shadow = static_cast<MDF_Shadow*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Shadow, nullptr));
        EXPECT_NE(shadow, nullptr);
        std::vector<uint8_t> bytes = ObjWriter::WriteShadow(s);
        EXPECT_EQ(shadow->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        MDF_Modifier_AddToGameObject(owner, shadow);
        shadow->Reinit();
        return shadow;
    }
    // The modifier leaves the owner's list before it is destroyed; the other way round, the list
    // would still point at freed memory when the rig removes the owner.
    static void Remove(OBJ_tdst_GameObject_* owner, MDF_Modifier* modifier) {
        MDF_Modifier_DelInGameObject(owner, modifier);
        MDF_Modifier_Destroy(modifier);
    }
    static V Position(const OBJ_tdst_GameObject_* o) { return o->pst_GlobalMatrix->T; }
};

// The record is given 40 and 12 in every case, so the 25 and 15 expected of versions 3 and 2 show
// the modifier's own defaults surviving the load. With its top bit masked off, 0x80000004 is
// version 4.
TEST_F(ShadowTest, ReadsEveryRecordLayout) {
    struct Case {
        const char* why;
        uint32_t version;
        float far, near;  // what the modifier keeps
    } cases[] = {
        {"the current layout carries its distances", 4, 40.0f, 12.0f},
        {"the version's top bit is ignored", 0x80000004u, 40.0f, 12.0f},
        {"the old layout keeps the default distances", 3, 25.0f, 15.0f},
        {"so does the one before it, a word shorter", 2, 25.0f, 15.0f},
    };
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Shadow s;
        s.version = c.version;
        s.flags = 0x5;
        s.colour = 0x40302010u;
        s.offset = {1.0f, 2.0f, 3.0f};
        s.farDistance = 40.0f;
        s.nearDistance = 12.0f;
        MDF_Shadow* shadow = Shadow(owner, s);
        EXPECT_EQ(shadow->ul_ShadowFlags, 0x5u);
        EXPECT_EQ(shadow->ul_Colour, 0x40302010u);
        EXPECT_FLOAT_EQ(shadow->st_Offset.y, 2.0f);
        EXPECT_FLOAT_EQ(shadow->f_Far, c.far);
        EXPECT_FLOAT_EQ(shadow->f_Near, c.near);
        EXPECT_FALSE(shadow->HasFixedTexture());
        // The owner is shared by the cases, so each shadow is removed before the next one is made.
        Remove(owner, shadow);
    }
}

// One byte is missing from the end, after the colour has been written, so a loader that stored
// fields as it went would leave 0x11111111 behind. The colour must still be the default
// 0x80808080.
TEST_F(ShadowTest, ATruncatedRecordIsRefusedAndChangesNothing) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    auto* shadow = static_cast<MDF_Shadow*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Shadow, nullptr));
    ASSERT_NE(shadow, nullptr);
    for (uint32_t version : {4u, 3u}) {
        SCOPED_TRACE(version);
        ObjWriter::Shadow s;
        s.version = version;
        s.colour = 0x11111111u;
        std::vector<uint8_t> bytes = ObjWriter::WriteShadow(s);
        bytes.pop_back();
        // Load signals a refusal by returning more than the length it was given.
        EXPECT_GT(shadow->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        EXPECT_EQ(shadow->ul_Colour, 0x80808080u);
    }
    // This shadow never joined the owner's list, so the rig would not remove it and the test
    // destroys it itself.
    MDF_Modifier_Destroy(shadow);
}

// The fade runs linearly from 0 at a distance of 15 to 1 at 25: at 20 it is (20 - 15) / (25 - 15)
// = 0.5. At exactly 25 the shadow is still shown, and at 26 the projector is flagged too far. The
// distance is taken to the owner's position and not to its box centre, which is 1 higher: that
// would give about 20.025 and a fade of 0.5025, outside the tolerance.
TEST_F(ShadowTest, TheShadowPalesWithTheCameraDistanceAndHidesBeyondFar) {
    const V at = {0.0f, 0.0f, 0.0f};
    MDF_Shadow* shadow = Shadow(Owner(at), ObjWriter::Shadow{});
    struct Case {
        float distance;
        bool hidden;
        float fade;
    } cases[] = {{10.0f, false, 0.0f}, {20.0f, false, 0.5f}, {25.0f, false, 1.0f}, {26.0f, true, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // Cleared so that the full fade of the case at 25 cannot be mistaken for a result of the
        // case at 26.
        shadow->f_Fade = 0.0f;
        Camera({0.0f, -c.distance, 0.0f});
        GAO_ModifierShadow_Apply_All();
        ASSERT_NE(shadow->pst_Projector, nullptr);
        EXPECT_EQ((shadow->pst_Projector->ul_StatusAndControlFlags & MDF_C_Shadow_ProjectorTooFar) != 0, c.hidden);
        EXPECT_NEAR(shadow->f_Fade, c.fade, 1e-5f);
    }
}

// Both cases end at z = 17: box centre 1, standing height 8, offset 8. They differ in x, where the
// fixed picture gets 1 x (1 + 8 / 8) = 2.
TEST_F(ShadowTest, ThePositionComesFromTheOffsetStraightOrTilted) {
    // Owner's box centre at (0, 0, 1): the projector stands 8 above it.
    ObjWriter::Shadow drawn;
    drawn.offset = {1.0f, 0.0f, 8.0f};
    ObjWriter::Shadow fixed = drawn;
    // The key is the one difference between the two records, so it alone selects the tilted
    // placement.
    fixed.textureKey = 0x25000060u;
    struct Case {
        const char* why;
        ObjWriter::Shadow record;
        V expected;
    } cases[] = {
        {"a drawn shadow moves by the offset", drawn, {1.0f, 0.0f, 17.0f}},
        {"a fixed picture leans out by x (1 + z / 8): 2 units", fixed, {2.0f, 0.0f, 17.0f}},
    };
    // Five units away is well inside the far distance, so the projector is not hidden for being
    // too far.
    Camera({0.0f, -5.0f, 0.0f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MDF_Shadow* shadow = Shadow(Owner({0.0f, 0.0f, 0.0f}), c.record);
        shadow->Update();
        ASSERT_NE(shadow->pst_Projector, nullptr);
        const V p = Position(shadow->pst_Projector);
        EXPECT_NEAR(p.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(p.y, c.expected.y, 1e-4f);
        EXPECT_NEAR(p.z, c.expected.z, 1e-4f);
    }
}

TEST_F(ShadowTest, TheConeCoversTheOwnersVolume) {
    OBJ_tdst_GameObject_* owner = Owner({0.0f, 0.0f, 0.0f});
    MDF_Shadow* shadow = Shadow(owner, ObjWriter::Shadow{});
    Camera({0.0f, -5.0f, 0.0f});
    shadow->Update();
    ASSERT_NE(shadow->pst_Projector, nullptr);
    // The projector's settings hang as the object of its visual, and the cast relies on that
    // object being a texture projector.
    auto* projector =
        reinterpret_cast<PRO_tdst_TextureProjector_*>(shadow->pst_Projector->pst_Base->pst_Visu->pst_Object);
    ASSERT_NE(projector, nullptr);
    const float extent = OBJ_f_BV_GetExtentLength(owner->pst_BV);
    // The projector stands 8 above the box centre, so half the cone has a tangent of extent / 8;
    // the angle is doubled and turned into degrees. An extent of 1, for example, would give 2 x
    // atan(0.125), about 14.25 degrees.
    const float angle = 2.0f * std::atan(extent / 8.0f) * 57.295826f;
    EXPECT_NEAR(projector->f_AngleH, angle, 1e-3f);
    EXPECT_NEAR(projector->f_AngleV, angle, 1e-3f);
    EXPECT_NEAR(projector->f_HalfExtentH, extent / 8.0f, 1e-4f);
    // From 9 above the owner's position (box centre 1, plus 8), 5 more.
    EXPECT_NEAR(projector->f_Far, 14.0f, 1e-4f);
    EXPECT_FLOAT_EQ(projector->f_Near, 0.1f);
    // It looks down: its sight runs along -J.
    EXPECT_NEAR(shadow->pst_Projector->pst_GlobalMatrix->Jz, 1.0f, 1e-4f);
    // The projector's box is what keeps it from being culled: it reaches
    // down along its sight over the owner and the ground below it, and
    // not into the air above the projector.
    const float* box = shadow->pst_Projector->pst_BV;
    const V at = Position(shadow->pst_Projector);
    // The two points are the foot and the top of the owner's box. With the projector at z = 9, the
    // box has to reach at least 9 down to hold the foot.
    for (const V& p : {V{0.0f, 0.0f, 0.0f}, V{0.0f, 0.0f, 2.0f}}) {
        EXPECT_LE(at.x + box[0], p.x);
        EXPECT_GE(at.x + box[3], p.x);
        EXPECT_LE(at.z + box[2], p.z) << "the box reaches down to " << p.z;
        EXPECT_GE(at.z + box[5], p.z);
    }
    // The box is relative to the projector, so its upper z may exceed 0 by no more than a rounding
    // margin.
    EXPECT_LE(at.z + box[5], at.z + 0.001f);
}

// The first Update runs while the owner is visible and raises the projector. The owner is then
// hidden, and the second Update has to carry that over to the projector, except when the keep flag
// is set.
TEST_F(ShadowTest, TheShadowHidesWithItsOwnerUnlessAskedToStay) {
    for (uint32_t flags : {0u, MDF_C_Shadow_KeepWhileHidden}) {
        SCOPED_TRACE(flags);
        ObjWriter::Shadow s;
        s.flags = flags;
        OBJ_tdst_GameObject_* owner = Owner({0.0f, 0.0f, 0.0f});
        MDF_Shadow* shadow = Shadow(owner, s);
        Camera({0.0f, -5.0f, 0.0f});
        shadow->Update();
        ASSERT_NE(shadow->pst_Projector, nullptr);
        owner->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
        shadow->Update();
        EXPECT_EQ((shadow->pst_Projector->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) != 0, flags != 0);
    }
}

// The list is linked through pst_NextShadow with the newest at its head. Removing the head must
// make the older shadow the new head, and its null link shows that no shadow of another test is
// left behind it.
TEST_F(ShadowTest, TheListHoldsEveryShadowUntilItIsDestroyed) {
    OBJ_tdst_GameObject_* a = Owner({0.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* b = Owner({3.0f, 0.0f, 0.0f});
    MDF_Shadow* first = Shadow(a, ObjWriter::Shadow{});
    MDF_Shadow* second = Shadow(b, ObjWriter::Shadow{});
    // New shadows go to the front.
    EXPECT_EQ(MDF_pst_FirstShadow(), second);
    EXPECT_EQ(second->pst_NextShadow, first);
    Camera({0.0f, -5.0f, 0.0f});
    // One call serves the whole list: both shadows get a projector although neither was updated by
    // itself.
    GAO_ModifierShadow_Apply_All();
    EXPECT_NE(first->pst_Projector, nullptr);
    EXPECT_NE(second->pst_Projector, nullptr);
    Remove(b, second);
    EXPECT_EQ(MDF_pst_FirstShadow(), first);
    EXPECT_EQ(first->pst_NextShadow, nullptr);
}

// Passing the original as the third argument of the create call makes a copy. The colour and the
// far distance differ from the defaults 0x80808080 and 25, so finding them in the copy shows they
// came from the original and not from a fresh shadow.
TEST_F(ShadowTest, ADuplicateCopiesTheRecordAndJoinsTheList) {
    ObjWriter::Shadow s;
    s.colour = 0x20202020u;
    s.offset = {0.5f, 0.0f, 0.0f};
    s.farDistance = 30.0f;
    MDF_Shadow* original = Shadow(Owner({0.0f, 0.0f, 0.0f}), s);
    OBJ_tdst_GameObject_* other = Owner({1.0f, 0.0f, 0.0f});
    auto* copy = static_cast<MDF_Shadow*>(MDF_pst_Modifier_Create(other, MDF_C_Modifier_Shadow, original));
    ASSERT_NE(copy, nullptr);
    MDF_Modifier_AddToGameObject(other, copy);
    EXPECT_EQ(copy->ul_Colour, 0x20202020u);
    EXPECT_FLOAT_EQ(copy->st_Offset.x, 0.5f);
    EXPECT_FLOAT_EQ(copy->f_Far, 30.0f);
    // No Update has run on the copy, so it has no projector yet.
    EXPECT_EQ(copy->pst_Projector, nullptr);
    EXPECT_EQ(MDF_pst_FirstShadow(), copy);
}


TEST_F(ShadowTest, AShadowWithoutATexturePaintsItsOwnersPictureInOneColour) {
    // The texture key 0xFFFFFFFF asks for the picture to be drawn each
    // frame on the GX device: the owner is drawn into the shadow's texture
    // through the shadow's own flat material.
    GXInterface* gx = GXTestRig_Start(GXHostBackEnd::Raster);
    gx->AttachDisplay(nullptr);
    // From here the GX device is the current one instead of the rig's recording device, which has
    // to be put back before the test ends.
    GDInterface::SetCurrent(gx);
    // Owner is not used here because the object needs the visual identity: its mesh and material
    // are what gets drawn into the picture.
    OBJ_tdst_GameObject_* o =
        NewObject(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu, {0, 0, 0});
    const float box[6] = {-0.5f, -0.5f, 0.0f, 0.5f, 0.5f, 2.0f};
    for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
    o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible | 0x40000;
    GEO_tdst_Object_* mesh = GEO_pst_Create(3, 0, 1, 0, 0, 0, 0);
    ASSERT_NE(mesh, nullptr);
    // The test takes a reference on the mesh, and on the material below, before hanging them on
    // the visual.
    GRO_AddRef(&mesh->st_Id);
    MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture("shadow test");
    GRO_AddRef(&material->st_Id);
    material->pst_FirstLevel = MAT_pst_CreateLevel();
    // Validated once its level is in place, as the material is then complete.
    MAT_Validate_Multitexture(material);
    o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
    o->pst_Base->pst_Visu->pst_Material = &material->st_Id;
    // The camera is set on the GX device itself, because the fixture's Camera moves the one of the
    // recording device.
    gx->st_Camera.st_Matrix.T = {0.0f, -6.0f, 1.0f};
    ObjWriter::Shadow record;
    record.textureKey = 0xFFFFFFFFu;
    MDF_Shadow* shadow = Shadow(o, record);
    GAO_ModifierShadow_Apply_All();  // raises the projector
    // The second call finds the projector already raised; the texture and the material are checked
    // after it.
    GAO_ModifierShadow_Apply_All();
    EXPECT_NE(shadow->p_ShadowTexture, nullptr) << "the GX device gave the picture its texture";
    EXPECT_EQ(MAT_ul_Type(&SDW_gst_ShadowMaterial.st_Id), GRO_Cul_MaterialMultiTexture)
        << "the picture was drawn through a material";
    // The shadow goes while the GX device that gave it its texture is still current. The recording
    // device is then made current again before the GX device is deleted, so the current pointer
    // never names a dead device and the rig can tear down as usual.
    Remove(o, shadow);
    GDInterface::SetCurrent(m_device);
    delete gx;
    GXTestRig_Stop();
}

}  // namespace
