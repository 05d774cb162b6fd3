// The GX display device on the raster and trace back-ends, with the video
// interface's retraces on the auto-advancing virtual clock: the first-frame
// flips, a GPU hang, the error screen's lines, frame memory, requests and the
// vertex space.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gx/tests/gx_test_support.h"

namespace {

// Engine colour words: red in the low byte, alpha in the high one.
constexpr uint32_t kRed = 0xFF0000FF;

// What each presented frame showed, noted from the pre-retrace callback
// (which runs just after a frame is presented).
struct ShownFrame {
    uint32_t sequence;
    bool black;
    size_t copiesBefore;
};
std::vector<ShownFrame>* g_shown = nullptr;
void NoteShown(uint32_t) {
    const VIHostFrame frame = VIHostGetPresentedFrame();
    if (g_shown->empty() || g_shown->back().sequence != frame.sequence) {
        g_shown->push_back({frame.sequence, frame.black, GXHostCountCalls("GXCopyDisp(")});
    }
}

TEST_F(GXDeviceTest, FirstColourClearFlipsTwiceThenARedFrameIsPresented) {
    EXPECT_EQ(GXI_MaxExternalFrameBufferSize, 614464u);
    EXPECT_EQ(FRAME_BUFFER_WIDTH, 640.0f);
    EXPECT_EQ(FRAME_BUFFER_HEIGHT, 448.0f);
    const size_t copiesAtStart = GXHostCountCalls("GXCopyDisp(");
    std::vector<ShownFrame> shown;
    g_shown = &shown;
    VISetPreRetraceCallback(NoteShown);
    m_device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth, kRed);
    VIWaitForRetrace();
    VISetPreRetraceCallback(nullptr);
    EXPECT_EQ(GXHostCountCalls("GXCopyDisp(") - copiesAtStart, 2u) << "the first clear flips twice";
    // The output stays black through both flips and turns on after them.
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.back().black);
    for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_TRUE(shown[i].black) << i;
    EXPECT_EQ(shown.back().copiesBefore - copiesAtStart, 2u);
    EXPECT_GE(VIHostGetPresentedFrame().Pixel(320, 224) >> 16, 252u) << "the second flip's red";
    m_device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth, kRed);
    EXPECT_EQ(GXHostCountCalls("GXCopyDisp(") - copiesAtStart, 2u) << "later clears do not flip";
    m_device->Flip();
    VIWaitForRetrace();
    const VIHostFrame frame = VIHostGetPresentedFrame();
    ASSERT_FALSE(frame.black);
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 448u);
    for (uint32_t y : {0u, 224u, 447u}) {
        SCOPED_TRACE(y);
        const uint32_t p = frame.Pixel(320, y);
        EXPECT_GE(p >> 16, 252u);
        EXPECT_LE((p >> 8) & 0xFF, 3u);
        EXPECT_LE(p & 0xFF, 3u);
    }
}

// The output turned on before any flip (as the warning screen does) shows a
// buffer nothing has drawn yet: black, not its uninitialised bytes.
TEST_F(GXDeviceTest, TheOutputTurnedOnBeforeAnyFlipShowsBlack) {
    VISetBlack(0);
    VIFlush();
    VIWaitForRetrace();
    const VIHostFrame frame = VIHostGetPresentedFrame();
    ASSERT_FALSE(frame.black);
    for (uint32_t y : {0u, 224u, 447u}) {
        for (uint32_t x : {0u, 320u, 639u}) EXPECT_EQ(frame.Pixel(x, y), 0u) << x << "," << y;
    }
}

std::vector<std::string>* g_reports = nullptr;
OSTime g_hangReportedAt = 0;

