// The whole program, headless, on a fixture disc with our game-logic module:
// the start-up report, the warning screen skipped, frames in their order
// (trace and recording device), the re-initialisation request, skipped
// presentations, the HOME menu freezing and restoring the game, a disc
// taken out and put back, and reset and power ending the run with their
// exits. Each run starts the program in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/anim/eve_key.h"
#include "engine/app/reset.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "gamelogic/gl_static.h"
#include "platform/dvd/dvd.h"
#include "platform/hbm/hbm.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "render/effects/pag.h"
#include "render/model/gdi_recording.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "script/ai_engine_hooks.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

enum class Scenario {
    Frames, HomeMenu, HomeClosedByB, HomeLeftOpen, DiscError, Reset, Power, Restart, DamagedUniverse,
    PngFolderMissing, CutBigfile,
};

// What a run saw, checked in the child; failures go to standard error.
struct Run {
    std::vector<std::string> report;
    std::vector<std::vector<std::string>> turns{1};
    std::vector<OSExit> exits;
    std::vector<std::string> failures;
    std::vector<std::string> centred;
    GDI_RecordingDevice* device = nullptr;
    uint8_t requestAfterReinit = 0;
    std::vector<float> factorWhileOpen;
    std::vector<int32_t> pausesWhileOpen;
    std::vector<bool> worldPausedWhileOpen;
    int32_t pausesAfter = -1;
    float factorAfter = 0;
    bool worldPausedAfter = true;
    std::string message;
    int32_t episodesAtTurn4 = -1;
    bool restarted = false;
    std::atomic<bool> restored{false};
};
Run* g_run = nullptr;
Scenario g_scenario = Scenario::Frames;
std::thread g_drive;

