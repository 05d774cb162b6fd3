// Associations: the live state of one sound request. An association ties a
// request (game object, object type, emitter, event) to what plays it -- a
// voice of the play layer, or child associations -- and every frame rebuilds
// its sound parameters, applies its fades and publishes its position and
// length to the sound request repository. Everything here runs on the thread
// that executes sound commands and the frame's update; the list has no lock.
// Event records are read under the data lock; callback objects under the
// callback server's lock. Volumes are 16.16 dB, fade durations 16.16 seconds.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/base/snd_real.h"
#include "sound/base/snd_synth_types.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_callback_client.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_sound_param.h"

struct VUSKFXCHAININFO;

// Posted when a request the game asked for dies: game object, emitter,
// event id, request handle.
struct SND_tdstDeadSoundRequestInfoOccurence {
    void* pGameObject;
    void* pEmitter;
    uint32_t ulEventId;
    int32_t lSoundRequest;
};

// What the associations ask of the public interface's type table and
// listeners. The public interface fills it at its start and clears it at
// its end. While it is empty (a play layer started alone, as the tools and
// the lower layers' tests do) every type plays at 0 dB with no effect chain.
struct SND_tdstAssoHooks {
    // The type's record, or null for a type that was never registered (the
    // request is then refused).
    void* (*FindTypeInfos)(void* objectType);
    VUSKFXCHAININFO* (*GetFxChain)(void* objectType);
    SndReal (*GetTypeVolume)(void* infos);
    SndReal (*GetObjectVolume)(void* infos, void* gameObject);
    void (*SetObjectVolume)(void* infos, void* gameObject, SndReal level, float seconds, int32_t fadeType);
    void (*DeleteObjectVolume)(void* infos, void* gameObject);
    void (*IncObjectVolumeAssoRef)(void* infos, void* gameObject);
    void (*DecObjectVolumeAssoRef)(void* infos, void* gameObject);
    // The type's volume line, or null for none.
    void* (*GetVolumeLine)(void* infos);
    void (*GarbageCollectVolumes)();
    // The first listener's handle, and the number of active listeners.
    void* (*GetFirstMicro)();
    uint32_t (*GetNbActiveMicros)();
    // Kinds 8 and 10: 1 when the action ran.
    int32_t (*SendEventEffect)(const SND_tdstBlockEvent& event);
    int32_t (*SendEventChangeVolume)(void* gameObject, void* objectType, const SND_tdstBlockEvent& event);
    // The dead-request subject; null: nobody listens.
    void (*PostDeadSoundRequest)(void* objectType, const SND_tdstDeadSoundRequestInfoOccurence& occurrence);
};
extern SND_tdstAssoHooks SND_g_AssoHooks;

enum _SND_tdeSynthExcitationType : int32_t {
    SND_SYNTH_EXCITATION_NONE = 0,
    SND_SYNTH_EXCITATION_IMPACT = 1,
    SND_SYNTH_EXCITATION_ROLLING = 2,
    SND_SYNTH_EXCITATION_SCRAPING = 3,
    SND_SYNTH_EXCITATION_STOP_ROLLING = 4,
    SND_SYNTH_EXCITATION_STOP_SCRAPING = 5,
};
using SND_AtomicVUSKObjectType = uint32_t;  // an object class word

