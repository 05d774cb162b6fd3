// main and the application body. Everything runs on the boot thread; the
// disc-error thread is started by CHECK_EnableMediaError.
#include "engine/app/app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <vector>

#include "engine/app/app_connect.h"
#include "engine/app/app_module.h"
#include "engine/app/app_outputs.h"
#include "engine/app/app_remotes.h"
#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "engine/base/input/ino.h"
#include "engine/base/input/ino_vorninput.h"
#include "engine/base/timemanager.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/vorn_engine.h"
#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/gx/gx.h"
#include "platform/module/module.h"
#include "platform/nand/nand.h"
#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/sc/sc.h"
#include "platform/video/bink.h"
#include "platform/vi/vi.h"
#include "platform/wpad/wpad.h"
#include "platform/wpad/wpad_host.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "script/ai2c.h"
#include "ui/bik_manager.h"
#include "ui/ui.h"

GDInterface* GDI_pst_GlobalDD = nullptr;
char Wii_gasz_BigFile[APP_Cul_BigFileNameSize] = "QZ_bin_wii.bf";
int32_t LOG_gb_IsDebuggerAttached = 0;
int32_t g_bUseWiiProfile = 0;
int32_t g_bDisplayFramerate = 0;
int32_t ENG_gb_IsEngineInit = 0;
float SplashScreenStartTime = 0.0f;

namespace {

constexpr const char* kDefaultBigFile = "QZ_bin_wii.bf";
constexpr int32_t kRegionVersion = 279;
constexpr int32_t kRegionRevision = 44;
// The engine buttons the warning screen reacts to, in the order checked.
constexpr int32_t kButtonsToCheck[12] = {2, 3, 9, 8, 0, 1, 12, 13, 14, 15, 6, 4};
constexpr float kSplashSeconds = 10.25f;
constexpr float kSplashButtonDelay = 1.5f;
constexpr float kFadeSeconds = 0.5f;
constexpr uint32_t kModuleStallSeconds = 15;

APP_tdst_Host* g_host = nullptr;

bool StartsWith(const char* arg, const char* option) { return strncmp(arg, option, strlen(option)) == 0; }
bool Exact(const char* arg, const char* option) { return strcmp(arg, option) == 0; }

bool ParseUnsigned(const char* text, uint32_t* value, int base = 10) {
    const char* end = text + strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, *value, base);
    return ec == std::errc() && ptr == end && ptr != text;
}

// One report line holds at most 1,023 characters: a long argument is
// quoted by its start and its length, so that the reason always shows.
std::string OptionLine(const char* arg, const char* why) { return "option " + OSHostQuoted(arg) + ": " + why; }

APP_tdst_OptionReport Refuse(APP_eOptionResult result, const char* arg, const char* why) {
    APP_tdst_OptionReport report;
    report.result = result;
    report.message = OptionLine(arg, why);
    return report;
}

APP_tdst_OptionReport ParseHostOption(const char* arg, APP_tdst_HostOptions* host) {
    struct Text {
        const char* name;
        std::string APP_tdst_HostOptions::*field;
    };
    const Text texts[] = {{"+disc=", &APP_tdst_HostOptions::discFolder},
                          {"+nand=", &APP_tdst_HostOptions::nandFolder},
                          {"+settings=", &APP_tdst_HostOptions::settingsFile},
                          {"+png=", &APP_tdst_HostOptions::pngFolder},
                          {"+input=", &APP_tdst_HostOptions::inputRecording},
                          {"+record=", &APP_tdst_HostOptions::recordFile},
                          {"+wav=", &APP_tdst_HostOptions::wavFile}};
    for (const Text& t : texts) {
        if (StartsWith(arg, t.name)) {
            // An empty name would quietly mean "none", not what was asked.
            if (arg[strlen(t.name)] == 0) return Refuse(APP_eOptionResult::BadHostOption, arg, "an empty name");
            host->*t.field = arg + strlen(t.name);
            return {};
        }
    }
    if (StartsWith(arg, "+frames=")) {
        // 0 stands for no end inside; asked for, it is no count of frames.
        if (!ParseUnsigned(arg + 8, &host->frames) || host->frames == 0)
            return Refuse(APP_eOptionResult::BadHostOption, arg, "not a count above 0");
        return {};
    }
    if (StartsWith(arg, "+png-every=")) {
        if (!ParseUnsigned(arg + 11, &host->pngEveryNth) || host->pngEveryNth == 0)
            return Refuse(APP_eOptionResult::BadHostOption, arg, "not a count above 0");
        return {};
    }
    if (Exact(arg, "+window")) {
        host->window = true;
        return {};
    }
    if (Exact(arg, "+sound")) {
        host->liveSound = true;
        return {};
    }
    if (Exact(arg, "+verbose")) {
        host->verbose = true;
        return {};
    }
    return Refuse(APP_eOptionResult::BadHostOption, arg, "unknown host option (see --help)");
}

