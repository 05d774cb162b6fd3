// The video manager, its players and the video functions over numbered test
// videos on a disc of the test's own: the update thread stepped by hand on
// the virtual clock, pictures read back from the frame buffer. The last
// test runs the real update thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_flashtex.h"
#include "engine/testing/engine_memory.h"
#include "platform/dvd/tests/dvd_test_disc.h"
#include "platform/gx/gx.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "platform/vi/vi.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "tools/video/video_writer.h"
#include "ui/bik.h"
#include "ui/bik_manager.h"
#include "ui/bik_player.h"

namespace {

constexpr OSTime kFrame25 = OS_TIMER_CLOCK / 25;

std::vector<uint8_t> Video(uint32_t frames, uint32_t firstNumber = 1) {
    VideoWriteConfig config;
    config.width = 64;
    config.height = 48;
    config.frameCount = frames;
    config.firstNumber = firstNumber;
    std::string error;
    std::vector<uint8_t> bytes = VID_WriteNumberedVideo(config, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A numbered video whose pictures from `firstBad` on are damaged: their
// picture start codes are wiped, so the file still opens and holds every
// frame, but the decoder makes no picture of them.
std::vector<uint8_t> DamagedFrom(uint32_t frames, uint32_t firstBad) {
    std::vector<uint8_t> bytes = Video(frames);
    uint32_t picture = 0;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0) continue;
        if (++picture >= firstBad) bytes[i + 2] = 0xFF;
    }
    EXPECT_EQ(picture, frames) << "one picture start code a frame";
    return bytes;
}

// The number the picture in the frame buffer shows (the whole screen).
uint32_t ShownNumber() {
    return VID_ReadPictureNumber(640, 448, [](uint32_t x, uint32_t y) {
        uint32_t argb = 0;
        GXPeekARGB(static_cast<uint16_t>(x), static_cast<uint16_t>(y), &argb);
        return argb >> 8 & 255;
    });
}

std::vector<std::string>& Log() {
    static std::vector<std::string> lines;
    return lines;
}

float g_SoundPosition = -1.0f;

class BikTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        disc_.Write("disc/videos/three.bik", Video(3));
        disc_.Write("disc/videos/hundreds.bik", Video(2, 101));
        disc_.Write("disc/videos/long.bik", Video(60));
        disc_.Write("disc/videos/broken%s%n.bik", dvdtest::Pattern(3000, 5));
        disc_.Write("outside.bik", Video(3));
        ASSERT_TRUE(disc_.Mount());
        DVDInit();
        GXHostSetConfig({GXHostBackEnd::Raster});
        GXI_HW_States_Init();
        GXSetViewport(0, 0, 640, 448, 0, 1);
        GXSetScissor(0, 0, 640, 448);
        GX_GXSetCullMode(GX_CULL_NONE);
        savedMode_ = g_pst_mode;
        mode_.fbWidth = 640;
        mode_.efbHeight = 448;
        g_pst_mode = &mode_;
        Log().clear();
        previousSink_ = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { Log().emplace_back(text); });
        BIK_g_Hooks = {};
        g_SoundPosition = -1.0f;
        BIK_g_Hooks.pfn_GetSoundProgress = [](int32_t) { return g_SoundPosition; };
        manager_ = std::make_unique<BIKManager>(BIKManagerConfig{false, false});
        BIK_SetManager(manager_.get());
    }
    void TearDown() override {
        BIK_SetManager(nullptr);
        manager_.reset();
        BIK_g_Hooks = {};
        LOG_SetSink(previousSink_);
        g_pst_mode = savedMode_;
        DVDHostSetRoot(nullptr);
        OSSetClockMode(OSClockMode::Real);
        EngineBaseMemoryTest::TearDown();
    }
    int32_t Create(const char* file, int32_t priority = 1) {
        MATH_tdst_Vector_ upperLeft{0, 0, 0}, bottomRight{1, 1, 0};
        const int32_t handle = BIKCreate(file, &upperLeft, &bottomRight, 0);
        if (handle >= 0) BIKSetPriority(handle, priority);
        return handle;
    }
    // One turn of the program: the thread's pass after a 25th of a second,
    // then the foreground pass.
    void Turn() {
        OSAdvanceVirtualClock(kFrame25);
        manager_->Update();
        BIKRenderForeground();
        GXDrawDone();
    }
    size_t LogLinesWith(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : Log()) n += line.find(text) != std::string::npos;
        return n;
    }
    dvdtest::TempDisc disc_;
    std::unique_ptr<BIKManager> manager_;
    LOG_tdpfn_Sink previousSink_ = nullptr;
    GXRenderModeObj mode_{};
    GXRenderModeObj* savedMode_ = nullptr;
};