TEST_F(GXDeviceTest, HungFrameReportsTwoMessagesAndShowsBlack) {
    m_device->Clear(GDI_Cul_Clear_Color, kRed);
    std::vector<std::string> reports;
    g_reports = &reports;
    OSSetReportHook([](const char* text) {
        if (g_reports->empty()) g_hangReportedAt = OSGetTime();
        g_reports->emplace_back(text);
    });
    GXHostWithholdDrawDone(true);
    // Just past a retrace the flip does not wait for one: the hang is
    // reported after the draw-done polls alone, 1 ms each.
    VIWaitForRetrace();
    void* const drawnInto = m_device->p_CurrentFrameBuffer;
    const OSTime before = OSGetTime();
    m_device->Flip();
    GXHostWithholdDrawDone(false);
    OSSetReportHook(nullptr);
    EXPECT_EQ(g_hangReportedAt - before, OSMillisecondsToTicks(101)) << "a hang is 101 polls without draw-done";
    EXPECT_NE(m_device->p_CurrentFrameBuffer, drawnInto) << "the next frame is drawn into the buffer not shown";
    const std::vector<std::string> expected = {"\nGPU hang !!!!!!!!!!!!", "Abort frame...\n"};
    EXPECT_EQ(reports, expected);
    VIWaitForRetrace();
    const VIHostFrame frame = VIHostGetPresentedFrame();
    EXPECT_FALSE(frame.black) << "the output is on again";
    for (uint32_t xy : {0u, 200u, 447u}) EXPECT_EQ(frame.Pixel(xy, xy), 0u);
    // The device goes on: the next frame is drawn and shown as usual.
    m_device->Clear(GDI_Cul_Clear_Color, kRed);
    m_device->Flip();
    m_device->Flip();
    VIWaitForRetrace();
    EXPECT_GE(VIHostGetPresentedFrame().Pixel(5, 5) >> 16, 252u);
}

// However the frames' lengths fall against the retraces, every flip is
// presented once: a run of a fixed length presents the same frames every
// time.
TEST_F(GXDeviceTest, EveryFlipIsPresentedOnceWhateverItsTiming) {
    m_device->Flip();
    VIWaitForRetrace();
    const uint32_t before = VIHostGetPresentedCount();
    constexpr uint32_t kFlips = 40;
    for (uint32_t i = 0; i < kFlips; ++i) {
        m_device->Flip();
        // Frames shorter than, about as long as and longer than a retrace.
        OSSleepTicks(OSMicrosecondsToTicks((i * 7919u) % 25000u));
    }
    VIWaitForRetrace();
    VIWaitForRetrace();
    EXPECT_EQ(VIHostGetPresentedCount() - before, kFlips);
}

TEST_F(GXDeviceTest, ClearByQuadPaintsTheColourWithoutFlipping) {
    m_device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth | GDI_Cul_Clear_ByQuad, 0xFF00FF00);
    uint32_t argb = 0;
    GXPeekARGB(100, 100, &argb);
    EXPECT_EQ(argb & 0xFFFFFF, 0x00FF00u);
    uint32_t z = 0;
    GXPeekZ(100, 100, &z);
    // The far end, as the depth-only clear leaves it: a clear to the near
    // end would hide everything drawn with the depth test afterwards.
    EXPECT_GT(z, 0xFF0000u) << "the quad writes the far end of the depth";
    uint32_t cleared = 0;
    m_device->Clear(GDI_Cul_Clear_Depth, 0);
    GXPeekZ(100, 100, &cleared);
    EXPECT_EQ(z, cleared) << "the same depth as the depth-only clear";
}

TEST_F(GXDeviceTest, ErrorPrintWrapsAt60CharactersIntoLines24PixelsApart) {
    GXI_ErrBegin();
    EXPECT_EQ(gi_crashX, 32) << "5% of a 640-pixel screen";
    EXPECT_EQ(gi_crashY, 0);
    GXHostClearTrace();
    const std::string text(130, 'x');
    GXI_ErrPrint(text.c_str());
    EXPECT_EQ(gi_crashY, 3 * 24);
    // Each line saves and restores the projection around its text.
    EXPECT_EQ(GXHostCountCalls("GXSetProjection("), 6u);
    GXI_ErrPrintVC(nullptr);
    EXPECT_EQ(gi_crashY, 2 * 24) << "a null centred line moves the cursor up";
    GXI_ErrEnd();
}