// A run of a fixed number of frames is deterministic: the remotes' model
// runs one frame per turn instead of on its own thread.
bool Deterministic() { return g_host != nullptr && g_host->options.frames != 0; }

void StepRemotes() {
    (void)WPADHostStepFrame();
    if (g_host != nullptr && g_host->pfn_RemotesStepped != nullptr) g_host->pfn_RemotesStepped(WPADHostGetFrame());
}

// The folder held (a descriptor; -1 for none) takes new files: checked once
// at start, rather than failing on every frame.
bool FolderTakesFiles(int folder) { return folder >= 0 && faccessat(folder, ".", W_OK | X_OK, 0) == 0; }

// The frames of a run: the game's turns and the HOME menu's frames, in the
// order they end. In a run of a fixed length each one steps the remotes
// once (or as many times as the host says it took 60ths), so a recording's
// frame k is the run's frame k whichever of the two draws it, and the run
// ends after N of them whatever is open (the turn in which the menu ran out
// the run ends after it, and is not counted).
uint32_t g_framesRun = 0;

// A run of a fixed length is paced by its own frames, not by the host's
// clock: every flip of the start-up screens and the logo video, every game
// turn and every menu frame is a 60th of a second of it, unless the host
// makes a frame take more (APP_tdst_Host::pfn_FrameSixtieths).
std::atomic<uint32_t> g_pacedFrames{0};

void FlipPaced(GDInterface* display) {
    if (display != nullptr) display->Flip();
    g_pacedFrames.fetch_add(1, std::memory_order_relaxed);
}

constexpr uint64_t kFrameMicroseconds = 16'667;

// The 60ths of a second the run's frame took in a run of a fixed length.
uint32_t FrameSixtieths(uint32_t frame) {
    if (!Deterministic() || g_host->pfn_FrameSixtieths == nullptr) return 1;
    const uint32_t sixtieths = g_host->pfn_FrameSixtieths(frame);
    return sixtieths > 0 ? sixtieths : 1;
}

// True when the run has had all its frames.
bool FrameEnd() {
    const uint32_t limit = g_host->options.frames;
    if (limit != 0 && g_framesRun >= limit) return true;
    const uint32_t sixtieths = FrameSixtieths(g_framesRun + 1);
    g_pacedFrames.fetch_add(sixtieths, std::memory_order_relaxed);
    // The game's frames begin: a recording goes to the frame its game began
    // with, whatever the warning screen read of it.
    if (g_framesRun == 0) WPADHostGameStarts();
    if (Deterministic()) {
        // A frame that took longer finds the time it took in the next
        // frame's clock and sound, as a run in real time measures it.
        for (uint32_t step = 0; step < sixtieths; ++step) StepRemotes();
        CTimeManager::SetFixedStep(sixtieths * kFrameMicroseconds);
        CAudioManager::SetNextUpdateSixtieths(sixtieths);
    } else {
        // A run in real time reads a recording's frame k k/60 s after its own
        // first frame, as a +frames run reads it in its frame k: the remotes'
        // clock starts with the frames, not with the start-up before them.
        // Frame 0 is stepped here, at the end of the first frame, as a
        // +frames run steps it, so that the second frame reads it in both.
        (void)WPADHostStartThread(OSNanosecondsToTicks(16666667), true);
    }
    ++g_framesRun;
    return limit != 0 && g_framesRun >= limit;
}

// A world list that left no world to show would run an empty screen for
// ever: the run ends after the turn that loaded it, and says why.
uint32_t g_listNotLoaded = WOR_C_NoKey;

// One turn of the logo video after its foreground pass: the frame time, the
// input, the HOME button's icon and the flip that waits for the retrace.
void IntroFrame() {
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->Update();
    if (g_pVornInput != nullptr) g_pVornInput->Update();
    HBM_SmallUpdate();
    CAudioManager::UpdateSoundEngine();
    FlipPaced(GDInterface::GetCurrent());
}

void TurnEnd(uint32_t turn) {
    if (g_host == nullptr) return;
    const bool last = FrameEnd();
    if (g_host->pfn_TurnEnd != nullptr) g_host->pfn_TurnEnd(turn);
    if (WOR_gul_ListNotLoaded != WOR_C_NoKey) g_listNotLoaded = WOR_gul_ListNotLoaded;
    if (last || g_listNotLoaded != WOR_C_NoKey) ENG_gb_CloseWorldEndEngine = 1;
}

void MenuFrameEnd() {
    if (g_host == nullptr) return;
    const bool last = FrameEnd();
    if (g_host->pfn_MenuFrameEnd != nullptr) g_host->pfn_MenuFrameEnd();
    if (!last) return;
    ENG_gb_CloseWorldEndEngine = 1;
    HBM_CloseMenu();
}

