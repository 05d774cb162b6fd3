// The HOME menu's rules outside a run: when it may open, the lock count and
// its log lines, the icon's fade and the layout file by locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/testing/engine_memory.h"
#include "foundation/testing/temp_folder.h"
#include "platform/gx/gx.h"
#include "render/gx/gxi_hwstates.h"
#include "platform/hbm/hbm.h"
#include "platform/wpad/wpad.h"
#include "platform/wpad/wpad_host.h"
#include "tools/tpl/tpl_writer.h"
#include "engine/base/log.h"
#include "engine/base/save/ino_sav.h"
#include "platform/dvd/dvd.h"
#include "script/ai_engine_hooks.h"
#include "script/library/ai_text.h"

namespace {

std::vector<std::string> g_log;

TEST(HbmGlueTest, LockCountGatesTheMenuAndLogsEveryChange) {
    char disc[] = "/tmp/hbm_disc_XXXXXX";
    ASSERT_NE(mkdtemp(disc), nullptr);
    ASSERT_TRUE(DVDHostSetRoot(disc));
    DVDInit();
    LOG_tdpfn_Sink previous = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_log.emplace_back(text); });
    DVDHostSetDriveStatus(DVD_STATE_END);
    EXPECT_TRUE(HBM_CanOpenMenu());
    HBM_UnlockHomeMenu();
    EXPECT_EQ(gi_LockCount, 0);
    HBM_LockHomeMenu();
    HBM_LockHomeMenu();
    EXPECT_FALSE(HBM_CanOpenMenu());
    HBM_UnlockHomeMenu();
    HBM_UnlockHomeMenu();
    EXPECT_TRUE(HBM_CanOpenMenu());
    LOG_SetSink(previous);

    // The game logic's locks, through the hooks the program's start installs.
    AI_g_EngineHooks.pfn_LockHomeMenu = &HBM_LockHomeMenu;
    AI_g_EngineHooks.pfn_UnlockHomeMenu = &HBM_UnlockHomeMenu;
    EXPECT_EQ(AI_EvalFunc_HBM_LockHomeMenu_C(), 1);
    EXPECT_EQ(AI_EvalFunc_HBM_LockHomeMenu_C(), 1);
    AI_EvalFunc_HBM_UnlockHomeMenu_C();
    EXPECT_FALSE(HBM_CanOpenMenu()) << "two locks and one unlock keep the menu locked";
    AI_EvalFunc_HBM_UnlockHomeMenu_C();
    EXPECT_TRUE(HBM_CanOpenMenu());
    AI_g_EngineHooks.pfn_LockHomeMenu = nullptr;
    AI_g_EngineHooks.pfn_UnlockHomeMenu = nullptr;
    const std::vector<std::string> expected = {"Unlocking home menu (NOT LOCKED!)\n", "Locking home menu (0->1)\n",
                                               "Locking home menu (1->2)\n", "Unlocking home menu (2->1)\n",
                                               "Unlocking home menu (1->0)\n"};
    EXPECT_EQ(g_log, expected);

    // Neither while a save is written nor while the disc is in error.
    revoINO_gst_SavManager.i_Accessing.store(1);
    EXPECT_FALSE(HBM_CanOpenMenu());
    revoINO_gst_SavManager.i_Accessing.store(0);
    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    EXPECT_FALSE(HBM_CanOpenMenu());
    DVDHostSetDriveStatus(DVD_STATE_END);
    EXPECT_TRUE(HBM_CanOpenMenu());
    DVDHostResetFaults();
    rmdir(disc);
}