namespace Vusk::Private {

using SndEventRef = ObjectHandle<SND_tdstBlockEvent>;

constexpr int32_t SND_C_MaxAssociations = 256;
constexpr int32_t SND_C_PriorityFromEvent = static_cast<int32_t>(0x80000001u);
constexpr uint32_t SND_C_NoStartingPart = 0xFFF;
constexpr int32_t SND_C_CallbackFailure = static_cast<int32_t>(0x80004005u);
inline void* const SND_C_NoGameObject = reinterpret_cast<void*>(intptr_t{-1});
// The voice reports that it plays with no single position.
constexpr float SND_C_PositionSeveral = -5.0f;
constexpr uint32_t SND_C_RequestPublishPosition = 1;

// A volume sum, never under the -96 dB floor.
inline SndReal AddClamped(SndReal volume, SndReal level) {
    const int64_t sum = int64_t{volume} + level;
    return sum < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : static_cast<SndReal>(sum > INT32_MAX ? INT32_MAX : sum);
}
// A pause or stop shorter than one 16.16 tick would record its target with
// no fade and leave the sound as it was: it acts at once instead.
inline float AtOnceWhenBelowATick(float fadeTime) {
    return SND_fn_rSecondsToReal(fadeTime) <= 0 ? 0.0f : fadeTime;
}

// Event kinds and the word offsets the associations read.
enum : uint32_t {
    kEventPlay = 1,
    kEventStop = 2,
    kEventStopAll = 3,
    kEventStopNGo = 4,
    kEventEffect = 8,
    kEventPlayCallbacks = 9,
    kEventChangeVolume = 10,
    kEventSwitch = 11,
    kEventMulti = 12,
};

// A running volume fade; settled when hTimer is SND_C_InvalidTimer.
struct AssoFade {
    SndTimerHandle hTimer = SND_C_InvalidTimer;
    SndReal rFrom = 0;
    SndReal rTo = 0;
    SndReal rDuration = 0;
    int32_t eFadeType = 0;
    int32_t lDirection = 0;  // 0 settled, 1 rising, 2 falling

    bool HasTimer() const { return hTimer != SND_C_InvalidTimer && hTimer != nullptr; }
    void Settle();
    SndReal Current();
    // Whether a retarget to the same point would change nothing.
    bool Targets(SndReal target, float seconds, int32_t fadeType) const;
    void Retarget(SndReal target, float seconds, int32_t fadeType, bool shorten);
};

class Asso;
struct AssoList {
    Asso* m_pHead = nullptr;
    Asso* m_pTail = nullptr;
    int32_t m_lCount = 0;
    void Append(Asso* asso);
    void InsertAfter(Asso* at, Asso* asso);
    void Unlink(Asso* asso);
};

class Asso {
public:
    Asso(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
         const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags, int32_t& status);
    virtual ~Asso();
    Asso(const Asso&) = delete;
    Asso& operator=(const Asso&) = delete;

