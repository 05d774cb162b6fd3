// The screens around the device: the error screen's text in the ROM font,
// the start-up warning image read from the disc and drawn full screen, the
// procedural textures, the progressive-scan pause and the HOME-menu icon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/testing/temp_folder.h"
#include "platform/dvd/dvd.h"
#include "platform/font/font.h"
#include "render/gx/tests/gx_test_support.h"
#include "tools/tpl/tpl_writer.h"

namespace {

// A pixel that still reads this depth after the clear has had no depth written to it, so the text
// test can find the drawn cells without depending on the colours of the glyphs.
constexpr uint32_t kFarDepth = 0xFFFFFF;

uint32_t DepthAt(uint16_t x, uint16_t y) {
    uint32_t z = 0;
    GXPeekZ(x, y, &z);
    return z;
}

// Quads drawn between each pair of projection loads (one pair a line).
std::vector<size_t> QuadsPerLine() {
    std::vector<size_t> lines;
    bool inLine = false;
    for (const std::string& call : GXHostTrace()) {
        // rfind with start 0 matches only at the head of the string, so this is a prefix test
        // whatever the arguments are.
        if (call.rfind("GXSetProjection(", 0) == 0) {
            // The loads come in pairs: the first opens a line and the second closes it, so three
            // lines need six loads in the trace. A load from any other source would shift the
            // pairing.
            inLine = !inLine;
            if (inLine) lines.push_back(0);
        } else if (inLine && call == "GXBegin(128, 7, 4)") {
            // Only this exact call counts: 128 is GX_QUADS, then vertex format 7 and four
            // vertices. Two characters sent in one batch of eight vertices would not be counted.
            ++lines.back();
        }
    }
    return lines;
}

TEST_F(GXDeviceTest, ErrorTextOf130CharactersDrawsThreeLines24PixelsApart) {
    GXI_alloc_font();
    ASSERT_NE(FontData, nullptr);
    // The first colour clear leaves both buffers and the depth cleared.
    m_device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth, 0xFF000000);
    GXI_ErrBegin();
    // Cleared after GXI_ErrBegin, so that a projection load made by the set-up cannot upset the
    // pairs QuadsPerLine looks for.
    GXHostClearTrace();
    GXI_ErrPrint(std::string(130, 'x').c_str());
    // A line holds 60 characters: 130 = 60 + 60 + 10, and the short rest still gets a line of its
    // own.
    EXPECT_EQ(QuadsPerLine(), (std::vector<size_t>{60, 60, 10})) << "one quad a character";
    EXPECT_EQ(gi_crashY, 3 * 24);
    // Each line's cells cover 0.8 of the 24-pixel cell height from the line's
    // top, starting at x = 32; the rows between the lines stay untouched.
    for (uint16_t line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        const uint16_t top = static_cast<uint16_t>(24 * line);
        // 0.8 x 24 = 19.2, so rows 2 and 17 of a line lie inside the cell and row 21 lies below
        // it. The margin is 5% of 640 = 32, which puts x = 40 inside the first cell and x = 30
        // outside.
        EXPECT_NE(DepthAt(40, top + 2), kFarDepth);
        EXPECT_NE(DepthAt(40, top + 17), kFarDepth);
        EXPECT_EQ(DepthAt(40, top + 21), kFarDepth);
        EXPECT_EQ(DepthAt(30, top + 10), kFarDepth) << "left of the 5% margin";
    }
    EXPECT_EQ(DepthAt(40, 72 + 10), kFarDepth) << "no fourth line";
    // The text set-up restores stage 0's engine swap after each line.
    EXPECT_EQ(g_GXI_HW_States.aul_TevSwapRasterised[0], static_cast<uint32_t>(GX_TEV_SWAP2));
    GXI_ErrEnd();
}

TEST_F(GXDeviceTest, CentredErrorLinesCentreOnTheirWidth) {
    GXI_alloc_font();
    ASSERT_NE(FontData, nullptr);
    GXI_ErrBegin();
    GXI_ErrPrintVC("WWWW");
    const int32_t wide = gi_crashX;
    GXI_ErrPrintVC("iiii");
    const int32_t narrow = gi_crashX;
    EXPECT_LT(wide, narrow);
    EXPECT_LT(narrow, 320);
    int32_t w = 0;
    OSGetFontWidth("W", &w);
    // Both casts cut downwards. With a glyph width of 20, for example, 4 x 18.4 = 73.6 becomes 73,
    // and (640 - 73) x 0.5 = 283.5 becomes 283.
    EXPECT_EQ(wide, static_cast<int32_t>((640 - static_cast<int32_t>(4 * (w * 0.92f))) * 0.5f));
    EXPECT_EQ(gi_crashY, 48);
    GXI_ErrEnd();
}

