// The material set-up on the software rasteriser: every blend mode of a
// layer's blending word against pixel values worked out by hand, the
// inverted alpha test, the rectangle batcher's flush rule, fog and its
// black switch, and the four hardware lights.
#include <gtest/gtest.h>

#include <cstring>

#include "render/gx/gxi_texture.h"
#include "render/gx/tests/gx_test_support.h"
#include "render/model/light.h"

namespace {

// Source and destination of the probes, as engine words (alpha, blue,
// green, red from the high byte down).
constexpr uint32_t kSource = 0x40326496;       // red 150, green 100, blue 50, alpha 64
constexpr uint32_t kDestination = 0xC0785028;  // red 40, green 80, blue 120, alpha 192

class GXMaterial : public GXDeviceTest {
protected:
    void SetUp() override {
        GXDeviceTest::SetUp();
        m_device->BeforeDisplay();
    }
    // A full-screen quad of one colour through the current blending.
    void Quad(uint32_t colour) {
        GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
        GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
        GX_GXSetCullMode(GX_CULL_NONE);
        GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
        GX_GXSetVtxDesc(GX_VA_TEX0, GX_NONE);
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_VTX, GX_SRC_VTX, 0, GX_DF_CLAMP, GX_AF_NONE);
        GXI_set_color_generation_parameters(1, 0);
        const GXColor c = GXI_ColorFromWord(colour);
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        static constexpr float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& p : kCorners) {
            GXPosition3f32(p[0], p[1], 0.0f);
            GXColor4u8(c.r, c.g, c.b, c.a);
        }
        GXEnd();
    }
    // The destination, written with its alpha, then the source through the
    // layer's blending word; the centre pixel's red, green and blue.
    std::array<int, 3> Probe(uint32_t blending, uint32_t motion = 0, uint32_t source = kSource) {
        GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        m_device->SetTextureBlending(0xFFFFFFFFu, 0x20, 0, 0);
        Quad(kDestination);
        m_device->SetTextureBlending(0xFFFFFFFFu, blending, motion, 0);
        GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        Quad(source);
        const uint8_t* px = GXHostEfbColour() + (224 * GXHostEfbWidth + 320) * 4;
        return {px[0], px[1], px[2]};
    }
};

constexpr uint32_t Mode(uint32_t m) { return m << 16; }
constexpr uint32_t kF = 0x1000, kI = 0x80;

TEST_F(GXMaterial, EveryBlendModeMatchesItsHandWorkedPixel) {
    // Source (150, 100, 50) alpha 64 over (40, 80, 120) alpha 192; each
    // expected value worked out from the mode's two factors.
    struct Case {
        uint32_t blending;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {Mode(0), {150, 100, 50}},                   // ONE, ZERO
        {Mode(1), {68, 85, 102}},                    // SRCA, INVSRCA
        {Mode(1) | kI, {122, 95, 68}},               // INVSRCA, SRCA
        {Mode(1) | kF, {123, 95, 67}},               // DSTA, INVDSTA
        {Mode(1) | kF | kI, {67, 85, 103}},           // INVDSTA, DSTA
        {Mode(2), {160, 120, 80}},                   // ONE, SRCA
        {Mode(2) | kF, {180, 160, 140}},             // ONE, DSTA
        {Mode(3), {10, 20, 30}},                     // ZERO, SRCA
        {Mode(3) | kI, {30, 60, 90}},                // ZERO, INVSRCA
        {Mode(3) | kF | kI, {10, 20, 30}},           // ZERO, INVDSTA
        {Mode(4), {190, 180, 170}},                  // ONE, ONE
        {Mode(5), {16, 49, 96}},                     // ZERO, INVSRCCLR
        {Mode(6), {78, 105, 133}},                   // SRCA, ONE
        {Mode(6) | kF, {153, 155, 158}},             // DSTA, ONE
        {Mode(7), {24, 31, 24}},                     // DSTCLR, ZERO
        {Mode(8), {47, 63, 47}},                     // DSTCLR, SRCCLR
        {Mode(9), {68, 85, 102}},                    // SRCA, INVSRCA
        {Mode(9) | kI, {160, 120, 80}},              // ONE, SRCA
        {Mode(9) | kF, {160, 120, 80}},              // ONE, INVDSTA
        {Mode(15), {16, 49, 96}},                    // ZERO, INVSRCCLR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blending 0x" << std::hex << c.blending);
        const std::array<int, 3> got = Probe(c.blending);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.rgb[k], 1) << "channel " << k;
    }
}