int32_t LocaleForSave() { return APP_GetCurrentLocaleIndex(); }

GDInterface* CreateDisplay() {
    if (g_host != nullptr && g_host->pfn_CreateDisplay != nullptr) return g_host->pfn_CreateDisplay();
    GXI_RegisterDevice();
    return GDInterface::Create();
}

}  // namespace

std::string APP_HelpText() {
    return "Options of the console's start-up (compared in arguments that begin with '-'):\n"
           "  --bigfile-NAME        the bigfile to open (default QZ_bin_wii.bf; at most 255 characters)\n"
           "  --sound-off           no audio\n"
           "  --bin-off             read script data instead of binary data from the bigfile\n"
           "  --sound-atomic        load sounds atomically\n"
           "  --sound-verbose       audio messages\n"
           "  --sound-verboseall    audio messages, every sample too\n"
           "  --StartMap-HEX        the key of the world list to start with, hexadecimal\n"
           "  --debugger            a debugger is attached\n"
           "  --profile             use the console's profile\n"
           "  --framerate           show the frame rate\n"
           "  --nogestura           turn the motion recognition off\n"
           "Options of the host (begin with '+'):\n"
           "  +disc=PATH            the folder that stands for the disc (default disc)\n"
           "  +nand=PATH            the folder that stands for the console memory (default nand)\n"
           "  +settings=FILE        the console's system settings (language, aspect ratio...)\n"
           "  +frames=N             run N frames of the game, then end (default: until closed); the warning screen\n"
           "                        and the logo before the game keep their own time and are not counted\n"
           "  +png=PATH             write presented frames as PNG images there\n"
           "  +png-every=N          keep every Nth presented frame (default 1)\n"
           "  +input=FILE           replay a recorded remote input file (without it: the live remotes below)\n"
           "  +record=FILE          write what the remotes did as a recording that +input=FILE replays\n"
           "  +window               show the frames in a window\n"
           "  +wav=FILE             write the whole run's sound to a WAV file (32 kHz stereo)\n"
           "  +sound                play the sound on the PC's speakers\n"
           "  +verbose              print the engine's diagnostics too\n"
           "  --help                this list\n"
           "Remotes (without +input): a Wii Remote paired over Bluetooth (the kernel's driver),\n"
           "a game controller with motion sensors (SDL2), and these keys in the window:\n"
           "  Enter                 A                     Space or Backspace    B\n"
           "  1 and 2               1 and 2               = or keypad +         plus\n"
           "  - or keypad -         minus                 Home or H             HOME\n"
           "  arrow keys            the cross             F5                    reset\n"
           "  F12                   power (as closing the window)\n"
           "With no remote the keyboard stands for remote 1, lying still (README, \"Playing\").\n";
}

APP_tdst_OptionReport APP_ParseOptions(int argc, const char* const* argv, APP_tdst_HostOptions* host) {
    APP_tdst_OptionReport parsed;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;
        if (arg[0] == '+') {
            APP_tdst_OptionReport report = ParseHostOption(arg, host);
            if (report.result != APP_eOptionResult::Ok) return report;
            continue;
        }
        // The console passes over what matches none of its options; a PC
        // user who mistyped one is told.
        if (arg[0] != '-') {
            parsed.warnings.push_back(
                OptionLine(arg, "not an option (options begin with '-' or '+', see --help); it is ignored"));
            continue;
        }
        if (Exact(arg, "--help")) {
            host->help = true;
            APP_tdst_OptionReport report;
            report.result = APP_eOptionResult::Help;
            return report;
        }
        bool known = false;
        const auto is = [&known](bool matches) {
            known = known || matches;
            return matches;
        };
        if (is(StartsWith(arg, "--bigfile-"))) {
            const char* value = arg + strlen("--bigfile-");
            if (strlen(value) >= APP_Cul_BigFileNameSize)
                return Refuse(APP_eOptionResult::BigFileTooLong, arg, "the bigfile name is longer than 255 characters");
            snprintf(Wii_gasz_BigFile, sizeof Wii_gasz_BigFile, "%s", value);
        }
        if (is(StartsWith(arg, "--sound-off"))) CAudioManager::ms_bSoundEnabled = 0;
        if (is(StartsWith(arg, "--bin-off"))) LOA_gb_SpeedMode = 0;
        if (is(Exact(arg, "--sound-atomic"))) CAudioManager::SetAtomicLoading(true);
        if (is(Exact(arg, "--sound-verboseall"))) CAudioManager::SetVerbose(true, true);
        if (is(Exact(arg, "--sound-verbose"))) CAudioManager::SetVerbose(true, false);
        if (is(StartsWith(arg, "--StartMap-"))) {
            uint32_t key = 0;
            if (!ParseUnsigned(arg + strlen("--StartMap-"), &key, 16))
                return Refuse(APP_eOptionResult::BadStartMap, arg, "not a hexadecimal key");
            WOR_gul_StartWolKey = key;
        }
        if (is(Exact(arg, "--debugger"))) LOG_gb_IsDebuggerAttached = 1;
        if (is(Exact(arg, "--profile"))) g_bUseWiiProfile = 1;
        if (is(Exact(arg, "--framerate"))) g_bDisplayFramerate = 1;
        if (is(Exact(arg, "--nogestura"))) g_bDisableGestura = 1;
        if (!known) {
            parsed.warnings.push_back(OptionLine(arg, "not an option of the console's (see --help); it is ignored"));
        }
    }
    return parsed;
}