TEST_F(GXDeviceTest, WithoutTheFontOnlyTheCursorMoves) {
    // The fixture does not load the font, which is why the tests that need glyphs call
    // GXI_alloc_font themselves.
    ASSERT_EQ(FontData, nullptr);
    GXI_ErrBegin();
    GXHostClearTrace();
    GXI_ErrPrint("DISC ERROR");
    GXI_ErrPrintVC("DISC ERROR");
    EXPECT_EQ(GXHostCountCalls("GXBegin("), 0u);
    EXPECT_EQ(gi_crashX, 320) << "a text without glyph widths centres on the middle";
    EXPECT_EQ(gi_crashY, 48);
    GXI_ErrEnd();
}

// Builds the sample image in memory only. Each test decides which files the disc folder holds and
// then calls Mount, so the same fixture serves present, missing and damaged images.
class GXStrapTest : public GXDeviceTest {
protected:
    void SetUp() override {
        GXDeviceTest::SetUp();
        ASSERT_TRUE(m_disc.Ok());
        std::vector<TplWriter::Texture> textures;
        std::string error;
        ASSERT_TRUE(TplWriter::ReadManifest(TPL_SAMPLE_FOLDER "/strap.manifest", &textures, &error)) << error;
        ASSERT_TRUE(TplWriter::Build(textures, &m_strap, &error)) << error;
    }
    void TearDown() override {
        DVDHostShutdown();
        GXDeviceTest::TearDown();
    }
    void Mount() {
        // A failed ASSERT in a helper leaves only the helper: DVDInit is then skipped, but the
        // calling test runs on.
        ASSERT_TRUE(DVDHostSetRoot(m_disc.Root().c_str()));
        DVDInit();
    }
    testkit::TempFolder m_disc{"strap"};
    TplWriter::Bytes m_strap;
};

TEST_F(GXStrapTest, PathsByLocaleAndScreenShape) {
    char path[64];
    GXI_SplashScreenPath(path, sizeof path, 1, 3, true);
    // The third argument picks the letter (1 gives A, 0 gives B), the fourth is the digit, and the
    // last adds the wide-screen suffix.
    EXPECT_STREQ(path, "strapA3_16x9.tpl");
    GXI_SplashScreenPath(path, sizeof path, 0, 0, false);
    EXPECT_STREQ(path, "strapB0.tpl");
}

TEST_F(GXStrapTest, WideScreenFallsBackToTheLocaleZeroImage) {
    // Only the 4:3 file exists, so the wide name has to fail before the fallback can be seen.
    ASSERT_TRUE(m_disc.Write("strapA0.tpl", m_strap));
    Mount();
    SCHostSettings settings;
    settings.aspectRatio = SC_ASPECT_RATIO_16x9;
    SCHostSetSettings(settings);
    int mediaChecks = 0;
    // A hook is a plain function pointer and its lambda cannot capture, so the counter is reached
    // through a static pointer that is set anew on each run.
    static int* s_checks = nullptr;
    s_checks = &mediaChecks;
    GDI_g_Hooks.pfn_CheckMediaError = [] { ++*s_checks; };
    memtest::ReportRecorder reports;
    ASSERT_EQ(GXI_InitStrapTextures(), 1);
    EXPECT_EQ(reports.Seen(), std::vector<std::string>{"Can't open file 'strapA0_16x9.tpl'\n"});
    EXPECT_GE(mediaChecks, 2) << "before each open";
    ASSERT_NE(splashMemA, nullptr);
    // Disc reads and texture data on this platform need 32-byte alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(splashMemA) % 32, 0u);
    EXPECT_EQ(TplWriter::Bytes(splashMemA, splashMemA + m_strap.size()), m_strap);

    GXHostClearTrace();
    GXI_SplashScreenRender(1, 0);
    EXPECT_EQ(GXHostCountCalls("GXBegin(128, 0, 4)"), 1u) << "one full-screen quad";
    EXPECT_EQ(GXHostCountCalls("GXSetProjection("), 1u);
    GXI_SplashScreenRender(1, 1);
    // The trace is not cleared between the two renders, so the count is a running total: 1, then
    // 2.
    EXPECT_EQ(GXHostCountCalls("GXBegin(128, 0, 4)"), 2u) << "drawn again from the bound file";
    GXI_WiiStrapThread_stop();
    EXPECT_EQ(splashMemA, nullptr);
    GXHostClearTrace();
    GXI_SplashScreenRender(1, 1);
    EXPECT_EQ(GXHostCountCalls("GXBegin("), 0u) << "nothing after the stop";
}

