// The play layer's transitions: a theme part played on a theme path joined
// to the main adder, the next part handed over, the switch recorded, and the
// two theme callbacks and the track fades passed on. The theme channels are
// their only callers. Until the play slots and the theme voice manager are
// built, a transition handle is this file's own record and the theme path
// is joined to the mix directly (no virtual player, no hardware outputs).
// Every entry takes the tool lock.
#pragma once

#include <cstdint>

#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_theme.h"

inline void* const SND_C_NoTransition = reinterpret_cast<void*>(~uintptr_t{0});

// The transition, or SND_C_NoTransition when the part does not resolve, is
// not a software sample, a multitrack or a silence, or its path cannot be
// built. The owner is what the two theme callbacks receive.
void* SND_fn_lPlayTransitionSnd(_tduRefRes theme, _tduRefRes part, _tduRefRes following, _SoundParam* param,
                                int32_t priority, int32_t quietVirtualisable, void* owner,
                                const VUSKFXCHAININFO& fx);
int32_t SND_fn_bSetParamTransitionSnd(void* transition, _SoundParam* param, const VUSKFXCHAININFO& fx);
int32_t SND_fn_bSetNextTransitionSnd(void* transition, _tduRefRes part);
void SND_EffectiveTransition(void* transition, _tduRefRes part);
void SND_fn_vStopTransitionSnd(void* transition);
void SND_fn_vPauseTransitionSnd(void* transition);
void SND_fn_vResumeTransitionSnd(void* transition);
// Seconds within the current part; -1.0 for no transition.
float SND_fn_fGetPosTransitionSnd(void* transition);
int32_t SND_fn_bGetWaveMarkerOccurenceListTransitionSnd(void* transition, const CWaveMarkerParams& markers);
int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void* handle, const CWaveMarkerParams& markers);
// Every live transition's multitrack paths of that channel fade the track.
void SND_fn_vStartIndexFadeSnd(SndReal volume, SndReal time, int32_t type, int32_t track, uint32_t multitrack);
void SND_fn_vSetImminentCallbackTransitionSnd(void (*callback)(void*));
void SND_fn_vSetEffectiveCallbackTransitionSnd(void (*callback)(void*));
// Stops every transition still playing (the play layer's end).
void SND_fn_vStopAllTransitionsSnd();
// The theme path of a transition, for tests; null for none.
class ThemePath;
ThemePath* SND_fn_pGetTransitionPath(void* transition);