bool IsMasterBuild() { return true; }

// The bigfile sits below the program, so it learns that the application is
// closing through its hook; its special buffer is let go only then.
bool IsExitingApplication() { return ENG_gb_ExitApplication.load() != 0; }

// A console request carried out in start-up: on a PC its end comes only once
// the body has closed what it opened, so start-up stops at the next step.
static bool Ending() { return RESET_IsEnding() || ENG_gb_ExitApplication.load() != 0; }

// A run of a fixed length paces its start-up screens and its videos by its
// own frames, and steps the game's clock by a 60th a frame, so that the same
// frames come in every run however fast the host draws them.
static int64_t FrameTicks() {
    if (!Deterministic()) return OSGetTime();
    return int64_t(g_pacedFrames.load(std::memory_order_relaxed)) * OSSecondsToTicks(1) / 60;
}

float GetTime() {
    if (Deterministic()) return float(g_pacedFrames.load(std::memory_order_relaxed)) / 60.0f;
    CTimeManager* clock = CTimeManager::GetInstance();
    if (clock == nullptr) return 0.0f;
    clock->Update();
    return float(clock->GetTime_s64() - int64_t(clock->GetScaledPausedTotal())) * 0.000001f;
}

bool AnyJoystick_ButtonDown() {
    for (int32_t pad = 0; pad < 4; ++pad) {
        for (int32_t button : kButtonsToCheck) {
            if (APP_Pad_IsButtonJustDown(pad, button)) return true;
        }
    }
    return false;
}

void RenderFade(uint32_t colour) {
    GXI_HW_States_Init();
    GXClearVtxDesc();
    GXI_AE_PrepareBlending(GX_SRC_REG, 0, 0, GX_PASSCLR, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA);
    const GXColor c = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    GXSetChanMatColor(GX_COLOR0A0, c);
    GXSetChanAmbColor(GX_COLOR0A0, c);
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(-1, -1, 0);
    GXPosition3f32(1, -1, 0);
    GXPosition3f32(1, 1, 0);
    GXPosition3f32(-1, 1, 0);
    GXEnd();
}

// The remotes run through the warning screen, so that a button can leave it:
// a run of a fixed length steps them once a turn, a run in real time on their
// thread, stopped again when the screen is gone (the game's first frame
// starts it anew, on its own schedule). A recording's frames are then read
// from the warning screen's first turn on.
static void StrapRemotesStart() {
    if (!Deterministic()) (void)WPADHostStartThread(OSNanosecondsToTicks(16666667), true);
}
static void StrapRemotesStep() {
    if (Deterministic()) StepRemotes();
}
static void StrapRemotesStop() {
    if (!Deterministic()) WPADHostStopThread();
}

void DisplayWiiStrap() {
    HBM_HideIcon(false);
    if (!GXI_InitStrapTextures()) return;
    StrapRemotesStart();
    GDInterface* display = GDInterface::GetCurrent();
    bool left = false;
    bool firstTurn = true;
    float firstShow = 0.0f;
    uint8_t alpha = 255;
    for (int pass = 0; pass < 2 && !left; ++pass) {
        GXI_SplashScreenRender(1, pass);
        SplashScreenStartTime = GetTime();
        float fadeStart = GetTime();
        if (pass == 0) firstShow = GetTime();
        bool pressed = false;
        while (GetTime() - SplashScreenStartTime < kSplashSeconds || pressed) {
            StrapRemotesStep();
            INO_Update();
            if (!pressed && GetTime() - firstShow > kSplashButtonDelay && AnyJoystick_ButtonDown()) {
                pressed = true;
                fadeStart = GetTime();
            }
            const int32_t level = int32_t(255.0f * ((GetTime() - fadeStart) / kFadeSeconds));
            if (pressed) {
                if (level >= 255) {
                    RenderFade(0x000000FF);
                    FlipPaced(display);
                    GXI_SplashScreenRender(1, 1);
                    left = true;
                    break;
                }
                alpha = uint8_t(level);
            } else if (pass == 0) {
                alpha = level < 255 ? uint8_t(255 - level) : 0;
            }
            if (level < 255) RenderFade(0x00000000u | alpha);
            if (firstTurn) {
                VISetBlack(0);
                VIFlush();
                firstTurn = false;
            }
            FlipPaced(display);
            GXI_SplashScreenRender(1, 1);
            RESET_CheckForConsoleReset();
            if (ENG_gb_ExitApplication.load()) {
                StrapRemotesStop();
                return;
            }
        }
    }
    StrapRemotesStop();
    if (!left) {
        const float start = GetTime();
        for (;;) {
            const int32_t level = int32_t(255.0f * ((GetTime() - start) / kFadeSeconds));
            GXI_SplashScreenRender(1, 1);
            RenderFade(uint32_t(level < 255 ? level : 255));
            FlipPaced(display);
            if (level >= 255) break;
        }
    }
    GXI_WiiStrapThread_stop();
    VISetBlack(1);
    VIFlush();
}

