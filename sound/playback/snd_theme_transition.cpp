// The theme part transitions: play slots whose kind handle is a theme voice
// of the theme extension, the part's resource checks and volumes, and the
// callbacks and track fades passed on.
#include "sound/playback/snd_theme_transition.h"

#include "sound/base/snd_timer.h"
#include "sound/playback/snd_multitrack_ext.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_voice.h"
#include "sound/playback/snd_wave_marker_ext.h"

namespace {

// The kind of a resource, 0 when it does not resolve.
uint32_t TransitionKindOf(_tduRefRes reference, int32_t* volume) {
    // The lock covers the lookup and both reads. Only copied values leave the function, so a
    // caller never holds a pointer into the record after the lock is gone.
    VuskDataAutoLock lock;
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(
        Vusk::Private::ObjectIndexView{reference.ulIndex}.GetObjectInternal());
    // An unresolved reference leaves *volume as the caller set it, which is why callers start it
    // at 0: adding it then changes nothing.
    if (mem == nullptr) return 0;
    if (volume != nullptr) *volume = mem->lVolume;
    return mem->ulKind;
}

bool TransitionPlayable(uint32_t kind) {
    return kind == SND_RESOURCE_SAMPLE || kind == SND_RESOURCE_MULTITRACK || kind == SND_RESOURCE_SILENCE;
}

ThemeExt& TransitionExt() { return *SND_fn_pGetThemeExt(); }

}  // namespace

void* SND_fn_lPlayTransitionSnd(_tduRefRes theme, _tduRefRes part, _tduRefRes following, _SoundParam* param,
                                int32_t priority, int32_t quietVirtualisable, void* owner,
                                const VUSKFXCHAININFO& fx) {
    int32_t themeVolume = 0, partVolume = 0;
    const uint32_t partKind = TransitionKindOf(part, &partVolume);
    // These refusals come before SND_fn_pReservePlaySlot, so none of them leaves a slot reserved.
    // The extension is tested here because TransitionExt() dereferences its pointer further down.
    if (param == nullptr || partKind == 0 || SND_fn_pGetThemeExt() == nullptr) return SND_C_NoTransition;
    // The channels always pass their theme; a theme unloaded under them
    // plays nothing.
    if (TransitionKindOf(theme, &themeVolume) == 0) return SND_C_NoTransition;
    void* slot = SND_fn_pReservePlaySlot();
    if (slot == nullptr) return SND_C_NoTransition;
    // The slot is already reserved at this point, so it is handed to SND_fn_pAssociatePlaySlot
    // with SND_C_InvalidVoice before returning. The test stands ahead of the volume updates so
    // that a refused kind leaves param as it came.
    if (!TransitionPlayable(partKind)) {
        (void)SND_fn_pAssociatePlaySlot(slot, SND_C_InvalidVoice, part, 1);
        return SND_C_NoTransition;
    }
    // Both volumes are added into the caller's own set and stay there even if the voice then fails
    // to start. A set reused for another request carries both additions with it.
    SND_fn_vUpdateDynVolume(param, themeVolume);
    SND_fn_vUpdateDynVolume(param, partVolume);
    void* voice = TransitionExt().PlayTransition(theme, part, following, param, priority, quietVirtualisable, owner, fx);
    return SND_fn_pAssociatePlaySlot(slot, voice, part, 1);
}

int32_t SND_fn_bSetParamTransitionSnd(void* transition, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    SND_tdstPlaySlotState state{};
    if (param == nullptr || !SND_fn_bGetPlaySlotState(transition, &state) || state.bFree) return 0;
    // A slot in use but no longer active has no voice to update. It is released here, and the 0
    // tells the caller that the handle is finished.
    if (!state.bActive) {
        SND_fn_vReleasePlaySlot(transition);
        return 0;
    }
    int32_t partVolume = 0;
    (void)TransitionKindOf(state.stResource, &partVolume);
    // The slot's resource decides the volume: once SND_EffectiveTransition has moved the slot from
    // part A to part B, B's volume is added here. A resource that no longer resolves adds 0.
    SND_fn_vUpdateDynVolume(param, partVolume);
    const int32_t result = TransitionExt().SetParamTransition(state.hKind, param, fx);
    if (result == 0) SND_fn_vReleasePlaySlot(transition);
    return result;
}

