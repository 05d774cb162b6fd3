// The engine's audio manager as the program calls it: its start and stop,
// the frame update, and the one entry point, SendMessage, through which
// every part of the engine plays, stops, pauses and resumes sounds (the road
// in audio_messages.cpp). Main thread; the world loader thread uses it only
// while the main thread waits for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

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
constexpr int32_t AUDIO_Cl_MsgStop = 8;
constexpr int32_t AUDIO_Cl_MsgPause = 14;
constexpr int32_t AUDIO_Cl_MsgResume = 15;
// Game-object messages.
constexpr int32_t AUDIO_Cl_MsgPauseObject = 16;
constexpr int32_t AUDIO_Cl_MsgResumeObject = 17;
constexpr int32_t AUDIO_Cl_MsgStopObject = 18;
// Master-type messages: the parameter pointer's value is the master type.
constexpr int32_t AUDIO_Cl_MsgOpenGate = 19;
constexpr int32_t AUDIO_Cl_MsgCloseGate = 20;
constexpr int32_t AUDIO_Cl_MsgEnableType = 21;
constexpr int32_t AUDIO_Cl_MsgDisableType = 22;
constexpr int32_t AUDIO_Cl_MsgPauseType = 23;
constexpr int32_t AUDIO_Cl_MsgResumeType = 24;
constexpr int32_t AUDIO_Cl_MsgStopType = 25;
// State messages: the parameter pointer's value is the state.
constexpr int32_t AUDIO_Cl_MsgPushState = 9;
constexpr int32_t AUDIO_Cl_MsgPopState = 10;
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

// What the audio manager asks of the layers above it, filled by the program:
// the script message of a master type's play request, and the video
// players' audio synchronisation after each sound-engine frame. Empty
// entries do nothing.
struct AUDIO_tdstManagerHooks {
    void (*PostMasterTypeRequest)(int32_t number, uint32_t eventId);
    void (*BIKUpdateAudioSync)();
};
extern AUDIO_tdstManagerHooks AUDIO_g_ManagerHooks;

// Fills the world's and the objects' audio entries (messages, package
// loads, an object's deletion); the program calls them with its services.
void AUDIO_ConnectServices();
void AUDIO_DisconnectServices();

class CAudioObject;
class CMasterTypeManager;
class CStream;

class CAudioManager {
public:
    static constexpr int32_t kPendingSlots = 64;
    // A slot of the ring of events waiting to play.
    struct SQueuedEvent {
        CAudioObject* pAudioObject = nullptr;
        float fTime = 0.0f;  // seconds, when queued
        int32_t eRequestStatus = 0;
        void Clear() { *this = SQueuedEvent{}; }
        void Fill(CAudioObject* object, float time, int32_t status) {
            pAudioObject = object;
            fTime = time;
            eRequestStatus = status;
        }
    };
    // A wave marker the sound engine reported on a game object this frame.
    struct stReachedMarker {
        const OBJ_tdst_GameObject_* pGameObject;
        char* szName;  // owned
        uint8_t bSkipped;
        float fDelaySinceMarker;
        float fDelayToFollowingMarker;
        uint32_t ulMarkerIndex;
    };

    CAudioManager();
    ~CAudioManager();
    CAudioManager(const CAudioManager&) = delete;
    CAudioManager& operator=(const CAudioManager&) = delete;

    static CAudioManager* ms_pInstance;
    // Messages come from the main loop and from the disc-error and reset
    // thread (the power button's pause, the end of a disc-error episode);
    // each message runs the layer's update, so messages and the frame
    // update take this lock in turn.
    static std::recursive_mutex ms_Lock;
    // Marks, for the thread it runs on, a stretch inside the layer's locks:
    // ms_Lock, and the sound engine's frame, whose interface lock is held
    // while marker callbacks run the game's scripts. The disc-error thread
    // and the console's requests take those locks to pause the sound, so a
    // thread inside them must not wait for either at the program's gate.
    class CHeldByThisThread {
    public:
        CHeldByThisThread();
        ~CHeldByThisThread();
        CHeldByThisThread(const CHeldByThisThread&) = delete;
        CHeldByThisThread& operator=(const CHeldByThisThread&) = delete;
    };
    static bool IsHeldByThisThread();
    static uint8_t ms_bSoundEnabled;
    static uint8_t ms_bIsInitialized;
    static uint8_t ms_bInMicroGameCut;
    static uint8_t ms_bVerbose;
    static uint8_t ms_bVerboseAllSamples;
    static uint8_t ms_bAtomicLoading;
    static void* ms_pMasterAudioTypesStopable[7];
    static void* ms_pMasterAudioTypesNotStopable[7];
    static CMasterTypeManager* ms_pMasterTypeManagers[7];
    static SQueuedEvent ms_stPendingEventList[kPendingSlots];
    // The request of the last pause/resume jingle sent, -1 when none.
    static int32_t g_hPauseResumeRequestId;

    static void SetVerbose(bool verbose, bool verboseAllSamples);
    static void SetAtomicLoading(bool atomic);
    static bool IsActive();