void APP_PrintStartupReport() {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    const uint32_t id = archive != nullptr ? archive->GetExtendedHeader().ul_BigfileId : 0;
    OSHostDetail("** ---------------------\n");
    OSHostDetail("** TESK %s version %d-%d\n", "EUR", kRegionVersion, kRegionRevision);
    OSHostDetail("**\n");
    OSHostDetail("**   Using bigfile %s\n", Wii_gasz_BigFile);
    OSHostDetail("**   With id : %u\n", id);
    OSHostDetail("**   AI2C is %s\n", g_bAI2CActive ? "ON" : "OFF");
    OSHostDetail("**   Audio is %s\n", CAudioManager::ms_bSoundEnabled ? "ON" : "OFF");
    OSHostDetail("**   Reading %s data from bigfile\n", LOA_gb_SpeedMode ? "BINARY" : "SCRIPT");
    OSHostDetail("**   Start map is 0x%08X\n", WOR_gul_StartWolKey);
    OSHostDetail("**\n");
    OSHostDetail("** ---------------------\n");
}

// A bigfile that lists a file lying past its end is a copy cut short (the
// archive itself fails only that file's reads, and the run would go on
// without whatever it held): start-up refuses it, naming the first such
// file. Damage inside a file's bytes cannot show here; it is named when the
// file is read, and the run goes on without the file.
static bool APP_b_BigfileIsCut(BFArchive* archive, uint32_t* key) {
    std::vector<uint32_t> keys;
    archive->VisitKeys([](uint32_t k, uint64_t, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(k); },
                       &keys);
    std::sort(keys.begin(), keys.end());
    for (uint32_t k : keys) {
        if (archive->GetFileLength(k, 0) != 0) continue;
        const BFArchive::eError error = archive->GetLastError();
        if (error == BFArchive::e_EntryOutside || error == BFArchive::e_LengthOutside) {
            *key = k;
            return true;
        }
    }
    return false;
}

