// Console requests end the program with their own exit (or wait for a save
// being written); the disc-error thread shows the message for the console's
// language, holds the gate while the disc is out and lets it go when the
// drive recovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/eng.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/math/mth.h"
#include "engine/base/save/ino_sav.h"
#include "engine/testing/engine_memory.h"
#include "foundation/memory/memory.h"
#include "foundation/vorn_engine.h"
#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "platform/vi/vi.h"
#include "sound/base/snd_stream.h"
#include "tools/video/video_writer.h"
#include "ui/bik.h"
#include "ui/bik_manager.h"
#include "ui/bik_player.h"

namespace {

std::vector<OSExit> g_exits;
std::mutex g_screenLock;
std::vector<std::string> g_centred;

void RecordExit(OSExit end) {
    g_exits.push_back(end);
    RESET_HostClearRequests();
}

template <typename P>
bool WaitFor(P predicate) {
    for (int i = 0; i < 10000; ++i) {
        if (predicate()) return true;
        OSSleepMilliseconds(1);
    }
    return predicate();
}

// Memory and the foundation's engine started as the program starts them:
// the sound engine's start needs the engine, not only the memory.
class ProgramEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Vorn::MemIsRunning()) << "another test left the memory system running";
        OSInit();
        OSResetArenas();
        RegisterMemoryHook();
        AllocMEM2AllocatorInMEM2();
        Vorn::StartEngine();
    }
    void TearDown() override {
        Vorn::ShutDownEngine();
        // The MEM2 allocator's object lived in the arena just shut down.
        MEM2_Allocator::sm_pMEM2Instance = nullptr;
    }
};

template <class Memory>
class ResetFixture : public Memory {
protected:
    void SetUp() override {
        Memory::SetUp();
        char pattern[] = "/tmp/reset_disc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_TRUE(DVDHostSetRoot(root_.c_str()));
        DVDInit();
        DVDHostResetFaults();
        VIInit();
        g_exits.clear();
        previous_ = OSHostSetExitHook(&RecordExit);
        RESET_HostClearRequests();
        ENG_gb_ExitApplication.store(0);
        savedScreen_ = CHECK_gst_Screen;
        std::lock_guard<std::mutex> guard(g_screenLock);
        g_centred.clear();
    }
    // The screen a test replaced comes back only once the disc-error thread,
    // which draws through it, has stopped.
    void TearDown() override {
        CHECK_Shutdown();
        CHECK_gst_Screen = savedScreen_;
        OSHostSetExitHook(previous_);
        RESET_HostClearRequests();
        DVDHostResetFaults();
        VIHostShutdown();
        SCHostSetSettings(SCHostSettings{});
        std::string command = "rm -rf " + root_;
        (void)system(command.c_str());
        Memory::TearDown();
    }
    std::string root_;
    OSExitHook previous_ = nullptr;
    CHECK_tdst_Screen savedScreen_{};
};

using ResetTest = ResetFixture<EngineBaseMemoryTest>;
// With the sound engine's start too.
using ResetWithSoundTest = ResetFixture<ProgramEngineTest>;

TEST_F(ResetTest, EachRequestEndsWithItsOwnExit) {
    struct Case {
        const char* why;
        void (*press)();
        int32_t driveStatus;
        OSExit end;
    };
    const Case cases[] = {
        {"reset restarts", &RESET_WiiResetCallback, DVD_STATE_END, OSExit::Restart},
        {"reset with the disc in error goes to the menu", &RESET_WiiResetCallback, DVD_STATE_RETRY,
         OSExit::ReturnToMenu},
        {"power", &RESET_WiiPowerCallback, DVD_STATE_END, OSExit::Shutdown},
        {"return to menu", &RESET_WiiReturnToMenuCallback, DVD_STATE_END, OSExit::ReturnToMenu},
        {"data management", &RESET_WiiReturnToDataManagerCallback, DVD_STATE_END, OSExit::DataManager},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_exits.clear();
        ENG_gb_ExitApplication.store(0);
        DVDHostSetDriveStatus(c.driveStatus);
        c.press();
        EXPECT_TRUE(RESET_SystemWantAReset());
        RESET_CheckForConsoleReset();
        ASSERT_EQ(g_exits.size(), 1u);
        EXPECT_EQ(g_exits[0], c.end);
        EXPECT_EQ(ENG_gb_ExitApplication.load(), 1);
    }
    // The console's buttons reach the callbacks RESET_Init installs.
    RESET_Init();
    g_exits.clear();
    DVDHostSetDriveStatus(DVD_STATE_END);
    OSHostPressPower();
    RESET_CheckForConsoleReset();
    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0], OSExit::Shutdown);
    OSSetResetCallback(nullptr);
    OSSetPowerCallback(nullptr);
}

