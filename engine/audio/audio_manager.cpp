// The engine's audio layer. Built: the sound engine's start, frame and end
// through its public interface, over the disc's sound folder (the project
// description, the sound package, the audio information file), event
// messages sent as sound requests through the engine sound adapter, and the
// pause, resume and stop of every sound. Not built yet: the audio objects,
// banks, mixer types and the microphone.
#include "engine/audio/audio_manager.h"

#include "engine/audio/audio_game_values.h"
#include "engine/audio/audio_loading.h"
#include "engine/audio/audio_microphone.h"
#include "engine/audio/audio_mixer.h"
#include "engine/audio/audio_special.h"
#include "engine/audio/audio_vusk.h"
#include "engine/base/timemanager.h"

#include <cstring>
#include <vector>

#include "engine/base/mem.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_stream.h"
#include "sound/base/snd_timer.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/commands/snd_command.h"
#include "sound/commands/snd_dataload_command.h"
#include "sound/commands/snd_package_command.h"
#include "sound/dsp/snd_output.h"

CAudioManager* CAudioManager::ms_pInstance = nullptr;
uint8_t CAudioManager::ms_bSoundEnabled = 1;
uint8_t CAudioManager::ms_bVerbose = 0;
uint8_t CAudioManager::ms_bVerboseAllSamples = 0;
uint8_t CAudioManager::ms_bAtomicLoading = 0;

namespace {

constexpr const char* kSoundFolder = "sound/";
constexpr const char* kProjectFile = "sound/project.bin";
constexpr const char* kPackage = "routine";
constexpr uint32_t kMaxStreams = 4;
constexpr uint32_t kProjectMaxBytes = 1u << 20;
constexpr uint32_t kImageHeaderBytes = 40;
// The video frames of a second and the mixer's samples of a second.
constexpr uint64_t kVideoFramesPerSecond = 60;
constexpr uint64_t kSampleRate = 32000;

struct State {
    bool memory = false;  // the sound engine was started, successfully or not
    bool streams = false;
    bool project = false;
    void* package = nullptr;
    bool paused = false;
    // Synchronous mixing: the program's frames since the sound started, and
    // the mixer's frames made since.
    uint64_t frames = 0;
    uint64_t mixedFrames = 0;
};
State g_state;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The project description from the disc as the object the data load takes:
// the atomic image header before the description.
bool LoadProject() {
    const SndFileHandle file = SND_fn_hOpenFileReadSnd(kProjectFile);
    if (file == SND_C_InvalidFileHandle) {
        OSReport("audio: no sound project (%s) on the disc; sound stays off\n", kProjectFile);
        return false;
    }
    const uint32_t size = SND_fn_ulGetFileSize(file);
    std::vector<uint8_t> image;
    bool read = size != 0 && size <= kProjectMaxBytes;
    if (read) {
        image.assign(kImageHeaderBytes + size, 0);
        PutBe32(image.data(), SND_C_ProjectObjectId);
        PutBe32(image.data() + 32, SND_C_ObjectClassProject);
        PutBe32(image.data() + 36, 2);
        read = SND_fn_ulReadFileSnd(file, size, image.data() + kImageHeaderBytes, nullptr) == size;
    }
    SND_fn_vCloseFileSnd(file);
    if (!read) {
        OSReport("audio: the sound project (%s) cannot be read; sound stays off\n", kProjectFile);
        return false;
    }
    SNDObjectHandle project;
    if (SND_LoadAtomicObject(project, SND_C_ProjectObjectId, image.data(), static_cast<uint32_t>(image.size()),
                             false) != SND_C_ResultOk) {
        OSReport("audio: the sound project is refused; sound stays off\n");
        return false;
    }
    g_state.project = true;
    if (!SND_fn_bInitDataLoadSnd(project)) {
        OSReport("audio: the sound project does not start; sound stays off\n");
        return false;
    }
    return true;
}

// The sound mixed so far: the sound engine's timers run on it while the
// frames pace the mix, so its fades are the same in every run.
int64_t MixedMicroseconds() {
    return static_cast<int64_t>(g_state.mixedFrames * AX_FRAME_SAMPLES * 1000000 / kSampleRate);
}

// Mixes one frame's share of sound (a 60th of a second) after the output
// stream's pass: the same sound for the same frames, however fast they run.
void MixTheFramesShare(bool stream) {
    const uint64_t due = ++g_state.frames * kSampleRate / (kVideoFramesPerSecond * AX_FRAME_SAMPLES);
    while (g_state.mixedFrames < due) {
        if (stream) fn_v_updateStreamBuffer();
        const uint64_t step = due - g_state.mixedFrames < 6 ? due - g_state.mixedFrames : 6;
        AXHostMixFrames(static_cast<uint32_t>(step));
        g_state.mixedFrames += step;
    }
}

// Every sound plays on the engine's default type, placed at the object
// that sent it, until the audio objects give each master type its own type.
void* const kDefaultType = nullptr;

// A voice playing before the sound engine starts: the start-up's own sound
// (the logo video's track).
bool AVoicePlays() {
    for (uint32_t i = 0; i < AX_MAX_VOICES; ++i) {
        const AXVPB* voice = AXHostGetVoice(i);
        if (voice->priority != AX_PRIORITY_FREE && AXGetVoiceState(voice) == AX_PB_STATE_RUN) return true;
    }
    return false;
}

}  // namespace

// Only stores the two flags.
void CAudioManager::SetVerbose(bool verbose, bool verboseAllSamples) {
    ms_bVerbose = verbose ? 1 : 0;
    ms_bVerboseAllSamples = verboseAllSamples ? 1 : 0;
}
void CAudioManager::SetAtomicLoading(bool atomic) { ms_bAtomicLoading = atomic ? 1 : 0; }