// One pass of the body; false when start-up had to stop.
static bool OnePass() {
    const std::string bigfile = OSHostQuoted(Wii_gasz_BigFile);
    ENG_gb_IsEngineInit = 0;
    g_framesRun = 0;
    ENG_InitApplication();
    RESET_CheckForConsoleReset();
    if (!Ending()) {
        HBM_InitModule();
        DisplayWiiStrap();
    }
    if (Ending()) {
        ENG_CloseApplication();
        return true;
    }
    const AI2C_eLinkResult linked = LoadAI2C();
    if (linked != AI2C_eLinkResult::Ok) {
        OSReport("Start-up stopped: the game-logic module '%s' could not be used (%s)\n", AI2C_C_ModulePath,
                 AI2C_LinkResultText(linked));
        ENG_CloseApplication();
        return Ending();
    }
    ENG_InitEngine();
    RESET_CheckForConsoleReset();
    BIG_SetBranchPlatform(BIG_C_DefaultBranchPlatform);
    RESET_CheckForConsoleReset();
    if (Ending()) {
        ENG_CloseEngine();
        UnloadAI2C();
        ENG_CloseApplication();
        return true;
    }
    BFArchive* archive = BFManager::GetInstance()->OpenArchive(Wii_gasz_BigFile, 1);
    if (archive == nullptr) {
        OSReport("Start-up stopped: the bigfile %s could not be opened\n", bigfile.c_str());
        ENG_CloseEngine();
        UnloadAI2C();
        ENG_CloseApplication();
        return false;
    }
    uint32_t cutKey = 0;
    if (APP_b_BigfileIsCut(archive, &cutKey)) {
        OSReport("Start-up stopped: the bigfile %s is cut short: its file %08X runs past its end\n",
                 bigfile.c_str(), cutKey);
        ENG_CloseEngine();
        UnloadAI2C();
        ENG_CloseApplication();
        return false;
    }
    // --bin-off reads each file by its key; a universe that the bigfile holds
    // only as a bin file would be read as a plain file, its packed records
    // taken for script data that points at any other file.
    if (!LOA_gb_SpeedMode && archive->GetBinFileSize(archive->GetUniverseKey()) != BIG_C_InvalidKey) {
        OSReport("Start-up stopped: --bin-off reads script data, but the bigfile %s holds its universe (key %08X) "
                 "as binary data only\n",
                 bigfile.c_str(), archive->GetUniverseKey());
        ENG_CloseEngine();
        UnloadAI2C();
        ENG_CloseApplication();
        return false;
    }
    ENG_LoadEngineData(Wii_gasz_BigFile);
    RESET_CheckForConsoleReset();
    if (Ending()) {
        WOR_Universe_Close(0);
        ENG_CloseEngine();
        UnloadAI2C();
        ENG_CloseApplication();
        return true;
    }
    if (CInterfaceManager::m_pInstance == nullptr) {
        CInterfaceManager::m_pInstance = new CInterfaceManager();
        CInterfaceManager::m_pInstance->Initialize();
    }
    if (g_pGFxHelper != nullptr) g_pGFxHelper->LoadAndActivateFontConfig();
    APP_PrintStartupReport();
    CHECK_MediaError();
    ENG_InitAudio();
    RESET_CheckForConsoleReset();
    ENG_gb_IsEngineInit = 1;
    GXI_HW_States_Init();
    if (!Ending()) BIKRunVideoIntro();
    WOR_gul_ListNotLoaded = WOR_C_NoKey;
    g_listNotLoaded = WOR_C_NoKey;
    ENG_SetLateFrameSkip(Deterministic() ? nullptr : &VIGetRetraceCount);
    // The loop starts by lowering the exit flag (a full restart runs it
    // again): a request carried out before it ends the pass here.
    if (!Ending()) ENG_Loop();
    RESET_CheckForConsoleReset();
    const uint32_t notLoaded = ENG_gul_UniverseNotLoaded;
    if (notLoaded == 0xFFFFFFFFu) {
        OSReport("Start-up stopped: the bigfile %s is damaged: it names no universe (its universe key is FFFFFFFF, "
                 "the key of no file), so there is nothing to run\n",
                 bigfile.c_str());
    } else if (notLoaded != 0) {
        OSReport("Start-up stopped: the bigfile %s is damaged: its universe (key %08X) could not be loaded\n",
                 bigfile.c_str(), notLoaded);
    }
    const uint32_t listNotLoaded = g_listNotLoaded;
    if (notLoaded == 0 && listNotLoaded != WOR_C_NoKey) {
        OSReport("Run stopped: the world list %08X could not be loaded (a --StartMap- key the bigfile %s does not "
                 "hold, or a damaged bigfile)\n",
                 listNotLoaded, bigfile.c_str());
    }
    WOR_Universe_Close(0);
    ENG_CloseAudio();
    ENG_CloseEngine();
    UnloadAI2C();
    ENG_CloseApplication();
    return notLoaded == 0 && listNotLoaded == WOR_C_NoKey;
}

int gamecubeMainThread() {
    do {
        if (!OnePass()) return 1;
    } while (ENG_gb_ForceEndEngine && !Ending());
    return 0;
}

