// The audio manager's start, frame update and stop, and its small services:
// reached wave markers, the mini-game cut mode, music packages by song key,
// an object's deletion, the hooks it fills in the layers below. The sound
// engine itself starts over the disc's sound folder here too. Main thread.
#include "engine/audio/audio_manager.h"

#include <charconv>
#include <cstdio>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_master_types.h"
#include "engine/audio/audio_objects.h"
#include "engine/base/log.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/wor.h"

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
std::recursive_mutex CAudioManager::ms_Lock;
uint8_t CAudioManager::ms_bSoundEnabled = 1;
uint8_t CAudioManager::ms_bIsInitialized = 0;
uint8_t CAudioManager::ms_bInMicroGameCut = 0;
void* CAudioManager::ms_pMasterAudioTypesStopable[7] = {};
void* CAudioManager::ms_pMasterAudioTypesNotStopable[7] = {};
CMasterTypeManager* CAudioManager::ms_pMasterTypeManagers[7] = {};
AUDIO_tdstManagerHooks AUDIO_g_ManagerHooks = {};
uint8_t CAudioManager::ms_bVerbose = 0;
uint8_t CAudioManager::ms_bVerboseAllSamples = 0;
uint8_t CAudioManager::ms_bAtomicLoading = 0;

namespace {

constexpr uint32_t kMaxStreams = 4;
// The video frames of a second and the mixer's samples of a second.
constexpr uint64_t kVideoFramesPerSecond = 60;
constexpr uint64_t kSampleRate = 32000;

struct State {
    bool memory = false;  // the sound engine was started, successfully or not
    bool streams = false;
    // Synchronous mixing: the 60ths of a second of the program's frames
    // since the sound started, the mixer's frames made since, and how many
    // 60ths the next update stands for.
    uint64_t frames = 0;
    uint64_t mixedFrames = 0;
    uint32_t nextShare = 1;
};
State g_state;

// The sound mixed so far: the sound engine's timers run on it while the
// frames pace the mix, so its fades are the same in every run.
int64_t MixedMicroseconds() {
    return static_cast<int64_t>(g_state.mixedFrames * AX_FRAME_SAMPLES * 1000000 / kSampleRate);
}

// Mixes one frame's share of sound (a 60th of a second, or as many as the
// frame before took) after the output stream's pass: the same sound for the
// same frames, however fast they run.
void MixTheFramesShare(bool stream) {
    g_state.frames += g_state.nextShare;
    g_state.nextShare = 1;
    const uint64_t due = g_state.frames * kSampleRate / (kVideoFramesPerSecond * AX_FRAME_SAMPLES);
    while (g_state.mixedFrames < due) {
        if (stream) fn_v_updateStreamBuffer();
        const uint64_t step = due - g_state.mixedFrames < 6 ? due - g_state.mixedFrames : 6;
        AXHostMixFrames(static_cast<uint32_t>(step));
        g_state.mixedFrames += step;
    }
}

// A voice playing before the sound engine starts: the start-up's own sound
// (the logo video's track).
bool AVoicePlays() {
    for (uint32_t i = 0; i < AX_MAX_VOICES; ++i) {
        const AXVPB* voice = AXHostGetVoice(i);
        if (voice->priority != AX_PRIORITY_FREE && AXGetVoiceState(voice) == AX_PB_STATE_RUN) return true;
    }
    return false;
}

void CloseSoundEngine();

// The sound engine's start through the adapter: its memory, output and
// streams, and the game's answers on the default type (the project comes
// with Load). An engine a caller started already (a test's) is used as it
// is, and not closed by the stop.
bool StartSoundEngine() {
    if (CVuskInterface::ms_bSoundInitialized) return true;
    if (g_state.memory) return false;
    SND_g_EngineHooks.GetMEM2Allocator = &GetMEM2Allocator;
    // The output stream runs on its own thread with a mixer of its own clock;
    // with a synchronous mixer the frame loop runs its passes instead.
    const bool synchronous = AXHostGetConfig().clock == AXHostClock::Synchronous;
    SND_g_OutputHostConfig.bStartThread = !synchronous;
    if (synchronous) SND_fn_vSetTimerClock(&MixedMicroseconds);
    const bool started = CVuskInterface::InitEngine();
    g_state.memory = true;
    if (!started) {
        OSReport("audio: the sound output does not start; sound stays off\n");
        CloseSoundEngine();
        return false;
    }
    // The disc's files are read through the sound engine's file layer from
    // here on: the audio information file before any project.
    SetVuskPluginDevicePrefix("game:");
    g_state.streams = SND_fn_bInitStreamAsyncSnd(kMaxStreams, 1.0f);
    if (!g_state.streams) {
        OSReport("audio: the sound streams do not start; sound stays off\n");
        CloseSoundEngine();
        return false;
    }
    g_state.mixedFrames = 0;
    AUDIO_InstallGameValueCallbacks();
    return true;
}

void CloseSoundEngine() {
    if (!g_state.memory) return;
    // Every sound ends before its data goes, and no handle outlives its
    // event; the streams go before the engine that reads them.
    if (SND_fn_bIsSoundEngineStarted()) CVuskInterface::StopAllSounds(0.0f);
    if (CVuskInterface::ms_bSoundInitialized) (void)CVuskInterface::UnloadAllPackages();
    (void)CVuskInterface::UnloadProject();
    if (g_state.streams) SND_fn_vDesInitStreamAsyncSnd();
    CVuskInterface::CloseEngine();
    SND_g_OutputHostConfig = {};
    SND_fn_vSetTimerClock(nullptr);
    SetVuskPluginDevicePrefix("");
    SND_g_PublicAtomicInterface = {};
    SND_g_EngineHooks.GetMEM2Allocator = nullptr;
    AUDIO_ForgetGameValues();
    g_state = State{};
}

float FrameSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}

