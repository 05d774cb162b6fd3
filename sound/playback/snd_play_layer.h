// The play layer: every resource is loaded, played and later driven by its
// kind. A play reserves one of 1,024 play slots, hands the request to the
// kind's play function and returns the slot as the caller's voice handle;
// every later operation on the handle goes through the kind's row of
// functions. The layer also starts, updates and stops the playback side,
// keeps the global effect, forwards the listeners and queues the
// resource-play notifications. Runs on the thread that executes sound
// commands (the main thread, synchronous mode); it has no lock of its own,
// reads resource records under the data lock and reaches the voices through
// the sound manager, which takes the tool lock.
#pragma once

#include <cstdint>
#include <vector>

#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_sound_param.h"

// The engine's start-up record, three words in this order.
struct _SND_tdstInitStruct {
    int32_t eExecutionMode;            // SND_ExecutionMode: 0 synchronous, 1 asynchronous
    int32_t bStackingViolationWarning;  // the package stacking-violation warning
    int32_t bUseASyncLoadingThread;     // non-zero: packages load on the package loading thread
};
static_assert(sizeof(_SND_tdstInitStruct) == 12, "three words");

// --- the kinds' rows ---------------------------------------------------------------
// Every entry takes the handle the kind's play function returned. Play gets
// the association's voice channel (-1 for a container's element; only the
// switch, random and theme kinds read it) and the voice's two play values
// (priority, quiet virtualisation), and answers a handle or
// SND_C_InvalidVoice.
struct SND_tdstPlayKind {
    bool (*Load)(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                 uint8_t* data);
    void* (*Play)(int32_t channel, _tduRefRes resource, _SoundParam* param, int32_t a, int32_t b,
                  const VUSKFXCHAININFO& fx);
    void (*Pause)(void* h);
    void (*Resume)(void* h);
    int32_t (*SetParam)(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx);
    void (*Stop)(void* h);
    float (*GetPos)(void* h);
    int32_t (*TestIsPlaying)(void* h, const CWaveMarkerParams* params);
    int32_t (*GetWaveMarkerOccurenceList)(void* h, const CWaveMarkerParams* params);
    int32_t (*SetDynamicVoice)(void* h, int32_t dynamic);
    int32_t (*IsAtomicObjectReferenced)(void* h, uint32_t id, uint32_t objectClass);
};
constexpr uint32_t SND_C_PlayKinds = 11;  // kinds 0 to 10; the others play nothing

// --- start, stop and per frame --------------------------------------------------------
// 1 when the sound manager started (and with it the container modules);
// else 0 and nothing of the layer is left running.
int32_t SND_fn_eInitSnd(const _SND_tdstInitStruct* init);
void SND_fn_vDesInitSnd();
// Once a frame, after the associations' update.
void SND_fn_vSynchroSnd();
bool SND_fn_bIsSndPlayInitDone();
// Gives the resource loader the kinds' loaders; the layer's start does it,
// and so may a reader of resources that starts nothing else.
void SND_fn_vInstallPlayLayerLoaders();

// --- playing and the generic operations (h: a handle SND_fn_lPlaySnd gave) ---------------
// The slot, or SND_C_InvalidVoice: no resource, no free slot (all 1,024 in
// use), a kind that plays nothing (0, 9, 10, above) or a failed play. The
// request's volume gets the resource's volume added first.
void* SND_fn_lPlaySnd(_tduRefRes resource, int32_t channel, _SoundParam* param, int32_t a, int32_t b,
                      const VUSKFXCHAININFO& fx);