TEST_F(GXDeviceTest, FrameMemoryIsAlignedAndReturnsAfterEachFlip) {
    m_device->Clear(GDI_Cul_Clear_Color, kRed);
    void* first = m_device->GetFrameMemory(32, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
    EXPECT_NE(m_device->GetFrameMemory(32, 100), first);
    m_device->Flip();
    EXPECT_EQ(m_device->GetFrameMemory(32, 100), first);
    EXPECT_EQ(m_device->GetFrameMemory(32, GXI_Cul_FrameMemoryBytes), nullptr);
}

TEST_F(GXDeviceTest, SpriteQueueHolds500) {
    GXI_tdst_SpriteRequest_ sprite{};
    m_device->Request(GXI_Cul_Request_BeforeSprites, 0);
    for (int i = 0; i < 501; ++i) {
        sprite.ul_Color = static_cast<uint32_t>(i);
        m_device->Request(GXI_Cul_Request_Sprite, reinterpret_cast<uintptr_t>(&sprite));
    }
    EXPECT_EQ(g_iCurNbTempSprite, 499) << "the 501st sprite is dropped";
    GXHostClearTrace();
    m_device->Request(GXI_Cul_Request_BeforeSprites, 0);
    EXPECT_TRUE(GXHostTrace().empty()) << "preparing with a full queue changes nothing";
    m_device->Request(GXI_Cul_Request_AfterSprites, 0);
    EXPECT_EQ(g_iCurNbTempSprite, -1);
    EXPECT_EQ(GXHostCountCalls("GXBegin(128, 0, 2000)"), 1u);
    GXHostClearTrace();
    m_device->Request(GXI_Cul_Request_AfterSprites, 0);
    EXPECT_EQ(GXHostCountCalls("GXBegin("), 0u) << "an empty queue draws nothing";
}

TEST_F(GXDeviceTest, PaletteReloadAndLineStripsAreRangeChecked) {
    GXI_tdst_PaletteSlot_ slots[2] = {{nullptr, 16}, {nullptr, 256}};
    GXI_gpst_Palettes = slots;
    GXI_ul_TlutTableSize = 2;
    memtest::ReportRecorder reports;
    m_device->Request(GXI_Cul_Request_ReloadPalette, 2);  // one past the end
    EXPECT_EQ(reports.Seen().size(), 1u);
    m_device->Request(GXI_Cul_Request_ReloadPalette, 1);
    EXPECT_EQ(reports.Seen().size(), 1u);
    GXI_gpst_Palettes = nullptr;
    GXI_ul_TlutTableSize = 0;

    MATH_tdst_Vector_ points[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    GXHostClearTrace();
    GXI_DrawLineStrips(points, 3, 0xFFFFFFFF, 4, 2, 1.0f);
    EXPECT_EQ(GXHostCountCalls("GXBegin("), 0u);
    EXPECT_EQ(reports.Seen().size(), 2u);
    GXI_DrawLineStrips(points, 3, 0xFFFFFFFF, 1, 5, 1.0f);
    EXPECT_EQ(GXHostCountCalls("GXBegin(176, 0, 2)"), 1u) << "the strip ends at the last point";
}

TEST_F(GXDeviceTest, ReadPixelAndReadScreen) {
    m_device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth, kRed);
    MATH_tdst_Vector_ point{10, 10, 0};
    m_device->Request(GXI_Cul_Request_ReadPixel, reinterpret_cast<uintptr_t>(&point));
    EXPECT_EQ(GFXF_f_depth, GXI_Cf_NothingDrawnDepth);
    point.y = -1;
    m_device->Request(GXI_Cul_Request_ReadPixel, reinterpret_cast<uintptr_t>(&point));
    EXPECT_EQ(GFXF_f_depth, 0.0f);

    uint8_t buffer[2 * 2 * 3] = {};
    GDI_tdst_Request_RWPixels_ rw{1, 0, 0, 2, 2, buffer};
    m_device->Request(GXI_Cul_Request_ReadScreen, reinterpret_cast<uintptr_t>(&rw));
    EXPECT_EQ(buffer[0], 0) << "the write flag reads nothing";
    rw.c_Write = 0;
    m_device->Request(GXI_Cul_Request_ReadScreen, reinterpret_cast<uintptr_t>(&rw));
    EXPECT_EQ(buffer[0], 255);  // red first, then blue and green
    EXPECT_EQ(buffer[1], 0);
}

TEST_F(GXDeviceTest, VertexSpaceWrapsToItsStart) {
    void* first = GXI_GetVertexSpace(40, "test", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GXI_ul_VertexSpaceOffset(), 64u) << "blocks advance by multiples of 32";
    GXHostClearTrace();
    EXPECT_NE(GXI_GetVertexSpace(GXI_Cul_VertexSpaceBytes - 64, "test", true), first);
    EXPECT_EQ(GXI_GetVertexSpace(32, "test", true), first) << "past the end: back to the start";
    EXPECT_EQ(GXHostCountCalls("GXInvalidateVtxCache("), 1u);
    m_device->BeforeDisplay();
    EXPECT_EQ(GXI_ul_VertexSpaceOffset(), 0u);
}

TEST_F(GXDeviceTest, GradientTextureIsTiled) {
    ASSERT_NE(g_GradientTextureData, nullptr);
    // Texel (5, 7): tile (1, 1) of 64 per row, row 3 and column 1 inside it.
    const size_t offset = ((1 * 64 + 1) * 16 + 3 * 4 + 1) * 2;
    EXPECT_EQ(g_GradientTextureData[offset], 0x07);
    EXPECT_EQ(g_GradientTextureData[offset + 1], 0x05);
}

}  // namespace