char* CopyName(const char* name) {
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    char* copy = new char[length + 1];
    if (length != 0) std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

constexpr float kLanguageChangeDelay = 0.5f;
constexpr int32_t kLastReverbType = 28;
constexpr int32_t kCutPausedTypes = 6;  // master types 0 to 5
constexpr int32_t kCutStoppedType = 6;

}  // namespace

// --- lifecycle ---

CAudioManager::CAudioManager() = default;

CAudioManager::~CAudioManager() { ClearReachedMarkersList(); }

// Only stores the two flags.
void CAudioManager::SetVerbose(bool verbose, bool verboseAllSamples) {
    ms_bVerbose = verbose ? 1 : 0;
    ms_bVerboseAllSamples = verboseAllSamples ? 1 : 0;
}
void CAudioManager::SetAtomicLoading(bool atomic) { ms_bAtomicLoading = atomic ? 1 : 0; }

bool CAudioManager::IsActive() { return ms_bIsInitialized != 0; }

void CAudioManager::Start() {
    if (ms_bSoundEnabled == 0 || ms_bIsInitialized != 0 || ms_pInstance == nullptr) return;
    if (!StartSoundEngine()) {
        ms_bSoundEnabled = 0;
        LOG_Message(0, 3, nullptr, -1, 0, 0, "SOUND IS OFF\n");
        return;
    }
    CAudioObjectManager::CreateInstance();
    CLoadingManager::CreateInstance();
    CLoadingManager::ms_pInstance->Initialize();
    CAudioMixer::CreateInstance();
    CMicrophone::CreateInstance();
    CStreamServer::CreateInstance();
    Initialize();
    ms_bIsInitialized = 1;
}

void CAudioManager::Initialize() {
    ms_pInstance->m_bLanguageChange = 0;
    ms_pInstance->m_fLanguageChangeTimer = 0.0f;
    ms_pInstance->m_fLastPendingPass = 0.0f;
    ms_pInstance->m_iPendingWriteIndex = 0;
    for (SQueuedEvent& slot : ms_stPendingEventList) slot.Clear();
    CreateMasterAudioTypes();
    CreateMasterTypeManagers();
    CAudioStateStack::ClearStates();
}

void CAudioManager::CreateMasterAudioTypes() {
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) {
        void* line = CAudioMixer::GetVolumeLine(t);
        ms_pMasterAudioTypesStopable[t] = CVuskInterface::CreateMasterAudioType(t, line);
        ms_pMasterAudioTypesNotStopable[t] = CVuskInterface::CreateMasterAudioType(t, line);
    }
}

void CAudioManager::CreateMasterTypeManagers() {
    ms_pMasterTypeManagers[0] = new CMusicManager();
    ms_pMasterTypeManagers[1] = new CFXManager();
    ms_pMasterTypeManagers[2] = new CVoiceManager();
    ms_pMasterTypeManagers[3] = new CAmbianceManager();
    ms_pMasterTypeManagers[4] = new CFXManager();
    ms_pMasterTypeManagers[5] = new CVoiceManager();
    ms_pMasterTypeManagers[6] = new CVoiceManager();
}

