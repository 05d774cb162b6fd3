// A beam drawn on the GX device by the software rasteriser over a plain
// background: one horizontal beam facing the camera, red at its source and
// blue at its destination, against its golden and against the colours and
// the width worked by hand. To regenerate the golden after an intended
// change (look at the difference first):
//   MDF_GOLDEN_UPDATE=1 build/test/engine/modifiers/test_modifiers --gtest_filter='BeamGX*'
#include <array>
#include <string>

#include "engine/modifiers/tests/effects_rig.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_golden.h"
#include "render/gx/testing/gx_squares.h"
#include "render/model/cam.h"

namespace fxtest {
namespace {

constexpr uint32_t kBackground = 0x202830FFu;  // RGBA as GX takes it

class BeamGX : public EffectsRig {
protected:
    void SetUp() override {
        EffectsRig::SetUp();
        m_gx = GXTestRig_Start(GXHostBackEnd::Raster);
        m_gx->AttachDisplay(nullptr);
        // The engine's start camera: at (0, -20, 2) looking along +y.
        CAM_tdst_Camera_& camera = m_gx->st_Camera;
        CAM_Engine_Init(&camera);
        CAM_AssignCameraToDevice(&m_gx->st_ScreenFormat, &camera, m_gx->l_ScreenWidth, m_gx->l_ScreenHeight);
        m_gx->BeforeDisplay();
        m_gx->SetProjectionMatrix(&camera);
        CAM_Inverse(&camera);
        SOFT_MatrixStack_Reset(&m_gx->st_MatrixStack, &camera.st_InverseMatrix);
        m_gx->SetViewMatrix(&camera.st_InverseMatrix);
        camera.pst_ObjectToCameraMatrix = &camera.st_InverseMatrix;
        float projection[7];
        GXGetProjectionv(projection);
        GXTest_DrawSquares([](int, int, int, int) { return kBackground; }, [](int, int) { return -0.99f; });
        GXSetProjectionv(projection);
        GXI_HW_States_Init();
        GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
        m_gx->ul_CurrentDrawMask = m_gx->ul_DrawMask & ~0x01000000u;  // the background's depths mean nothing here
    }
    void TearDown() override {
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        EffectsRig::TearDown();
    }
    static std::array<int, 3> Pixel(int x, int y) {
        const uint8_t* efb = GXHostEfbColour();
        const size_t i = (static_cast<size_t>(y) * GXHostEfbWidth + static_cast<size_t>(x)) * 4;
        return {efb[i], efb[i + 1], efb[i + 2]};
    }

    GXInterface* m_gx = nullptr;
};

TEST_F(BeamGX, ABeamRunsFromItsSourceColourToItsDestinationColourAcrossItsWidth) {
    // Engine colour words: alpha, blue, green, red from the high byte down.
    constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u;
    MDF_BeamGen beam(Make());
    beam.ul_Mode = 3;
    // From x = -2 to x = 2 at the camera's height, 20 units in front of it.
    _MDF_tdst_BeamGen_GenPoint point{{-2.0f, 0.0f, 2.0f}, {4.0f, 0.0f, 0.0f}, 1.0f};
    beam.pst_GenPoints = &point;
    beam.ul_NbGenPoints = 1;
    beam.b_OwnsGenPoints = false;
    beam.af_Parameters[3] = 0.5f;
    beam.ul_SourceColour = kRed;
    beam.ul_DestColour = kBlue;
    beam.Unapply(nullptr);
    ASSERT_EQ(MDF_g_NbBeamGensToDraw, 1u);
    GAO_ModifierBeamGen_DrawAllBeams();

    // The beam's ends and its middle, on the screen's middle row: the screen
    // point of a world point through the camera's projection.
    const auto column = [this](float x) {
        MATH_tdst_Vector_ world{x, 0.0f, 2.0f}, view;
        MATH_TransformVertex(&view, &m_gx->st_Camera.st_InverseMatrix, &world);
        return static_cast<int>(m_gx->st_Camera.f_CenterX + m_gx->st_Camera.f_FactorX * view.x / view.z);
    };
    const int row = static_cast<int>(m_gx->st_Camera.f_CenterY);
    struct Probe {
        float x, towardsBlue;
    } probes[] = {{-1.5f, 0.125f}, {0.0f, 0.5f}, {1.5f, 0.875f}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.x);
        const std::array<int, 3> at = Pixel(column(p.x), row);
        EXPECT_NEAR(at[0], 255 * (1.0f - p.towardsBlue), 8) << "red falls along the beam";
        EXPECT_NEAR(at[1], 0, 8);
        EXPECT_NEAR(at[2], 255 * p.towardsBlue, 8) << "blue rises along it";
    }
    // Half a unit each side: the pixels per unit at depth 20.
    const float perUnit = m_gx->st_Camera.f_FactorX / 20.0f;
    ASSERT_GT(perUnit, 4.0f);
    const int middle = column(0.0f);
    EXPECT_NE(Pixel(middle, row - static_cast<int>(0.4f * perUnit)), (std::array<int, 3>{0x20, 0x28, 0x30}))
        << "inside the half width";
    EXPECT_EQ(Pixel(middle, row - static_cast<int>(0.6f * perUnit) - 1), (std::array<int, 3>{0x20, 0x28, 0x30}))
        << "the background beyond it";
    EXPECT_EQ(Pixel(column(2.2f) + 1, row), (std::array<int, 3>{0x20, 0x28, 0x30})) << "nothing past its end";
    GXTest_ExpectEfbGolden(std::string(MDF_GOLDEN_DIR) + "/beam.png", "MDF_GOLDEN_UPDATE");
    beam.pst_GenPoints = nullptr;
}

}  // namespace
}  // namespace fxtest