TEST_F(BikTest, TheFirstForegroundPassOpensAndDrawsFrameOneAndTheThreadPlaysOn) {
    const int32_t handle = Create("long.bik");
    ASSERT_EQ(handle, 0);
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    manager_->Update();
    EXPECT_EQ(player->m_TrackOpen, 0) << "the update thread opens nothing";
    BIKRenderForeground();
    GXDrawDone();
    EXPECT_EQ(player->m_TrackOpen, 1);
    EXPECT_EQ(ShownNumber(), 1u);
    for (uint32_t n = 2; n <= 4; ++n) {
        Turn();
        EXPECT_EQ(ShownNumber(), n);
    }
    // Not yet due: the thread's pass decodes nothing and the picture holds.
    manager_->Update();
    BIKRenderForeground();
    EXPECT_EQ(ShownNumber(), 4u);
    EXPECT_EQ(BIKIsPlaying(handle), 1);
}

// A video texture on an object is the target the texture pass draws into:
// without one the pass draws nothing; with one the first playing player's
// picture is drawn for it, half a turn round by the swapped corners (the
// copy into its texture is the modifier's own step, tested with it).
TEST_F(BikTest, AVideoTextureIsTheTargetOfTheFirstPlayingPlayer) {
    const int32_t first = Create("long.bik");
    ASSERT_GE(Create("hundreds.bik"), 0);
    BIKRenderForeground();
    GXDrawDone();
    ASSERT_EQ(manager_->PlayerOf(first)->m_TrackOpen, 1);
    EXPECT_FALSE(BIKRender2Texture()) << "no video texture, no target";
    const auto shownTurned = [](uint32_t x, uint32_t y) {
        uint32_t argb = 0;
        GXPeekARGB(static_cast<uint16_t>(639 - x), static_cast<uint16_t>(447 - y), &argb);
        return argb >> 8 & 255;
    };
    {
        MDF_BinkTex video(nullptr, nullptr);
        video.Reinit();
        ASSERT_TRUE(BIKRender2Texture());
        GXDrawDone();
        EXPECT_EQ(manager_->PlayerOf(first)->m_TextureTarget, nullptr) << "handed out for the pass only";
        EXPECT_EQ(VID_ReadPictureNumber(640, 448, shownTurned), 1u) << "the first player's frame, not the second's 101";
    }
    EXPECT_FALSE(BIKRender2Texture()) << "the modifier gone, no target again";
}

TEST_F(BikTest, APlayerLeftAtPriorityZeroIsNeverOpened) {
    const int32_t handle = Create("three.bik", 0);
    BIKRenderForeground();
    Turn();
    EXPECT_EQ(manager_->PlayerOf(handle)->m_TrackOpen, 0);
    EXPECT_EQ(manager_->PlayerOf(handle)->m_Bink, nullptr);
}

TEST_F(BikTest, ATwoTrackPlaylistPlaysBothThenEndsNotAlive) {
    const int32_t handle = Create("three.bik");
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    player->AddVideoTrack("hundreds.bik");
    std::vector<uint32_t> shown;
    for (int turn = 0; turn < 12 && player->m_Alive; ++turn) {
        if (turn == 0) BIKRenderForeground();
        else Turn();
        GXDrawDone();
        if (shown.empty() || shown.back() != ShownNumber()) shown.push_back(ShownNumber());
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 3, 101, 102}));
    EXPECT_EQ(player->m_Alive, 0);
    EXPECT_EQ(player->m_Playing, 0);
    EXPECT_EQ(BIKIsPlaying(handle), 0);
}