bool CAudioManager::Load() {
    if (ms_bSoundEnabled == 0 || ms_bIsInitialized == 0) return false;
    if (CVuskInterface::ms_bProjectIsLoaded) return true;
    const bool loaded = CVuskInterface::LoadProject(true);
    if (!loaded) {
        OSReport("audio: no sound project in the sound data directory (%s%s)\n", CVuskInterface::msz_AUDIO_SoftDirectory,
                 CVuskInterface::GetBinariesDirectory());
    }
    return loaded;
}

void CAudioManager::Stop() {
    if (ms_bIsInitialized != 0) {
        // The ring and the pool hold no object of this run into the next.
        for (SQueuedEvent& slot : ms_stPendingEventList) slot.Clear();
        CAudioObjectManager::ResetPool();
        CAudioObjectManager::DeleteInstance();
        CLoadingManager::DeleteInstance();
        CMicrophone::DeleteInstance();
        CAudioMixer::DeleteInstance();
        CStreamServer::ResetPool();
        CStreamServer::DeleteInstance();
        for (CMasterTypeManager*& manager : ms_pMasterTypeManagers) {
            delete manager;
            manager = nullptr;
        }
        for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) {
            ms_pMasterAudioTypesStopable[t] = nullptr;
            ms_pMasterAudioTypesNotStopable[t] = nullptr;
        }
        ms_bInMicroGameCut = 0;
        g_hPauseResumeRequestId = -1;
        if (ms_pInstance != nullptr) ms_pInstance->ClearReachedMarkersList();
    }
    CloseSoundEngine();
    ms_bIsInitialized = 0;
}

bool CAudioManager::UnloadAllPackages() {
    return ms_bSoundEnabled != 0 ? CVuskInterface::UnloadAllPackages() : true;
}

namespace {
thread_local int32_t t_heldDepth = 0;
}  // namespace

CAudioManager::CHeldByThisThread::CHeldByThisThread() { ++t_heldDepth; }
CAudioManager::CHeldByThisThread::~CHeldByThisThread() { --t_heldDepth; }
bool CAudioManager::IsHeldByThisThread() { return t_heldDepth > 0; }

// --- per frame ---

void CAudioManager::Update(int32_t updateSoundEngine) {
    // The disc check waits at the program's gate, where the disc-error thread
    // and the console's requests may need this lock (to pause the sound): it
    // is run once the lock is let go.
    if (UpdateLocked(updateSoundEngine) && AUDIO_g_AdapterHooks.CheckMediaError != nullptr)
        AUDIO_g_AdapterHooks.CheckMediaError();
}

bool CAudioManager::UpdateLocked(int32_t updateSoundEngine) {
    const std::lock_guard<std::recursive_mutex> lock(ms_Lock);
    const CHeldByThisThread held;
    if (ms_bIsInitialized == 0) return false;
    const float dt = FrameSeconds();
    if (ms_pInstance->m_bLanguageChange != 0) {
        ms_pInstance->m_fLanguageChangeTimer += dt;
        if (ms_pInstance->m_fLanguageChangeTimer > kLanguageChangeDelay) PerformLanguageChange();
    }
    CAudioObjectManager::Update();
    CAudioMixer::Update(dt);
    for (CMasterTypeManager* manager : ms_pMasterTypeManagers) manager->Update(dt);
    CSpecialAudioProperties::UpdateExtraPitch(dt);
    UpdatePendingEvents();
    CStreamServer::Update(dt);
    if (updateSoundEngine != 0) UpdateSoundEngine();
    if (!SND_fn_bIsMediaCheckRequested()) return false;
    SND_fn_vMediaCheckDone();
    return true;
}

void CAudioManager::UpdateSoundEngine() {
    if (IsActive()) {
        ms_pInstance->ClearReachedMarkersList();
        const CHeldByThisThread held;
        CVuskInterface::UpdateEngine();
    }
    if (AXHostGetConfig().clock == AXHostClock::Synchronous) {
        // Before the engine, only while something plays: a run's sound then
        // starts with the logo's jingle and has no silence for the other
        // start-up frames, whose count is the host's pace while loading.
        if (IsActive()) MixTheFramesShare(g_state.streams);
        else if (AXIsInit() && AVoicePlays()) MixTheFramesShare(false);
    }
    if (AUDIO_g_ManagerHooks.BIKUpdateAudioSync != nullptr) AUDIO_g_ManagerHooks.BIKUpdateAudioSync();
}

