// The alpha fade and the alpha occluder: the fade factor by the camera's
// distance in both modes (and with equal distances), the private material
// and the alpha it receives; the occluder's record versions, its tests
// against one and two actors, its recovery at its speed, and the manager.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_alpha.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi.h"
#include "render/model/gro.h"
#include "render/model/mat.h"
#include "tools/object/object_writer.h"

namespace {

using V = MATH_tdst_Vector_;

// Drives the two alpha modifiers through their public calls on small scenes built per test. A test
// writes a record with ObjWriter, loads it into a modifier on an object, places the camera, calls
// Apply and looks at the object's transparent status and its visual's material before Unapply. The
// fixture supplies the globals the modifiers read: the clock with a fixed step of 0.1 seconds, the
// occluder manager, the enable switch and the actor list, whose slots a test fills after SetUp.
class AlphaTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        ModifierRenderTest::SetUp();
        // The fixture owns a clock only if it had to make one; an existing clock is reused and
        // merely has its step set.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        CTimeManager::GetInstance()->SetDT(0.1f);
        MDF_Alpha_Register(false);
        GAO_ModifierAlphaOccluderManager::sm_pInstance = new GAO_ModifierAlphaOccluderManager();
        g_bModifierAlphaOccluder_Enable = 1;
        m_actors[0] = m_actors[1] = nullptr;
        // The global points at the fixture's array, so a test changes the actors by writing to
        // m_actors; a null slot means no actor there.
        MDF_gpst_MainActors = m_actors;
    }
    void TearDown() override {
        // Objects go first, newest to oldest, while the materials they show and the occluder
        // manager still exist. An occluder leaves the manager when its modifier is destroyed, so
        // deleting the manager earlier would pull it from under that step.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        m_objects.clear();
        // Gives back the reference that Material() took for the fixture.
        for (MAT_tdst_MultiTexture_* m : m_materials) GRO_Release(&m->st_Id);
        MDF_gpst_MainActors = nullptr;
        delete GAO_ModifierAlphaOccluderManager::sm_pInstance;
        GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;
        MDF_Alpha_Register(true);
        m_clock.reset();
        ModifierRenderTest::TearDown();
    }

    // A material of two layers, the second carrying its own alpha of 20.
    MAT_tdst_MultiTexture_* Material() {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture("alpha test");
        EXPECT_NE(m, nullptr);
        // The fixture's own reference keeps the material alive for the comparisons a test makes
        // after its modifiers have swapped materials.
        GRO_AddRef(&m->st_Id);
        MAT_tdst_MTLevel_* first = MAT_pst_CreateLevel();
        MAT_tdst_MTLevel_* second = MAT_pst_CreateLevel();
        // Puts blending mode 3 in the bits from 16 up, so a test can tell a kept mode from the 1
        // given to a layer without blending.
        second->ul_LayerFlags = MAT_Cul_LF_LayerAlpha | (3u << 16);
        // The layer's alpha sits in the five bits from bit 11, the field LayerAlpha reads back.
        second->ul_Flags = 20u << 11;
        first->pst_NextLevel = second;
        m->pst_FirstLevel = first;
        // Two flags that the fade's private copy is expected to lose.
        m->ul_Flags = MAT_Cul_Flag_UnderOverride | MAT_Cul_Flag_Overlay;
        m_materials.push_back(m);
        return m;
    }
    // An object at `at` with a 2 x 2 x 2 box about its position; with a
    // material, a visual showing it.
    OBJ_tdst_GameObject_* Object(const V& at, MAT_tdst_MultiTexture_* material = nullptr) {
        // Without a material the object gets no visual at all, which is the case of the test
        // without a material.
        uint32_t identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
        if (material != nullptr) identity |= OBJ_C_IdentityFlag_Visu;
        OBJ_tdst_GameObject_* o = NewObject(identity, at);
        // The three minimums, then the three maximums, relative to the object's position.
        const float box[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
        if (material != nullptr) {
            o->pst_Base->pst_Visu->pst_Material = &material->st_Id;
            // The visual counts as a holder of its own, apart from the fixture's reference.
            GRO_AddRef(&material->st_Id);
        }
        return o;
    }

    std::unique_ptr<CTimeManager> m_clock;
    std::vector<MAT_tdst_MultiTexture_*> m_materials;
    OBJ_tdst_GameObject_* m_actors[2] = {};
};

// Five bits, so the value runs from 0 to 31.
uint32_t LayerAlpha(const MAT_tdst_MTLevel_* level) { return (level->ul_Flags >> 11) & 0x1F; }

