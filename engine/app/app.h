// The program's entry and the application body: options, start-up in its
// fixed order, the warning screen, the game-logic module, the bigfile, the
// start-up report, the main loop and full restarts. Boot (main) thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GDInterface;

extern GDInterface* GDI_pst_GlobalDD;

// Start-up settings.
constexpr uint32_t APP_Cul_BigFileNameSize = 256;
extern char Wii_gasz_BigFile[APP_Cul_BigFileNameSize];
extern uint32_t WOR_gul_StartWolKey;
extern int32_t LOG_gb_IsDebuggerAttached;
extern int32_t g_bUseWiiProfile;
extern int32_t g_bDisplayFramerate;
extern float SplashScreenStartTime;

// The host's own options, all beginning with "+" (the console's options
// are only looked for in arguments that begin with "-").
struct APP_tdst_HostOptions {
    std::string discFolder = "disc";      // +disc=PATH: the folder that stands for the disc
    std::string nandFolder = "nand";      // +nand=PATH: the console memory's folder
    std::string settingsFile;             // +settings=FILE: system settings
    uint32_t frames = 0;                  // +frames=N: run N frames then end (0: until closed)
    std::string pngFolder;                // +png=PATH: presented frames as images
    uint32_t pngEveryNth = 1;             // +png-every=N
    std::string inputRecording;           // +input=FILE: a recorded remote input file
    std::string recordFile;               // +record=FILE: the remotes' input written as a recording
    bool window = false;                  // +window: show the frames in a window
    std::string wavFile;                  // +wav=FILE: the whole run's sound as a WAV file
    bool liveSound = false;               // +sound: play the sound on the PC's speakers
    bool verbose = false;                 // +verbose: the engine's diagnostics on standard error
    bool help = false;                    // --help
};

// Why the options were refused.
enum class APP_eOptionResult : int32_t { Ok = 0, BigFileTooLong, BadStartMap, BadHostOption, Help };
struct APP_tdst_OptionReport {
    APP_eOptionResult result = APP_eOptionResult::Ok;
    std::string message;  // names the argument at fault
    // One line for each argument that is no option (the console ignores it).
    std::vector<std::string> warnings;
};

// Reads the arguments (those after the program's name) as the console's
// start-up options (prefix and exact matches) and the host's. A value too
// long for its buffer or a bad host option is refused with a message and
// changes nothing more; an argument that is no option is ignored, with a
// warning.
[[nodiscard]] APP_tdst_OptionReport APP_ParseOptions(int argc, const char* const* argv, APP_tdst_HostOptions* host);
// Every option, one per line, for --help.
std::string APP_HelpText();

// What the program needs of the host that tests replace.
struct APP_tdst_Host {
    APP_tdst_HostOptions options;
    // The display; null: the GX device.
    GDInterface* (*pfn_CreateDisplay)() = nullptr;
    // Start the memory on fresh arenas (tests that start the program twice).
    bool freshArenas = false;
    // Told at the end of every frame with its number (from 1), after the
    // remotes' model has run that frame.
    void (*pfn_TurnEnd)(uint32_t turn) = nullptr;
    // Told at the end of every frame of the HOME menu, while the game waits.
    void (*pfn_MenuFrameEnd)() = nullptr;
    // Told, in a run of a fixed length, after each frame of the remotes'
    // model (the warning screen's, the game's and the menu's), with the count
    // of frames the model has run: a test feeds a device the reports of the
    // next frame's time.
    void (*pfn_RemotesStepped)(uint32_t frames) = nullptr;
    // In a run of a fixed length, how many 60ths of a second frame `frame` of
    // the run (a game turn or a HOME menu frame, from 1) took, 1 when null or
    // 0: a host too slow for the display, kept the same from run to run. The
    // remotes' model runs that many frames at the frame's end, and the next
    // frame's clock and sound move on as far, as the clock, the remotes'
    // thread and the mixer's do in a run in real time.
    uint32_t (*pfn_FrameSixtieths)(uint32_t frame) = nullptr;
    // Told once the outputs passed their check, before any of them is
    // opened: a test changes the files there as a race would.
    void (*pfn_OutputsChecked)() = nullptr;
    // Where live remotes are looked for without +input: the kernel's sysfs
    // input class and its event files (tests give folders of the same
    // shape), and SDL's game controllers.
    std::string inputClassFolder = "/sys/class/input";
    std::string inputDeviceFolder = "/dev/input";
    bool sdlControllers = true;
};

// main's result for a run whose sound file, recording or pictures are not
// all whole at their names (not written whole, refused, or a name given to
// another file during the run).
constexpr int APP_Ci_ExitNotWrittenWhole = 3;
// main, with the host's part given; returns main's result.
int APP_Main(int argc, const char* const* argv, APP_tdst_Host& host);
// The whole program as its main runs it: APP_Main with the console's buttons
// on the host's signals; returns the exit code, the end's code (power 83,
// ...) once a request ended the run, except for a run whose files were not
// written whole, which keeps main's code. Once per process.
int APP_RunProgram(int argc, char** argv, APP_tdst_Host& host);

int gamecubeMainThread();
void DisplayWiiStrap();
void RenderFade(uint32_t colour);
bool AnyJoystick_ButtonDown();
float GetTime();
bool IsMasterBuild();
// The start-up report, line by line, through OSReport.
void APP_PrintStartupReport();
