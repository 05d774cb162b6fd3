// The HOME menu's rules outside a run: when it may open, the lock count and
// its log lines, the icon's fade and the layout file by locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "engine/app/hbm_glue.h"
#include "engine/base/log.h"
#include "engine/base/save/ino_sav.h"
#include "platform/dvd/dvd.h"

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

}  // namespace