TEST_F(GXMaterial, ModeZeroIsAlwaysSentAndModesTenToFourteenKeepThePrevious) {
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(0), 0, 0);
    GXHostClearTrace();
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(0), 0, 0);
    EXPECT_EQ(GXHostCountCalls("GXSetBlendMode"), 1u) << "sent though the shadow holds it";
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(4), 0, 0);
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(4), 0, 0);
    EXPECT_EQ(GXHostCountCalls("GXSetBlendMode"), 2u) << "an unchanged blend is skipped";
    // Mode 12 over an additive blend stays additive.
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    m_device->SetTextureBlending(0xFFFFFFFFu, 0x20, 0, 0);
    Quad(kDestination);
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(4), 0, 0);
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(12), 0, 0);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    Quad(kSource);
    const uint8_t* px = GXHostEfbColour() + (224 * GXHostEfbWidth + 320) * 4;
    EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{190, 180, 170}));
}

TEST_F(GXMaterial, InvertedAlphaTestPassesBelowTheThreshold) {
    const uint32_t blending = Mode(0) | 0x10 | kI;
    const uint32_t threshold = 0x40u << 24;
    EXPECT_EQ(Probe(blending, threshold, 0x30326496), (std::array<int, 3>{150, 100, 50})) << "alpha 0x30 passes";
    EXPECT_EQ(Probe(blending, threshold, 0x50326496), (std::array<int, 3>{40, 80, 120})) << "alpha 0x50 is refused";
    EXPECT_EQ(Probe(Mode(0) | 0x10, threshold, 0x30326496), (std::array<int, 3>{40, 80, 120}))
        << "not inverted: alpha 0x30 is refused";
}

TEST_F(GXMaterial, TheBatcherFlushesAboveOneHundredVerticesAndOnANewKey) {
    GDI_tdst_RectExInfo_ r{};
    r.st_P1 = {0.1f, 0, 0};
    r.st_P2 = {0.1f, 0.1f, 0};
    r.st_P3 = {0, 0.1f, 0};
    r.ul_C0 = r.ul_C1 = r.ul_C2 = r.ul_C3 = 0xFFFFFFFFu;
    r.ul_Texture = 0xFFFFFFFFu;
    r.ul_Blending = 0x3;
    GXI_RectangleBatcher* batch = GXI_RectangleBatcher::pGetInstance();
    GXI_RectangleBatcher::clear();
    GXHostClearTrace();
    for (int i = 0; i < 26; ++i) m_device->DrawRectangle(r);
    EXPECT_EQ(batch->l_Count, 104) << "the 26th joins: 100 vertices before it";
    EXPECT_EQ(GXHostCountCalls("GXBegin"), 0u);
    m_device->DrawRectangle(r);
    EXPECT_EQ(GXHostCountCalls("GXBegin(128, 0, 104)"), 1u) << "the 27th flushed the 104 first";
    EXPECT_EQ(batch->l_Count, 4);
    r.ul_Blending = Mode(1) | 0x3;
    m_device->DrawRectangle(r);
    EXPECT_EQ(GXHostCountCalls("GXBegin(128, 0, 4)"), 1u) << "another blending word flushes";
    GXI_RectangleBatcher::Flush();
    EXPECT_EQ(batch->l_Count, 0);
    EXPECT_EQ(batch->ul_Texture, 0xFFFFFFFFu) << "the keys are reset";
}

// A render-target layer's texture word is its render target's handle: a
// batched rectangle naming one shows the target's texels; a handle whose
// target is gone applies no texture.
TEST_F(GXMaterial, ARenderTargetLayerShowsItsTargetByHandle) {
    auto* target = new GXITexture(4, 4, 0);  // RGBA8: one tile, its AR half then its GB half
    ASSERT_NE(target->Handle(), 0u);
    auto* texels = static_cast<uint8_t*>(target->m_pImage);
    for (int i = 0; i < 16; ++i) {
        texels[2 * i] = 0xFF, texels[2 * i + 1] = 0x30;           // alpha, red
        texels[32 + 2 * i] = 0x90, texels[32 + 2 * i + 1] = 0xE0;  // green, blue
    }
    GXInvalidateTexAll();
    GDI_tdst_RectExInfo_ r{};
    r.st_P0 = {0, 0, 0};
    r.st_P1 = {1, 0, 0};
    r.st_P2 = {1, 1, 0};
    r.st_P3 = {0, 1, 0};
    r.f_UB = r.f_VB = 1.0f;
    r.ul_C0 = r.ul_C1 = r.ul_C2 = r.ul_C3 = 0xFFFFFFFFu;
    r.ul_Blending = 0x3;
    r.ul_Texture = target->Handle();
    r.ul_Flags = 1u << 30;
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    m_device->DrawRectangle(r);
    GXI_RectangleBatcher::Flush();
    const uint8_t* px = GXHostEfbColour() + (224 * GXHostEfbWidth + 320) * 4;
    EXPECT_EQ(px[0], 0x30);
    EXPECT_EQ(px[1], 0x90);
    EXPECT_EQ(px[2], 0xE0);
    EXPECT_EQ(GXI_pst_RenderTargetOf(target->Handle()), target);

    const uint32_t stale = target->Handle();
    delete target;
    EXPECT_EQ(GXI_pst_RenderTargetOf(stale), nullptr);
    m_device->SetTextureBlending(stale, 0x3, 0, 1);
    EXPECT_EQ(m_device->l_TextureInUse, 0) << "a gone target applies nothing";
    EXPECT_EQ(GXI_pst_RenderTargetOf(0), nullptr);
    EXPECT_EQ(GXI_pst_RenderTargetOf(0xFFFFFFFFu), nullptr);
}

