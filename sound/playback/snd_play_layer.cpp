// The play layer's frame as the event player gives it, and the seams of what
// the layer will hold once built (marked "not built yet").
#include "sound/playback/snd_play_layer.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_repository.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_event_player.h"

int32_t SND_fn_eInitSnd(const _SND_tdstInitStruct* /*init*/) { return SND_fn_bStartEventPlayer() ? 1 : 0; }

void SND_fn_vDesInitSnd() { SND_fn_vStopEventPlayer(); }

void SND_fn_vSynchroSnd() { SND_fn_vUpdateEventPlayer(); }

// The sound manager's share of a listener is not built yet: the listener
// lives in the micro list that the sound parameters read.
void* SND_fn_hCreateMicroSnd(const _MicroParam* param) {
    void* micro = SND_fn_hCreateMicroSxdMic(param);
    return micro != nullptr ? micro : reinterpret_cast<void*>(intptr_t{-1});
}

void SND_fn_vSetMicroParamSnd(void* micro, const _MicroParam* param) { SND_fn_vSetMicroParamSxdMic(micro, param); }

// A listener whose creation failed (-1) or never happened (-2) has nothing
// to destroy.
void SND_fn_vDestroyMicroSnd(void* micro) {
    const intptr_t handle = reinterpret_cast<intptr_t>(micro);
    if (handle == -1 || handle == -2) return;
    SND_fn_vDestroyMicroSxdMic(micro);
}

// Passing the effect to the renderer through the sound manager: not built yet.
void SND_fn_vSetEffectSnd(uint32_t effect) {
    if (Vusk::VuskRepository* repository = Vusk::TheRepository()) {
        repository->m_lCurrentGlobalEffect.exchange(static_cast<int32_t>(effect));
    }
}

uint32_t SND_fn_vGetEffectSnd() {
    const Vusk::VuskRepository* repository = Vusk::TheRepository();
    return repository != nullptr ? static_cast<uint32_t>(repository->m_lCurrentGlobalEffect.load()) : 0xFFFFFFFFu;
}

// Not built yet.
bool SND_fn_bIsAudioModeSupportedSnd(int32_t /*audioMode*/) { return false; }

float SND_fn_fGetLengthSnd(_tduRefRes resource) {
    VuskDataAutoLock lock;
    const auto* mem =
        static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{resource.ulIndex}.GetObjectInternal());
    if (mem == nullptr) return -1.0f;
    switch (mem->ulKind) {
        case SND_RESOURCE_SAMPLE: {
            const SND_tdstSampleMem& s = mem->stSample;
            if (s.ulSampleRate == 0) return -1.0f;
            const uint32_t samples = s.ulFirstSamples + (s.ulLoop != 0 ? s.ulLoopSamples : 0);
            return static_cast<float>(samples) / static_cast<float>(s.ulSampleRate);
        }
        case SND_RESOURCE_MULTITRACK: {
            if (mem->stMultiTrack.GetNbTracks() == 0) return -1.0f;
            const _tdstMultiTrackElement& first = mem->GetTracks()[0];
            return first.ulSampleRate != 0
                       ? static_cast<float>(first.ulLengthSamples) / static_cast<float>(first.ulSampleRate)
                       : -1.0f;
        }
        case SND_RESOURCE_THEME: return mem->stTheme.fLength;
        case SND_RESOURCE_SILENCE: return mem->stSilence.fLength;
        default: return -1.0f;
    }
}

namespace Vusk::Private {

// Not built yet.
void Asso::InitAsso() {}
// Not built yet.
uint32_t Asso::GetNbAssoObjectType(void* /*gameObject*/, void* /*objectType*/) { return 0; }
// Not built yet.
void Asso::SynchroAsso() {}

}  // namespace Vusk::Private
