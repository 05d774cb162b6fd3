// Sound requests on the command side: their start, the orders on a request,
// a sound object or a type, the kills with their spared requests, the
// change-volume event and the per-frame publication of multitrack channel
// volumes. Everything runs where sound commands execute (the main thread in
// the synchronous mode), under the public-interface lock; the repositories
// lock themselves. Volumes are dB, fixed volumes 16.16 dB, times seconds.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/base/snd_real.h"

class SNDObjectHandle;

namespace Vusk::Private {

// Registers the request (handle, pair, type count, live counter) and pushes
// its command: the handle, or -1 when the command failed (then the
// registration is already released). The mask is not used: a request
// always carries 0xFFF.
int32_t SendSoundRequest(void* soundObject, void* objectType, void* userData, const SNDObjectHandle& event,
                         int32_t playValue, float fadeTime, int32_t fadeType, uint32_t mask, int32_t excitation,
                         uint32_t flags);

// A volume in dB as 16.16 dB, truncated toward zero.
inline SndReal FixedVolume(float dB) { return static_cast<SndReal>(dB * 65536.0f); }

void SND_fn_vPauseSoundRequestImpl(int32_t request, float fadeTime, int32_t fadeType);
void SND_fn_vResumeSoundRequestImpl(int32_t request, float fadeTime, int32_t fadeType);
// A fade of exactly 0.0 ends the request at once.
void SND_fn_vStopSoundRequestWithFadeImpl(int32_t request, float fadeTime, int32_t fadeType);
// The stored position; without an entry -1.0 for a handle not given out yet
// and -2.0 for one that has ended.
float SND_fn_fGetPosSoundRequestImpl(int32_t request);
int32_t SND_fn_bIsSoundRequestPlayingImpl(int32_t request);
void* SND_fn_hAddSoundVolumeLineImpl();

// The orders on objects and types; a type without a record in the table is
// skipped by the volume ones.
void SND_fn_vChangeVolumeSoundObjectWithFadeImpl(void* objectType, void* soundObject, float volume, float fadeTime,
                                                 int32_t fadeType);
void SND_fn_vChangeVolumeSoundObjectTypeWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                     int32_t fadeType);
void SND_fn_vChangeVolumeAllSoundObjectsWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                     int32_t fadeType);
void SND_fn_vChangeVolumeAllSoundObjectsButOneWithFadeImpl(void* soundObject, void* objectType, float volume,
                                                           float fadeTime, int32_t fadeType);
// Every type, or every type but one, in table order.
void SND_fn_vChangeVolumeAllSoundObjectTypesWithFadeImpl(float volume, float fadeTime, int32_t fadeType);
void SND_fn_vChangeVolumeAllSoundObjectTypesButOneWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                               int32_t fadeType);

// Every association of the addressed sounds whose request is not in the
// spared list stops (at once for a fade of 0), and the object volume
// records may go once their associations have ended.
void KillSoundObjectWithFade(void* soundObject, void* objectType, float fadeTime, int32_t fadeType,
                             const int32_t* spared, uint32_t sparedCount);
void KillAllSoundObjectsWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* spared,
                                 uint32_t sparedCount);
void KillSoundObjectOnAllTypesWithFade(void* soundObject, float fadeTime, int32_t fadeType, const int32_t* spared,
                                       uint32_t sparedCount);

// Records the event as the last one started on the type.
void SetLastEventForSoundObjectType(void* objectType, uint32_t eventId);
// Kind 10: a type's or an object's volume; 1.
int32_t SendEventChangeVolume(void* soundObject, void* objectType, const SND_tdstBlockEvent& event);

// Once a sound frame: the project's multitrack channel volumes to their
// repository.
void UpdateMTTChannelInfo();

// The frame's twelve steps, numbered 1 to 12 as SND_fn_vSynchroSoundImpl
// runs them; an observer set here hears each number before its step runs.
// For tracing the frame; null otherwise.
using SND_tdfnSynchroStepObserver = void (*)(int32_t step);
extern SND_tdfnSynchroStepObserver g_pfnSynchroStepObserver;

}  // namespace Vusk::Private