TEST_F(BikTest, ASingleLoopingTrackRewindsInPlaceAndTwoReopenTheFirst) {
    const int32_t handle = Create("three.bik");
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    player->m_Loop = 1;
    BIKRenderForeground();
    const BINK* opened = player->m_Bink;
    std::vector<uint32_t> shown{ShownNumber()};
    for (int turn = 0; turn < 6; ++turn) {
        Turn();
        shown.push_back(ShownNumber());
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(player->m_Bink, opened) << "rewound without reopening the file";
    EXPECT_EQ(player->m_Alive, 1);

    player->AddVideoTrack("hundreds.bik");
    for (int turn = 0; turn < 8 && player->m_CurrentTrack != 1; ++turn) Turn();
    ASSERT_EQ(player->m_CurrentTrack, 1);
    for (int turn = 0; turn < 4 && player->m_CurrentTrack != 0; ++turn) Turn();
    EXPECT_EQ(player->m_CurrentTrack, 0);
    EXPECT_EQ(player->m_OpenRequested, 1) << "the first file is opened again";
}

TEST_F(BikTest, SyncedToASoundTwoSecondsInShowsFrameFiftyAndNeverRunsPastTheEnd) {
    const int32_t handle = Create("long.bik");
    BIKRenderForeground();
    BIKSyncVideoWithAudio(handle, 7, 0.0f);
    g_SoundPosition = 2.0f;
    BIKUpdateAudioSync();
    manager_->Update();  // decodes at once, whatever the kit's clock says
    BIKRenderForeground();
    EXPECT_EQ(ShownNumber(), 50u);
    // Ahead of the sound the picture waits.
    g_SoundPosition = 1.0f;
    BIKUpdateAudioSync();
    manager_->Update();
    BIKRenderForeground();
    EXPECT_EQ(ShownNumber(), 50u);
    // A sound far past the track's end: the catch-up stops at the last frame.
    g_SoundPosition = 1.0e6f;
    BIKUpdateAudioSync();
    manager_->Update();
    BIKRenderForeground();
    EXPECT_EQ(ShownNumber(), 60u);
    // No sound playing: free-running again.
    g_SoundPosition = -1.0f;
    BIKUpdateAudioSync();
    EXPECT_EQ(manager_->PlayerOf(handle)->m_SyncTargetFrame.load(), -1);
}

TEST_F(BikTest, SuspensionsNestAndSpareAPlayerTheUserPaused) {
    const int32_t a = Create("long.bik");
    const int32_t b = Create("long.bik");
    BIKRenderForeground();
    BIKPlayerRevo* playerA = manager_->PlayerOf(a);
    BIKPlayerRevo* playerB = manager_->PlayerOf(b);
    playerB->Pause();
    ASSERT_EQ(playerB->m_Paused, 1);
    BIKSuspendPlayingVideo(1, 0);
    BIKSuspendPlayingVideo(1, 0);
    BIKSuspendPlayingVideo(0, 0);
    manager_->Update();
    EXPECT_TRUE(manager_->IsSuspended());
    EXPECT_EQ(playerA->m_Paused, 1);
    EXPECT_EQ(playerA->m_Suspended, 1);
    const uint32_t frozen = playerA->m_Bink->FrameNum;
    OSAdvanceVirtualClock(10 * kFrame25);
    manager_->Update();
    EXPECT_EQ(playerA->m_Bink->FrameNum, frozen) << "nothing decodes while suspended";
    BIKSuspendPlayingVideo(0, 0);
    manager_->Update();
    EXPECT_FALSE(manager_->IsSuspended());
    EXPECT_EQ(playerA->m_Paused, 0);
    EXPECT_EQ(playerB->m_Paused, 1) << "the user's pause outlives the suspension";
    // A resume too many does not leave the count below zero.
    BIKSuspendPlayingVideo(0, 0);
    BIKSuspendPlayingVideo(1, 0);
    manager_->Update();
    EXPECT_TRUE(manager_->IsSuspended());
}

bool g_MenuOpen = false;
bool g_ForcePaused = false;

TEST_F(BikTest, NothingDecodesWhileTheMenuIsOpenOrTheEngineForcePaused) {
    BIK_g_Hooks.pfn_IsHomeMenuOpen = [] { return g_MenuOpen; };
    BIK_g_Hooks.pfn_IsEngineForcePaused = [] { return g_ForcePaused; };
    const int32_t handle = Create("long.bik");
    BIKRenderForeground();
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    BIKSyncVideoWithAudio(handle, 7, 0.0f);
    struct Case {
        bool menu, forcePaused, decodes;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}}) {
        g_MenuOpen = c.menu;
        g_ForcePaused = c.forcePaused;
        const uint32_t before = player->m_Bink->FrameNum;
        OSAdvanceVirtualClock(kFrame25);
        manager_->Update();
        EXPECT_EQ(player->m_Bink->FrameNum != before, c.decodes) << c.menu << c.forcePaused;
        // The menu also keeps the sound's position from the players.
        g_SoundPosition = 1.0f;
        player->m_SyncTargetFrame.store(-1);
        BIKUpdateAudioSync();
        EXPECT_EQ(player->m_SyncTargetFrame.load(), c.menu ? -1 : 25);
        g_SoundPosition = -1.0f;
        BIKUpdateAudioSync();
    }
    g_MenuOpen = g_ForcePaused = false;
}

