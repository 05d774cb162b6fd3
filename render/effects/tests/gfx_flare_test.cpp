// Flares: the depth read hides a flare, which then fades out over its fade
// time and pops back once seen; a dying flare removes itself once faded; a
// culled owner's flare is hidden at once; a jump hides it.
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx_flare.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/gx/gxi_request.h"
#include "render/model/light.h"

namespace gfxtest {
namespace {

// Fixture with one flare that follows an owner ten units ahead of the camera. FrameAtDepth runs a
// frame with a chosen depth reading and tells whether the flare was drawn: 100 leaves the light
// visible, 5 covers it. m_flare points into the effect's record, so it must not be read once the
// flare has been removed.
class FlareTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_owner = OBJ_GameObject_Create(0);
        ASSERT_NE(m_owner, nullptr);
        m_owner->uc_LOD = 255;
        m_owner->pst_GlobalMatrix->T = {0, 0, 10};  // ten units in front of the camera
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Flare, kId, m_owner), kId);
        GFX_FlagSet(Sorted(), kId, 0, 1);
        GFX_FlagSet(Sorted(), kId, 8, 1);  // at its owner
        GFX_Setf(Sorted(), kId, 4001, 4.0f * kStep);  // fades out in four frames
        m_flare = Record<GFX_tdst_SimpleFlare_>(kId);
    }
    void TearDown() override {
        OBJ_GameObject_Remove(m_owner, 0);
        // The depth reading is a global, so it is reset here to keep it from reaching the next
        // test.
        GFXF_f_depth = 0.0f;
        EffectsTest::TearDown();
    }

    static constexpr int kId = 4;
    OBJ_tdst_GameObject_* m_owner = nullptr;
    GFX_tdst_SimpleFlare_* m_flare = nullptr;
};

TEST_F(FlareTest, AFlareTheDepthHidesFadesOutAndPopsBackWhenSeen) {
    EXPECT_TRUE(FrameAtDepth(100.0f)) << "nothing nearer than the light: seen";
    EXPECT_EQ(m_flare->st_Head.f_Visibility, 1.0f);
    EXPECT_EQ(GFX_pul_Colours()[0], 0xFFFFFFFFu);
    // The first hidden frame sets the flag but still draws at full strength. Each later one takes
    // off a quarter, one step out of a fade of four, and the fifth reaches 0.
    const float expected[] = {1.0f, 0.75f, 0.5f, 0.25f};
    for (float v : expected) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(FrameAtDepth(5.0f)) << "something drawn at depth 5 hides a light at 10";
        EXPECT_NE(m_flare->st_Head.ul_Flags & GFX_Cul_Flare_Hidden, 0u);
        EXPECT_FLOAT_EQ(m_flare->st_Head.f_Visibility, v);
        EXPECT_EQ(GFX_pul_Colours()[0], v < 1.0f ? LIGHT_ul_Interpol2Colors(0, 0xFFFFFFFFu, v) : 0xFFFFFFFFu)
            << "the colour follows the visibility";
    }
    EXPECT_FALSE(FrameAtDepth(5.0f)) << "faded out: not drawn";
    EXPECT_TRUE(FrameAtDepth(100.0f));
    EXPECT_EQ(m_flare->st_Head.f_Visibility, 1.0f) << "seen again: at once at full strength";
    EXPECT_EQ(m_flare->st_Head.ul_Flags & GFX_Cul_Flare_Hidden, 0u);
}

TEST_F(FlareTest, ADyingFlareRemovesItselfOnceFaded) {
    m_flare->st_Head.ul_Flags |= GFX_Cul_Flare_FadeOutOnDeath;
    // The fade starts from full visibility, so the flare has to be seen once before it dies.
    EXPECT_TRUE(FrameAtDepth(100.0f));
    EXPECT_EQ(GFX_i_SetDeath(Sorted(), GFX_pst_FindById(Sorted(), kId)), 1);
    // These four frames bring the visibility to 1, 0.75, 0.5 and 0.25, so the dying flare is still
    // in the list. The fifth brings it to 0 and removes it within that same frame.
    for (int i = 0; i < 4; ++i) (void)FrameAtDepth(5.0f);
    EXPECT_NE(*Sorted(), nullptr);
    (void)FrameAtDepth(5.0f);
    EXPECT_EQ(*Sorted(), nullptr) << "faded out while dying: gone";
    // The manager's current effect must not be left pointing at the freed flare.
    EXPECT_EQ(GFX_gpst_Current, nullptr);
}

TEST_F(FlareTest, ACulledOwnerOrAJumpHidesTheFlareAtOnce) {
    EXPECT_TRUE(FrameAtDepth(100.0f));
    m_owner->uc_LOD = 0;
    // The depth reading says visible, so only the owner's zero LOD can hide the flare, and it
    // skips the four-frame fade.
    EXPECT_FALSE(FrameAtDepth(100.0f));
    EXPECT_EQ(m_flare->st_Head.f_Visibility, 0.0f);
    m_owner->uc_LOD = 255;
    EXPECT_TRUE(FrameAtDepth(100.0f));
    // The jump is measured against the previous frame: 0.5 squared is 0.25. The next frame finds
    // the owner at rest in its new place and shows the flare again.
    m_owner->pst_GlobalMatrix->T = {0, 0.5f, 10};  // 0.5 squared is past 0.2
    EXPECT_FALSE(FrameAtDepth(100.0f));
    EXPECT_LE(m_flare->st_Head.f_Visibility, 0.0f);
    EXPECT_TRUE(FrameAtDepth(100.0f)) << "steady again: seen";
    m_flare->st_Head.ul_Flags |= GFX_Cul_Flare_NoJumpTest;
    // The same distance back, which would hide the flare again if the flag were not set.
    m_owner->pst_GlobalMatrix->T = {0, 0, 10};
    EXPECT_TRUE(FrameAtDepth(100.0f)) << "no jump test";
}

}  // namespace
}  // namespace gfxtest