// A free or stopped slot's voice is gone: neither of the two below reaches
// it.
int32_t SND_fn_bSetNextTransitionSnd(void* transition, _tduRefRes part) {
    SND_tdstPlaySlotState state{};
    if (TransitionKindOf(part, nullptr) == 0 || !SND_fn_bGetPlaySlotState(transition, &state) || state.bFree ||
        !state.bActive)
        return 0;
    // This checks the part the slot holds now, not the one proposed. The proposed part only has to
    // resolve here; whether it fits is left to the voice.
    if (!TransitionPlayable(TransitionKindOf(state.stResource, nullptr))) return 0;
    return TransitionExt().SetNextTransition(state.hKind, part);
}

void SND_EffectiveTransition(void* transition, _tduRefRes part) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return;
    // The slot's resource changes along with the voice's, because later parameter updates and
    // next-part checks read the kind and volume from the slot.
    SND_fn_vSetPlaySlotResource(transition, part);
    TransitionExt().EffectiveTransition(state.hKind, part);
}

void SND_fn_vStopTransitionSnd(void* transition) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree) return;
    // Only an active slot has a voice to stop, but the slot is released in both cases, so one
    // whose voice has already ended is given back too.
    if (state.bActive) TransitionExt().StopTransition(state.hKind);
    SND_fn_vReleasePlaySlot(transition);
}

void SND_fn_vPauseTransitionSnd(void* transition) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return;
    SND_fn_vSetPlaySlotPaused(transition, 1);
    TransitionExt().PauseTransition(state.hKind);
}

void SND_fn_vResumeTransitionSnd(void* transition) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return;
    SND_fn_vSetPlaySlotPaused(transition, 0);
    TransitionExt().ResumeTransition(state.hKind);
}

float SND_fn_fGetPosTransitionSnd(void* transition) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return -1.0f;
    return TransitionExt().GetPosTransition(state.hKind);
}

// A released slot's voice is gone with it, so the free word is tested too.
int32_t SND_fn_bGetWaveMarkerOccurenceListTransitionSnd(void* transition, const CWaveMarkerParams& markers) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return 0;
    return WaveMarkerExt::GetWaveMarkerOccurenceListTransition(state.hKind, markers);
}

int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void* handle, const CWaveMarkerParams& markers) {
    // Taking the address selects the overload that accepts a pointer; passing the reference on
    // would call this function again without end.
    return SND_fn_vGetWaveMarkerOccurenceListSnd(handle, &markers);
}

void SND_fn_vStartIndexFadeSnd(SndReal volume, SndReal time, int32_t type, int32_t track, uint32_t multitrack) {
    MultitrackExt::IndexedFadeTrack(volume, time, type, track, multitrack);
}

void SND_fn_vSetImminentCallbackTransitionSnd(void (*callback)(void*)) {
    // Without the extension the callback is dropped, not kept for later, so it has to be set again
    // once the extension exists.
    if (ThemeExt* ext = SND_fn_pGetThemeExt()) ext->SetImminentCallbackTransition(callback);
}

void SND_fn_vSetEffectiveCallbackTransitionSnd(void (*callback)(void*)) {
    if (ThemeExt* ext = SND_fn_pGetThemeExt()) ext->SetEffectiveCallbackTransition(callback);
}

ManagerThemeVoice* SND_fn_pGetTransitionVoice(void* transition) {
    SND_tdstPlaySlotState state{};
    if (!SND_fn_bGetPlaySlotState(transition, &state) || state.bFree || !state.bActive) return nullptr;
    // The cast back from void* is valid only for a handle stored as a ManagerVoice pointer. The
    // dynamic_cast then gives null for a voice of another class.
    return dynamic_cast<ManagerThemeVoice*>(static_cast<ManagerVoice*>(state.hKind));
}
