// Where the sound engine's platform layer reports an error text. A process-
// wide mode decides whether a text is offered to a yes/no dialog that can
// silence it for good (mode 1) or handed to a connected tool's console writer.
// The host has no dialog and the program installs no writer, so the two
// hooks below are the only ways a report becomes visible; tests set them.
// No lock: reports come from the thread that hit the error.
#pragma once

#include <cstdint>

namespace VuskExt::Error {

enum _eDisplayErrorMode : int32_t {
    DISPLAY_ERROR_TOOL_CONSOLE = 0,
    DISPLAY_ERROR_DIALOG = 1,
    DISPLAY_ERROR_TOOL_CONSOLE_GAME = 2,  // what the game selects after the engine starts
    DISPLAY_ERROR_PLATFORM_OUTPUT = 3,
};

using ToolConsoleWriter = void (*)(const char* text);
// The platform dialog: true when the error is to be displayed next time.
using YesNoDialog = bool (*)(const char* text);

extern _eDisplayErrorMode g_DisplayErrorMode;
extern bool g_InitDone;
extern ToolConsoleWriter fn_WriteErrorToToolConsole;
// Null on the host, where DisplayYesNoErrorDialog answers true.
extern YesNoDialog fn_PlatformYesNoDialog;

void SND_fn_vInitErrorSnd();
void SND_fn_vDesInitErrorSnd();
void SND_fn_vSetDisplayErrorMode(_eDisplayErrorMode mode);
_eDisplayErrorMode SND_fn_eGetDisplayErrorMode();
// identifier names the error for silencing; null uses the message itself.
void SND_fn_vDisplayError(const char* message, const char* identifier);
void DisplayError(const char* message, const char* identifier);
bool DisplayYesNoErrorDialog(const char* message);
// Keys silenced so far (0 without a set); for tests and diagnostics.
uint32_t GetSilencedCount();

}  // namespace VuskExt::Error