    // --- the kinds' operations ---
    virtual int32_t GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) = 0;
    virtual void SetDynamic(int32_t dynamic);
    virtual void UpdateSoundRequestRepository();
    virtual void StopWithFade(float fadeTime, int32_t fadeType) = 0;
    virtual float GetPlaybackPosition();
    virtual float ComputePlaybackPosition() = 0;
    virtual float GetLength() const { return -1.0f; }
    // Nonzero on success.
    virtual int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                               int32_t excitation) = 0;
    // 0 once the association has ended.
    virtual int32_t SetParamAsso(_SoundParam& params) = 0;
    virtual int32_t IsDynamic() const { return m_bDynamic; }
    virtual void GetEventParam(int32_t update3D) = 0;
    virtual void PauseAsso() = 0;
    virtual void ResumeAsso() = 0;
    virtual int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type);
    virtual int32_t InitCallbackObjects();
    // Nonzero when every child is gone afterwards (kinds with children).
    virtual int32_t PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType);

    // --- the list and its life ---
    static void InitAsso();
    static int32_t CreateAsso(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                              const _SoundParam* params, const SndEventRef& event, float fadeTime, int32_t fadeType,
                              uint32_t startingPart, int32_t priority, int32_t excitation, int32_t soundRequest,
                              int32_t registered, uint32_t requestFlags, Asso*& out);
    void AddAsso();
    static void KillAndDestroyAsso(Asso*& asso);
    static void SynchroAsso();
    // A new request handle, counted in the repositories as a request
    // command counts it (-1 and nothing counted without a repository);
    // UndoRegistration takes the counts back.
    static int32_t RegisterSoundRequest(void* gameObject, void* objectType);
    static void UndoRegistration(void* gameObject, void* objectType, int32_t soundRequest);

    // --- operations on many associations ---
    static void StopObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* except,
                                       uint32_t count);
    static void StopAllSoundWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType,
                                     const int32_t* except, uint32_t count);
    static void StopSoundEventWithFade(void* gameObject, void* objectType, const SndEventRef& event, float fadeTime,
                                       int32_t fadeType);
    static void StopSoundEventWithFadeRecursive(Asso** slot, const SndEventRef& event, float fadeTime,
                                                int32_t fadeType);
    static void PauseAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType);
    static void ResumeAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType);
    static void PauseSoundObjectWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType);
    static void ResumeSoundObjectWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType);
    static void PauseSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType);
    static void ResumeSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType);
    static void PauseAllSoundObjectTypesButOneWithFade(void* objectType, float fadeTime, int32_t fadeType);
    static void ResumeAllSoundObjectTypesButOneWithFade(void* objectType, float fadeTime, int32_t fadeType);
    static void ChangeVolumeAllSoundObjectsWithFade(void* objectType, float volume, float fadeTime, int32_t fadeType);
    static void ChangeVolumeAllSoundObjectsButOneWithFade(void* gameObject, void* objectType, float volume,
                                                          float fadeTime, int32_t fadeType);
    static Asso* GetAssoFromSoundRequest(int32_t soundRequest);
    static uint32_t GetNbAssoObjectType(void* gameObject, void* objectType);
    static int32_t StopOnAtomicUnload(uint32_t atomicId, SND_AtomicVUSKObjectType type, int32_t unused);
    static int32_t GetCanalVoice(void* gameObject, void* objectType, const SndEventRef& event);
    int32_t IsAssoToStop(const int32_t* except, uint32_t count) const;

    // --- one association's fades, volume and game data ---
    void PauseWithFade(float fadeTime, int32_t fadeType);
    void ResumeWithFade(float fadeTime, int32_t fadeType);
    void ChangeVolumeWithFade(SndReal level, float fadeTime, int32_t fadeType);
    void UpdateVolFadeOutForPause();
    void UpdateVolFadeInForResume();
    // 1: the target of the change; else its current level.
    SndReal GetVolume(int32_t valueType);
    void GetObjectParam(int32_t update3D);
    void GetObjectPosition(SND_tdstVectorFloat* out);
    void GetObjectSpeed(SND_tdstVectorFloat* out);

    // The event's word at a byte offset; 0 when the event is not loaded.
    uint32_t EventWord(uint32_t offset) const;
    uint32_t EventKind() const { return EventWord(4); }
    const VUSKFXCHAININFO& FxChain() const;

    static AssoList m_AssociationList;

    SndEventRef m_hEvent;
    void* m_pGameObject;
    void* m_pObjectType;
    void* m_pEmitter;
    int32_t m_lSoundRequest;
    int32_t m_lPauseCount = 0;
    int32_t m_lAssoKind = 0;
    AssoFade m_stPauseFade;
    _SoundParam m_stSoundParam{};
    SndReal m_rVolumeChange = 0;
    SndReal m_rVolumeChangeTarget = 0;
    AssoFade m_stVolumeChangeFade;
    int32_t m_bResumePending = 0;
    int32_t m_bNotifyDeath;
    int32_t m_bDynamic;
    int32_t m_bCallbackObjectsReady = 0;
    int32_t m_bRegistered;
    int32_t m_bLengthPublished = 0;
    void* m_pTypeInfos = nullptr;
    uint32_t m_ulRequestFlags;
    float m_fPlaybackPosition = 0.0f;
    int32_t m_bPositionDirty = 1;
    SingleCallbackClient<CPosSpeedCallbackObject> m_PosSpeedClient;
    SingleCallbackClient<PitchPanVolCallbackObject> m_PitchPanVolClient;
    SingleCallbackClient<RolloffCallbackObject> m_RolloffClient;
    SingleCallbackClient<OccObstCallbackObject> m_OccObstClient;
    SingleCallbackClient<MicroLinkCallbackObject> m_MicroLinkClient;
    Asso* m_pNext = nullptr;
    Asso* m_pPrev = nullptr;
    AssoList* m_pList = nullptr;
};