// These three answer 0 once the sound ended; its slot is then released and
// the handle must be dropped.
int32_t SND_fn_bSetParamSnd(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx);
int32_t SNDPLAY_SetDynamicVoice(void* h, int32_t dynamic);
int32_t SND_fn_bTestIsPlayingSnd(void* h, const CWaveMarkerParams* params);
int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void* h, const CWaveMarkerParams* params);
void SND_fn_vStopSnd(void* h);
void SND_fn_vPauseSnd(void* h);
void SND_fn_vResumeSnd(void* h);
// Seconds; -1.0 for a slot that is not in use.
float SND_fn_fGetPosSnd(void* h);
// A multitrack channel's track volume (16.16 dB over 16.16 seconds): kept
// in the project's channel table for tracks 0 to 15 and faded on the
// channel's playing multitracks.
void SND_fn_vChangeTrackVolumeSnd(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
int32_t SND_IsAtomicObjectReferencedByVoice(void* h, uint32_t id, uint32_t objectClass);

// --- the slots of theme part transitions (snd_theme_transition.h) ---------------------------
// What a transition reads of its slot.
struct SND_tdstPlaySlotState {
    bool bFree;
    bool bActive;
    void* hKind;
    _tduRefRes stResource;
};
// A reserved slot, or null when all are in use.
void* SND_fn_pReservePlaySlot();
// The slot given the kind handle, the resource and the user value; an
// invalid handle releases it and answers SND_C_InvalidVoice.
void* SND_fn_pAssociatePlaySlot(void* slot, void* kindHandle, _tduRefRes resource, uint32_t user);
void SND_fn_vReleasePlaySlot(void* slot);
// False for a handle that is no slot.
bool SND_fn_bGetPlaySlotState(void* slot, SND_tdstPlaySlotState* out);
void SND_fn_vSetPlaySlotResource(void* slot, _tduRefRes resource);
void SND_fn_vSetPlaySlotPaused(void* slot, uint32_t paused);
// Adds a resource volume to the request's, down to the -96 dB floor.
void SND_fn_vUpdateDynVolume(_SoundParam* param, int32_t volume);

// --- what a resource is ------------------------------------------------------------------
// Seconds; -1.0 when it cannot be computed.
float SND_fn_fGetLengthSnd(_tduRefRes resource);
// 1 mono, 2 stereo, 3 anything else (also no channel count).
int32_t SND_fn_tdeGetResourceMaxNbChannel(const _tdstBlockResourceMem& resource);
// Whether the reference resolves (under the data lock) to the resource of
// that object id: a container's own id counts as referenced by its voice.
bool SND_fn_bIsResourceOfId(_tduRefRes resource, uint32_t id);
// Whether count records of the size lie whole, at a 4-byte boundary, at
// the offset of the resource's data (no records always fit).
bool SND_fn_bTableFitsResourceData(const _tdstBlockResourceMem& mem, uint32_t offset, uint32_t count, uint32_t size);

// --- the global effect (a reverb preset id, -1 for none) ----------------------------------
void SND_fn_vSetEffectSnd(uint32_t effect);
uint32_t SND_fn_vGetEffectSnd();

// --- listeners -----------------------------------------------------------------------------
// -1 when none can be made.
void* SND_fn_hCreateMicroSnd(_MicroParam* param);
void SND_fn_vSetMicroParamSnd(void* micro, _MicroParam* param);
void SND_fn_vDestroyMicroSnd(void* micro);

// The sound manager's answer for an output mode (_SND_tdeAudioMode): not
// built yet, no mode is reported as supported.
bool SND_fn_bIsAudioModeSupportedSnd(int32_t audioMode);

// --- resource-play notifications -------------------------------------------------------------
// Seven words: the resource's id, -1, the request's event, game object,
// emitter and request, and the resource's notification value.
struct SND_tdstResourcePlayInfoOccurence {
    uint32_t aulWords[7];
};
// The occurrences waiting for a sound object type that listens; the public
// interface registers a type and takes its pending records each frame.
class ResourcePlaySubjects {
public:
    static ResourcePlaySubjects& Instance();
    void Listen(uint32_t objectType);
    void StopListening(uint32_t objectType);
    // Null when nobody listens to the type.
    std::vector<SND_tdstResourcePlayInfoOccurence>* Pending(uint32_t objectType);

private:
    std::vector<std::pair<uint32_t, std::vector<SND_tdstResourcePlayInfoOccurence>>> m_Subjects;  // by type
};
// The wave-marker producer: the public interface's subject of the sound
// object type gets the occurrence, dropped when the type has no callback.
// Null while no public interface runs.
struct SND_tdstWaveMarkerOccurence;
extern void (*SND_g_pfnPostWaveMarker)(void* objectType, const SND_tdstWaveMarkerOccurence& occurrence);
// The global switch that asks for every sample's notification; never set.
int32_t SND_AreAllSampleResourceCallbacksReceived();