TEST_F(ResetTest, ARequestWaitsWhileASaveIsWritten) {
    revoINO_gst_SavManager.i_Accessing.store(1);
    RESET_WiiResetCallback();
    EXPECT_FALSE(RESET_SystemWantAReset());
    RESET_CheckForConsoleReset();
    EXPECT_TRUE(g_exits.empty());
    EXPECT_EQ(ENG_gb_ExitApplication.load(), 0);
    revoINO_gst_SavManager.i_Accessing.store(0);
    RESET_CheckForConsoleReset();
    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0], OSExit::Restart);
}

// While a save is written no request can be carried out, and that is no end
// under way, also for a thread that meets another one only deciding so: the
// HOME menu's wait and the gate's waiters let go on an end under way, and
// would leave with the request still pending. Threads ask at once, many
// times, from the moment all run until each has asked its share; once the
// save is written the request is carried out.
TEST_F(ResetTest, AThreadFindingThatNothingCanBeCarriedOutIsNoEndUnderWay) {
    revoINO_gst_SavManager.i_Accessing.store(1);
    RESET_WiiResetCallback();
    constexpr int kAskers = 3;
    constexpr int kTries = 100000;
    std::atomic<int> running{0}, done{0}, ends{0};
    {
        std::vector<std::jthread> askers;
        for (int t = 0; t < kAskers; ++t) {
            askers.emplace_back([&running, &done, &ends] {
                running.fetch_add(1);
                while (running.load() < kAskers) {
                }
                for (int i = 0; i < kTries || done.load() < kAskers; ++i) {
                    if (i == kTries) done.fetch_add(1);
                    if (RESET_TryCarryOut()) ends.fetch_add(1);
                }
            });
        }
    }
    EXPECT_EQ(ends.load(), 0) << "tries answered that an end was under way";
    EXPECT_TRUE(g_exits.empty());
    revoINO_gst_SavManager.i_Accessing.store(0);
    EXPECT_TRUE(RESET_TryCarryOut());
    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0], OSExit::Restart);
}

TEST(CheckMessageTest, MessagesByDriveStatusAndLocale) {
    struct Case {
        int32_t status, locale, group;
        const char* firstLine;  // in the console font's encoding; "" none
    };
    const Case cases[] = {
        {DVD_STATE_END, 0, CHECK_Cl_NoError, ""},
        {DVD_STATE_BUSY, 0, CHECK_Cl_NoError, ""},
        {DVD_STATE_NO_DISK, 0, CHECK_Cl_NoDisc, "Please insert"},
        {DVD_STATE_WRONG_DISK, 1, CHECK_Cl_WrongDisc, "Veuillez ins\xE9rer"},
        {DVD_STATE_RETRY, 4, CHECK_Cl_ReadError, "Diese Disc kann nicht gelesen"},
        {DVD_STATE_COVER_OPEN, 3, CHECK_Cl_Fatal, "Si \xE8 verificato un errore."},
        {DVD_STATE_FATAL_ERROR, 2, CHECK_Cl_Fatal, "Se ha producido un error."},
        {DVD_STATE_NO_DISK, 5, CHECK_Cl_NoDisc, "Please insert"},
        {DVD_STATE_RETRY, 6, CHECK_Cl_ReadError, "\x83\x66\x83\x42\x83\x58\x83\x4E"},
        {DVD_STATE_NO_DISK, 7, CHECK_Cl_NoDisc, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.locale));
        char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars];
        EXPECT_EQ(CHECK_FillMessage(c.status, c.locale, lines), c.group);
        EXPECT_EQ(strncmp(lines[0], c.firstLine, strlen(c.firstLine)), 0) << lines[0];
        if (c.firstLine[0] == 0) {
            EXPECT_EQ(lines[0][0], 0);
        }
    }
    char german[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars];
    (void)CHECK_FillMessage(DVD_STATE_RETRY, 4, german);
    EXPECT_STREQ(german[1], "werden. Bitte lies die ");
    EXPECT_STREQ(german[4], "erhalten.");
    EXPECT_STREQ(CHECK_WaitText(1), "...Chargement...");
    EXPECT_STREQ(CHECK_WaitText(6), "...Loading...");
    EXPECT_STREQ(CHECK_WaitText(9), "...Loading...");
}