bool CAudioManager::IsActive() { return SND_fn_bIsSoundEngineStarted(); }

// Not built yet (the sound engine's request path for particle events).
int32_t CAudioManager::SendPAGEvent(uint32_t, int32_t, void*) { return 0; }

int32_t CAudioManager::SendMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object, int32_t,
                                   void*) {
    if (!IsActive()) return 0;
    switch (message) {
        case AUDIO_Cl_MsgPlay:
            if (eventId == K_SoundEventId_None || g_state.paused) return 0;
        {
            const int32_t request = CVuskInterface::SendRequestSoundId(eventId, object, kDefaultType, 0.0f, nullptr);
            if (ms_bVerbose != 0) OSReport("audio: event %08x: request %d\n", eventId, int(request));
            return request != -1 ? 1 : 0;
        }
        case AUDIO_Cl_MsgPauseAll:
            if (!g_state.paused) CVuskInterface::PauseSoundType(kDefaultType, 0.0f);
            g_state.paused = true;
            return 1;
        case AUDIO_Cl_MsgResumeAll:
            if (g_state.paused) CVuskInterface::ResumeSoundType(kDefaultType, 0.0f);
            g_state.paused = false;
            return 1;
        case AUDIO_Cl_MsgStopAll:
            CVuskInterface::StopAllSounds(0.0f);
            return 1;
        default: return 0;
    }
}

void CAudioManager::Update(int32_t) {
    CAudioMixer::Update(0.0f);
    if (SND_fn_bIsSoundEngineStarted()) SND_fn_vSynchroSound();
}

void CAudioManager::UpdateSoundEngine() {
    if (const CTimeManager* clock = CTimeManager::GetInstance()) {
        CSpecialAudioProperties::UpdateExtraPitch(clock->GetRealDT());
    }
    if (AXHostGetConfig().clock != AXHostClock::Synchronous) return;
    // Before the engine, only while something plays: a run's sound then
    // starts with the logo's jingle and has no silence for the other
    // start-up frames, whose count is the host's pace while loading.
    if (IsActive()) MixTheFramesShare(true);
    else if (AXIsInit() && AVoicePlays()) MixTheFramesShare(false);
}

void CAudioManager::Start() {
    if (ms_bSoundEnabled == 0 || IsActive() || g_state.memory) return;
    SND_g_EngineHooks.GetMEM2Allocator = &GetMEM2Allocator;
    // The output stream runs on its own thread with a mixer of its own clock;
    // with a synchronous mixer the frame loop runs its passes instead.
    const bool synchronous = AXHostGetConfig().clock == AXHostClock::Synchronous;
    SND_g_OutputHostConfig.bStartThread = !synchronous;
    if (synchronous) SND_fn_vSetTimerClock(&MixedMicroseconds);
    // The game's sound requests run on its main thread, one at a time, and
    // packages load on the package loading thread.
    const _SND_tdstInitStruct init{SND_EXECUTION_SYNCHRONOUS, 0, 1};
    const int32_t started = SND_fn_eInitSound(&init);
    g_state.memory = true;
    if (started != 1) {
        OSReport("audio: the sound output does not start; sound stays off\n");
        Stop();
        return;
    }
    SetVuskPluginDevicePrefix("game:");
    g_state.streams = SND_fn_bInitStreamAsyncSnd(kMaxStreams, 1.0f);
    SND_fn_vSetMasterDirectory(kSoundFolder);
    if (!g_state.streams || !LoadProject()) {
        Stop();
        return;
    }
    CVuskInterface::ms_bSoundInitialized = true;
    CLoadingManager::CreateInstance();
    CLoadingManager::ms_pInstance->Initialize();
    g_state.mixedFrames = 0;
    g_state.paused = false;
    AUDIO_InstallGameValueCallbacks();
    CAudioMixer::CreateInstance();
    CMicrophone::CreateInstance();
}

void CAudioManager::Load() {
    if (!IsActive() || g_state.package != nullptr) return;
    void* package = SND_LoadPackage(kPackage);
    if (package == SND_C_InvalidPackageHandle) {
        OSReport("audio: the sound package \"%s\" cannot be loaded\n", kPackage);
        return;
    }
    g_state.package = package;
}

void CAudioManager::Stop() {
    if (!g_state.memory) return;
    // Every sound ends before its data goes, and no handle outlives its event.
    CSoundEventIdMap::Clear();
    if (SND_fn_bIsSoundEngineStarted()) CVuskInterface::StopAllSounds(0.0f);
    if (CVuskInterface::ms_bSoundInitialized) (void)CVuskInterface::UnloadAllPackages();
    CVuskInterface::ms_bSoundInitialized = false;
    CLoadingManager::DeleteInstance();
    if (g_state.package != nullptr) (void)SND_UnloadPackage(g_state.package);
    g_state.package = nullptr;
    if (g_state.project) {
        (void)SND_fn_bDesInitDataLoadSnd();
        (void)SND_UnloadAtomicObject(SND_C_ProjectObjectId);
        g_state.project = false;
    }
    if (g_state.streams) SND_fn_vDesInitStreamAsyncSnd();
    SND_fn_vDesInitSound();
    SND_g_OutputHostConfig = {};
    SND_fn_vSetTimerClock(nullptr);
    SetVuskPluginDevicePrefix("");
    SND_g_PublicAtomicInterface = {};
    SND_g_EngineHooks.GetMEM2Allocator = nullptr;
    AUDIO_ForgetGameValues();
    CMicrophone::DeleteInstance();
    CAudioMixer::DeleteInstance();
    g_state = State{};
}

