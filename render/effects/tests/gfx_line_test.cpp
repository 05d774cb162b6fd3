// The line: its ribbon turned toward the camera, and the up vector when the
// axis points at the camera.
#include "render/effects/gfx_line.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

using LineTest = EffectsTest;

TEST_F(LineTest, TheRibbonFacesTheCameraAndUsesUpAlongTheView) {
    struct Case {
        // The expected vector is perpendicular to both the axis and the line from the camera to
        // the start, scaled to 0.5. In the second case the axis (1, 0, 0) crossed with (2, -3, 5)
        // gives (0, -5, -3), of length sqrt(34); half of its unit vector has the parts 5 /
        // sqrt(136) and 3 / sqrt(136).
        MATH_tdst_Vector_ start, end, camera, expected;
        const char* why;
    } cases[] = {
        {{-1, 0, 5}, {1, 0, 5}, {0, 0, 0}, {0, 0.5f, 0}, "across the view: the half-width is vertical on screen"},
        {{2, 0, 5}, {4, 0, 5}, {0, 3, 0}, {0, 5 / std::sqrt(136.0f), 3 / std::sqrt(136.0f)},
         "the camera before the start and above: turned from the start"},
        {{0, 0, 5}, {0, 0, 9}, {0, 0, 0}, {0, 0, 0.5f}, "along the view: the up vector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const MATH_tdst_Vector_ w = GFX_st_FacingHalfWidth(c.start, c.end, {0, 0, 1}, c.camera, 0.5f);
        // Only magnitudes are compared, since the opposite vector gives the same ribbon with its
        // two sides swapped.
        EXPECT_NEAR(std::fabs(w.x), std::fabs(c.expected.x), 1e-5f);
        EXPECT_NEAR(std::fabs(w.y), std::fabs(c.expected.y), 1e-5f);
        EXPECT_NEAR(std::fabs(w.z), std::fabs(c.expected.z), 1e-5f);
    }
}

TEST_F(LineTest, ALineIsDrawnAsOneQuadInItsColour) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Line, 1, nullptr), 1);
    GFX_FlagSet(Sorted(), 1, 0, 1);
    GFX_Setf(Sorted(), 1, 1000, 0.25f);
    GFX_Seti(Sorted(), 1, 1100, 0x7F00FF00);
    m_device->ClearCalls();
    Frame(Sorted(), 0);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 1u);
    const auto* r = Record<GFX_tdst_Line_>(1);
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    // The corners are the start plus and minus the same half-width, so it cancels in their sum and
    // leaves twice the start.
    EXPECT_FLOAT_EQ(p[0].x + p[1].x, 2 * r->st_Start.x) << "the start's corners straddle the start";
    EXPECT_FLOAT_EQ(p[2].y + p[3].y, 2 * r->st_End.y);
    const float dx = p[0].x - p[1].x, dy = p[0].y - p[1].y, dz = p[0].z - p[1].z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5f, 1e-5f) << "twice the half-width";
    EXPECT_EQ(GFX_pul_Colours()[3], 0x7F00FF00u);
}

}  // namespace
}  // namespace gfxtest