void CAudioManager::SetNextUpdateSixtieths(uint32_t sixtieths) { g_state.nextShare = sixtieths > 0 ? sixtieths : 1; }

void CAudioManager::PerformLanguageChange() {
    CVuskInterface::ChangeLanguage(true, false);
    SStoredEvent& stored = ms_pInstance->m_stStoredEvent;
    if (stored.ulEventId != K_SoundEventId_None) {
        (void)SendEvent(stored.ulEventId, stored.iAudioType, stored.pGameObject, stored.iGlobalId);
        stored = SStoredEvent{};
    }
    ms_pInstance->m_fLanguageChangeTimer = 0.0f;
    ms_pInstance->m_bLanguageChange = 0;
}

// --- services ---

bool CAudioManager::IsAudioObjectPlaying(int32_t globalId) {
    if (ms_bIsInitialized == 0) return false;
    const CAudioObject* object = CAudioObjectManager::FindObjectWithGlobalId(globalId);
    return object != nullptr && object->GetSoundRequestId() != K_SoundRequestId_None &&
           CVuskInterface::IsSoundRequestPlaying(object->GetSoundRequestId());
}

float CAudioManager::GetSoundProgress(int32_t globalId) {
    if (!IsAudioObjectPlaying(globalId)) return -1.0f;
    return CVuskInterface::GetPositionSoundRequest(CAudioObjectManager::FindObjectWithGlobalId(globalId)->GetSoundRequestId());
}

void CAudioManager::SetReverbType(int32_t type) {
    if (type >= 0 && type <= kLastReverbType) CVuskInterface::SetReverbType(static_cast<uint32_t>(type));
}

void CAudioManager::SetMicroGameCutMode(bool on) {
    if (on == (ms_bInMicroGameCut != 0)) return;
    ms_bInMicroGameCut = on ? 1 : 0;
    for (int32_t t = 0; t < kCutPausedTypes; ++t) {
        if (on) PauseAllSoundsOfType(t);
        else ResumeAllSoundsOfType(t);
    }
    if (!on) StopAllSoundsOfType(kCutStoppedType);
}

void* CAudioManager::LoadMusicPackage(uint32_t songKey) {
    if (ms_bIsInitialized == 0) return SND_C_InvalidPackageHandle;
    char name[20];
    std::snprintf(name, sizeof name, "Music_0x%08x", songKey);
    if (CVuskInterface::m_hLoadedMusicPackage != SND_C_InvalidPackageHandle) {
        if (std::strcmp(CVuskInterface::m_csLoadedMusicPackageName, name) == 0)
            return CVuskInterface::m_hLoadedMusicPackage;
        (void)CVuskInterface::UnloadMusicPackage();
    }
    return CVuskInterface::LoadMusicPackage(name);
}

void CAudioManager::GameObjectDeleted(OBJ_tdst_GameObject_* object) {
    CSpecialAudioProperties::RemoveMultiLayerValuesForObject(object);
    CSpecialAudioProperties::RemoveExtraCoeffValuesForObject(object);
    CSpecialAudioProperties::RemoveSoundObstructionValueForObject(object);
    CSpecialAudioProperties::ResetWiimoteSpeakerConfigsForActor(object);
    // The listener holds objects too, and reads them every sound frame.
    if (CMicrophone::m_Instance != nullptr) CMicrophone::m_Instance->ClearReference(object);
}

void CAudioManager::EnterState(int32_t state) {
    for (CMasterTypeManager* manager : ms_pMasterTypeManagers) {
        if (manager != nullptr) manager->EnterState(state);
    }
}

void CAudioManager::ExitState() {
    for (CMasterTypeManager* manager : ms_pMasterTypeManagers) {
        if (manager != nullptr) manager->ExitState();
    }
}

// --- reached wave markers ---

void CAudioManager::AddReachedMarker(const OBJ_tdst_GameObject_* object, const char* name, float delaySinceMarker,
                                     float delayToFollowingMarker, uint32_t markerIndex) {
    if (ms_pInstance == nullptr) return;
    ms_pInstance->m_ReachedMarkers.push_back(
        {object, CopyName(name), 0, delaySinceMarker, delayToFollowingMarker, markerIndex});
}