TEST_F(BikTest, PauseTogglesAtTheSameFrameAndRestartsAStoppedPlayer) {
    const int32_t a = Create("long.bik");
    const int32_t b = Create("long.bik");
    BIKRenderForeground();
    for (int turn = 0; turn < 3; ++turn) Turn();
    BIKPlayerRevo* player = manager_->PlayerOf(a);
    const uint32_t reached = player->m_Bink->FrameNum;
    EXPECT_EQ(player->Pause(), 1);
    for (int turn = 0; turn < 3; ++turn) Turn();
    EXPECT_EQ(player->m_Bink->FrameNum, reached);
    EXPECT_EQ(player->Pause(), 0);
    EXPECT_EQ(player->m_Bink->FrameNum, reached) << "resumed where it stood";
    player->m_Playing = 0;  // ended, still open
    EXPECT_EQ(player->Pause(), 0);
    EXPECT_EQ(player->m_Playing, 1);
    EXPECT_EQ(player->m_Bink->FrameNum, 1u) << "restarted from the first frame";

    // A console reset pauses every playing player and says which were.
    BIKStop(b);
    int32_t playing[BIK_Cl_SlotCount];
    std::fill(std::begin(playing), std::end(playing), 7);
    BIKPauseAll(playing);
    EXPECT_EQ(playing[a], 1);
    EXPECT_EQ(playing[b], 0);
    EXPECT_EQ(playing[2], 7) << "slots not in use are left alone";
    EXPECT_EQ(player->m_Paused, 1);
}

TEST_F(BikTest, AResumeWithReloadReopensTheFileAtTheFrameReached) {
    const int32_t handle = Create("long.bik");
    BIKRenderForeground();
    for (int turn = 0; turn < 5; ++turn) Turn();
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    // A mark on the open handle (its address may come back for the new one).
    player->m_Bink->Volume = 12345;
    const uint32_t reached = player->m_Bink->FrameNum;
    BIKSuspendPlayingVideo(1, 1);
    manager_->Update();
    BIKSuspendPlayingVideo(0, 1);
    manager_->Update();  // reopens, then decodes the frame it had reached
    EXPECT_NE(player->m_Bink->Volume, 12345) << "the file was opened again";
    EXPECT_EQ(player->m_Bink->LastFrameNum, reached);
    BIKRenderForeground();
    EXPECT_EQ(ShownNumber(), reached);
}

TEST_F(BikTest, TheTwentySixthCreateFailsUntilAPlayerHasFinished) {
    for (int32_t i = 0; i < BIK_Cl_SlotCount; ++i) ASSERT_EQ(Create("three.bik", 0), i);
    EXPECT_EQ(Create("three.bik", 0), -1);
    BIKStop(7);
    EXPECT_EQ(Create("three.bik", 0), 7) << "the finished player's slot is recycled";
    EXPECT_EQ(manager_->Count(), 25u);
    BIKDestroyAll();
    EXPECT_EQ(manager_->Count(), 0u);
    EXPECT_EQ(Create("three.bik", 0), 0);
}

TEST_F(BikTest, HandlesThatAreNoneOrVoidAreIgnored) {
    const int32_t handle = Create("three.bik");
    BIKDestroyAll();
    for (const int32_t bad : {-1, handle, 25, 1000, INT32_MIN}) {
        EXPECT_EQ(BIKIsPlaying(bad), 0) << bad;
        EXPECT_EQ(BIKStop(bad), 0);
        EXPECT_EQ(BIKSetPriority(bad, 1), 0);
        BIKSetAlpha(bad, 0.5f);
        BIKSyncVideoWithAudio(bad, 3, 0.0f);
    }
    EXPECT_EQ(manager_->Count(), 0u);
}