namespace {

int g_resets = 0;
int32_t g_resetKind = -1;
void RecordReset(int32_t reset, uint32_t, BOOL) {
    ++g_resets;
    g_resetKind = reset;
}

TEST(GXPanicTest, PanicLogsItsMessageThenRestarts) {
    memtest::ReportRecorder reports;
    const OSResetHook previous = OSSetResetHook(RecordReset);
    g_resets = 0;
    OSPanic("gx.c", 12, "bad %s", "fifo");
    OSSetResetHook(previous);
    EXPECT_EQ(g_resets, 1);
    EXPECT_EQ(g_resetKind, OS_RESET_RESTART);
    ASSERT_EQ(reports.Seen().size(), 1u);
    EXPECT_EQ(reports.Seen()[0], "PANIC gx.c:12: bad fifo\n");
}

}  // namespace

namespace {

MATH_tdst_Matrix_ ViewMatrix(bool scaled) {
    MATH_tdst_Matrix_ m{};
    m.Ix = 1, m.Iy = 2, m.Iz = 3;
    m.Jx = 4, m.Jy = 5, m.Jz = 6;
    m.Kx = 7, m.Ky = 8, m.Kz = 9;
    m.T = {10, 11, 12};
    m.w = 1;
    if (scaled) {
        m.Sx = 2, m.Sy = 3, m.Sz = 4;
        m.lType = MATH_Ci_Scale;
    }
    return m;
}

}  // namespace