// A play event's association: one voice of the play layer.
class AssoPlay : public Asso {
public:
    AssoPlay(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
             const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
             int32_t& status);
    ~AssoPlay() override;

    int32_t GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) override;
    void SetDynamic(int32_t dynamic) override;
    void StopWithFade(float fadeTime, int32_t fadeType) override;
    float ComputePlaybackPosition() override;
    float GetLength() const override;
    int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                       int32_t excitation) override;
    int32_t SetParamAsso(_SoundParam& params) override;
    void GetEventParam(int32_t update3D) override;
    void PauseAsso() override;
    void ResumeAsso() override;
    int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) override;

    void UpdateObjectRolloffInSoundParam();
    void SetVolFadeIn();
    // 0 once the stop fade has completed.
    int32_t SetVolFadeOut();

    void* m_pVoice = SND_C_InvalidVoice;
    SndReal m_rDetunedPitch = SND_C_RealOne;
    _tduRefRes m_ResourceRef{0};
    AssoFade m_stFadeIn;
    AssoFade m_stFadeOut;
    int32_t m_lCanalVoice = -1;
    int32_t m_bFadeInStarted = 0;
};

// The three synthesis callbacks of a sound object type; each fills the
// record for (game object, emitter). A null entry: the type has none.
struct SND_tdstSynthCallbacks {
    void (*pfnImpact)(void* gameObject, void* emitter, SND_tdstSynthImpactParam& impact);
    void (*pfnRolling)(void* gameObject, void* emitter, SND_tdstSynthRollingParam& rolling);
    void (*pfnScraping)(void* gameObject, void* emitter, SND_tdstSynthScrapingParam& scraping);
};
// Installs (or, with null, removes) a type's synthesis callbacks; false when
// the table of types is full. The types are forgotten by InitAsso.
bool SND_fn_bSetSynthCallbacks(void* objectType, const SND_tdstSynthCallbacks* callbacks);

// A play event with the synthesis flag: an impact, a rolling or a scraping
// of the event's synthesis resource on a voice of the synthesis manager, or
// the stop of a live rolling or scraping. No volume fade applies to it.
class AssoPlaySynth : public AssoPlay {
public:
    AssoPlaySynth(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
                  const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
                  int32_t& status);
    ~AssoPlaySynth() override;

    void SetDynamic(int32_t dynamic) override;
    float ComputePlaybackPosition() override;
    int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                       int32_t excitation) override;
    int32_t SetParamAsso(_SoundParam& params) override;
    void PauseAsso() override;
    void ResumeAsso() override;
    int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) override;

    // The voice, SND_C_InvalidVoice when it did not start, or 0 after a
    // stop excitation.
    void* PlayAssoSynth(int32_t priority, const VUSKFXCHAININFO& fx);
    int32_t SetParamAssoSynth();
    static AssoPlaySynth* FindAssoSynth(void* gameObject, void* objectType, int32_t excitation);
    int32_t GetSynthChannelId() const;
    // 1 when the type's callback filled the record.
    int32_t GetSynthImpactParam(SND_tdstSynthImpactParam& impact) const;
    int32_t GetSynthRollingParam(SND_tdstSynthRollingParam& rolling) const;
    int32_t GetSynthScrapingParam(SND_tdstSynthScrapingParam& scraping) const;

    static int32_t m_lNewSynthChannelId;
    int32_t m_lSynthChannel = -1;
    int32_t m_eExcitation = SND_SYNTH_EXCITATION_NONE;
};

// Plays the event a game-given switch value selects.
class AssoSwitch : public Asso {
public:
    AssoSwitch(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
               const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
               int32_t& status);
    ~AssoSwitch() override;