int APP_Main(int argc, const char* const* argv, APP_tdst_Host& host) {
    g_host = &host;
    ENG_gb_ExitApplication.store(0);
    // A file size limit of the host then fails the write, which the sound
    // file and the pictures report, instead of ending the process unsaid.
    signal(SIGXFSZ, SIG_IGN);
    OSInit();
    g_pacedFrames.store(0);
    BinkHostSetClock(&FrameTicks);
    if (host.freshArenas) OSResetArenas();
    // The host's options that the video and the diagnostics need are read
    // first; the console's options keep their place in the order below.
    {
        std::vector<const char*> hostArgs;
        for (int i = 1; i < argc; ++i)
            if (argv[i] != nullptr && argv[i][0] == '+') hostArgs.push_back(argv[i]);
        (void)APP_ParseOptions(int(hostArgs.size()), hostArgs.data(), &host.options);
    }
    OSHostSetVerbose(host.options.verbose);
    OSHostDetail("Mem1 size = %dMB, free = %dMB\n", 24,
             int((reinterpret_cast<uintptr_t>(OSGetMEM1ArenaHi()) -
                  reinterpret_cast<uintptr_t>(OSGetMEM1ArenaLo())) >> 20));
    OSHostDetail("Mem2 size = %dMB, free = %dMB\n", 64,
             int((reinterpret_cast<uintptr_t>(OSGetMEM2ArenaHi()) -
                  reinterpret_cast<uintptr_t>(OSGetMEM2ArenaLo())) >> 20));
    DVDSetAutoFatalMessaging(0);
    RegisterMemoryHook();
    AllocMEM2AllocatorInMEM2();
    Vorn::StartEngine();

    VIHostConfig video;
    video.pngFolder = host.options.pngFolder;
    video.pngEveryNth = host.options.pngEveryNth;
    video.window = host.options.window;
    video.windowTitle = "dancegame";
    video.windowScale = 2;
    VIHostSetConfig(video);
    VIInit();
    GXI_ComputeXFBSize();
    GXI_alloc_font();
    CHECK_MediaError();
    LOA_gb_SpeedMode = 1;
    snprintf(Wii_gasz_BigFile, sizeof Wii_gasz_BigFile, "%s", kDefaultBigFile);
    APP_tdst_OptionReport options = APP_ParseOptions(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), &host.options);
    CTimeManager::SetFixedStep(Deterministic() ? kFrameMicroseconds : 0);
    int result = 0;
    if (options.result == APP_eOptionResult::Help) {
        // On standard output, so that it can be paged or searched.
        const std::string help = APP_HelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        std::fflush(stdout);
    } else if (options.result != APP_eOptionResult::Ok) {
        OSReport("%s\n", options.message.c_str());
        result = 2;
    } else {
        for (const std::string& warning : options.warnings) OSReport("%s\n", warning.c_str());
    }
    bool started = false;
    bool soundFileRefused = false;
    bool recordingWhole = true;
    // Before anything is opened for writing: no output may destroy what the
    // run reads, nor another output.
    bool outputsRefused = false;
    int pictureFolder = -1;
    if (options.result == APP_eOptionResult::Ok) {
        const APP_tdst_OutputCheck outputs = APP_CheckOutputs(host.options);
        pictureFolder = outputs.pictureFolder;
        for (const std::string& note : outputs.notes) OSReport("%s\n", note.c_str());
        if (!outputs.refusal.empty()) {
            OSReport("%s\n", outputs.refusal.c_str());
            outputsRefused = true;
            result = 2;
        }
        // Each output is opened later, by its name: what it meets there is
        // checked again against the same inputs.
        OSHostForgetKeptFiles();
        for (const APP_tdst_OutputCheck::Input& in : outputs.inputs) OSHostKeepFromOutputs(in.dev, in.ino, in.what);
        if (!outputsRefused && host.pfn_OutputsChecked != nullptr) host.pfn_OutputsChecked();
    }
    if (options.result == APP_eOptionResult::Ok && !outputsRefused) {
        if (!host.options.settingsFile.empty()) {
            SCHostParseResult settings = SCHostLoadSettingsFile(host.options.settingsFile.c_str());
            // A file that could not be read has no line at fault.
            if (!settings.ok && settings.line > 0) {
                OSReport("+settings: line %d: %s\n", settings.line, settings.message);
            } else if (!settings.ok) {
                OSReport("+settings: %s\n", settings.message);
            }
        }
        const char* why = nullptr;
        if (!host.options.pngFolder.empty() && !FolderTakesFiles(pictureFolder)) {
            OSReport("+png=%s is not a folder the pictures can be written in\n",
                     OSHostQuoted(host.options.pngFolder).c_str());
            result = 2;
        } else if (!DVDHostSetRoot(host.options.discFolder.c_str(), &why)) {
            OSReport("+disc=%s cannot be used as the disc: %s\n", OSHostQuoted(host.options.discFolder).c_str(), why);
            result = 2;
        } else if (!NANDHostSetRoot(host.options.nandFolder.c_str(), &why)) {
            OSReport("+nand=%s cannot be used: %s\n", OSHostQuoted(host.options.nandFolder).c_str(), why);
            result = 2;
        } else {
            started = true;
        }
        // The pictures go into the folder checked, whatever its name reaches
        // later.
        if (pictureFolder >= 0) VIHostHoldPngFolder(pictureFolder);
    }
    if (pictureFolder >= 0) close(pictureFolder);
    if (started) {
        // The mixer starts with the sound engine; its outputs are chosen
        // now. A +frames run mixes each frame's share of sound in the frame
        // loop, so that it writes the same sound however fast its frames go;
        // any other run keeps the mixer on its own clock, so that the music
        // keeps the time of the clock and the remotes however late the
        // frames come.
        const bool realTime = host.options.window || host.options.liveSound || host.options.frames == 0;
        soundFileRefused = !AXHostSetConfig({.clock = realTime ? AXHostClock::Thread : AXHostClock::Synchronous,
                                             .wavPath = host.options.wavFile,
                                             .live = host.options.liveSound});
    }
    if (started && !APP_StartRemotes(host)) {
        started = false;
        result = 2;
    }
    if (started) {
        DVDInit();
        KPADInit();
        RESET_Init();
        LOA_SetIsSwapperActive(1);
        INO_g_SavHooks = INO_tdst_SavHooks{&LocaleForSave, &RESET_WiiReturnToDataManagerCallback};
        GDI_g_Hooks.pfn_HomeMenuLoop = &HBM_Loop;
        GDI_g_Hooks.pfn_CheckMediaError = &CHECK_MediaError;
        BIG_g_Hooks.pfn_CheckMediaError = &CHECK_MediaError;
        AUDIO_g_AdapterHooks.CheckMediaError = &CHECK_MediaError;
        BIG_g_Hooks.pfn_CheckConsoleReset = &RESET_CheckForConsoleReset;
        BIG_g_Hooks.pfn_IsExitingApplication = &IsExitingApplication;
        BIK_g_Hooks.pfn_IsHomeMenuOpen = &HBM_IsMenuOpen;
        BIK_g_Hooks.pfn_IsEngineForcePaused = [] { return ENG_gb_ForcePauseEngine != 0; };
        BIK_g_Hooks.pfn_WaitMediaError = &CHECK_MediaError;
        BIK_g_Hooks.pfn_IntroFrame = &IntroFrame;
        BIK_g_Hooks.pfn_IsExitingApplication = &Ending;
        BIK_StartUp(!Deterministic());
        ENG_SetTurnEndHook(&TurnEnd);
        HBM_SetMenuFrameHook(&MenuFrameEnd);
        AI2C_g_ModuleLoader = AI2C_tdst_ModuleLoader{&LoadModule, &UnloadModule};
        ENG_InitDisplay();
        GDInterface* display = CreateDisplay();
        if (display == nullptr) {
            OSReport("Start-up stopped: no display device\n");
            result = 1;
        } else {
            GDI_pst_GlobalDD = display;
            MAI_gst_MainHandles.pst_DisplayData = display;
            GDInterface::SetCurrent(display);
            display->st_ScreenFormat.ul_Flags |= 2;
            (void)display->AttachDisplay(nullptr);
            RESET_CheckForConsoleReset();
            CHECK_EnableMediaError();
            TMLInit();
            // No frame of the game takes seconds: a module routine that
            // holds the main thread this long is stuck, and ends the run
            // with a line rather than hang it.
            OSHostModuleWatchdog(&VIHostGetPresentedCount, kModuleStallSeconds);
            result = gamecubeMainThread();
            OSHostModuleWatchdog(nullptr, 0);
            // The last flip is shown at the next retrace: counted after it.
            VIWaitForRetrace();
            OSReport("Frames presented: %u\n", VIHostGetPresentedCount());
            CHECK_Shutdown();
            // After the disc-error thread, which suspends the videos too.
            BIK_ShutDown();
            HBM_CloseModule();
            INO_g_SavHooks = INO_tdst_SavHooks{};
            GDInterface::SetCurrent(nullptr);
            GDI_pst_GlobalDD = nullptr;
            delete display;
        }
        GXI_UnregisterDevice();
        ENG_SetTurnEndHook(nullptr);
        HBM_SetMenuFrameHook(nullptr);
        AI2C_g_ModuleLoader = AI2C_tdst_ModuleLoader{};
        GDI_g_Hooks.pfn_HomeMenuLoop = nullptr;
        GDI_g_Hooks.pfn_CheckMediaError = nullptr;
        BIG_g_Hooks.pfn_CheckMediaError = nullptr;
        BIG_g_Hooks.pfn_CheckConsoleReset = nullptr;
        BIG_g_Hooks.pfn_IsExitingApplication = nullptr;
        AUDIO_g_AdapterHooks.CheckMediaError = nullptr;
        BIK_g_Hooks = BIK_tdst_Hooks{};
        ENG_CloseDisplay();
        WPADHostStopThread();
        WPADHostSetSource(nullptr);
        WPADHostReset();
        recordingWhole = APP_StopRemotes();
    }
    VIHostShutdown();
    Vorn::ShutDownEngine();
    // A run that ended as asked but lost its sound file, its recording or
    // its pictures, or whose file is no longer at its name, does not report
    // success.
    if (result == 0 && started &&
        (soundFileRefused || AXHostSoundFileFailed() || !recordingWhole || VIHostPngFailed())) {
        OSReport("The run's sound file, recording or pictures are not all whole at their names (exit code %d)\n",
                 APP_Ci_ExitNotWrittenWhole);
        result = APP_Ci_ExitNotWrittenWhole;
    }
    BinkHostSetClock(nullptr);
    CTimeManager::SetFixedStep(0);
    g_host = nullptr;
    return result;
}