// Position matrix 0 is the transpose of the engine's matrix, each column
// times its scale factor (20, or 20 times the stored scale), the second and
// third rows negated; an unscaled object gets the plain transpose.
TEST_F(GXDeviceTest, SetViewMatrixScalesTransposesAndNegatesTheSecondAndThirdRows) {
    struct Case {
        const char* why;
        bool scaled;
        uint32_t objectFlags;
        float factor[3];
        float rowSign[3];
        float translationScale;
    };
    const Case cases[] = {
        {"no scale", false, 0, {20, 20, 20}, {1, -1, -1}, 20},
        {"stored scale", true, 0, {40, 60, 80}, {1, -1, -1}, 20},
        {"unscaled object", true, GDI_Cul_OF_ViewUnscaled, {1, 1, 1}, {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Matrix_ m = ViewMatrix(c.scaled);
        const float engine[3][3] = {{m.Ix, m.Iy, m.Iz}, {m.Jx, m.Jy, m.Jz}, {m.Kx, m.Ky, m.Kz}};
        const float t[3] = {m.T.x, m.T.y, m.T.z};
        m_device->ul_CurrentObjectFlags = c.objectFlags;
        GXHostClearTrace();
        m_device->SetViewMatrix(&m);
        EXPECT_EQ(GXHostCountCalls("GXLoadPosMtxImm(0"), 1u);
        const Mtx& gx = gs_st_Globals.st_CurrentPosMtx;
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col)
                EXPECT_FLOAT_EQ(gx[r][col], c.rowSign[r] * engine[col][r] * c.factor[col]) << r << "," << col;
            EXPECT_FLOAT_EQ(gx[r][3], c.rowSign[r] * t[r] * c.translationScale) << r;
        }
    }
    m_device->ul_CurrentObjectFlags = 0;
}

