// The sand generator and the smoke: emissions owed in a long first frame,
// the bounce, a new count freeing every particle; smoke in whole 60ths, a
// puff replaced by the last in the frame it dies, the capacity clamping
// the count, and both moving but not drawn while the owner is culled.
#include "engine/world/object/obj.h"
#include "render/effects/gfx_sand.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

class SandTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        MATH_SetIdentityMatrix(&m_matrix);
        m_owner.pst_GlobalMatrix = &m_matrix;
        m_owner.uc_LOD = 1;
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_SandGenerator, 22, &m_owner), 22);
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Smoke, 6, &m_owner), 6);
        GFX_FlagSet(Sorted(), 22, 0, 1);
        GFX_FlagSet(Sorted(), 6, 0, 1);
    }
    GFX_tdst_SandGenerator_* Sand() { return Record<GFX_tdst_SandGenerator_>(22); }
    GFX_tdst_Smoke_* Smoke() { return Record<GFX_tdst_Smoke_>(6); }

    MATH_tdst_Matrix_ m_matrix{};
    OBJ_tdst_GameObject_ m_owner{};
};

TEST_F(SandTest, ALongFirstFrameEmitsWhatItOwesWhileSlotsAreFree) {
    struct Case {
        int slots;
        uint32_t alive;
        float next;
        const char* why;
    } cases[] = {
        {8, 4, 0.16f, "due at 0, 0.04, 0.08 and 0.12 within 0.14 s"},
        {2, 2, 0.08f, "two slots: the rest stays owed"},
    };
    // The clock caps a frame at 0.166 s: the long frame is 0.14 s.
    CTimeManager::SetFixedStep(140000);
    m_clock->Update();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GFX_Seti(Sorted(), 22, 22100, c.slots);
        GFX_Setf(Sorted(), 22, 22003, 0.04f);
        GFX_Setf(Sorted(), 22, 22005, 10.0f);
        Sand()->f_NextEmission = Sand()->f_Clock = 0;
        GFX_Render(Sorted(), 1);
        EXPECT_EQ(Sand()->ul_Alive, c.alive);
        EXPECT_NEAR(Sand()->f_NextEmission, c.next, 1e-6f);
    }
    GFX_Seti(Sorted(), 22, 22100, 2);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(Sand()->dst_Particles[i].uw_Free, 1) << "a new count frees them all";
}

TEST_F(SandTest, ASandGrainStopsOnTheGroundAndBouncesATenth) {
    GFX_Seti(Sorted(), 22, 22100, 1);
    GFX_Setf(Sorted(), 22, 22004, 0.0f);
    GFX_Setf(Sorted(), 22, 22005, 10.0f);
    GFX_tdst_SandParticle_& p = Sand()->dst_Particles[0];
    p = {0, 0, 1.0f, {0, 0, 0.05f}, {4, 0, 0}, 0, -10.0f};
    GFX_SandGenerator_Mecanic(Sand(), 0.01f);
    EXPECT_EQ(p.st_Pos.z, 0.0f);
    EXPECT_FLOAT_EQ(p.f_FallSpeed, 1.0f);
    EXPECT_FLOAT_EQ(p.st_Vel.x, 2.0f);
}

TEST_F(SandTest, SmokeMovesInWholeSixtiethsAndDropsItsDeadPuffs) {
    GFX_Seti(Sorted(), 6, 6103, 1);
    EXPECT_EQ(Smoke()->ul_Count, 0u) << "no capacity: nothing emitted";
    GFX_Seti(Sorted(), 6, 6100, 4);
    Smoke()->st_Vel = {60, 0, 0};
    GFX_Setf(Sorted(), 6, 6001, 1.0f);
    GFX_Seti(Sorted(), 6, 6103, 1);
    CTimeManager::SetFixedStep(8334);  // a little over a 120th
    const float moved[] = {0, 1, 1, 2, 2, 3};
    for (float x : moved) {
        Frame(Sorted());
        EXPECT_FLOAT_EQ(Smoke()->dst_Puffs[0].st_Pos.x, x) << "a step every second frame";
    }
    // Two puffs; the first dies this frame and the second takes its slot.
    Smoke()->st_Vel = {0, 0, 0};
    Smoke()->st_Pos = {0, 9, 0};
    GFX_Seti(Sorted(), 6, 6103, 1);
    Smoke()->dst_Puffs[0].f_Age = 1.999f;
    Frame(Sorted());
    Frame(Sorted());
    ASSERT_EQ(Smoke()->ul_Count, 1u);
    EXPECT_EQ(Smoke()->dst_Puffs[0].st_Pos.y, 9.0f) << "the last puff moved into the dead one's slot";
    GFX_Seti(Sorted(), 6, 6103, 1);
    GFX_Seti(Sorted(), 6, 6100, 1);
    EXPECT_EQ(Smoke()->ul_Count, 1u) << "the count clamped to the smaller capacity";
    GFX_Seti(Sorted(), 6, 6100, 0);
    EXPECT_EQ(Smoke()->ul_Count, 0u);
}

TEST_F(SandTest, BothMoveButDrawNothingWhileTheOwnerIsCulled) {
    GFX_Seti(Sorted(), 22, 22100, 4);
    GFX_Setf(Sorted(), 22, 22003, 0.25f);
    GFX_Setf(Sorted(), 22, 22005, 10.0f);
    GFX_Setf(Sorted(), 22, 22002, -1.0f);
    GFX_Seti(Sorted(), 6, 6100, 4);
    Smoke()->st_Vel = {0, 0, 1};
    GFX_Seti(Sorted(), 6, 6103, 1);
    m_owner.uc_LOD = 0;
    m_device->ClearCalls();
    for (int i = 0; i < 8; ++i) Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u);
    EXPECT_LT(Sand()->dst_Particles[0].st_Pos.z, 0.0f) << "the sand still fell";
    EXPECT_GT(Smoke()->dst_Puffs[0].st_Pos.z, 0.0f) << "the smoke still rose";
    m_owner.uc_LOD = 1;
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 2u);
}

}  // namespace
}  // namespace gfxtest
