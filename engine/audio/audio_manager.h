// The engine's audio manager as the program calls it: it starts the sound
// engine over the disc's sound folder and plays the events that messages
// name. The audio objects, markers, music packages and the per-master-type
// pause are not built yet (audio_mixer.h has the mixer and the listener).
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

// The audio vocabulary: message numbers 0 to 30, audio types 1 to 31,
// master types 0 to 6 (audio_info.h has their tables).
enum eAudioManager_Message : int32_t {};
enum eAudioType : int32_t {};
enum eMasterAudioType : int32_t {};

// Parameter records of a message; callers make them on their stack.
struct SParams {
    virtual ~SParams() = default;
};
// The event group's record: an audio object's global id and a fade time.
struct SParams_Event : SParams {
    SParams_Event(int32_t param, float time) : i_Param(param), f_Param(time) {}
    int32_t i_Param;
    float f_Param;
};
// The global group's record: a fade time in seconds.
struct SParams_Global : SParams {
    explicit SParams_Global(float value) : f_Value(value) {}
    float f_Value;
};

constexpr uint32_t K_SoundEventId_None = 0xFFFFFFFF;
constexpr int32_t AUDIO_Cl_TypeAll = 13;
// Event messages.
constexpr int32_t AUDIO_Cl_MsgPlay = 1;
// Global messages.
constexpr int32_t AUDIO_Cl_MsgPauseAll = 26;
constexpr int32_t AUDIO_Cl_MsgResumeAll = 27;
constexpr int32_t AUDIO_Cl_MsgStopAll = 28;

// What the audio layer asks of the program, above it: the disc-error
// screens while a sound package load waits. The program fills it before the
// audio layer starts; empty, the wait only sleeps.
struct AUDIO_tdstAdapterHooks {
    void (*CheckMediaError)();
};
extern AUDIO_tdstAdapterHooks AUDIO_g_AdapterHooks;

class CAudioManager {
public:
    static CAudioManager* ms_pInstance;
    static uint8_t ms_bSoundEnabled;
    static uint8_t ms_bVerbose;
    static uint8_t ms_bVerboseAllSamples;
    static uint8_t ms_bAtomicLoading;

    static void SetVerbose(bool verbose, bool verboseAllSamples);
    static void SetAtomicLoading(bool atomic);
    static bool IsActive();
    // The number of sounds started for a play, 1 for a global message done,
    // 0 when refused.
    static int32_t SendMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                            int32_t audioType, void* data);
    // A particle generator's start sound: the request id, 0 when nothing
    // was sent. Not built yet: nothing is sent.
    static int32_t SendPAGEvent(uint32_t eventId, int32_t audioType, void* generator);
    // Not built yet (no audio objects, markers or music packages): false,
    // null, 0.0 and no load.
    static bool IsAudioObjectPlaying(int32_t globalId);
    static char* GetNextReachedMarkerNameForObject(const OBJ_tdst_GameObject_* object);
    static float GetNextReachedMarkerDelayToFollowingMarkerForObject(const OBJ_tdst_GameObject_* object);
    static void LoadMusicPackage(int32_t songKey);
    // Not built yet (the master-type managers and the reached-marker list):
    // null, and no marker kept.
    static void* GetMasterAudioType(int32_t masterType, bool stoppable);
    static void AddReachedMarker(const OBJ_tdst_GameObject_* object, const char* name, float delaySinceMarker,
                                 float delayToFollowingMarker, int32_t markerIndex);
    static void RemoveLastReachedMarker();
    // Nothing when the mode does not change. Pausing master types 0 to 5 on
    // entry, resuming them and stopping type 6 on leaving is not built yet.
    static void SetMicroGameCutMode(bool on);
    static bool IsInMicroGameCutMode();
    static void Update(int32_t unused);
    static void UpdateSoundEngine();
    static void Start();
    static void Load();
    static void Stop();
};