TEST_F(ResetTest, TheDiscOutShowsTheMessageHoldsTheGateAndResumes) {
    CHECK_gst_Screen = CHECK_tdst_Screen{
        [] {}, [](const char*) {},
        [](const char* text) {
            std::lock_guard<std::mutex> guard(g_screenLock);
            g_centred.emplace_back(text);
        },
        [] {}};
    SCHostSettings french;
    french.language = SC_LANG_FRENCH;
    SCHostSetSettings(french);
    DVDHostSetDriveStatus(DVD_STATE_END);
    CHECK_EnableMediaError();
    const int32_t episodes = CHECK_GetEpisodeCount();

    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    auto shown = [](const char* text) {
        std::lock_guard<std::mutex> guard(g_screenLock);
        for (const std::string& line : g_centred)
            if (line == text) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return shown("Veuillez ins\xE9rer"); }));
    EXPECT_EQ(INO_gi_DiscError.load(), CHECK_Cl_NoDisc);
    EXPECT_EQ(bVornError.load(), 1);
    // The error thread draws the message line by line: the second line may
    // come just after the first was seen.
    EXPECT_TRUE(WaitFor([&] { return shown("le disque Zindora."); }));

    std::atomic<bool> through{false};
    // Joined however the test ends: a failed assertion below returns early.
    std::jthread reader([&] {
        CHECK_MediaError();
        through = true;
    });
    // Destroyed before the reader is joined: when the episode never ends the
    // reader would wait at the gate for good, and the shutdown opens it, so a
    // failure here fails at once instead of hanging the run.
    struct OpenGateAtExit {
        ~OpenGateAtExit() { CHECK_Shutdown(); }
    } openGate;
    OSSleepMilliseconds(300);
    EXPECT_FALSE(through.load()) << "the gate let a disc user through during the episode";

    DVDHostSetDriveStatus(DVD_STATE_END);
    ASSERT_TRUE(WaitFor([&] { return CHECK_GetEpisodeCount() == episodes + 1; }));
    EXPECT_TRUE(shown("...Chargement..."));
    ASSERT_TRUE(WaitFor([&] { return through.load(); }));
    reader.join();
    EXPECT_EQ(bVornError.load(), 0);
    EXPECT_EQ(INO_gi_DiscError.load(), CHECK_Cl_NoError);
}

// As the program keeps an end: recorded, the requests left as they are, the
// caller returned to (the program closes its files before it exits).
std::atomic<int> g_keptEnds{0};
std::atomic<int32_t> g_lastEnd{0};
void KeepExit(OSExit end) {
    g_lastEnd.store(static_cast<int32_t>(end));
    g_keptEnds.fetch_add(1);
}

