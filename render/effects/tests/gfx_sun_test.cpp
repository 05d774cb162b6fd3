// The sun: its rays made even and capped, its parameters in the record, and
// its brightness following the depth samples down to nothing drawn.
#include "render/effects/gfx_sun.h"
#include "platform/os/crt.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/gx/gxi_request.h"

namespace gfxtest {
namespace {

class SunTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Sun, kId, nullptr), kId);
        m_sun = Record<GFX_tdst_Sun_>(kId);
        m_sun->st_Pos = {0, 0, 10};  // absolute, ten units in front of the camera
    }
    void TearDown() override {
        GFXF_f_depth = 0.0f;
        EffectsTest::TearDown();
    }
    static constexpr int kId = 18;
    GFX_tdst_Sun_* m_sun = nullptr;
};

TEST_F(SunTest, RaysAreMadeEvenAndAtMostOneHundredAndTwentyEight) {
    struct Case {
        int asked;
        uint32_t made;
    } cases[] = {{33, 32}, {300, 128}, {6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        GFX_Seti(Sorted(), kId, 18101, c.asked);
        GFX_Seti(Sorted(), kId, 18100, 0);
        EXPECT_EQ(m_sun->ul_RayCount, c.made);
        for (uint32_t i = 0; i < c.made; ++i) {
            EXPECT_LT(m_sun->ast_Rays[i].uc_Sector, 8);
            EXPECT_EQ(m_sun->ast_Rays[i].uc_NextSector, (m_sun->ast_Rays[i].uc_Sector + 1) % 8);
        }
    }
    GFX_Setf(Sorted(), kId, 18013, 25.0f);
    EXPECT_EQ(m_sun->f_Distance, 25.0f);
    GFX_Seti(Sorted(), kId, 18104, 0x101);
    EXPECT_EQ(m_sun->uc_Hidden, 1) << "an 8-bit field";
}

TEST_F(SunTest, RaysAreLaidWithTheConsoleRandomSequence) {
    // Each ray draws its jitter, its length and its width, in that order,
    // from the console library's sequence: the same seed lays the same rays
    // whatever the host's own generator gives.
    crt::srand(9);
    (void)crt::rand();  // the jitter
    const float lengthDraw = float(crt::rand()), widthDraw = float(crt::rand());
    crt::srand(9);
    GFX_Seti(Sorted(), kId, 18101, 2);
    GFX_Seti(Sorted(), kId, 18100, 0);
    const GFX_tdst_SunRay_& first = m_sun->ast_Rays[0];
    EXPECT_FLOAT_EQ(first.f_Length, m_sun->f_LengthAMin + lengthDraw / 32767.0f * (m_sun->f_LengthAMax - m_sun->f_LengthAMin));
    EXPECT_FLOAT_EQ(first.f_Width, m_sun->f_WidthAMin + widthDraw / 32767.0f * (m_sun->f_WidthAMax - m_sun->f_WidthAMin));
}

TEST_F(SunTest, ASunWhoseRingIsHiddenDimsToNothingWhileItsCentreShows) {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(FrameAtDepth(100.0f));
    EXPECT_GT(m_sun->af_Brightness[0], 0.9f) << "all seen: toward full brightness";
    // The ring's samples fall off the screen: hidden; the centre is seen.
    GFX_Setf(Sorted(), kId, 18011, 1000.0f);
    bool drawn = true;
    for (int i = 0; i < 64 && drawn; ++i) drawn = FrameAtDepth(100.0f);
    EXPECT_FALSE(drawn) << "every sector's colour reached 0";
    EXPECT_EQ(m_sun->ul_History & 0x1FF, 0xFFu) << "eight sectors hidden, the centre seen";
    for (float b : m_sun->af_Brightness) EXPECT_LE(b, 0.02f) << "too dim to give any colour";
}

}  // namespace
}  // namespace gfxtest
