// After-effect switches, parameters and the order of the 2-D stage's
// callbacks.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/model/gdi_aftereffects.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

using AE = GDI_AfterEffects;
// Checks which after-effects run, in what order, and how their switches and parameters are stored.
// The fixture replaces the callbacks with ones that append their name to this log, and the tests
// run the 2-D stage and compare the log. The log sits outside the fixture because the lambdas
// capture nothing. Switches, parameters and callbacks are static members shared by the tests, so
// the setup installs the callbacks again before each one.
std::vector<std::string> g_called;

class AfterEffects : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        // The base setup runs first; the tests below also use its device and draw lists.
        rmtest::RenderModelTest::SetUp();
        // The log outlives a test, so names from the previous one are dropped here.
        g_called.clear();
        AE::m_preBefore2D_CB = [] { g_called.push_back("preBefore2D"); };
        AE::m_postBefore2D_CB = [] { g_called.push_back("postBefore2D"); };
        AE::m_preAfter2D_CB = [] { g_called.push_back("preAfter2D"); };
        AE::m_postAfter2D_CB = [] { g_called.push_back("postAfter2D"); };
        // The effect callbacks ignore their arguments: these tests cover whether and when an
        // effect is called, not the values it receives.
        AE::m_MotionBlur_CB = [](float) { g_called.push_back("MotionBlur"); };
        AE::m_ColorBalance_CB = [](float, float) { g_called.push_back("ColorBalance"); };
        AE::m_MotionSmooth_CB = [](float, float) { g_called.push_back("MotionSmooth"); };
        AE::m_GodRay_CB = [](float, MATH_tdst_Vector_&) { g_called.push_back("GodRay"); };
        AE::m_Monochromatic_CB = [](float, float, float) { g_called.push_back("Monochromatic"); };
        AE::m_Glow_CB = [](float, float, float) { g_called.push_back("Glow"); };
        AE::m_Blur_CB = [](float) { g_called.push_back("Blur"); };
        AE::m_Brightness_CB = [](float) { g_called.push_back("Brightness"); };
        AE::m_Contrast_CB = [](float) { g_called.push_back("Contrast"); };
        AE::m_Remanence_CB = [](float) { g_called.push_back("Remanence"); };
        AE::m_BigBlur_CB = [](float, int32_t) { g_called.push_back("BigBlur"); };
        AE::m_Pinch_CB = [](float, float, float, float, float, float, float, float, float, float, float) {
            g_called.push_back("Pinch");
        };
        AE::m_ZoomSmooth_CB = [](float, float, float, int32_t) { g_called.push_back("ZoomSmooth"); };
        AE::m_DepthBlur_CB = [](float, float, float) { g_called.push_back("DepthBlur"); };
        AE::m_RotateSmooth_CB = [](float) { g_called.push_back("RotateSmooth"); };
    }
    // Brings the effects to the point where their callbacks run. A set bit is not enough for those
    // given a factor here, and the factor's index differs: 0 for most, 1 for motion smooth, 5 for
    // pinch. Colour balance, brightness, contrast and depth blur get no factor and are still
    // expected to run; glow additionally needs an object in its list.
    void AllOnWithFactors() {
        AE::SetState(0xFFFFFFFFu, true);
        for (uint32_t bit : {AE::MotionBlur, AE::Blur, AE::Remanence, AE::BigBlur, AE::ZoomSmooth, AE::RotateSmooth})
            AE::SetParameter(bit, 0, 1.0f);
        AE::SetParameter(AE::MotionSmooth, 1, 1.0f);
        AE::SetParameter(AE::GodRay, 0, 1.0f);
        AE::SetParameter(AE::Monochromatic, 0, 1.0f);
        AE::SetParameter(AE::Pinch, 5, 1.0f);
    }
};

TEST_F(AfterEffects, StateBitsAreClearedThenSet) {
    // 0x6 is 0x4 and 0x2 together; switching 0x2 off must leave 0x4 alone.
    AE::SetState(0x6, true);
    AE::SetState(0x2, false);
    EXPECT_EQ(AE::m_status, 0x4u);
}

