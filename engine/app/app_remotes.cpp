// The program's remote sources, chosen from its options (app_remotes.h).
#include "engine/app/app_remotes.h"

#include <memory>
#include <string>

#include "engine/app/app.h"
#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/vi/vi.h"
#include "platform/wpad/wpad_host.h"
#include "platform/wpad/wpad_live.h"

namespace {

std::unique_ptr<WPADHostRecording> g_recording;
std::unique_ptr<WPADHostLive> g_live;
std::unique_ptr<WPADHostRecorder> g_recorder;
// Told keys by the window's thread: made before the hook is set, and kept
// until the program ends, so that a key the window tells late finds it.
WPADHostKeyboard* g_keyboard = new WPADHostKeyboard;

void ToKeyboard(int32_t scancode, bool down) { g_keyboard->Key(scancode, down); }

}  // namespace

bool APP_StartRemotes(const APP_tdst_Host& host) {
    const APP_tdst_HostOptions& options = host.options;
    WPADHostSource* source = nullptr;
    if (!options.inputRecording.empty()) {
        g_recording = std::make_unique<WPADHostRecording>();
        uint32_t line = 0;
        const WPADRecordingResult opened = g_recording->Open(options.inputRecording.c_str(), &line);
        const std::string quoted = OSHostQuoted(options.inputRecording);
        if (opened != WPADRecordingResult::Ok) {
            // A file that could not be opened has no line at fault.
            if (line > 0) OSReport("+input=%s: line %u: %s\n", quoted.c_str(), line, WPADRecordingResultName(opened));
            else OSReport("+input=%s: %s\n", quoted.c_str(), WPADRecordingResultName(opened));
            g_recording.reset();
            return false;
        }
        // A file without a frame would play a remote that never comes, every
        // move missed without a word: the user meant a recording.
        if (g_recording->FrameCount() == 0) {
            OSReport("+input=%s holds no frames (it is empty, or only comments or marks of the game's start): there "
                     "is nothing to replay\n",
                     quoted.c_str());
            g_recording.reset();
            return false;
        }
        source = g_recording.get();
    } else {
        g_live = std::make_unique<WPADHostLive>();
        g_live->AddFinder(std::make_unique<WPADHostEvdevFinder>(
            WPADEvdevFolders{host.inputClassFolder, host.inputDeviceFolder}));
        if (host.sdlControllers) g_live->AddFinder(std::make_unique<WPADHostSdlFinder>());
        g_keyboard->Reset();
        g_live->SetKeyboard(g_keyboard);
        g_live->SetAnnounce(&VIHostSetStatus);
        VIHostSetKeyHook(&ToKeyboard);
        // The remotes there at start are named at start.
        g_live->Look();
        source = g_live.get();
    }
    if (!options.recordFile.empty()) {
        g_recorder = std::make_unique<WPADHostRecorder>();
        if (g_recorder->Open(options.recordFile.c_str(), source) == WPADRecordingResult::Ok) source = g_recorder.get();
    }
    WPADHostSetSource(source);
    return true;
}

bool APP_StopRemotes() {
    VIHostSetKeyHook(nullptr);
    bool whole = true;
    if (g_recorder != nullptr) {
        whole = g_recorder->Close();
        if (whole) OSReport("+record: the remotes' input is in %s\n", OSHostQuoted(g_recorder->Path()).c_str());
    }
    g_recorder.reset();
    g_live.reset();
    if (g_recording != nullptr) g_recording->Close();
    g_recording.reset();
    return whole;
}