// The scissor follows the camera's viewport: the whole frame buffer for a
// full viewport, else the viewport two pixels in from each side; a viewport
// under 4 pixels gets an empty scissor, never a wrapped one. A partial
// viewport's projection has the other y sign than the full screen's.
TEST_F(GXDeviceTest, SetProjectionMatrixSetsViewportScissorAndFlipsPartialViewports) {
    struct Case {
        const char* why;
        float viewport;  // width and height fraction
        bool inset;
    };
    const Case cases[] = {{"full", 1.0f, false}, {"a quarter", 0.5f, true}, {"under 4 pixels", 0.001f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CAM_tdst_Camera_ camera{};
        camera.ul_Flags = CAM_Cul_Flags_Perspective;
        camera.f_NearPlane = 0.1f;
        camera.f_FarPlane = 100.0f;
        camera.f_FieldOfVision = 1.0f;
        camera.f_AspectFactor = 1.0f;
        camera.f_ViewportWidth = camera.f_ViewportHeight = c.viewport;
        GXHostClearTrace();
        m_device->SetProjectionMatrix(&camera);
        EXPECT_EQ(m_device->l_ScissorInset, c.inset ? 1 : 0);
        const uint32_t w = m_device->ul_ScissorWidth, h = m_device->ul_ScissorHeight;
        if (!c.inset) {
            EXPECT_EQ(w, uint32_t(FRAME_BUFFER_WIDTH));
            EXPECT_EQ(h, uint32_t(FRAME_BUFFER_HEIGHT));
        }
        const std::string scissor =
            c.inset ? "GXSetScissor(2, 2, " + std::to_string(w > 4 ? w - 4 : 0) + ", " + std::to_string(h > 4 ? h - 4 : 0) + ")"
                    : "GXSetScissor(0, 0, " + std::to_string(w) + ", " + std::to_string(h) + ")";
        EXPECT_EQ(GXHostCountCalls(scissor), 1u) << scissor;
        EXPECT_EQ(GXHostCountCalls("GXSetScissor(2, 2, 429"), 0u) << "no wrapped width";
        // The full screen's y runs so that up is up as the software
        // projection has it; a partial viewport (drawn to a texture) keeps
        // the other sign.
        const float yScale = reinterpret_cast<const float*>(&camera.st_ProjectionMatrix)[5];
        if (c.inset) {
            EXPECT_GT(yScale, 0.0f);
        } else {
            EXPECT_LT(yScale, 0.0f);
        }
        // A later clear opens and closes the same scissor.
        GXHostClearTrace();
        m_device->Clear(GDI_Cul_Clear_Depth, 0);
        if (c.inset) {
            EXPECT_EQ(GXHostCountCalls(scissor), 1u);
        }
    }
}

// Texture coordinate 0 from the texture coordinates (2x4) or from the
// position or normal (3x4), through texture matrix 0 when a matrix is given;
// other sources change nothing.
TEST_F(GXDeviceTest, SetTexGenPicksTheGeneratorMatrixAndFlag) {
    struct Case {
        int source;
        bool matrix;
        const char* generator;  // null: nothing is sent
        const char* load;
        int32_t flag;
    };
    const std::string texmtx0 = std::to_string(GX_TEXMTX0), identity = std::to_string(GX_IDENTITY);
    const Case cases[] = {
        {0, false, "GXSetTexCoordGen2(0, 1, 4, IDENT, 0, 125)", nullptr, 0},
        {0, true, "GXSetTexCoordGen2(0, 1, 4, TEX0, 0, 125)", "GXLoadTexMtxImm(TEX0, 1)", 0},
        {1, true, "GXSetTexCoordGen2(0, 0, 0, TEX0, 0, 125)", "GXLoadTexMtxImm(TEX0, 0)", 1},
        {2, false, "GXSetTexCoordGen2(0, 0, 1, IDENT, 0, 125)", nullptr, 1},
        {3, true, nullptr, nullptr, -1},
    };
    auto expand = [&](std::string text) {
        for (const auto& [name, value] : {std::pair{"IDENT", identity}, std::pair{"TEX0", texmtx0}}) {
            const size_t at = text.find(name);
            if (at != std::string::npos) text.replace(at, std::strlen(name), value);
        }
        return text;
    };
    MATH_tdst_Matrix_ m = ViewMatrix(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        m_device->l_TexGenFlag = -1;
        GXHostClearTrace();
        m_device->SetTexGen(static_cast<GDI_TexGenSource>(c.source), c.matrix ? &m : nullptr);
        EXPECT_EQ(m_device->l_TexGenFlag, c.flag);
        if (c.generator == nullptr) {
            EXPECT_TRUE(GXHostTrace().empty());
            continue;
        }
        EXPECT_EQ(GXHostCountCalls(expand(c.generator)), 1u) << expand(c.generator);
        EXPECT_EQ(GXHostCountCalls("GXLoadTexMtxImm("), c.load != nullptr ? 1u : 0u);
        if (c.load != nullptr) {
            EXPECT_EQ(GXHostCountCalls(expand(c.load)), 1u) << expand(c.load);
        }
    }
}

// Both channels get the colour as ambient and white with its alpha as
// material (in the word's byte order, as every engine colour reaches GX: the
// alpha lands in the first byte); the device keeps the colour.
TEST_F(GXDeviceTest, SetAmbientColorFeedsBothChannels) {
    GXHostClearTrace();
    m_device->SetAmbientColor(0x80402010);
    EXPECT_EQ(m_device->GetAmbientColor(), 0x80402010u);
    EXPECT_EQ(GXHostCountCalls("GXSetChanAmbColor("), 2u);
    EXPECT_EQ(GXHostCountCalls("GXSetChanMatColor("), 2u);
    const GXColor c = GXI_ColorFromWord(0x80402010);
    auto text = [](GXColor k) {
        std::string s = "{";
        for (int v : {int(k.r), int(k.g), int(k.b)}) s += std::to_string(v) + ",";
        s += std::to_string(k.a);
        s += '}';
        return s;
    };
    for (const std::string& line : GXHostTrace()) {
        SCOPED_TRACE(line);
        if (line.rfind("GXSetChanAmbColor(", 0) == 0) {
            EXPECT_NE(line.find(text(c)), std::string::npos);
        } else if (line.rfind("GXSetChanMatColor(", 0) == 0) {
            EXPECT_NE(line.find(text(GXColor{c.r, 255, 255, 255})), std::string::npos);
        }
    }
}
