// The console's requests (reset, power, return to the system menu or to its
// data management) and the disc-error screens. The button callbacks only
// set flags (interrupt context); RESET_CheckForConsoleReset carries a
// request out from the main thread, the disc-error thread or a thread
// waiting at the gate, one at a time, and only once: on a PC the end it
// leads to returns, and the program closes its files before it exits.
// The disc-error thread watches the drive and, while the disc is unreadable,
// holds the game behind a message in the console's language; every disc
// user waits in CHECK_MediaError meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

// Request flags: set by the callbacks, never cleared.
extern std::atomic<int32_t> g_bResetButtonIsPressed;
extern std::atomic<int32_t> g_bPowerButtonIsPressed;
extern std::atomic<int32_t> g_bReturnToMenuButtonIsPressed;
extern std::atomic<int32_t> g_bReturnToDataManagerButtonIsPressed;

// 0 no error, 1 wrong disc, 2 no disc, 3 read error, 4 fatal error.
constexpr int32_t CHECK_Cl_NoError = 0;
constexpr int32_t CHECK_Cl_WrongDisc = 1;
constexpr int32_t CHECK_Cl_NoDisc = 2;
constexpr int32_t CHECK_Cl_ReadError = 3;
constexpr int32_t CHECK_Cl_Fatal = 4;
extern std::atomic<int32_t> INO_gi_DiscError;
// 1 while an error episode is on screen.
extern std::atomic<int32_t> bVornError;

constexpr int32_t CHECK_Cl_MessageLines = 8;
constexpr int32_t CHECK_Cl_MessageChars = 64;  // 63 and the end

void RESET_Init();
void RESET_WiiResetCallback();
void RESET_WiiPowerCallback();
void RESET_WiiReturnToMenuCallback();
void RESET_WiiReturnToDataManagerCallback();
bool RESET_SystemWantAReset();
void RESET_CheckForConsoleReset();
// Host: what the gate and the program's other waits do with a pending
// request, where the caller may hold locks the request's steps take (the
// audio layer's): carries it out from the calling thread, or, while another
// thread carries one out, does not wait for it. True when an end is under
// way and the caller is to let go and unwind; false while none can be
// carried out (a save being written), also when another thread is the one
// that found so.
bool RESET_TryCarryOut();
// Host: a request was carried out and the program is ending (its end was
// recorded, not yet taken: the main thread closes what it opened first).
bool RESET_IsEnding();
// Host: true on the thread carrying a request out, while it does: a step of
// the request that comes to the gate (the sound's pause runs the disc check
// the sound engine asked for) passes it, as a wait there would wait for the
// end this thread is making.
bool RESET_IsCarryingOutOnThisThread();
// Host: lowers the four request flags and the ending mark (tests that record
// the ends and go on).
void RESET_HostClearRequests();

// Starts the disc-error thread. The calling thread is the game's (the
// program's main thread): the one whose stop at the gate the disc-error
// thread waits for before it takes the screen over.
void CHECK_EnableMediaError();
void CHECK_MediaError();
void CHECK_MediaErrorBlock();
bool CHECK_IsMediaError();
void CHECK_ShowWait();
// On the disc-error thread, before it works on what the main loop owns (the
// clock, the sound, the video, the graphics): waits until the game's thread
// stands at the gate during the episode, or a second for a game stuck
// elsewhere; other threads waiting there do not count. Elsewhere, nothing.
void CHECK_WaitForTheGame();
void VORN_ErrorCallback(bool read, uint32_t& code);

// The error screen's drawing (the graphics layer's error frame by default);
// tests put recorders in.
struct CHECK_tdst_Screen {
    void (*pfn_Begin)();
    void (*pfn_Print)(const char* text);
    void (*pfn_PrintVC)(const char* text);
    void (*pfn_End)();
};
extern CHECK_tdst_Screen CHECK_gst_Screen;

// The message last put up by the disc-error thread (copied under its lock);
// line 0 empty when there is none.
void CHECK_CopyMessage(char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars]);
// The wait text for a locale index.
const char* CHECK_WaitText(int32_t locale);
// Fills the message of a drive status's group in the locale's language;
// returns the error group (CHECK_Cl_*). Empty for no error or an unknown
// locale.
int32_t CHECK_FillMessage(int32_t driveStatus, int32_t locale,
                          char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars]);
// Episodes ended since the start (tests wait on it).
int32_t CHECK_GetEpisodeCount();
// Stops the disc-error thread (program end and tests); CHECK_EnableMediaError
// starts it again.
void CHECK_Shutdown();
