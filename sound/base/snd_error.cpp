// The sound error display. The silenced set lives in static storage and is
// built at the first dialog-mode report after initialisation; its nodes come
// from the global new[] and delete[], like the engine's other small blocks.
#include "sound/base/snd_error.h"

#include <cstdio>
#include <new>

#include "foundation/container/sac_rbtree.h"
#include "foundation/text/hash.h"
#include "foundation/vorn_engine.h"

namespace VuskExt::Error {

namespace {

// Reports errors through a yes/no dialog or the tool console writer and remembers which ones were
// silenced. In dialog mode DisplayError looks up a hash in the silenced set and, if it is absent,
// asks through DisplayYesNoErrorDialog; a no adds the hash. The set is built only while g_InitDone
// is true and is destroyed by SND_fn_vDesInitErrorSnd, so silencing lasts no longer than that.
struct GlobalNewInterface {
    static void* Allocate(uint32_t size, uint32_t) { return ::operator new[](size, std::nothrow); }
    static void Free(void* p) { ::operator delete[](p); }
};

using SilentErrorSet = Vorn::SacRBTree<uint32_t, uint32_t, GlobalNewInterface>;

constexpr uint32_t kTextBytes = 512;

alignas(SilentErrorSet) unsigned char g_errorSetShadow[sizeof(SilentErrorSet)];
SilentErrorSet* g_silentErrorSetPtr = nullptr;

}  // namespace

_eDisplayErrorMode g_DisplayErrorMode = DISPLAY_ERROR_TOOL_CONSOLE;
bool g_InitDone = false;
ToolConsoleWriter fn_WriteErrorToToolConsole = nullptr;
YesNoDialog fn_PlatformYesNoDialog = nullptr;

void SND_fn_vInitErrorSnd() {
    // Calls are not counted: repeated ones do nothing, and one SND_fn_vDesInitErrorSnd undoes them
    // all.
    if (g_InitDone) return;
    Vorn::StartEngine();
    g_InitDone = true;
}

void SND_fn_vDesInitErrorSnd() {
    if (g_silentErrorSetPtr != nullptr) {
        // Built by placement new, the set needs this explicit destructor call; it comes before the
        // engine is shut down.
        g_silentErrorSetPtr->~SilentErrorSet();
        g_silentErrorSetPtr = nullptr;
    }
    if (g_InitDone) {
        Vorn::ShutDownEngine();
        g_InitDone = false;
    }
}

void SND_fn_vSetDisplayErrorMode(_eDisplayErrorMode mode) { g_DisplayErrorMode = mode; }

_eDisplayErrorMode SND_fn_eGetDisplayErrorMode() { return g_DisplayErrorMode; }

void SND_fn_vDisplayError(const char* message, const char* identifier) { DisplayError(message, identifier); }

void DisplayError(const char* message, const char* identifier) {
    const _eDisplayErrorMode mode = g_DisplayErrorMode;
    if (mode == DISPLAY_ERROR_DIALOG) {
        if (g_InitDone && g_silentErrorSetPtr == nullptr) {
            g_silentErrorSetPtr = new (g_errorSetShadow) SilentErrorSet();
        }
        if (g_silentErrorSetPtr != nullptr) {
            // An identifier lets messages with changing text share one entry, so silencing one
            // silences them all.
            const uint32_t key = Vorn::Hash::CRC(identifier != nullptr ? identifier : message);
            if (g_silentErrorSetPtr->Find(key) == g_silentErrorSetPtr->end()) {
                if (!DisplayYesNoErrorDialog(message)) g_silentErrorSetPtr->InsertUnique(key);
                return;
            }
        }
    } else if (mode == DISPLAY_ERROR_PLATFORM_OUTPUT) {
        // Prepared for the platform's error output; the host has none.
        char text[kTextBytes];
        std::snprintf(text, sizeof text, "Vusk Error:%s", message != nullptr ? message : "");
    }
    // A silenced error in dialog mode also gets here, so silencing stops the dialog but not the
    // console.
    if (fn_WriteErrorToToolConsole != nullptr) fn_WriteErrorToToolConsole(message);
}

bool DisplayYesNoErrorDialog(const char* message) {
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "Vusk Error: %s\nDo you want this error to be displayed next time?\n",
                  message != nullptr ? message : "");
    // With no dialog function the answer counts as yes, so nothing is silenced.
    return fn_PlatformYesNoDialog != nullptr ? fn_PlatformYesNoDialog(text) : true;
}

uint32_t GetSilencedCount() { return g_silentErrorSetPtr != nullptr ? g_silentErrorSetPtr->Count() : 0; }

}  // namespace VuskExt::Error