CAudioManager::stReachedMarker* CAudioManager::GetNextReachedMarkerForObject(const OBJ_tdst_GameObject_* object) {
    if (ms_pInstance == nullptr) return nullptr;
    for (stReachedMarker& marker : ms_pInstance->m_ReachedMarkers) {
        if (marker.pGameObject == object && marker.bSkipped == 0) return &marker;
    }
    return nullptr;
}

char* CAudioManager::GetNextReachedMarkerNameForObject(const OBJ_tdst_GameObject_* object) {
    stReachedMarker* marker = GetNextReachedMarkerForObject(object);
    return marker != nullptr ? marker->szName : nullptr;
}

float CAudioManager::GetNextReachedMarkerDelayToFollowingMarkerForObject(const OBJ_tdst_GameObject_* object) {
    const stReachedMarker* marker = GetNextReachedMarkerForObject(object);
    return marker != nullptr ? marker->fDelayToFollowingMarker : -1.0f;
}

void CAudioManager::RemoveLastReachedMarker() {
    if (ms_pInstance == nullptr || ms_pInstance->m_ReachedMarkers.empty()) return;
    delete[] ms_pInstance->m_ReachedMarkers.back().szName;
    ms_pInstance->m_ReachedMarkers.pop_back();
}

void CAudioManager::ClearReachedMarkersList() {
    if (ms_pInstance == nullptr) return;
    for (stReachedMarker& marker : ms_pInstance->m_ReachedMarkers) delete[] marker.szName;
    ms_pInstance->m_ReachedMarkers.clear();
}

// --- the hooks of the layers below ---

void AUDIO_ConnectServices() {
    WOR_tdst_Services_& s = WOR_g_Services;
    s.CAudioManager_SendMessage = [](int32_t message, OBJ_tdst_GameObject_* object) {
        (void)CAudioManager::SendMessage(message, K_SoundEventId_None, object, AUDIO_Cl_TypeAll, nullptr);
    };
    // A world list's load unloads the music package with the rest: a song
    // loaded before it is gone, and is said to be, since nothing else of
    // the game's would tell why its markers stopped.
    s.CAudioManager_UnloadAllPackages = [] {
        if (CAudioManager::ms_bSoundEnabled != 0 && CVuskInterface::ms_bSoundInitialized &&
            CVuskInterface::m_hLoadedMusicPackage != SND_C_InvalidPackageHandle) {
            OSReport("sound: a world list's load unloads the music package %s too: the game loads it again to play it\n",
                     CVuskInterface::m_csLoadedMusicPackageName);
        }
        (void)CAudioManager::UnloadAllPackages();
    };
    s.CLoadingManager_LoadPackage = [](uint32_t key, int mode) {
        if (CLoadingManager::ms_pInstance != nullptr) (void)CLoadingManager::ms_pInstance->LoadPackage(key, mode);
    };
    // The world names the package by its key ("0x%08x"); the adapter's list
    // gives the handle loaded for that key.
    s.CLoadingManager_UnloadPackage = [](const char* name) {
        if (CLoadingManager::ms_pInstance == nullptr || name == nullptr || std::strncmp(name, "0x", 2) != 0) return;
        uint32_t key = 0;
        const char* end = name + std::strlen(name);
        if (std::from_chars(name + 2, end, key, 16).ptr != end) return;
        for (const CVuskInterface::PackageInfo& info : CVuskInterface::ms_PackageList) {
            if (info.ulKey == key) {
                CLoadingManager::ms_pInstance->UnloadPackage(info.hPackage);
                return;
            }
        }
    };
    s.CLoadingManager_DoLoading = [] {
        if (CLoadingManager::ms_pInstance != nullptr) CLoadingManager::ms_pInstance->DoLoading();
    };
    OBJ_g_Services.GameObjectDeleted = &CAudioManager::GameObjectDeleted;
}

void AUDIO_DisconnectServices() {
    WOR_tdst_Services_& s = WOR_g_Services;
    s.CAudioManager_SendMessage = nullptr;
    s.CAudioManager_UnloadAllPackages = nullptr;
    s.CLoadingManager_LoadPackage = nullptr;
    s.CLoadingManager_UnloadPackage = nullptr;
    s.CLoadingManager_DoLoading = nullptr;
    OBJ_g_Services.GameObjectDeleted = nullptr;
}
