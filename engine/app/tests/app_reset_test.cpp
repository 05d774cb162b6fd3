// Console requests end the program with their own exit (or wait for a save
// being written); the disc-error thread shows the message for the console's
// language, holds the gate while the disc is out and lets it go when the
// drive recovers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/eng.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/save/ino_sav.h"
#include "engine/testing/engine_memory.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "platform/vi/vi.h"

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

class ResetTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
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
        EngineBaseMemoryTest::TearDown();
    }
    std::string root_;
    OSExitHook previous_ = nullptr;
    CHECK_tdst_Screen savedScreen_{};
};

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

}  // namespace