    // --- lifecycle (audio_manager.cpp) ---
    // Starts the sound engine and the layer over it; with an engine already
    // started by the caller, the layer starts over that one.
    static void Start();
    // Loads the sound project from the sound data directories once the layer
    // has started; the worlds' packages follow their worlds.
    static bool Load();
    static void Initialize();
    static void CreateMasterAudioTypes();
    static void CreateMasterTypeManagers();
    static void Stop();
    static bool UnloadAllPackages();
    // The layer's frame; also run after every message.
    static void Update(int32_t updateSoundEngine);
    // The frame's work under the layer's lock; true when the sound engine
    // asked for a disc check, which the caller runs once the lock is let go.
    static bool UpdateLocked(int32_t updateSoundEngine);
    static void UpdateSoundEngine();
    // In a run whose frames pace the mix (the mixer's synchronous clock), the
    // next update mixes the share of this many 60ths of a second instead of
    // one: the frame before it took them.
    static void SetNextUpdateSixtieths(uint32_t sixtieths);
    static void PerformLanguageChange();

    // --- services (audio_manager.cpp) ---
    static bool IsAudioObjectPlaying(int32_t globalId);
    // Seconds into the sound, -1 when the object has no playing request.
    static float GetSoundProgress(int32_t globalId);
    static void SetReverbType(int32_t type);
    static bool IsAdditionalFeatureEnabled(int32_t) { return false; }
    // Master types 0 to 5 paused on entry and resumed on leaving, when type
    // 6 is stopped; nothing when the mode does not change.
    static void SetMicroGameCutMode(bool on);
    static bool IsInMicroGameCutMode() { return ms_bInMicroGameCut != 0; }
    // The package "Music_0x%08x" of the key, loaded once; -1 before start.
    static void* LoadMusicPackage(uint32_t songKey);
    // Forgets the object's per-object sound properties.
    static void GameObjectDeleted(OBJ_tdst_GameObject_* object);
    static void AddReachedMarker(const OBJ_tdst_GameObject_* object, const char* name, float delaySinceMarker,
                                 float delayToFollowingMarker, uint32_t markerIndex);
    // The oldest marker of the object this frame; null (and -1 for the
    // delay) when none.
    static stReachedMarker* GetNextReachedMarkerForObject(const OBJ_tdst_GameObject_* object);
    static char* GetNextReachedMarkerNameForObject(const OBJ_tdst_GameObject_* object);
    static float GetNextReachedMarkerDelayToFollowingMarkerForObject(const OBJ_tdst_GameObject_* object);
    static void RemoveLastReachedMarker();
    static void ClearReachedMarkersList();
    static void EnterState(int32_t state);
    static void ExitState();

    // --- messages and the event road (audio_messages.cpp) ---
    // 0 before start, for message numbers outside 1 to 30 and for the
    // messages without effect; a play gives the new or pending object's
    // global id (-1 when none); the other event messages the object's
    // global id (-1 when not found); the rest 1.
    static int32_t SendMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                               int32_t audioType, void* data);
    static CAudioObject* SendEvent(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                   int32_t forcedGlobalId);
    // The request id, 0 when nothing was sent.
    static int32_t SendPAGEvent(uint32_t eventId, int32_t audioType, void* generator);
    static void StopEvent(CAudioObject* object, float fade);
    static void PauseEvent(CAudioObject* object, float fade);
    static void ResumeEvent(CAudioObject* object, float fade);
    static int32_t EvaluatePlayRequest(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                       int32_t source, CStream** stream, CAudioObject** pending);
    static int32_t GetStreamForRequest(int32_t status, int32_t audioType, int32_t source, CStream** stream);
    static int32_t SendSoundRequestId(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object);
    static void QueueEvent(CAudioObject* object, int32_t status);
    static void IncreasePendingEventListIndex();
    static void UpdatePendingEvents();
    static CAudioObject* SendQueuedEvent(SQueuedEvent* slot);
    static CAudioObject* SendQueuedEventOnSharedStream(SQueuedEvent* slot);
    static CAudioObject* SendQueuedEventResume(SQueuedEvent* slot);
    static void RemoveQueuedEvent(const CAudioObject* object);
    static void RemoveQueuedEventsOnGameObject(const OBJ_tdst_GameObject_* object);
    static void RemoveQueuedEventsOfType(int32_t masterType);
    static void RemoveAllQueuedEvents();
    static void PauseAllSoundsOfType(int32_t masterType);
    static void ResumeAllSoundsOfType(int32_t masterType);
    static void StopAllSoundsOfType(int32_t masterType);
    static void PauseAllSounds_FadeByType();
    static void ResumeAllSounds_FadeByType();
    static int32_t PauseAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object);
    static int32_t ResumeAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object);
    static int32_t StopAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object);
    // Null for a type outside 1 to 31 or without a master type.
    static void* GetMasterFromSubType(int32_t audioType, bool stoppable);
    static void* GetMasterAudioType(int32_t masterType, bool stoppable);
    // The engine clock in seconds.
    static float CurrentTime();

    // Members.
    float m_fLastPendingPass = 0.0f;
    int32_t m_iPendingWriteIndex = 0;
    int32_t m_bLanguageChange = 0;
    float m_fLanguageChangeTimer = 0.0f;
    struct SStoredEvent {
        int32_t iGlobalId = -1;
        uint32_t ulEventId = K_SoundEventId_None;
        int32_t iAudioType = 0;
        const OBJ_tdst_GameObject_* pGameObject = nullptr;
    } m_stStoredEvent;
    std::vector<stReachedMarker> m_ReachedMarkers;
};