TEST(HbmGlueTest, IconFadesInStaysAndFadesOutIn1600Ms) {
    const struct {
        float ms;
        int32_t alpha;
    } cases[] = {{0, 0}, {150, 127}, {300, 255}, {1299, 255}, {1300, 255}, {1450, 127}, {1599, 0}, {1600, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(HBM_IconAlpha(c.ms), c.alpha);
    }
}

TEST(HbmGlueTest, LayoutArchiveByLocale) {
    const char* expected[] = {"homeBtn_ENG.arc", "homeBtn_FRA.arc", "homeBtn_SPA.arc", "homeBtn_ITA.arc",
                              "homeBtn_GER.arc", "homeBtn_NED.arc", "homeBtn.arc",     "/homeBtn_CHN.arc",
                              "homeBtn_ENG.arc", "/homeBtn_KOR.arc", "homeBtn_ENG.arc", "homeBtn_ENG.arc"};
    for (int32_t locale = 0; locale < 12; ++locale) {
        SCOPED_TRACE(locale);
        EXPECT_STREQ(HBM_LayoutFile(locale), expected[locale]);
    }
    EXPECT_STREQ(HBM_LayoutFile(-1), "homeBtn_ENG.arc");
}


// The menu's drawing and its cursor, on a disc folder with the icon and the
// remotes' model fed from a recording.
class HbmHostTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        ASSERT_TRUE(m_disc.Ok());
        TplWriter::Texture icon;
        icon.image.width = icon.image.height = 8;
        icon.image.rgba.assign(8 * 8 * 4, 255);
        TplWriter::Bytes file;
        std::string error;
        ASSERT_TRUE(TplWriter::Build({icon}, &file, &error)) << error;
        ASSERT_TRUE(m_disc.Write("HomeButton2/homeBtnIcon.tpl", file));
        ASSERT_TRUE(DVDHostSetRoot(m_disc.Root().c_str()));
        DVDInit();
        HBM_InitModule();
    }
    void TearDown() override {
        HBM_CloseModule();
        WPADHostReset();
        GXHostSetConfig(GXHostConfig{});
        memtest::EngineMemoryTest::TearDown();
    }
    // The frame buffer's colour at a point of the unit square.
    static uint32_t Pixel(float x, float y) {
        const uint8_t* p = GXHostEfbColour() + (uint32_t(y * 448) * GXHostEfbWidth + uint32_t(x * 640)) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    testkit::TempFolder m_disc{"hbm_host"};
};

TEST_F(HbmHostTest, TheIconIsDrawnBelowLeftWhileItLives) {
    GXHostConfig config;
    config.backEnd = GXHostBackEnd::Raster;
    GXHostSetConfig(config);
    GXI_HW_States_Init();  // the shadow forgets what the reset GX no longer holds
    GXSetViewport(0, 0, 640, 448, 0, 1);
    GXSetScissor(0, 0, 640, 448);
    gf_IconLifeTime = 500.0f;  // fully shown
    HBM_DrawIcon(false);
    // 56 pixels wide (on a 4:3 NTSC set, times 1.11529) from (0.125, 0.65).
    EXPECT_EQ(Pixel(0.125f + 0.02f, 0.65f + 0.02f) >> 8, 0xFFFFFFu) << "inside the icon";
    EXPECT_EQ(Pixel(0.125f + 0.09f, 0.65f + 0.1f) >> 8, 0xFFFFFFu) << "near its far corner";
    EXPECT_EQ(Pixel(0.125f - 0.01f, 0.65f + 0.02f) >> 8, 0u) << "left of it";
    EXPECT_EQ(Pixel(0.125f + 0.02f, 0.65f + 0.16f) >> 8, 0u) << "below it";
    EXPECT_EQ(Pixel(0.125f + 0.11f, 0.65f + 0.02f) >> 8, 0u) << "right of it";

    // Hidden: nothing more is drawn.
    GXHostSetConfig(config);
    GXI_HW_States_Init();  // the shadow forgets what the reset GX no longer holds
    GXSetViewport(0, 0, 640, 448, 0, 1);
    GXSetScissor(0, 0, 640, 448);
    HBM_HideIcon(false);
    EXPECT_FALSE(HBM_IsIconDisplayed());
    EXPECT_EQ(Pixel(0.125f + 0.02f, 0.65f + 0.02f) >> 8, 0u);
}

TEST_F(HbmHostTest, TheMenuDrawsOverASnapshotOfTheLastFrame) {
    std::vector<uint8_t> snapshot(640 * 448 * 4 + 32);
    void* saved = g_pstAfterFXMemory;
    g_pstAfterFXMemory = snapshot.data();
    GXHostConfig config;
    config.backEnd = GXHostBackEnd::TraceAndRaster;
    GXHostSetConfig(config);
    GXI_HW_States_Init();
    HBMHostReset();
    HBM_Render();
    const std::vector<std::string>& trace = GXHostTrace();
    const auto at = [&](const std::string& line) {
        return std::find(trace.begin(), trace.end(), line) - trace.begin();
    };
    // The whole frame copied as RGBA8 without filter or dither, then drawn.
    EXPECT_LT(at("GXSetDither(0)"), at("GXSetTexCopySrc(0, 0, 640, 448)"));
    EXPECT_LT(at("GXSetTexCopySrc(0, 0, 640, 448)"), at("GXSetTexCopyDst(640, 448, 6, 0)"));
    EXPECT_LT(at("GXSetTexCopyDst(640, 448, 6, 0)"), at("GXCopyTex(ptr, 0)"));
    EXPECT_LT(at("GXCopyTex(ptr, 0)"), at("GXSetDither(1)"));
    EXPECT_LT(at("GXCopyTex(ptr, 0)"), static_cast<long>(trace.size()));
    EXPECT_EQ(HBMHostGetCounts().draws, 1);
    // Only the first frame after opening takes the snapshot.
    GXHostClearTrace();
    HBM_Render();
    EXPECT_EQ(GXHostCountCalls("GXCopyTex"), 0u);
    EXPECT_EQ(HBMHostGetCounts().draws, 2);
    g_pstAfterFXMemory = saved;
    HBMHostReset();
}