// A power press while the game waits at the gate ends the wait, whoever
// carries the request out and whatever lock the waiter holds: the audio
// frame waits at the gate inside the audio layer's lock, which the request's
// steps take to pause the sound. The end is carried out once, though the
// request stays set. A game held more than a second away from the gate
// leaves the request to the disc-error thread, which pauses the sound once
// the game comes to the gate: a game that comes there from inside the audio
// layer (a message sent from a sound's callback, a sound package load)
// passes it, lets the lock go, and the end comes.
TEST_F(ResetTest, APowerPressEndsTheWaitAtTheGate) {
    OSHostSetExitHook(&KeepExit);
    static std::atomic<int> drawn{0};
    CHECK_gst_Screen = CHECK_tdst_Screen{[] { drawn.fetch_add(1); }, [](const char*) {}, [](const char*) {}, [] {}};
    struct Case {
        const char* why;
        bool discThread;
        int32_t driveStatus;
        void (*wait)();
        bool insideTheAudioLayer;
        int32_t awayMs;
    };
    // 1.5 s: longer than the disc-error thread gives a game before it
    // carries a request out, shorter than it then waits for the game to
    // come to the gate.
    const Case cases[] = {
        {"the disc-error thread running, the waiter holding the audio lock", true, DVD_STATE_END, &CHECK_MediaError,
         false, 20},
        {"no disc-error thread yet", false, DVD_STATE_END, &CHECK_MediaError, false, 20},
        {"a fatal disc error up, the waiter at the blocking gate", true, DVD_STATE_FATAL_ERROR,
         &CHECK_MediaErrorBlock, false, 20},
        {"the disc out, the game held away, then at the gate inside the audio layer", true, DVD_STATE_NO_DISK,
         &CHECK_MediaError, true, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RESET_HostClearRequests();
        ENG_gb_ExitApplication.store(0);
        g_keptEnds.store(0);
        g_lastEnd.store(0);
        drawn.store(0);
        DVDHostSetDriveStatus(c.driveStatus);
        if (c.discThread) CHECK_EnableMediaError();
        // An episode is up and its message drawn: its takeover is done.
        if (c.driveStatus != DVD_STATE_END) {
            ASSERT_TRUE(WaitFor([] { return bVornError.load() == 1 && drawn.load() > 0; }));
            ASSERT_EQ(INO_gi_DiscError.load() == CHECK_Cl_Fatal, c.driveStatus == DVD_STATE_FATAL_ERROR);
        }
        // The game comes to the gate with the request pending, holding the
        // audio lock from before the press.
        std::atomic<bool> holding{false}, pressed{false}, through{false};
        std::jthread game([&] {
            const std::lock_guard<std::recursive_mutex> audio(CAudioManager::ms_Lock);
            std::optional<CAudioManager::CHeldByThisThread> inside;
            if (c.insideTheAudioLayer) inside.emplace();
            holding = true;
            while (!pressed.load()) OSSleepMilliseconds(1);
            OSSleepMilliseconds(c.awayMs);
            c.wait();
            through = true;
        });
        // Opens the gate if the end never comes, so that a failure fails
        // instead of hanging the run.
        struct OpenGateAtExit {
            ~OpenGateAtExit() {
                CHECK_Shutdown();
                RESET_HostClearRequests();
            }
        } openGate;
        ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
        RESET_WiiPowerCallback();
        pressed = true;
        EXPECT_TRUE(WaitFor([&] { return through.load(); })) << "the waiter never left the gate";
        EXPECT_TRUE(WaitFor([] { return ENG_gb_ExitApplication.load() == 1 && g_keptEnds.load() > 0; }));
        EXPECT_EQ(g_lastEnd.load(), static_cast<int32_t>(OSExit::Shutdown));
        // Passes of the disc-error thread after the end carry nothing out again.
        OSSleepMilliseconds(300);
        EXPECT_EQ(g_keptEnds.load(), 1);
        CHECK_Shutdown();
        game.join();
    }
    RESET_HostClearRequests();
}


// A read that failed with the disc out pauses before it is asked again, but
// not once an end is under way, where the reads fail for good: each pause
// held the end back. The pauses are counted as the moves of the
// auto-advancing clock that the calling thread makes.
thread_local bool t_countingMoves = false;
std::atomic<int> g_clockMoves{0};
void CountMove(OSTime) {
    if (t_countingMoves) g_clockMoves.fetch_add(1);
}

TEST_F(ResetTest, AFailedReadPausesOnlyWhileNoEndIsUnderWay) {
    OSHostSetExitHook(&KeepExit);
    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    struct Case {
        const char* why;
        bool ending;
        uint32_t code;
        int pauses;
    };
    const Case cases[] = {
        {"a failed read", false, 1, 1},
        {"a read that did not fail", false, 0, 0},
        {"a failed read once power has ended the run", true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.ending) {
            RESET_WiiPowerCallback();
            RESET_CheckForConsoleReset();
            ASSERT_TRUE(RESET_IsEnding());
        }
        struct CountedClock {
            OSVirtualClockListener previous;
            CountedClock() : previous(OSSetVirtualClockListener(&CountMove)) {
                OSSetClockMode(OSClockMode::AutoAdvance);
                g_clockMoves.store(0);
                t_countingMoves = true;
            }
            ~CountedClock() {
                t_countingMoves = false;
                OSSetClockMode(OSClockMode::Real);
                OSSetVirtualClockListener(previous);
            }
        };
        {
            const CountedClock clock;
            uint32_t code = c.code;
            VORN_ErrorCallback(false, code);
        }
        EXPECT_EQ(g_clockMoves.load(), c.pauses);
    }
}

// The audio layer started as the program starts it, its disc check at the
// gate; stopped at the end of the scope.
class StartedAudioLayer {
public:
    StartedAudioLayer() {
        CriticalSections::Initialize();
        (void)AXHostSetConfig({.clock = AXHostClock::Synchronous});
        CAudioManager::ms_pInstance = new CAudioManager();
        CAudioManager::Start();
        AUDIO_g_AdapterHooks.CheckMediaError = &CHECK_MediaError;
    }
    ~StartedAudioLayer() {
        AUDIO_g_AdapterHooks.CheckMediaError = nullptr;
        CAudioManager::Stop();
        delete CAudioManager::ms_pInstance;
        CAudioManager::ms_pInstance = nullptr;
        SND_fn_vMediaCheckDone();
        CriticalSections::Shutdown();
    }
    StartedAudioLayer(const StartedAudioLayer&) = delete;
    StartedAudioLayer& operator=(const StartedAudioLayer&) = delete;
};

std::atomic<int> g_drawn{0};
const CHECK_tdst_Screen kCountingScreen{[] { g_drawn.fetch_add(1); }, [](const char*) {}, [](const char*) {}, [] {}};

// Opens the gate if the end never comes, so that a failure fails instead of
// hanging the run.
struct OpenGateAtExit {
    ~OpenGateAtExit() {
        CHECK_Shutdown();
        RESET_HostClearRequests();
    }
};

// Power pressed while the disc is out and the sound engine has asked for a
// disc check (a stream's read failed in the episode): the game at the gate
// carries the request out itself, and the pause of the sound, one of its
// steps, runs that check, which comes to the gate again on the very thread
// carrying the request out. It passes there, where a wait would wait for the
// end this thread is making, and the end comes.
TEST_F(ResetWithSoundTest, TheThreadCarryingOutPowerPassesTheGateItsStepsComeTo) {
    OSHostSetExitHook(&KeepExit);
    g_keptEnds.store(0);
    g_drawn.store(0);
    CHECK_gst_Screen = kCountingScreen;
    const StartedAudioLayer audio;
    ASSERT_TRUE(CAudioManager::IsActive());
    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    CHECK_EnableMediaError();
    // The episode's own pause of the sound is done once its message is up.
    ASSERT_TRUE(WaitFor([] { return bVornError.load() == 1 && g_drawn.load() > 0; }));
    SND_fn_vSetMediaCheckRequested();
    RESET_WiiPowerCallback();
    std::atomic<bool> through{false};
    std::jthread game([&] {
        CHECK_MediaError();
        through = true;
    });
    const OpenGateAtExit openGate;
    EXPECT_TRUE(WaitFor([&] { return through.load(); })) << "the thread carrying the request out waits for itself";
    EXPECT_FALSE(SND_fn_bIsMediaCheckRequested()) << "the sound's pause ran the disc check";
    EXPECT_EQ(g_keptEnds.load(), 1);
    EXPECT_EQ(g_lastEnd.load(), static_cast<int32_t>(OSExit::Shutdown));
    CHECK_Shutdown();
    game.join();
}

// What another thread was told while the power request was being carried
// out, asked from inside one of its steps (the sound's pause runs the disc
// check), before the ending mark is raised.
std::atomic<int> g_asked{0};
std::atomic<bool> g_toldUnderWay{false};
std::atomic<bool> g_endingMarkedThen{false};

void AskFromAnotherThread() {
    std::thread other([] {
        g_endingMarkedThen.store(RESET_IsEnding());
        g_toldUnderWay.store(RESET_TryCarryOut());
    });
    other.join();
    g_asked.fetch_add(1);
}

// A thread that asks while another carries a request out is told an end is
// under way, so that it lets go and unwinds instead of going on as if
// nothing were pending; the end is carried out once.
TEST_F(ResetWithSoundTest, AnotherThreadIsToldAnEndIsUnderWayWhileOneIsCarriedOut) {
    OSHostSetExitHook(&KeepExit);
    g_keptEnds.store(0);
    g_asked.store(0);
    g_toldUnderWay.store(false);
    g_endingMarkedThen.store(true);
    const StartedAudioLayer audio;
    ASSERT_TRUE(CAudioManager::IsActive());
    AUDIO_g_AdapterHooks.CheckMediaError = &AskFromAnotherThread;
    SND_fn_vSetMediaCheckRequested();
    RESET_WiiPowerCallback();
    RESET_CheckForConsoleReset();
    AUDIO_g_AdapterHooks.CheckMediaError = nullptr;
    ASSERT_EQ(g_asked.load(), 1) << "the sound's pause ran the disc check once";
    EXPECT_FALSE(g_endingMarkedThen.load()) << "asked before the end was marked";
    EXPECT_TRUE(g_toldUnderWay.load()) << "told that nothing was under way while the end was carried out";
    EXPECT_EQ(g_keptEnds.load(), 1);
    EXPECT_EQ(g_lastEnd.load(), static_cast<int32_t>(OSExit::Shutdown));
}

std::vector<std::string> g_logged;
std::mutex g_logLock;

// A video opened while the disc reads with errors comes to the gate inside
// the player's open; a power press the disc-error thread carries out (the
// game was held away from the gate for more than a second) pauses every
// video, which takes the video manager's lock. The open waits at the gate
// without that lock, so the pause goes through, the end comes and the game
// leaves the gate: its video, still unreadable, is said and skipped. The
// disc stays unreadable, and no episode starts again while the program ends.
TEST_F(ResetTest, APowerEndPausesTheVideosWhileAVideosOpenWaitsAtTheGate) {
    OSHostSetExitHook(&KeepExit);
    g_keptEnds.store(0);
    g_drawn.store(0);
    CHECK_gst_Screen = kCountingScreen;
    VideoWriteConfig config;
    config.frameCount = 3;
    std::string error;
    const std::vector<uint8_t> video = VID_WriteNumberedVideo(config, &error);
    ASSERT_FALSE(video.empty()) << error;
    std::filesystem::create_directories(root_ + "/videos");
    std::ofstream(root_ + "/videos/logo.bik", std::ios::binary)
        .write(reinterpret_cast<const char*>(video.data()), static_cast<std::streamsize>(video.size()));
    ASSERT_TRUE(DVDHostSetRoot(root_.c_str()));
    g_logged.clear();
    const LOG_tdpfn_Sink previousSink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) {
        std::lock_guard<std::mutex> guard(g_logLock);
        g_logged.emplace_back(text);
    });
    BIKManager manager(BIKManagerConfig{false, false});
    BIK_SetManager(&manager);
    BIK_g_Hooks.pfn_WaitMediaError = &CHECK_MediaError;
    struct Restore {
        LOG_tdpfn_Sink sink;
        ~Restore() {
            BIK_SetManager(nullptr);
            BIK_g_Hooks = {};
            LOG_SetSink(sink);
        }
    } restore{previousSink};
    MATH_tdst_Vector_ upperLeft{0, 0, 0}, bottomRight{1, 1, 0};
    const int32_t handle = BIKCreate("logo.bik", &upperLeft, &bottomRight, 0);
    ASSERT_GE(handle, 0);
    BIKSetPriority(handle, BIK_Render_Foreground);

    DVDHostSetDriveStatus(DVD_STATE_RETRY);
    CHECK_EnableMediaError();
    ASSERT_TRUE(WaitFor([] { return bVornError.load() == 1 && g_drawn.load() > 0; }));
    std::atomic<bool> through{false};
    std::jthread game([&] {
        // 1.5 s: longer than the disc-error thread gives a game before it
        // carries a request out, shorter than it then waits for the game to
        // come to the gate.
        OSSleepMilliseconds(1500);
        BIKRenderForeground();
        through = true;
    });
    const OpenGateAtExit openGate;
    RESET_WiiPowerCallback();
    EXPECT_TRUE(WaitFor([&] { return through.load(); })) << "the pause of the videos waited for the open at the gate";
    EXPECT_EQ(g_keptEnds.load(), 1);
    EXPECT_EQ(g_lastEnd.load(), static_cast<int32_t>(OSExit::Shutdown));
    // The disc still unreadable, the ending program gets no new episode, which
    // would hold at the gate again every thread that unwinds through it.
    const int32_t episodes = CHECK_GetEpisodeCount();
    OSSleepMilliseconds(300);
    EXPECT_EQ(CHECK_GetEpisodeCount(), episodes) << "an episode started while the program ends";
    EXPECT_EQ(bVornError.load(), 0);
    CHECK_Shutdown();
    game.join();
    EXPECT_EQ(manager.PlayerOf(handle)->m_Alive, 0);
    std::lock_guard<std::mutex> guard(g_logLock);
    EXPECT_EQ(std::count_if(g_logged.begin(), g_logged.end(),
                            [](const std::string& line) {
                                return line.find("/videos/logo.bik: disc read failed; it cannot be played") !=
                                       std::string::npos;
                            }),
              1);
}