void Fail(const std::string& what) { g_run->failures.push_back(what); }
#define EXPECT_IN_CHILD(cond) \
    do {                      \
        if (!(cond)) Fail(#cond); \
    } while (0)

void OnReport(const char* text) { g_run->report.emplace_back(text); }
void OnStep(const char* step) { g_run->turns.back().emplace_back(step); }
void OnExit(OSExit end) {
    g_run->exits.push_back(end);
    RESET_HostClearRequests();
}
GDInterface* MakeDevice() {
    g_run->device = new GDI_RecordingDevice();
    return g_run->device;
}
void OnMenuDraw() {
    g_run->factorWhileOpen.push_back(AI_EvalFunc_TIME_FactorGet_C());
    g_run->pausesWhileOpen.push_back(CTimeManager::GetInstance()->GetPauseCount());
    g_run->worldPausedWhileOpen.push_back(APP_IsWorldPaused());
}

void OnTurnEnd(uint32_t turn) {
    g_run->turns.emplace_back();
    switch (g_scenario) {
        case Scenario::Frames:
            if (turn == 1) {
                // Hooks the lower layers call and only the program fills.
                const struct {
                    const char* name;
                    bool filled;
                } hooks[] = {
                    {"VIS_g_Services.AI_GetFirstMainActor", VIS_g_Services.AI_GetFirstMainActor != nullptr},
                    {"VIS_g_Services.Loader_GetLastWorldListKey", VIS_g_Services.Loader_GetLastWorldListKey != nullptr},
                    {"VIS_g_Services.GX_GXRestoreHwStates", VIS_g_Services.GX_GXRestoreHwStates != nullptr},
                    {"AI_g_EngineHooks.pfn_ClearCurrentEventTrack", AI_g_EngineHooks.pfn_ClearCurrentEventTrack != nullptr},
                    {"EVE_g_ScriptHooks.Call", EVE_g_ScriptHooks.Call != nullptr},
                    {"WOR_g_Services.WOR_ReclaimUnusedTextures", WOR_g_Services.WOR_ReclaimUnusedTextures != nullptr},
                    {"WOR_g_Services.PurgeUnUsedTextures", WOR_g_Services.PurgeUnUsedTextures != nullptr},
                    {"VIS_g_Services.GDI_f_GetLODScale", VIS_g_Services.GDI_f_GetLODScale != nullptr},
                    {"VIS_g_Services.GDI_f_GetProjectionFactor", VIS_g_Services.GDI_f_GetProjectionFactor != nullptr},
                    {"VIS_g_Services.GDI_SetVisibilityPassByte", VIS_g_Services.GDI_SetVisibilityPassByte != nullptr},
                    {"VIS_g_Services.GDI_SetProjectionWord", VIS_g_Services.GDI_SetProjectionWord != nullptr},
                    {"VIS_g_Services.GRA_GrassField_BeforeDraw", VIS_g_Services.GRA_GrassField_BeforeDraw != nullptr},
                    {"GDI_g_Hooks.pfn_GrassFieldInit", GDI_g_Hooks.pfn_GrassFieldInit != nullptr},
                    {"grass fields' Render", GRO_gast_Interface[GRO_Cul_GrassField].Render != nullptr},
                    {"VIS_g_Services.LIGHT_Partition_Build", VIS_g_Services.LIGHT_Partition_Build != nullptr},
                    {"LIGHT_gpfn_PartitionOf", LIGHT_gpfn_PartitionOf != nullptr},
                    {"PAG_g_Services.pfn_GetMainActor", PAG_g_Services.pfn_GetMainActor != nullptr},
                };
                for (const auto& h : hooks) {
                    if (!h.filled) Fail(std::string("not filled: ") + h.name);
                }
            }
            if (turn == 2) APP_Universe_SetChangeRequest(ENG_Cl_ReinitKeptOut);
            if (turn == 3) {
                g_run->requestAfterReinit = APP_Universe_GetChangeRequest();
                ENG_gb_SkipFlip = 2;
            }
            if (turn == 5) ENG_gb_ForcePauseEngine = 1;
            break;
        case Scenario::Restart:
            if (turn == 2 && !g_run->restarted) {
                g_run->restarted = true;
                ENG_gb_ForceEndEngine = 1;
            }
            break;
        case Scenario::HomeMenu:
            // The last turn but one: the menu's three frames are the run's too.
            if (turn == 6) {
                g_run->pausesAfter = CTimeManager::GetInstance()->GetPauseCount();
                g_run->factorAfter = AI_EvalFunc_TIME_FactorGet_C();
                g_run->worldPausedAfter = APP_IsWorldPaused();
            }
            break;
        case Scenario::DiscError:
            if (turn == 3) {
                DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
                g_drive = std::thread([] {
                    char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars] = {};
                    for (int i = 0; i < 20000 && lines[0][0] == 0; ++i) {
                        OSSleepMilliseconds(1);
                        CHECK_CopyMessage(lines);
                    }
                    g_run->message = lines[0];
                    DVDHostSetDriveStatus(DVD_STATE_END);
                });
                // The disc-error thread takes over before the next frame, as
                // a real drive failing mid-read would make it.
                for (int i = 0; i < 20000 && bVornError.load() == 0; ++i) OSSleepMilliseconds(1);
            }
            if (turn == 4) g_run->episodesAtTurn4 = CHECK_GetEpisodeCount();
            break;
        case Scenario::Reset:
            if (turn == 2) {
                // A special buffer lives until the application exits; a reset
                // is such an exit, so the engine's close lets it go.
                BIG_gp_GlobalSpecialBuffer = static_cast<char*>(_MEM_p_Alloc(64, "special"));
                BIG_gi_GlobalSpecialBufferSize = 64;
                OSHostPressReset();
            }
            break;
        case Scenario::Power:
            if (turn == 2) OSHostPressPower();
            break;
        case Scenario::HomeClosedByB:
        case Scenario::HomeLeftOpen:
        case Scenario::DamagedUniverse:
        case Scenario::PngFolderMissing:
        case Scenario::CutBigfile:
            break;
    }
}