TEST_F(HbmHostTest, TheCursorFollowsTheExtensionsPadOrStickElseThePointer) {
    const char text[] =
        "0 0 0 0,0,1 type=2 ext=0x0001\n"                      // pad up
        "0 1 0 0,0,1 type=2 ext=0x4002\n"                      // down and left: a diagonal
        "0 2 0 0,0,1 type=1 stick=56.88889,14.2222225\n"       // the stick, 1 to the right (clamped), 0.5 up
        "0 3 0x0008 0,0,1 pointer=0.25,-0.5 valid=1 distance=1\n";  // the remote's own up: not the cursor
    WPADHostScript script;
    ASSERT_EQ(WPADHostParseRecording(text, sizeof text - 1, &script, nullptr), WPADRecordingResult::Ok);
    WPADHostSetSource(&script);
    KPADInit();
    for (int32_t channel = 0; channel < 4; ++channel) KPADEnableDPD(channel);
    ASSERT_TRUE(WPADHostStepFrame());
    HBM_UpdatePad();
    const struct {
        float x, y;
        uint32_t type;
    } expected[] = {{0.0f, -0.03515625f, 0}, {-0.024858983f, 0.024858983f, 0}, {1.0f, -0.5f, 1}, {0.25f, -0.5f, 0}};
    for (int32_t channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(channel);
        const HBMKPadData& pad = gpst_HBMControllerData->wiiCon[channel];
        ASSERT_NE(pad.kpad, nullptr);
        EXPECT_FLOAT_EQ(pad.posX, expected[channel].x);
        EXPECT_FLOAT_EQ(pad.posY, expected[channel].y);
        EXPECT_EQ(pad.use_devtype, expected[channel].type);
    }
}

// A late frame reads several statuses at once; the menu looks at the newest.
// A press that began in an older one still reaches it (else HOME pressed
// to close the menu between two slow frames is lost and the menu stays).
TEST_F(HbmHostTest, APressInAnOlderStatusOfTheReadReachesTheNewest) {
    const struct {
        const char* name;
        const char* text;  // frames the remote model steps before one read
        uint32_t pressed;  // in the newest status the menu sees
    } cases[] = {
        {"pressed two statuses back, held since", "0 0 0x8000 0,0,1\n1 0 0x8000 0,0,1\n2 0 0x8000 0,0,1\n",
         KPAD_BUTTON_HOME},
        {"pressed and let go before the read", "0 0 0 0,0,1\n1 0 0x8000 0,0,1\n2 0 0 0,0,1\n", KPAD_BUTTON_HOME},
        {"pressed in the newest", "0 0 0 0,0,1\n1 0 0 0,0,1\n2 0 0x0800 0,0,1\n", KPAD_BUTTON_A},
        {"held from before the read", "0 0 0x8000 0,0,1\n1 0 0x8000 0,0,1\n2 0 0x8000 0,0,1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WPADHostReset();
        WPADHostScript script;
        ASSERT_EQ(WPADHostParseRecording(c.text, std::strlen(c.text), &script, nullptr), WPADRecordingResult::Ok);
        WPADHostSetSource(&script);
        KPADInit();
        const bool heldBefore = c.pressed == 0;
        ASSERT_TRUE(WPADHostStepFrame());
        // "held from before": the first status is read (and dropped) by an
        // earlier frame of the menu, so the read sees the button held only.
        if (heldBefore) HBM_UpdatePad();
        ASSERT_TRUE(WPADHostStepFrame());
        ASSERT_TRUE(WPADHostStepFrame());
        HBM_UpdatePad();
        const HBMKPadData& pad = gpst_HBMControllerData->wiiCon[0];
        ASSERT_NE(pad.kpad, nullptr);
        EXPECT_EQ(pad.kpad->pressedButtons, c.pressed);
        EXPECT_EQ(HBMCalc(gpst_HBMControllerData) == HBM_SELECT_HOMEBTN, c.pressed == KPAD_BUTTON_HOME);
    }
}

}  // namespace
