// The public interface's requests, controls and registrations: what a game
// calls to start, steer and watch sounds and to hand the engine its
// callbacks. Each call posts its command in the calling frame of the
// command transport, so none may come before SND_fn_eInitSound or after
// SND_fn_vDesInitSound. Volumes are dB, times seconds; request -1 is none.
#pragma once

#include <cstdint>

#include "sound/api/snd_callback_registration.h"
#include "sound/api/snd_notifications.h"
#include "sound/api/snd_object_volume.h"
#include "sound/commands/snd_atomic_command.h"

// --- requests ---
// The new request, or -1 when it did not start (synchronous mode). The mask
// has no effect; the play value 0x80000001 stands for the event's own; flags
// bit 0 keeps the request's position unset until its sound publishes one.
int32_t SND_fn_lSendSoundRequest(void* soundObject, void* objectType, const SNDObjectHandle& event, float fadeTime,
                                 int32_t fadeType, uint32_t mask, void* userData, int32_t playValue, uint32_t flags);
// A request that strikes a synthesised event (one whose synthesis word is
// set): as above, with the excitation it plays with. The plain request
// carries none, and the synthesis association refuses that.
int32_t SND_fn_lSendSynthSoundRequest(void* soundObject, void* objectType, const SNDObjectHandle& event,
                                      float fadeTime, int32_t fadeType, void* userData, int32_t playValue,
                                      uint32_t flags, int32_t excitation);
// True for a loaded event that plays through the synthesis association.
bool SND_fn_bIsSynthesisEvent(const SNDObjectHandle& event);
void SND_fn_vPauseSoundRequest(int32_t request, float fadeTime, int32_t fadeType);
void SND_fn_vResumeSoundRequest(int32_t request, float fadeTime, int32_t fadeType);
// A fade time of 0.0 stops at once.
void SND_fn_vStopSoundRequestWithFade(int32_t request, float fadeTime, int32_t fadeType);
// Clamped into -96 to 0 dB.
void SND_fn_vChangeVolumeSoundRequest(int32_t request, float volume, float fadeTime, int32_t fadeType);
// Seconds; -1.0 before the request started or for request -1, -2.0 once
// it has ended.
float SND_fn_fGetPosSoundRequest(int32_t request);
int32_t SND_fn_bIsSoundRequestPlaying(int32_t request);

// --- sound objects and types ---
// Every sound of the object and type but the spared requests stops at once;
// the caller's array may be reused on return.
void SND_fn_vKillSoundObject(void* soundObject, void* objectType, const int32_t* spared, uint32_t sparedCount);
void SND_fn_vKillAllSoundObjectsWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* spared,
                                         uint32_t sparedCount);
void SND_fn_vKillAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType, const int32_t* spared,
                                             uint32_t sparedCount);
void SND_fn_vPauseSoundObject(void* soundObject, void* objectType);
void SND_fn_vResumeSoundObject(void* soundObject, void* objectType);
void SND_fn_vPauseSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType);
void SND_fn_vResumeSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType);
// Clamped into -96 to 0 dB.
void SND_fn_vChangeVolumeSoundObjectType(void* objectType, float volume);

// --- volume lines and the effect (the version is snd_package.h's) ---
void* SND_fn_hAddSoundVolumeLine();
// A volume outside -96 to 0 dB is ignored.
void SND_fn_vSetSoundVolumeLine(void* volumeLine, float volume);
void SND_fn_vSetSoundEffect(uint32_t effect);
// 0xFFFFFFFF until an effect is set.
uint32_t SND_fn_vGetSoundEffect();

// --- the game's callbacks ---
void SND_fn_vSetRetSoundMicros(const SND_tdstAllRetSoundMicro* callbacks);
// The new type (1, 2, ... after the engine's default 0), or -1 for a null
// table or a volume line that was never added; a refusal uses no number.
void* SND_fn_hAddSoundObjectType(const SND_tdstAllRetSoundObject* callbacks, void* volumeLine);
// A type that is not registered, or a null callback, posts nothing.
void SND_fn_vSetRetInfoSoundObjectType(void* objectType, Vusk::Private::SND_tdfnRetInfoSoundObject callback);
void SND_fn_vSetRetRolloffSoundObjectType(void* objectType, Vusk::Private::SND_tdfnRetRolloffSoundObject callback);
// Type 0 keeps its own.
void SND_fn_vSetRetSoundWiimoteSpeaker(void* objectType, Vusk::Private::SND_tdfnRetSoundWiimoteSpeaker callback);
// Replaces the type's callback; null removes it. Markers reach it once a
// frame, all of the frame's in one call.
void SND_fn_vRegisterWaveMarkerCallback(void* objectType, Vusk::Private::SND_tdfnWaveMarkerCallback callback);