std::vector<std::string> TurnOrder(bool first) {
    std::vector<std::string> order = {"RESET_SystemWantAReset"};
    if (first) order.insert(order.end(), {"AI_Reset", "WOR_Universe_Open"});
    order.insert(order.end(),
                 {"CTimeManager::Update", "INO_Update", "GarbageCollectAITimers",
                  "CInterfaceManager::Tick", "CAudioManager::Update", "TEX_Anim_Update", "s_Display", "ENG_EngineCall",
                  "AIObjectManager::Tick", "AfterDisplay", "DynamicLoading::Manager::Tick",
                  "OBJ_GameObject_DoDelayedVisualFree", "CHECK_MediaError"});
    return order;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

// The program's run in this (child) process; exits 0 when every check held.
[[noreturn]] void RunProgram(Scenario scenario, const std::string& root) {
    Run run;
    g_run = &run;
    g_scenario = scenario;
    OSSetReportHook(&OnReport);
    ENG_SetFrameTrace(&OnStep);
    OSHostSetExitHook(&OnExit);
    HBMHostReset();
    HBMHostSetDrawHook(&OnMenuDraw);
    SCHostSettings settings;
    settings.language = SC_LANG_GERMAN;
    SCHostSetSettings(settings);
    CHECK_gst_Screen = CHECK_tdst_Screen{
        [] {}, [](const char*) {}, [](const char* text) { g_run->centred.emplace_back(text); }, [] {}};
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) Fail("the game logic could not be registered");
    if (scenario == Scenario::HomeMenu) {
        const HBMSelectBtnNum answers[] = {HBM_SELECT_NULL, HBM_SELECT_NULL, HBM_SELECT_HOMEBTN};
        HBMHostScriptAnswers(answers, 3);
    }

    // A run that does not end is a failure, not a hang.
    alarm(120);
    const uint32_t frames = scenario == Scenario::Frames ? 7 : 10;
    const std::string disc = scenario == Scenario::DamagedUniverse ? "/damaged"
                             : scenario == Scenario::CutBigfile    ? "/cut"
                                                                   : "/disc";
    std::vector<std::string> args = {"game", "+disc=" + root + disc, "+nand=" + root + "/nand",
                                     "+frames=" + std::to_string(frames)};
    if (scenario == Scenario::HomeMenu || scenario == Scenario::HomeLeftOpen)
        args.push_back("+input=" + root + "/home.txt");
    if (scenario == Scenario::HomeClosedByB) args.push_back("+input=" + root + "/home_b.txt");
    if (scenario == Scenario::PngFolderMissing) args.push_back("+png=" + root + "/nowhere");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = &MakeDevice;
    host.pfn_TurnEnd = &OnTurnEnd;
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    if (g_drive.joinable()) g_drive.join();

    auto linesWith = [&](const char* text) {
        return std::count_if(run.report.begin(), run.report.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    if (scenario == Scenario::PngFolderMissing) {
        // Refused once at start, before any frame.
        EXPECT_IN_CHILD(result == 2);
        EXPECT_IN_CHILD(linesWith("+png=") == 1);
        EXPECT_IN_CHILD(linesWith("nowhere") == 1);
        EXPECT_IN_CHILD(run.turns.size() == 1 && run.turns[0].empty());
        for (const std::string& f : run.failures) fprintf(stderr, "check failed: %s\n", f.c_str());
        fprintf(stderr, run.failures.empty() ? "program checks passed\n" : "program checks failed\n");
        fflush(nullptr);
        std::_Exit(run.failures.empty() ? 0 : 1);
    }
    if (scenario == Scenario::CutBigfile) {
        // Refused at start, naming the file that runs past the end; no frame.
        EXPECT_IN_CHILD(result == 1);
        EXPECT_IN_CHILD(linesWith("Start-up stopped: the bigfile \"QZ_bin_wii.bf\" is cut short: its file 3D000002 "
                                  "runs past its end") == 1);
        for (const auto& turn : run.turns)
            EXPECT_IN_CHILD(std::count(turn.begin(), turn.end(), std::string("WOR_Universe_Open")) == 0);
        for (const std::string& f : run.failures) fprintf(stderr, "check failed: %s\n", f.c_str());
        fprintf(stderr, run.failures.empty() ? "program checks passed\n" : "program checks failed\n");
        fflush(nullptr);
        std::_Exit(run.failures.empty() ? 0 : 1);
    }
    EXPECT_IN_CHILD(result == (scenario == Scenario::DamagedUniverse ? 1 : 0));
    // Start-up report and the warning screen (no texture on this disc: skipped).
    std::string report;
    for (const std::string& line : run.report) report += line;
    for (const char* line : {"** TESK EUR version 279-44\n", "**   Using bigfile QZ_bin_wii.bf\n", "**   AI2C is ",
                             "**   Audio is ON\n", "**   Reading BINARY data from bigfile\n",
                             "**   Start map is 0x00000000\n", "AI2C was loaded correctly", "Load module /AI2C_g.rel\n",
                             "version           3\n", "fixSize           00000000h\n"}) {
        if (report.find(line) == std::string::npos) Fail(std::string("report lacks: ") + line);
    }
    EXPECT_IN_CHILD(SplashScreenStartTime == 0.0f);
    run.turns.pop_back();  // the steps after the last turn's end (none)

    switch (scenario) {
        case Scenario::Frames: {
            EXPECT_IN_CHILD(run.turns.size() == 7);
            for (size_t t = 0; t < run.turns.size(); ++t) {
                std::vector<std::string> expected = TurnOrder(t == 0);
                if (t == 2) expected.insert(expected.begin() + 1, {"AI_ReinitUniverse", "ENG_ReinitOneWorld"});
                if (t == 3 || t == 4) expected.erase(std::find(expected.begin(), expected.end(), "AfterDisplay"));
                // A paused engine renders and presents but simulates nothing.
                if (t >= 5) {
                    expected.erase(std::find(expected.begin(), expected.end(), "ENG_EngineCall"));
                    expected.erase(std::find(expected.begin(), expected.end(), "AIObjectManager::Tick"));
                }
                // The start's module steps come before the first turn.
                std::vector<std::string> got = run.turns[t];
                if (t == 0) got.erase(got.begin(), std::find(got.begin(), got.end(), "RESET_SystemWantAReset"));
                if (got != expected) Fail("turn " + std::to_string(t + 1) + ": " + Join(got));
            }
            EXPECT_IN_CHILD(run.requestAfterReinit == WOR_C_NoChange);
            std::vector<std::string> start(
                run.turns[0].begin(),
                std::find(run.turns[0].begin(), run.turns[0].end(), "RESET_SystemWantAReset"));
            const std::vector<std::string> modules = {
                "LOG_InitModule", "BIG_InitModule", "INO_InitModule", "AI_InitModule", "WAY_InitModule",
                "MATH_InitModule", "TAB_InitModule", "GDInterface::InitModule", "MDF_Modifier_Init",
                "DYN_InitModule", "COL_InitModule", "ANI_InitModule", "DynamicLoading::Manager::InitializeInstance",
                "WOR_InitModule", "WIND_InitWindManager"};
            if (start != modules) Fail("module start: " + Join(start));
            break;
        }
        case Scenario::HomeMenu: {
            const HBMHostCounts counts = HBMHostGetCounts();
            EXPECT_IN_CHILD(counts.creates == 1 && counts.deletes == 1 && !counts.created);
            EXPECT_IN_CHILD(counts.calcs == 3);
            EXPECT_IN_CHILD(counts.draws == 2);
            EXPECT_IN_CHILD(counts.region == SC_LANG_GERMAN);
            EXPECT_IN_CHILD(run.factorWhileOpen.size() == 2);
            for (size_t i = 0; i < run.factorWhileOpen.size(); ++i) {
                EXPECT_IN_CHILD(run.factorWhileOpen[i] < 0.001f);
                EXPECT_IN_CHILD(run.pausesWhileOpen[i] == 1);
                EXPECT_IN_CHILD(run.worldPausedWhileOpen[i]);
            }
            EXPECT_IN_CHILD(run.pausesAfter == 0);
            EXPECT_IN_CHILD(run.factorAfter == 1.0f);
            EXPECT_IN_CHILD(!run.worldPausedAfter);
            // The menu's three frames are frames of the run.
            EXPECT_IN_CHILD(run.turns.size() == 10 - 3);
            break;
        }
        case Scenario::HomeClosedByB:
        case Scenario::HomeLeftOpen: {
            // The recording goes on while the menu is open: its B press
            // closes it; with no press the run still ends after its frames.
            const HBMHostCounts counts = HBMHostGetCounts();
            EXPECT_IN_CHILD(counts.creates == 1 && counts.deletes == 1 && !counts.created);
            // Ten frames; a menu left open ran out the run inside a turn,
            // which then ends uncounted.
            const size_t uncounted = scenario == Scenario::HomeLeftOpen ? 1 : 0;
            EXPECT_IN_CHILD(run.turns.size() + size_t(counts.calcs) == 10 + uncounted);
            if (scenario == Scenario::HomeClosedByB) EXPECT_IN_CHILD(run.turns.size() >= 6);
            else EXPECT_IN_CHILD(run.turns.size() <= 4);
            break;
        }
        case Scenario::DiscError: {
            EXPECT_IN_CHILD(run.message == "Bitte schiebe die");
            bool shown = false, waited = false;
            for (const std::string& line : run.centred) {
                shown |= line == "Zindora-Disc ein.";
                waited |= line == "...Laden...";
            }
            EXPECT_IN_CHILD(shown);
            EXPECT_IN_CHILD(waited);
            EXPECT_IN_CHILD(CHECK_GetEpisodeCount() == 1);
            // The frame after the disc went out ran only once the episode ended.
            EXPECT_IN_CHILD(run.episodesAtTurn4 == 1);
            EXPECT_IN_CHILD(run.turns.size() == 10);
            break;
        }
        case Scenario::Restart: {
            // The body ran twice: two starts, two module links, two reports,
            // the universe opened at the first turn of each.
            size_t links = 0, reports = 0, opens = 0;
            for (const std::string& line : run.report) {
                links += line.find("AI2C was loaded correctly") != std::string::npos;
                reports += line.find("** TESK") != std::string::npos;
            }
            for (const auto& turn : run.turns)
                opens += std::count(turn.begin(), turn.end(), std::string("WOR_Universe_Open"));
            EXPECT_IN_CHILD(links == 2);
            EXPECT_IN_CHILD(reports == 2);
            EXPECT_IN_CHILD(opens == 2);
            EXPECT_IN_CHILD(run.turns.size() == 2 + 10);
            break;
        }
        case Scenario::DamagedUniverse: {
            // The universe's file is no script instance: the first turn
            // finds it, the run ends there, and start-up says why.
            EXPECT_IN_CHILD(run.turns.size() == 1);
            EXPECT_IN_CHILD(report.find("Start-up stopped: the bigfile \"QZ_bin_wii.bf\" is damaged: its universe "
                                        "(key 3D000001) could not be loaded") != std::string::npos);
            break;
        }
        case Scenario::PngFolderMissing:
        case Scenario::CutBigfile:
            break;
        case Scenario::Reset:
        case Scenario::Power: {
            EXPECT_IN_CHILD(run.exits.size() == 1);
            if (!run.exits.empty())
                EXPECT_IN_CHILD(run.exits[0] == (scenario == Scenario::Reset ? OSExit::Restart : OSExit::Shutdown));
            EXPECT_IN_CHILD(run.turns.size() < 10);
            if (scenario == Scenario::Reset) EXPECT_IN_CHILD(BIG_gp_GlobalSpecialBuffer == nullptr);
            break;
        }
    }
    for (const std::string& f : run.failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, run.failures.empty() ? "program checks passed\n" : "program checks failed\n");
    fflush(nullptr);
    std::_Exit(run.failures.empty() ? 0 : 1);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        char pattern[] = "/tmp/program_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/disc");
        // A bigfile without a universe; the damaged one names a universe
        // whose file is no script instance.
        BigWriter::ArchiveWriter archive;
        archive.AddFile(0x3D000001, {1, 2, 3, 4});
        std::string error;
        ASSERT_TRUE(archive.WriteFile(root_ + "/disc/QZ_bin_wii.bf", &error)) << error;
        archive.SetUniverseKey(0x3D000001);
        std::filesystem::create_directories(root_ + "/damaged");
        ASSERT_TRUE(archive.WriteFile(root_ + "/damaged/QZ_bin_wii.bf", &error)) << error;
        // The same files and one more, the copy cut two bytes into the last.
        BigWriter::ArchiveWriter whole;
        whole.AddFile(0x3D000001, {1, 2, 3, 4});
        whole.AddFile(0x3D000002, {5, 6, 7, 8, 9, 10});
        BigWriter::Bytes bytes;
        ASSERT_TRUE(whole.Build(&bytes, &error)) << error;
        std::filesystem::create_directories(root_ + "/cut");
        std::ofstream(root_ + "/cut/QZ_bin_wii.bf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() - 2));
        std::ofstream home(root_ + "/home.txt");
        std::ofstream homeB(root_ + "/home_b.txt");
        for (int frame = 0; frame < 12; ++frame) {
            home << frame << " 0 " << (frame == 2 ? "0x8000" : "0x0000") << " 0,0,1\n";
            homeB << frame << " 0 " << (frame == 2 ? "0x8000" : frame == 5 ? "0x0400" : "0x0000") << " 0,0,1\n";
        }
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_;
};

TEST_F(ProgramTest, HeadlessFramesRunInTheirOrder) {
    EXPECT_EXIT(RunProgram(Scenario::Frames, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(ProgramTest, HomeMenuFreezesTheGameAndRestoresIt) {
    EXPECT_EXIT(RunProgram(Scenario::HomeMenu, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

// A HOME press in a run of a fixed length: the recording plays on in the
// menu, and the run ends after its frames whatever is open.
TEST_F(ProgramTest, ARunOfFixedLengthEndsWhateverTheMenuDoes) {
    EXPECT_EXIT(RunProgram(Scenario::HomeClosedByB, root_), ::testing::ExitedWithCode(0), "program checks passed");
    EXPECT_EXIT(RunProgram(Scenario::HomeLeftOpen, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

// A bigfile that opens but whose universe cannot be loaded (cut short or
// damaged) stops the run with a message and exit code 1, not a black screen.
TEST_F(ProgramTest, ABigfileWhoseUniverseCannotLoadStopsTheRun) {
    EXPECT_EXIT(RunProgram(Scenario::DamagedUniverse, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

// A bigfile cut short (a file it lists runs past its end) is refused at
// start with the file named and exit code 1, instead of a run that goes on
// without the file.
TEST_F(ProgramTest, ABigfileCutShortIsRefusedAtStart) {
    EXPECT_EXIT(RunProgram(Scenario::CutBigfile, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(ProgramTest, DiscOutShowsTheMessageAndTheGameResumes) {
    EXPECT_EXIT(RunProgram(Scenario::DiscError, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(ProgramTest, AForcedEndRestartsTheApplicationBody) {
    EXPECT_EXIT(RunProgram(Scenario::Restart, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

// A picture folder that does not exist is refused once, at start, instead
// of failing on every frame.
TEST_F(ProgramTest, APictureFolderThatDoesNotExistIsRefusedAtStart) {
    EXPECT_EXIT(RunProgram(Scenario::PngFolderMissing, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(ProgramTest, ResetAndPowerEndTheRunWithTheirExits) {
    EXPECT_EXIT(RunProgram(Scenario::Reset, root_), ::testing::ExitedWithCode(0), "program checks passed");
    EXPECT_EXIT(RunProgram(Scenario::Power, root_), ::testing::ExitedWithCode(0), "program checks passed");
}

}  // namespace
