// The play layer's theme part transitions: a theme part played in a play
// slot on a theme voice (snd_theme_voice.h), and the operations a theme
// channel applies to that slot: parameters, the next part, the part that
// became effective, stop, pause, resume, position and wave markers; the two
// theme callbacks and the indexed track fades are passed on. The slot's user
// word is 1 and its resource word follows the part that sounds. The theme
// channels are the callers; the sound manager's extensions take the tool
// lock.
#pragma once

#include <cstdint>

#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_theme.h"

inline void* const SND_C_NoTransition = reinterpret_cast<void*>(~uintptr_t{0});

// The slot, or SND_C_NoTransition: the theme or the part does not resolve,
// the part is not a sample, a multitrack or a silence (the request's volume
// is then unchanged), no slot is free, or the voice could not start. The
// request's volume gets the theme's and then the part's volume added.
void* SND_fn_lPlayTransitionSnd(_tduRefRes theme, _tduRefRes part, _tduRefRes following, _SoundParam* param,
                                int32_t priority, int32_t quietVirtualisable, void* owner,
                                const VUSKFXCHAININFO& fx);
// 0 ends the slot. Only the part's volume is added here.
int32_t SND_fn_bSetParamTransitionSnd(void* transition, _SoundParam* param, const VUSKFXCHAININFO& fx);
// 0 when the part does not resolve, the slot's part is no sample,
// multitrack or silence, or the voice refuses the part next.
int32_t SND_fn_bSetNextTransitionSnd(void* transition, _tduRefRes part);
void SND_EffectiveTransition(void* transition, _tduRefRes part);
void SND_fn_vStopTransitionSnd(void* transition);
void SND_fn_vPauseTransitionSnd(void* transition);
void SND_fn_vResumeTransitionSnd(void* transition);
// Seconds within the current part; -1.0 for a free or stopped slot.
float SND_fn_fGetPosTransitionSnd(void* transition);
int32_t SND_fn_bGetWaveMarkerOccurenceListTransitionSnd(void* transition, const CWaveMarkerParams& markers);
// The markers the slot's voice passed (the play layer's row of the part).
int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void* handle, const CWaveMarkerParams& markers);
// Every multitrack path of that channel fades the track.
void SND_fn_vStartIndexFadeSnd(SndReal volume, SndReal time, int32_t type, int32_t track, uint32_t multitrack);
void SND_fn_vSetImminentCallbackTransitionSnd(void (*callback)(void*));
void SND_fn_vSetEffectiveCallbackTransitionSnd(void (*callback)(void*));
// The theme voice behind a slot, for tests; null for none.
class ManagerThemeVoice;
ManagerThemeVoice* SND_fn_pGetTransitionVoice(void* transition);