TEST_F(AfterEffects, ParametersByBitAndIndex) {
    struct Case {
        uint32_t bit, index;
        float value, readBack;
        const char* why;
    } cases[] = {
        {AE::Blur44, 0, 2.7f, 2.0f, "an 8-bit parameter is truncated"},
        {AE::ZoomSmooth, 7, -3.9f, 0.0f, "rotation mode stored (as -3) but not read back"},
        {AE::ZoomSmooth, 0, 0.25f, 0.25f, "zoom smooth answers index 0"},
        {AE::ZoomSmooth, 1, 5.0f, 0.0f, "index 1 is not a zoom-smooth parameter"},
        {AE::BigBlur, 1, 0.0f, 0.0f, "big blur quality: set only"},
        {AE::GodRay, 3, -1.5f, -1.5f, "the light direction's z"},
        {AE::Glow, 2, 4.0f, 4.0f, "glow kernel"},
        {0x1000, 0, 1.0f, 0.0f, "no effect at 0x1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Set and read back through the same bit and index. Whole-number parameters lose their
        // fraction toward zero, so 2.7 becomes 2 and -3.9 becomes -3. A pair that cannot be read
        // answers 0.
        AE::SetParameter(c.bit, c.index, c.value);
        EXPECT_FLOAT_EQ(AE::GetParameter(c.bit, c.index), c.readBack);
    }
    // The members are read directly because a read-back of 0 cannot tell a value that was stored
    // from one that was ignored.
    EXPECT_EQ(AE::Blur44_Mode, 2);
    EXPECT_EQ(AE::ZoomSmooth_RotMode, -3);
    EXPECT_EQ(AE::BigBlur_HQ, 0);
    EXPECT_FLOAT_EQ(AE::GodRay_LightDir.z, -1.5f);
    // The loop left other values behind, such as big blur quality 0, so the quality of 1 below
    // comes from the reset.
    AE::Reset();
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Brightness, 0), 0.5f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Contrast, 0), 0.5f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Glow, 0), 16.0f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Glow, 1), 32.0f);
    EXPECT_EQ(AE::BigBlur_HQ, 1);
}

TEST_F(AfterEffects, TheTwoDStageRunsItsCallbacksInTheirFixedOrder) {
    AllOnWithFactors();
    rmtest::FakeObject& glowing = MakeObject({0, 0, 0});
    // The glow callback depends on this entry; without it the name would be absent from the
    // expected list.
    DrawListManager::s_Instance->AddGlow(glowing.Object());
    AE::Before2D();
    AE::After2D();
    // The fifteen effects lie between the two callbacks of Before2D, and After2D adds its own
    // pair. The whole list is compared, so an extra, repeated or moved call fails too.
    EXPECT_EQ(g_called, (std::vector<std::string>{"preBefore2D", "MotionBlur", "ColorBalance", "MotionSmooth",
                                                  "GodRay", "Monochromatic", "Glow", "Blur", "Brightness",
                                                  "Contrast", "Remanence", "BigBlur", "Pinch", "ZoomSmooth",
                                                  "DepthBlur", "RotateSmooth", "postBefore2D", "preAfter2D",
                                                  "postAfter2D"}));
    EXPECT_EQ(Device().Trace().front(), "Clear(4,0x00000000)") << "the glow list is flushed first";
}

TEST_F(AfterEffects, EffectsNeedTheirBitAndAFactorAndGlowNeedsADrawnList) {
    AllOnWithFactors();
    // Three conditions are broken before a single run: a factor of 0, a cleared bit, and a glow
    // list that is left empty.
    AE::SetParameter(AE::MotionBlur, 0, 0.0f);
    AE::SetState(AE::Contrast, false);
    AE::Before2D();
    const auto called = [](const char* name) {
        return std::find(g_called.begin(), g_called.end(), name) != g_called.end();
    };
    EXPECT_FALSE(called("MotionBlur")) << "factor 0";
    EXPECT_FALSE(called("Glow")) << "empty glow list, even with the bit on";
    EXPECT_FALSE(called("Contrast")) << "bit off";
    // Brightness comes just before contrast in the order and has its bit on, which shows that the
    // stage did run and that contrast alone was left out.
    EXPECT_TRUE(called("Brightness"));
    AE::m_Blur_CB = nullptr;
    // The first run logged Blur as well; without clearing, the search would find that old entry.
    g_called.clear();
    AE::Before2D();
    EXPECT_FALSE(called("Blur")) << "a missing callback is skipped";
    // Depth blur comes after blur, so its call shows that the stage continues past the missing
    // callback.
    EXPECT_TRUE(called("DepthBlur"));
}

}  // namespace