TEST_F(GXMaterial, FogFollowsTheRequestAndAdditiveLayersMakeItBlack) {
    GXI_tdst_FogRequest_ fog{0, 1, 2.0f, 10.0f, 0xFF0000FFu, 1.0f};
    m_device->Request(GXI_Cul_Request_Fog, reinterpret_cast<uintptr_t>(&fog));
    m_device->st_Camera.f_NearPlane = 0.5f;
    m_device->st_Camera.f_FarPlane = 100.0f;
    GXHostClearTrace();
    GXI_set_fog(1);
    EXPECT_EQ(GXHostCountCalls("GXSetFog(2, 40, 200, 0.5, 100, {255,0,0,255})"), 1u) << GXHostTrace().back();
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(4), 0, 0);
    GXI_set_fog(1);
    EXPECT_EQ(GXHostCountCalls("GXSetFog(2, 40, 200, 0.5, 100, {0,0,0,0})"), 1u) << "additive: black fog";
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(8), 0, 0);
    GXI_set_fog(1);
    EXPECT_EQ(GXHostCountCalls("GXSetFog(2, 40, 200, 0.5, 100, {0,0,0,0})"), 2u) << "mode 8 leaves the switch";
    m_device->SetTextureBlending(0xFFFFFFFFu, Mode(1), 0, 0);
    GXI_set_fog(1);
    EXPECT_EQ(GXHostCountCalls("GXSetFog(2, 40, 200, 0.5, 100, {255,0,0,255})"), 2u) << "mode 1 clears it";
    GXI_set_fog(0);
    EXPECT_EQ(GXHostCountCalls("GXSetFog(0, 0, 0, 0, 0, {0,0,0,0})"), 1u);
}

TEST_F(GXMaterial, FourHardwareLightsAtMostAndTheirColourIsRaisedBy20) {
    LIGHT_tdst_Light_ lights[5]{};
    LIGHT_gst_Current.ul_Color = 0x00F0A010;
    std::memset(&LIGHT_gst_Current.st_Matrix, 0, sizeof(MATH_tdst_Matrix_));
    m_device->ResetLights();
    for (LIGHT_tdst_Light_& l : lights) m_device->SetLight(&l, static_cast<GDI_LightType>(LIGHT_Cl_SendDirect));
    EXPECT_EQ(m_device->uc_HardwareLightCount, 4);
    EXPECT_EQ(m_device->ul_HardwareLightMask, 0xFu) << "the fifth changes nothing";
    EXPECT_EQ(lights[3].uc_HardwareNumber, 3);
    GXColor c{};
    GXGetLightColor(&m_device->ast_HardwareLights[0], &c);
    // The word's bytes from the high one down: alpha 255, blue, green, red
    // each raised by 20 and clamped.
    EXPECT_EQ((std::array<int, 4>{c.r, c.g, c.b, c.a}), (std::array<int, 4>{255, 255, 180, 36}));
}

TEST_F(GXMaterial, FlashColourTransformsFillTheirRegistersAndStages) {
    float transform[4][2] = {{0.5f, 10.0f}, {1.0f, -20.0f}, {0.0f, 0.0f}, {1.0f, 255.0f}};
    GXHostClearTrace();
    EXPECT_EQ(GXI_FlashTEV_ColorTransform(2, GX_CC_RASC, GX_CA_RASA, transform), 3);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorS10(2, {10,-20,0,255})"), 1u) << "the adds, truncated";
    EXPECT_EQ(GXHostCountCalls("GXSetTevColor(3, {127,255,0,255})"), 1u) << "the multipliers times 255";
    EXPECT_EQ(GXHostCountCalls("GXSetTevOrder(2, 255, 255, 4)"), 1u) << "rasterised colour: channel 0";
    GXI_Flash_Setup_TevStages(0, 1, 3, 1, transform);
    EXPECT_EQ(g_GXI_HW_States.uc_NumTevStages, 5) << "a gradient fill takes five stages";
    GXI_Flash_Setup_TevStages(0, 0, 3, 0, transform);
    EXPECT_EQ(g_GXI_HW_States.uc_NumTevStages, 1) << "a plain fill: the transform alone";
    GXI_Flash_Setup_TevStages(0, 1, 3, 0, transform);
    EXPECT_EQ(g_GXI_HW_States.uc_NumTevStages, 2) << "with the gradient's alpha";
}

}  // namespace