// The owner stands at the origin and the camera on the x axis, so the camera's x is the distance.
// The halfway cases follow from (6 - 2) / (10 - 2) = 0.5 in near mode and (50 - 40) / (50 - 30) =
// 0.5 in far mode. With equal distances that divisor would be 0, and the expected result is a
// plain 0 on the fading side.
TEST_F(AlphaTest, TheFadeFactorFollowsTheCameraDistance) {
    struct Case {
        const char* why;
        float first, second;
        uint32_t farMode;
        float distance;
        bool fading;
        float factor;
    } cases[] = {
        {"near mode, beyond the first distance", 10, 2, 0, 12, false, 1.0f},
        {"near mode, halfway", 10, 2, 0, 6, true, 0.5f},
        {"near mode, inside the second distance", 10, 2, 0, 1, true, 0.0f},
        {"far mode, halfway", 50, 30, 1, 40, true, 0.5f},
        {"far mode, nearer than the second distance", 50, 30, 1, 20, false, 1.0f},
        {"equal distances: a step, never a division by zero", 5, 5, 0, 4, true, 0.0f},
        {"equal distances, far side", 5, 5, 1, 6, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MAT_tdst_MultiTexture_* material = Material();
        OBJ_tdst_GameObject_* owner = Object({0, 0, 0}, material);
        ObjWriter::AlphaFade record{c.first, c.second, c.farMode, 0};
        auto* fade = Modifier<MDF_AlphaFade>(owner, MDF_C_Modifier_AlphaFade, ObjWriter::WriteAlphaFade(record));
        Camera({c.distance, 0, 0});
        fade->Apply(nullptr);
        EXPECT_FALSE(std::isnan(fade->f_Factor));
        EXPECT_NEAR(fade->f_Factor, c.factor, 1e-5f);
        // Status and material are checked between Apply and Unapply, since the swap is meant to
        // last just for the draw.
        EXPECT_EQ((owner->ul_StatusAndControlFlags & MDF_C_Alpha_TransparentStatus) != 0, c.fading);
        // Holds in both directions: a fading object must show the private material and one at rest
        // must not.
        EXPECT_EQ(owner->pst_Base->pst_Visu->pst_Material == fade->pst_FadeMaterial, c.fading);
        fade->Unapply(nullptr);
        // At rest the base material is back and the object is opaque again.
        if (!c.fading) {
            EXPECT_EQ(owner->pst_Base->pst_Visu->pst_Material, &material->st_Id);
        }
    }
}

TEST_F(AlphaTest, TheFadeMaterialIsAlphaReadyAndTakesTheScaledAlpha) {
    MAT_tdst_MultiTexture_* material = Material();
    OBJ_tdst_GameObject_* owner = Object({0, 0, 0}, material);
    auto* fade = Modifier<MDF_AlphaFade>(owner, MDF_C_Modifier_AlphaFade,
                                         ObjWriter::WriteAlphaFade(ObjWriter::AlphaFade{10, 2, 0, 0}));
    ASSERT_NE(fade->pst_FadeMaterial, nullptr);
    // The copy exists as soon as the modifier is loaded, before the first Apply.
    ASSERT_NE(fade->pst_FadeMaterial, &material->st_Id);
    auto* copy = reinterpret_cast<MAT_tdst_MultiTexture_*>(fade->pst_FadeMaterial);
    EXPECT_EQ(copy->ul_Flags & (MAT_Cul_Flag_UnderOverride | MAT_Cul_Flag_Overlay), 0u);
    MAT_tdst_MTLevel_* first = copy->pst_FirstLevel;
    MAT_tdst_MTLevel_* second = first->pst_NextLevel;
    // Every layer gets layer alpha and no depth write; a layer without
    // blending gets blending 1, one with blending keeps it.
    EXPECT_EQ(first->ul_LayerFlags & 0x600u, 0x600u);
    EXPECT_EQ(MAT_ul_BlendMode(first->ul_LayerFlags), 1u);
    EXPECT_EQ(MAT_ul_BlendMode(second->ul_LayerFlags), 3u);
    // The owner's own material is untouched.
    EXPECT_EQ(material->pst_FirstLevel->ul_LayerFlags & 0x600u, 0u);

    // Six units with distances 10 and 2 make the factor 0.5.
    Camera({6, 0, 0});
    fade->Apply(nullptr);
    // 0.5 x 31, truncated, for the layer without its own alpha; 0.5 x 20
    // for the one with it.
    EXPECT_EQ(LayerAlpha(first), 15u);
    EXPECT_EQ(LayerAlpha(second), 10u);
    // Shows that the copy has layers of its own: had it shared them with the base material, this
    // alpha would now be 10.
    EXPECT_EQ(LayerAlpha(material->pst_FirstLevel->pst_NextLevel), 20u);
}

TEST_F(AlphaTest, WithoutAMaterialTheFadeKeepsTheMaterialAndOnlyMarksTheObject) {
    // No material is passed, so there is nothing to copy and pst_FadeMaterial has to stay null,
    // while the factor is still worked out as (6 - 2) / (10 - 2).
    OBJ_tdst_GameObject_* owner = Object({0, 0, 0});
    auto* fade = Modifier<MDF_AlphaFade>(owner, MDF_C_Modifier_AlphaFade,
                                         ObjWriter::WriteAlphaFade(ObjWriter::AlphaFade{10, 2, 0, 1}));
    Camera({6, 0, 0});
    fade->Apply(nullptr);
    EXPECT_EQ(fade->pst_FadeMaterial, nullptr);
    EXPECT_NEAR(fade->f_Factor, 0.5f, 1e-5f);
    EXPECT_NE(owner->ul_StatusAndControlFlags & MDF_C_Alpha_TransparentStatus, 0u);
}

// The same values go into the record for each version, and the table gives what should come out.
// Version 1 ends up registered although flags is 0, and just version 3 brings in the radius factor
// and the offset; the others keep 1 and 0.
TEST_F(AlphaTest, OccluderRecordVersions) {
    struct Case {
        uint32_t version;
        uint32_t flags;
        float radiusFactor;
        float offsetZ;
    } cases[] = {{1, MDF_C_AlphaOccluder_Registered, 1.0f, 0.0f}, {2, 0, 1.0f, 0.0f}, {3, 0, 2.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ObjWriter::AlphaOccluder r;
        r.version = c.version;
        r.flags = 0;
        r.minimumFade = 0.25f;
        r.fadeSpeed = 4.0f;
        r.radiusFactor = 2.0f;
        r.offset = {0.0f, 0.0f, 0.5f};
        auto* occluder = Modifier<MDF_AlphaOccluder>(Object({0, 0, 0}, Material()), MDF_C_Modifier_AlphaOccluder,
                                                     ObjWriter::WriteAlphaOccluder(r));
        EXPECT_EQ(occluder->ul_OccluderFlags, c.flags);
        EXPECT_FLOAT_EQ(occluder->f_MinimumFade, 0.25f);
        EXPECT_FLOAT_EQ(occluder->f_FadeSpeed, 4.0f);
        EXPECT_FLOAT_EQ(occluder->f_RadiusFactor, c.radiusFactor);
        EXPECT_FLOAT_EQ(occluder->st_CentreOffset.z, c.offsetZ);
    }
}

// The camera is at the origin looking past a wall at y = 5 to actors at y = 10 or more, so the
// wall lies between them. The negative cases move it 20 units sideways, far outside its box of one
// unit each way, or to y = 15, behind the single actor.
TEST_F(AlphaTest, AnOccluderBetweenTheCameraAndTheActorsGoesTransparent) {
    ObjWriter::AlphaOccluder r;
    // Clears the registered flag, because a registered occluder does not test by itself.
    r.flags = 0;
    struct Case {
        const char* why;
        V wall;
        int actors;
        V second;
        bool occluding;
    } cases[] = {
        {"two actors behind the wall", {0, 5, 0}, 2, {1, 10, 0}, true},
        {"two actors at the same first coordinate still test", {0, 5, 0}, 2, {0, 12, 0}, true},
        {"two actors, the wall off to the side", {20, 5, 0}, 2, {1, 10, 0}, false},
        {"one actor, the wall on its line of sight", {0, 5, 0}, 1, {}, true},
        {"one actor, the wall behind it", {0, 15, 0}, 1, {}, false},
    };
    Camera({0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_actors[0] = Object({0, 10, 0});
        // Writing null matters as well: it removes the second actor that an earlier case left in
        // the slot.
        m_actors[1] = c.actors == 2 ? Object(c.second) : nullptr;
        MAT_tdst_MultiTexture_* material = Material();
        OBJ_tdst_GameObject_* wall = Object(c.wall, material);
        auto* occluder =
            Modifier<MDF_AlphaOccluder>(wall, MDF_C_Modifier_AlphaOccluder, ObjWriter::WriteAlphaOccluder(r));
        occluder->Apply(nullptr);
        EXPECT_EQ(occluder->i_Occluding, c.occluding ? 1 : 0);
        EXPECT_EQ((wall->ul_StatusAndControlFlags & MDF_C_Alpha_TransparentStatus) != 0, c.occluding);
        EXPECT_EQ(wall->pst_Base->pst_Visu->pst_Material == occluder->pst_OccluderMaterial, c.occluding);
        occluder->Unapply(nullptr);
        // Checked in each case, whether or not the wall was occluding, so a swap that outlives its
        // draw is caught.
        EXPECT_EQ(wall->pst_Base->pst_Visu->pst_Material, &material->st_Id);
    }
}

// Each Apply moves the fade by speed times step, 2 * 0.1 = 0.2. Falling from 1 it gives 0.8 and
// 0.6, and the next step would reach 0.4 but stops at the minimum of 0.5. Rising gives 0.7 and
// 0.9, then stops at 1. The fade must therefore survive Unapply from one frame to the next.
TEST_F(AlphaTest, TheFadeFallsToItsMinimumAndRisesBackAtItsSpeedWithTheSwitchOff) {
    ObjWriter::AlphaOccluder r;
    r.flags = 0;
    r.minimumFade = 0.5f;
    r.fadeSpeed = 2.0f;  // 0.2 per 0.1 s frame
    m_actors[0] = Object({0, 10, 0});
    Camera({0, 0, 0});
    OBJ_tdst_GameObject_* wall = Object({0, 5, 0}, Material());
    auto* occluder = Modifier<MDF_AlphaOccluder>(wall, MDF_C_Modifier_AlphaOccluder, ObjWriter::WriteAlphaOccluder(r));
    const float falling[] = {0.8f, 0.6f, 0.5f, 0.5f};
    for (float expected : falling) {
        occluder->Apply(nullptr);
        EXPECT_NEAR(occluder->f_Fade, expected, 1e-5f);
        occluder->Unapply(nullptr);
    }
    // The wall still stands in the line of sight, so the rise comes from the switch alone. SetUp
    // turns the switch on again for the next test.
    GAO_ModifierAlphaOccluder_SetGlobalEnable(0);
    const float rising[] = {0.7f, 0.9f, 1.0f};
    for (float expected : rising) {
        occluder->Apply(nullptr);
        EXPECT_NEAR(occluder->f_Fade, expected, 1e-5f);
        // Still recovering: kept in the transparent pass for this frame.
        EXPECT_NE(wall->ul_StatusAndControlFlags & MDF_C_Alpha_TransparentStatus, 0u);
        occluder->Unapply(nullptr);
    }
    // The frame that reaches 1 still counts as recovering; one more Apply is needed before the
    // transparent status is dropped.
    occluder->Apply(nullptr);
    EXPECT_EQ(wall->ul_StatusAndControlFlags & MDF_C_Alpha_TransparentStatus, 0u);
}

// Uses the camera, actor and wall positions that do occlude in the one-actor case above, so the
// registration is what keeps the result at 0.
TEST_F(AlphaTest, ARegisteredOccluderNeverTestsByItself) {
    ObjWriter::AlphaOccluder r;
    // Loading a version 1 record sets the registered flag, whatever the flags word holds.
    r.version = 1;
    m_actors[0] = Object({0, 10, 0});
    Camera({0, 0, 0});
    auto* occluder = Modifier<MDF_AlphaOccluder>(Object({0, 5, 0}, Material()), MDF_C_Modifier_AlphaOccluder,
                                                 ObjWriter::WriteAlphaOccluder(r));
    occluder->Apply(nullptr);
    EXPECT_EQ(occluder->i_Occluding, 0);
}

TEST_F(AlphaTest, TheManagerHoldsEachObjectOnceAndGrows) {
    GAO_ModifierAlphaOccluderManager& manager = *GAO_ModifierAlphaOccluderManager::sm_pInstance;
    std::vector<OBJ_tdst_GameObject_*> objects;
    for (int i = 0; i < 130; ++i) objects.push_back(Object({float(i), 0, 0}));
    for (OBJ_tdst_GameObject_* o : objects) manager.Add(o);
    // A second Add of a held object must leave the count at 130.
    manager.Add(objects[3]);
    EXPECT_EQ(manager.Count(), 130u);
    manager.Remove(objects[3]);
    EXPECT_FALSE(manager.Holds(objects[3]));
    // The last object must survive the removal of one near the front, which catches a removal that
    // loses or misplaces another entry.
    EXPECT_TRUE(manager.Holds(objects[129]));
    EXPECT_EQ(manager.Count(), 129u);
}

TEST_F(AlphaTest, ARegisteredOccluderLeavesTheManagerWithItsModifier) {
    ObjWriter::AlphaOccluder r;
    r.flags = MDF_C_AlphaOccluder_Registered;
    OBJ_tdst_GameObject_* wall = Object({0, 5, 0}, Material());
    auto* occluder = Modifier<MDF_AlphaOccluder>(wall, MDF_C_Modifier_AlphaOccluder, ObjWriter::WriteAlphaOccluder(r));
    // Added by hand, so the object is certain to be held before the modifier goes; adding it twice
    // would do no harm, as the manager holds each object once.
    GAO_ModifierAlphaOccluderManager::sm_pInstance->Add(wall);
    // The modifier is unhooked before it is destroyed, so the wall does not keep a pointer to it
    // when TearDown removes the object.
    MDF_Modifier_DelInGameObject(wall, occluder);
    MDF_Modifier_Destroy(occluder);
    EXPECT_FALSE(GAO_ModifierAlphaOccluderManager::sm_pInstance->Holds(wall));
}

}  // namespace