TEST_F(BikTest, NamesAreBoundedAndPathsStayOnTheDisc) {
    const std::string longName(40, 'x');
    const int32_t handle = Create(longName.c_str());
    BIKPlayerRevo* player = manager_->PlayerOf(handle);
    EXPECT_EQ(std::strlen(player->m_TrackNames[0]), 19u);
    EXPECT_EQ(player->m_TrackNames[1][0], '\0') << "nothing written past the field";
    for (int i = 0; i < 30; ++i) player->AddVideoTrack("three.bik");
    EXPECT_EQ(player->m_TrackCount, BIK_Cl_MaxTracks);

    const int32_t escape = Create("../../outside.bik");
    BIKRenderForeground();
    EXPECT_EQ(manager_->PlayerOf(escape)->m_Bink, nullptr);
    EXPECT_EQ(manager_->PlayerOf(escape)->m_Alive, 0);
}

TEST_F(BikTest, AMissingOrUnreadableVideoFailsOnceWithAMessage) {
    const int32_t missing = Create("nothere.bik");
    const int32_t broken = Create("broken%s%n.bik");
    for (int turn = 0; turn < 5; ++turn) Turn();
    for (const int32_t handle : {missing, broken}) {
        EXPECT_EQ(manager_->PlayerOf(handle)->m_Alive, 0);
        EXPECT_EQ(manager_->PlayerOf(handle)->m_OpenRequested, 0);
    }
    EXPECT_EQ(LogLinesWith("nothere.bik: no such video"), 1u);
    EXPECT_EQ(LogLinesWith("/videos/broken%s%n.bik: not a video file"), 1u) << "names print as they are";
}

TEST_F(BikTest, TheLogoNameFollowsTheTvFormatAndAspect) {
    struct Case {
        uint32_t tv;
        uint8_t aspect;
        const char* name;
    };
    const Case cases[] = {{VI_PAL, SC_ASPECT_RATIO_16x9, "KorLogoPAL16x9.bik"},
                          {VI_NTSC, SC_ASPECT_RATIO_4x3, "KorLogoNTSC4x3.bik"},
                          {VI_EURGB60, SC_ASPECT_RATIO_4x3, "KorLogoPAL4x3.bik"},
                          {VI_MPAL, SC_ASPECT_RATIO_16x9, "KorLogoNTSC16x9.bik"}};
    const SCHostSettings saved = SCHostGetSettings();
    for (const Case& c : cases) {
        VIHostConfig vi;
        vi.source = VIRetraceSource::Manual;
        vi.tvFormat = c.tv;
        VIHostSetConfig(vi);
        VIInit();
        SCHostSettings sc = saved;
        sc.aspectRatio = c.aspect;
        SCHostSetSettings(sc);
        char name[20];
        BIK_GetLogoName(name, sizeof name);
        EXPECT_STREQ(name, c.name);
        VIHostShutdown();
    }
    SCHostSetSettings(saved);
}

int32_t g_BlackFrames = 0;
int32_t g_IntroTurns = 0;
BIKManager* g_IntroManager = nullptr;

TEST_F(BikTest, TheLogoPlaysToItsEndThenBlacksOutForThreeFlips) {
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    VIHostConfig vi;
    vi.source = VIRetraceSource::VirtualClock;
    VIHostSetConfig(vi);
    VIInit();
    disc_.Write("disc/videos/KorLogoNTSC4x3.bik", Video(4));
    ASSERT_TRUE(disc_.Mount());
    g_BlackFrames = 0;
    g_IntroTurns = 0;
    g_IntroManager = manager_.get();
    // The frame's other work and the flip; the update thread's pass stepped here.
    BIK_g_Hooks.pfn_IntroFrame = [] {
        ++g_IntroTurns;
        OSSleepMilliseconds(BIK_Cul_UpdatePeriodMs);
        g_IntroManager->Update();
    };
    BIK_g_Hooks.pfn_SetBlackFrames = [](int32_t flips) { g_BlackFrames = flips; };
    BIKRunVideoIntro();
    EXPECT_EQ(g_BlackFrames, 3);
    EXPECT_GE(g_IntroTurns, 4);
    EXPECT_LT(g_IntroTurns, 20);
    ASSERT_EQ(manager_->Count(), 1u);
    EXPECT_EQ(manager_->PlayerOf(0)->m_Alive, 0) << "the finished player waits for a Create to recycle it";

    // Without a logo on the disc the loop ends too, after one message.
    g_BlackFrames = 0;
    VIHostShutdown();
    vi.tvFormat = VI_PAL;
    VIHostSetConfig(vi);
    VIInit();
    BIKRunVideoIntro();
    EXPECT_EQ(g_BlackFrames, 3);
    EXPECT_EQ(LogLinesWith("KorLogoPAL4x3.bik: no such video"), 1u);
    VIHostShutdown();
}