// The disc-error thread takes the screen over only once the game stands at
// the gate, not as soon as any disc user waits there: the drive's reading
// thread that reports its failed read, or a thread loading from the disc,
// draws nothing, and the game may be drawing a frame meanwhile (the two
// drew over each other's graphics state, and the rasteriser read a stage
// the other thread had just cleared). The game is the thread that started
// the disc-error thread, as the program's main thread is: here it draws on
// for a moment after the other user came to the gate, well within the
// second the disc-error thread gives a game stuck elsewhere, then comes to
// the gate itself.
TEST_F(ResetTest, TheErrorScreenWaitsForTheGameNotForAnotherDiscUserAtTheGate) {
    static std::atomic<bool> gameDrawing{false};
    static std::atomic<int> drawnOverTheGame{0};
    CHECK_gst_Screen = CHECK_tdst_Screen{[] {
                                             g_drawn.fetch_add(1);
                                             if (gameDrawing.load()) drawnOverTheGame.fetch_add(1);
                                         },
                                         [](const char*) {}, [](const char*) {}, [] {}};
    struct Case {
        const char* user;
        void (*wait)();
    };
    const Case cases[] = {
        {"the drive's reading thread, reporting its failed read",
         [] {
             uint32_t code = 1;
             VORN_ErrorCallback(false, code);
         }},
        {"a thread loading from the disc, at the gate before its read", &CHECK_MediaError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        g_drawn.store(0);
        drawnOverTheGame.store(0);
        DVDHostSetDriveStatus(DVD_STATE_END);
        CHECK_EnableMediaError();
        gameDrawing = true;
        std::atomic<bool> userThrough{false};
        DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
        std::jthread user([&] {
            if (!WaitFor([] { return bVornError.load() == 1; })) return;
            c.wait();
            userThrough = true;
        });
        // The disc goes back once the message is up, or after the bound: the
        // game's own wait at the gate below ends either way.
        std::jthread drive([] {
            (void)WaitFor([] { return g_drawn.load() > 0; });
            DVDHostSetDriveStatus(DVD_STATE_END);
        });
        const OpenGateAtExit openGate;
        ASSERT_TRUE(WaitFor([] { return bVornError.load() == 1; }));
        OSSleepMilliseconds(300);
        gameDrawing = false;
        CHECK_MediaError();
        EXPECT_GT(g_drawn.load(), 0) << "the message was never drawn";
        EXPECT_EQ(drawnOverTheGame.load(), 0) << "the message was drawn while the game still drew its frame";
        EXPECT_TRUE(WaitFor([&] { return userThrough.load(); })) << "the other disc user never left the gate";
    }
}

}  // namespace
