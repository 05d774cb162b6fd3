// Particle sprites drawn on the GX device by the software rasteriser over a
// plain background: four sprites of one generator, each in the colour of
// its place in the life phase, against their golden and against the colour
// and the size worked by hand. To regenerate the golden after an intended
// change (look at the difference first):
//   GFX_GOLDEN_UPDATE=1 build/test/render/effects/test_render_effects --gtest_filter='PagGX*'
#include <array>
#include <string>

#include "render/effects/tests/pag_test_support.h"
#include "render/model/cam.h"
#include "render/effects/tests/gfx_gx_stage.h"
#include "render/model/gro.h"
#include "render/model/mat.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_golden.h"

namespace gfxtest {
namespace {

constexpr uint32_t kBackground = 0x202830FFu;  // RGBA as GX takes it

class PagGX : public ParticleTest {
protected:
    void SetUp() override {
        ParticleTest::SetUp();
        m_gx = StartGXStage(kBackground);
    }
    void TearDown() override {
        TearDownParticles();
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        ParticleTest::TearDown();
    }
    // The particle objects go while the GX device is current.
    void TearDownParticles() {
        for (OBJ_tdst_GameObject_* object : m_objects) {
            GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
            PAG_FreeBuffers(visual->pst_ParticleBuffers);
        }
        GFX_End();
    }
    static std::array<int, 3> Pixel(int x, int y) { return StagePixel(x, y); }

    GXInterface* m_gx = nullptr;
};

TEST_F(PagGX, SpritesShowTheirPhaseColourAtTheirSize) {
    // Life start white-blue, life end red (engine words: alpha, blue, green,
    // red from the high byte down).
    constexpr uint32_t kStart = 0xFFFFC040u, kEnd = 0xFF0000FFu;
    PagWriter::Generator g = Still(8, 0.0f);
    g.colours[1] = kStart;
    g.colours[2] = kEnd;
    g.width[0] = g.width[1] = g.height[0] = g.height[1] = 0.5f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 4);
    ASSERT_EQ(Slot(object).uw_NbLive, 4);
    // Four sprites across the screen at depth 10, a quarter further into
    // their life each; the last one twice as large.
    const int columns[4] = {128, 256, 384, 512};
    for (int i = 0; i < 4; ++i) {
        PAG_tdst_P_& p = Slot(object).dst_Particles[i];
        GFX_ScreenTo3D(&p.st_Pos, static_cast<float>(columns[i]), 224.0f, 10.0f);
        p.f_InvDuration = 1.0f;
        p.f_Remaining = 1.0f - 0.25f * static_cast<float>(i);
        if (i == 3) p.f_Width = p.f_Height = 1.0f;
    }
    // Drawn without a further update (no simulation flag).
    Buffers(object)->ul_Flags |= PAG_C_Flag_NoSimulation;
    m_gx->ul_FrameCounter = 1;
    // The background was drawn in an orthographic pass: its depths mean
    // nothing to the perspective camera.
    m_gx->ul_CurrentDrawMask = m_gx->ul_DrawMask & ~GFX_Cul_MaskDepthTest;
    m_gx->EnableLighting(1);  // as a lit mesh drawn before leaves it
    PAG_Render(object);

    // By hand: the colour is end + (start - end) x remaining, per channel.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("sprite " + std::to_string(i));
        const float r = 1.0f - 0.25f * static_cast<float>(i);
        const std::array<int, 3> start{0x40, 0xC0, 0xFF}, end{0xFF, 0x00, 0x00};
        const std::array<int, 3> at = Pixel(columns[i], 224);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], end[c] + (start[c] - end[c]) * r, 3) << "channel " << c;
    }
    // The half-size, 0.5 units, in pixels at depth 10 (the screen's units
    // there from two neighbouring pixels).
    MATH_tdst_Vector_ a, b;
    GFX_ScreenTo3D(&a, 128.0f, 224.0f, 10.0f);
    GFX_ScreenTo3D(&b, 129.0f, 224.0f, 10.0f);
    ASSERT_GT(std::fabs(b.x - a.x), 0.0f);
    const float half = 0.5f / std::fabs(b.x - a.x);
    ASSERT_GT(half, 4.0f);
    const int inside = 128 + static_cast<int>(0.8f * half), beyond = 128 + static_cast<int>(1.2f * half) + 1;
    EXPECT_NE(Pixel(inside, 224), Pixel(beyond, 224)) << "the sprite's edge lies between 0.45 and 0.55 units";
    EXPECT_EQ(Pixel(beyond, 224), (std::array<int, 3>{0x20, 0x28, 0x30})) << "the background beyond it";
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/particle_sprites.png", "GFX_GOLDEN_UPDATE");
}

// Under an additive material of vertex colours (blend 6: source alpha,
// one; colour source 3) a spark adds its colour to what lies behind it.
TEST_F(PagGX, AnAdditiveMaterialAddsTheSparksColourToThePicture) {
    constexpr uint32_t kOrange = 0xFF1060FFu;  // engine word: red 255, green 96, blue 16
    PagWriter::Generator g = Still(8, 0.0f);
    for (uint32_t& c : g.colours) c = kOrange;
    g.width[0] = g.width[1] = g.height[0] = g.height[1] = 0.5f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    // The material reaches the scratch object's visual as the program's
    // render model reaches it.
    const GRO_tdst_ObjectAccess_ savedAccess = GRO_g_ObjectAccess;
    GRO_g_ObjectAccess.pfn_GetVisu = [](OBJ_tdst_GameObject_* o) { return OBJ_GetVisu(o); };
    MAT_Init();
    MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
    ASSERT_NE(material, nullptr);
    material->pst_FirstLevel = MAT_pst_CreateLevel();
    material->pst_FirstLevel->s_TextureId = -1;
    material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(6, 3, 0, 0);
    MAT_Validate_Multitexture(material);
    material->st_Id.ul_NbReferences = 1;
    object->pst_Base->pst_Visu->pst_Material = &material->st_Id;
    PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 1);
    ASSERT_EQ(Slot(object).uw_NbLive, 1);
    PAG_tdst_P_& p = Slot(object).dst_Particles[0];
    GFX_ScreenTo3D(&p.st_Pos, 320.0f, 224.0f, 10.0f);
    Buffers(object)->ul_Flags |= PAG_C_Flag_NoSimulation;
    m_gx->ul_FrameCounter = 1;
    m_gx->ul_CurrentDrawMask = m_gx->ul_DrawMask & ~GFX_Cul_MaskDepthTest;
    PAG_Render(object);
    object->pst_Base->pst_Visu->pst_Material = nullptr;
    GRO_Release(&material->st_Id);
    GRO_g_ObjectAccess = savedAccess;
    // By hand: the background (0x20, 0x28, 0x30) plus the orange, clamped.
    EXPECT_EQ(Pixel(320, 224), (std::array<int, 3>{255, 0x28 + 96, 0x30 + 16}));
}

}  // namespace
}  // namespace gfxtest