std::vector<uint32_t> g_IntroShown;

// A logo whose frames stop decoding after a good start (a file damaged
// mid-stream), or from its first frame, is said in one line and ends there
// as a video that cannot be opened does: the logo loop, which plays until its
// player ends, comes to its end, and what did decode was shown.
TEST_F(BikTest, ALogoDamagedMidStreamIsSaidOnceAndEnds) {
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    VIHostConfig vi;
    vi.source = VIRetraceSource::VirtualClock;
    VIHostSetConfig(vi);
    VIInit();
    g_IntroManager = manager_.get();
    BIK_g_Hooks.pfn_IntroFrame = [] {
        ++g_IntroTurns;
        GXDrawDone();
        if (const uint32_t n = ShownNumber(); n != 0 && (g_IntroShown.empty() || g_IntroShown.back() != n))
            g_IntroShown.push_back(n);
        OSSleepMilliseconds(BIK_Cul_UpdatePeriodMs);
        g_IntroManager->Update();
    };
    // A loop that never ends is let go after 200 turns, to fail rather than hang.
    BIK_g_Hooks.pfn_IsExitingApplication = [] { return g_IntroTurns >= 200; };
    struct Case {
        uint32_t firstBad;
        std::vector<uint32_t> shown;
    };
    // The one that shows nothing first, while the frame buffer is still black.
    const Case cases[] = {{1, {}}, {6, {1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstBad);
        BIKDestroyAll();
        Log().clear();
        g_IntroTurns = 0;
        g_IntroShown.clear();
        disc_.Write("disc/videos/KorLogoNTSC4x3.bik", DamagedFrom(12, c.firstBad));
        ASSERT_TRUE(disc_.Mount());
        BIKRunVideoIntro();
        EXPECT_LT(g_IntroTurns, 200) << "the logo never ended";
        EXPECT_EQ(manager_->PlayerOf(0)->m_Alive, 0);
        EXPECT_EQ(g_IntroShown, c.shown);
        EXPECT_EQ(LogLinesWith("KorLogoNTSC4x3.bik: frame " + std::to_string(c.firstBad) +
                               " of 12 cannot be decoded; the video ends there"),
                  1u);
        EXPECT_EQ(LogLinesWith("cannot be decoded"), 1u) << "said once";
    }
    VIHostShutdown();
}

// The real update thread decodes while the main thread draws, suspends and
// resumes, and another thread (the disc-error one) suspends and resumes too.
TEST_F(BikTest, TheUpdateThreadDecodesAlongsideTheMainAndDiscErrorThreads) {
    BIK_SetManager(nullptr);
    manager_.reset();
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    manager_ = std::make_unique<BIKManager>(BIKManagerConfig{true, false});
    BIK_SetManager(manager_.get());
    const int32_t handle = Create("long.bik");
    BIKRenderForeground();
    std::atomic<bool> done{false};
    std::thread discErrors([&] {
        for (int i = 0; i < 50; ++i) {
            BIKSuspendPlayingVideo(1, i % 2);
            BIKSuspendPlayingVideo(0, i % 2);
        }
        done = true;
    });
    uint32_t last = 0;
    for (int turn = 0; turn < 400 && (last < 10 || !done); ++turn) {
        OSSleepMilliseconds(5);
        BIKUpdateAudioSync();
        BIKRenderForeground();
        manager_->enterCriticalSection("test");
        if (const BIKPlayerRevo* p = manager_->PlayerOf(handle); p != nullptr && p->m_Bink != nullptr)
            last = p->m_Bink->LastFrameNum == ~0u ? 0 : p->m_Bink->LastFrameNum;
        manager_->leaveCriticalSection();
    }
    discErrors.join();
    EXPECT_GE(last, 10u) << "the thread decoded on its own";
    EXPECT_FALSE(manager_->IsSuspended());
    manager_.reset();  // stops and joins the thread
}

}  // namespace
