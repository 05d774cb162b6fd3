// The hardware voice: the renderer's sample voices behind the virtual
// player. Under the tool lock; the resource under the data lock.
#include "sound/playback/snd_hardware_voice.h"

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_sound_manager.h"

namespace {

// Forwards a sound's life to one voice of the audio renderer, held by handle. Play and SetParam
// first place the sound at its assigned speaker, then go through the Internal methods, which do
// the renderer calls. InternalPlay stores the handle and InternalStop sets it back to index -1;
// the other Internal methods test it first, so they do nothing or report failure while no renderer
// voice is held.
bool Loaded(const Vusk::Private::UnionFriendlyObjectHandle<SndData>& h) { return !h || h.IsLoaded(); }

}  // namespace

// The parameter set is ignored here; Play receives the one that counts.
ManagerHardwareVoice::ManagerHardwareVoice(const SndResourceRef& resource, const _SoundParam&, int32_t priority,
                                           int32_t quiet)
    : ManagerVoice(0, resource, priority, quiet) {
    m_ulNbHwParams = 1;
}

int32_t ManagerHardwareVoice::Play(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (params == nullptr) return 0;
    UpdateSoundParam(*params);
    return InternalPlay(params, fx);
}

int32_t ManagerHardwareVoice::Stop() {
    InternalStop(1);
    return 1;
}

// Changes the caller's parameter set in place through the speaker placement, then reports wave
// markers from the placed set together with the renderer's result, also when that result is 0.
int32_t ManagerHardwareVoice::SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (params == nullptr) return 0;
    const VUSKFXCHAININFO& chain = ChainFor(fx);
    UpdateSoundParam(*params);
    const int32_t result = InternalSetParam(params, chain);
    ReportWaveMarkers(*params, result);
    return result;
}

void ManagerHardwareVoice::UpdateSoundParam(_SoundParam& param) const {
    const uint32_t speaker = GetAssignedSpeaker();
    if (speaker == SND_C_SpeakerNone) return;
    const bool positional = (param.ulFlags & SND_C_SoundParamNoPosition) == 0;
    // The third argument is true only for speaker 5, and then only if the set's no-position flag
    // is clear.
    PlaceAtSpeaker(param, static_cast<int32_t>(speaker), speaker == 5 && positional, true);
}

bool ManagerHardwareVoice::IsSoundDataLoaded() const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    if (mem == nullptr) return false;
    switch (mem->ulKind) {
        case SND_RESOURCE_SAMPLE:
            // A streamed sample waits just for its preloaded head, and one without a head can
            // start at once. An unstreamed sample needs its full data.
            if (mem->stSample.ulStreamed != 0) return mem->stSample.ulHead == 0 || Loaded(mem->stSample.hHead);
            return Loaded(mem->stSample.hData);
        case SND_RESOURCE_MULTITRACK:
            if (mem->stMultiTrack.ulStreamed != 0)
                return mem->stMultiTrack.ulHead == 0 || Loaded(mem->stMultiTrack.hHead);
            return Loaded(mem->stMultiTrack.hData);
        default: return false;
    }
}

int32_t ManagerHardwareVoice::InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    // Refused before the handle is touched, so data that is still loading makes the call return 0
    // without asking the renderer for a voice.
    if (renderer == nullptr || !IsSoundDataLoaded()) return 0;
    m_hHardwareVoice = renderer->Play(m_Resource, params, m_lPriority, m_lQuiet, fx);
    return SND_IndexOfHandle(m_hHardwareVoice) != -1 ? 1 : 0;
}

// The kill argument has no effect. The handle is reset even when no renderer exists, so a second
// stop finds index -1 and calls nothing.
void ManagerHardwareVoice::InternalStop(int32_t) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    const intptr_t index = SND_IndexOfHandle(m_hHardwareVoice);
    if (renderer != nullptr && index >= 0) renderer->Stop(&m_hHardwareVoice);
    m_hHardwareVoice = SND_HandleOfIndex(-1);
}

int32_t ManagerHardwareVoice::InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr || SND_IndexOfHandle(m_hHardwareVoice) < 0) return 0;
    return renderer->SetParam(m_hHardwareVoice, params, fx) ? 1 : 0;
}

void ManagerHardwareVoice::InternalPause() const {
    if (CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
        renderer != nullptr && SND_IndexOfHandle(m_hHardwareVoice) >= 0)
        renderer->Pause(m_hHardwareVoice);
}

void ManagerHardwareVoice::InternalResume() const {
    if (CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
        renderer != nullptr && SND_IndexOfHandle(m_hHardwareVoice) >= 0)
        renderer->Resume(m_hHardwareVoice);
}

int32_t ManagerHardwareVoice::InternalTestIsPlaying() {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr || SND_IndexOfHandle(m_hHardwareVoice) < 0) return 0;
    return renderer->TestIsPlaying(&m_hHardwareVoice) ? 1 : 0;
}

// Returns -1.0f when no voice is held, which keeps that case apart from a voice standing at
// position 0.
float ManagerHardwareVoice::InternalGetPos() const {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr || SND_IndexOfHandle(m_hHardwareVoice) < 0) return -1.0f;
    return renderer->GetPos(m_hHardwareVoice);
}