TEST_F(GXStrapTest, MissingOrDamagedImagesSkipTheScreen) {
    Mount();
    memtest::ReportRecorder reports;
    EXPECT_EQ(GXI_InitStrapTextures(), 0);
    EXPECT_EQ(splashMemA, nullptr) << "the buffer is freed";
    // In 4:3 with locale 0 the first choice and the fallback have the same name, so the same
    // report comes twice.
    EXPECT_EQ(reports.Seen(), (std::vector<std::string>{"Can't open file 'strapA0.tpl'\n",
                                                         "Can't open file 'strapA0.tpl'\n"}));

    // A file that is not a texture file is read but draws nothing.
    DVDHostShutdown();
    ASSERT_TRUE(m_disc.Write("strapA0.tpl", TplWriter::Bytes(64, 0xAB)));
    Mount();
    // Success here means only that a file was read; its contents first matter when the screen is
    // rendered.
    ASSERT_EQ(GXI_InitStrapTextures(), 1);
    GXHostClearTrace();
    GXI_SplashScreenRender(1, 0);
    EXPECT_EQ(GXHostCountCalls("GXBegin("), 0u);
}

TEST_F(GXDeviceTest, ProceduralTexturesAndTheRamp) {
    EXPECT_EQ(GXGetTexObjWidth(&g_TexObjRamp1D), 8u);
    EXPECT_EQ(GXGetTexObjHeight(&g_TexObjRamp1D), 1u);
    EXPECT_EQ(GXGetTexObjFmt(&g_TexObjRamp1D), static_cast<uint32_t>(GX_TF_I4));
    const auto* ramp = static_cast<const uint8_t*>(GXGetTexObjData(&g_TexObjRamp1D));
    // Eight texels of 4 bits fill four bytes, so these bytes are the whole row.
    EXPECT_EQ((std::vector<uint8_t>(ramp, ramp + 4)), (std::vector<uint8_t>{0x0C, 0xA8, 0x64, 0x42}));
    EXPECT_EQ(GXGetTexObjData(&g_GradientTexture), g_GradientTextureData);
    EXPECT_EQ(GXGetTexObjFmt(&g_TexObjNoise), static_cast<uint32_t>(GX_TF_IA8));
    EXPECT_EQ(GXGetTexObjWidth(&g_TexObjNoise), 16u);
}

TEST_F(GXDeviceTest, ProgressiveOutputPausesForExactly100BlackRetraces) {
    // The fixture's device goes first because the video interface is shut down and restarted
    // below, and each new device must start under the new settings.
    delete m_device;
    m_device = nullptr;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        VIHostShutdown();
        VIHostConfig vi;
        vi.source = VIRetraceSource::VirtualClock;
        // Both runs report the same cable status, so the progressive setting alone makes the
        // difference.
        vi.dtvStatus = 1;
        VIHostSetConfig(vi);
        VIInit();
        SCHostSettings settings;
        settings.progressiveMode = progressive ? 1 : 0;
        SCHostSetSettings(settings);
        const uint32_t before = VIGetRetraceCount();
        m_device = new GXInterface();
        // Two retraces after the first copy in any case.
        EXPECT_EQ(VIGetRetraceCount() - before, progressive ? 102u : 2u);
        EXPECT_EQ(g_pst_mode->viTVmode, progressive ? VI_TVMODE_NTSC_PROG : VI_TVMODE_NTSC_INT);
        delete m_device;
        m_device = nullptr;
    }
    m_device = new GXInterface();
}

TEST_F(GXDeviceTest, FlipHidesTheHomeMenuIconFirst) {
    static std::vector<std::string>* s_order = nullptr;
    std::vector<std::string> order;
    s_order = &order;
    GDI_g_Hooks.pfn_HideHomeMenuIcon = [] {
        s_order->push_back("hide");
        // The count is taken while the hook runs: it would read 1 if the display copy had come
        // first.
        s_order->push_back("copies so far " + std::to_string(GXHostCountCalls("GXCopyDisp(")));
    };
    GXHostClearTrace();
    m_device->Flip();
    EXPECT_EQ(order, (std::vector<std::string>{"hide", "copies so far 0"}));
}

TEST_F(GXDeviceTest, DisplayListBuffersAreFreedAndForgotten) {
    void* buffer = _MEM_p_AllocAlign(64, 32, "display list");
    ASSERT_NE(buffer, nullptr);
    GXI_DL_FreeData(&buffer);
    EXPECT_EQ(buffer, nullptr);
    // A pointer that is already null and a null address must both be accepted.
    GXI_DL_FreeData(&buffer);
    GXI_DL_FreeData(nullptr);
}

}  // namespace