    int32_t GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) override;
    void SetDynamic(int32_t dynamic) override;
    void UpdateSoundRequestRepository() override;
    void StopWithFade(float fadeTime, int32_t fadeType) override;
    float ComputePlaybackPosition() override;
    int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                       int32_t excitation) override;
    int32_t SetParamAsso(_SoundParam& params) override;
    int32_t IsDynamic() const override;
    void GetEventParam(int32_t update3D) override;
    void PauseAsso() override;
    void ResumeAsso() override;
    int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) override;
    int32_t InitCallbackObjects() override;
    int32_t PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) override;

    uint32_t m_ulSwitchValue = 0xFFFFFFFFu;
    Asso* m_pChild = nullptr;
    SingleCallbackClient<SwitchCallbackObject> m_SwitchClient;
};

struct StoppedRequestNode {
    int32_t m_lSoundRequest;
    StoppedRequestNode* m_pNext;
    StoppedRequestNode* m_pPrev;
};

// Stops one event's (or every) association of its game object and type, then
// starts another event.
class AssoStopNGo : public Asso {
public:
    AssoStopNGo(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
                const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
                int32_t& status);
    ~AssoStopNGo() override;

    int32_t GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) override;
    void SetDynamic(int32_t dynamic) override;
    void UpdateSoundRequestRepository() override;
    void StopWithFade(float fadeTime, int32_t fadeType) override;
    float ComputePlaybackPosition() override;
    int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                       int32_t excitation) override;
    int32_t SetParamAsso(_SoundParam& params) override;
    int32_t IsDynamic() const override;
    void GetEventParam(int32_t update3D) override;
    void PauseAsso() override;
    void ResumeAsso() override;
    int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) override;
    int32_t PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) override;

    int32_t GetStopAssoForStopNGo();
    void ProcessStopOfStopNGo(float fadeTime, int32_t fadeType);
    void FreeStoppedRequests();

    Asso* m_pGoChild = nullptr;
    StoppedRequestNode* m_pStoppedHead = nullptr;
    StoppedRequestNode* m_pStoppedTail = nullptr;
    int32_t m_lStoppedCount = 0;
};

// Starts several events together; lives while one of them plays.
class AssoMultiEvent : public Asso {
public:
    AssoMultiEvent(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
                   const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
                   int32_t& status);
    ~AssoMultiEvent() override;

    int32_t GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) override;
    void SetDynamic(int32_t dynamic) override;
    void UpdateSoundRequestRepository() override;
    void StopWithFade(float fadeTime, int32_t fadeType) override;
    float ComputePlaybackPosition() override { return -1.0f; }
    int32_t Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                       int32_t excitation) override;
    int32_t SetParamAsso(_SoundParam& params) override;
    int32_t IsDynamic() const override;
    void GetEventParam(int32_t update3D) override;
    void PauseAsso() override;
    void ResumeAsso() override;
    int32_t IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) override;
    int32_t PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) override;

    AssoList m_Children;
};

// The event an event reference word names (a table index), counted; null
// for no reference.
SndEventRef SND_fn_hEventFromReference(uint32_t reference);
// The default fade of an event by its kind, in seconds, and its type.
float GetFadeDuration(const SndEventRef& event);
int32_t GetTypeOfFade(const SndEventRef& event);
// Stop and stop-all events (kinds 2 and 3): 1.
int32_t SendEventStop(void* gameObject, void* objectType, const SndEventRef& event);
int32_t SendEventStopAll(void* gameObject, void* objectType, const SndEventRef& event);
// The questions asked of every association before an atomic object is
// unloaded. A roll-off reference uses the object when the class is the
// roll-off class and the reference names that loaded roll-off; an event,
// when it is loaded and is the object (event class) or its play kind's
// roll-off reference uses it (roll-off class).
bool IsAtomicObjectReferencedByRolloff(const UnionFriendlyObjectHandle<tdstRolloff>& rolloff, uint32_t objectId,
                                       SND_AtomicVUSKObjectType objectClass);
bool IsAtomicObjectReferencedByEvent(const SndEventRef& event, uint32_t objectId,
                                     SND_AtomicVUSKObjectType objectClass);

}  // namespace Vusk::Private
