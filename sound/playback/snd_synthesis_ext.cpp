// The synthesis extension of the sound manager: the bridge from the
// synthesis manager to the synthesis voices. Every voice operation takes the
// tool lock; a voice whose stop or parameter change fails is deleted here.
#include "sound/playback/snd_synthesis_ext.h"

#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_synth_voice.h"

namespace {

// The handle as a synthesis voice; null for the invalid voice or a voice of
// another kind.
ManagerSynthVoice* SynVoice(void* handle) {
    // The handle must have started as a ManagerVoice*, as those from StartSynth do, because a
    // void* may only be cast back to the type it came from. The dynamic cast reads the object, so
    // the handle must also name a living voice.
    if (handle == SND_C_InvalidVoice || handle == nullptr) return nullptr;
    return dynamic_cast<ManagerSynthVoice*>(static_cast<ManagerVoice*>(handle));
}

}  // namespace

void* SynthesisExt::StartSynth(void* managerVoice, const _tduRefRes& resource, int32_t a, _SoundParam& param,
                               const _tdstSynthParam& excitation, void* channel, int32_t b,
                               const VUSKFXCHAININFO& fx) {
    // The tool lock is taken first and the data lock inside it, here as in the path and voice
    // code. Taking them the other way round could deadlock.
    VuskToolAutoLock lock;
    // Remembers who made the voice, which settles what a failure does: a voice made by this call
    // is deleted, while one handed in is kept and returned even if the excitation did not start.
    const bool made = managerVoice == SND_C_InvalidVoice;
    ManagerVoice* voice = nullptr;
    if (made) {
        SndResourceRef ref;
        {
            VuskDataAutoLock data;
            ref = SndResourceRef(Vusk::Private::ObjectInfoHandle(resource.ulIndex));
        }
        voice = ManagerVoice::CreateManagerVoice(ref, param, fx, a, b);
        {
            // Drops the local reference under the data lock; otherwise its destructor would let go
            // of the resource at the end of the block, outside the lock.
            VuskDataAutoLock data;
            ref = SndResourceRef();
        }
        if (voice == nullptr) return SND_C_InvalidVoice;
    } else {
        voice = static_cast<ManagerVoice*>(managerVoice);
    }
    ManagerSynthVoice* synth = dynamic_cast<ManagerSynthVoice*>(voice);
    // The channel is set before PlaySynth because the voice consults it when asked whether it may
    // be virtualised, and PlaySynth may start the output.
    const bool played = synth != nullptr && (synth->SetSynthChannelId(channel), synth->PlaySynth(param, fx, excitation));
    if (played || !made) return voice;
    ManagerVoice::DeleteManagerVoice(voice);
    return SND_C_InvalidVoice;
}

int32_t SynthesisExt::StopSynth(void* managerVoice, _tdeSynthType type) {
    VuskToolAutoLock lock;
    ManagerSynthVoice* voice = SynVoice(managerVoice);
    if (voice == nullptr) return 0;
    if (voice->StopSynth(type)) return 1;
    // The voice has already stopped itself when it answers false. The handle is dead after this,
    // so a caller that gets 0 must not use it again.
    ManagerVoice::DeleteManagerVoice(voice);
    return 0;
}

bool SynthesisExt::IsVoiceVirtual(void* managerVoice) const {
    VuskToolAutoLock lock;
    const ManagerSynthVoice* voice = SynVoice(managerVoice);
    // No voice counts as virtual, since nothing of it can be heard; the other queries answer false
    // in that case.
    return voice == nullptr || voice->IsVoiceVirtual();
}

bool SynthesisExt::IsSynthImpacting(void* managerVoice) const {
    VuskToolAutoLock lock;
    const ManagerSynthVoice* voice = SynVoice(managerVoice);
    return voice != nullptr && voice->IsSynthImpacting();
}

bool SynthesisExt::IsSynthRolling(void* managerVoice) const {
    VuskToolAutoLock lock;
    const ManagerSynthVoice* voice = SynVoice(managerVoice);
    return voice != nullptr && voice->IsSynthRolling();
}

bool SynthesisExt::IsSynthScraping(void* managerVoice) const {
    VuskToolAutoLock lock;
    const ManagerSynthVoice* voice = SynVoice(managerVoice);
    return voice != nullptr && voice->IsSynthScraping();
}

// A parameter change the voice refuses means it no longer plays.
template <class Record>
static int32_t SynSetContactParam(void* managerVoice, const Record& record,
                                  bool (ManagerSynthVoice::*set)(const Record&)) {
    // Rolling and scraping share this body; the member pointer selects the setter that fits the
    // record. The lock covers both the change and the deletion, so no other holder of the tool
    // lock sees the voice in between.
    VuskToolAutoLock lock;
    ManagerSynthVoice* voice = SynVoice(managerVoice);
    if (voice == nullptr) return 0;
    if ((voice->*set)(record)) return 1;
    ManagerVoice::DeleteManagerVoice(voice);
    return 0;
}

int32_t SynthesisExt::SetParamSynthRolling(void* managerVoice, const SND_tdstSynthRollingParam& rolling) {
    return SynSetContactParam(managerVoice, rolling, &ManagerSynthVoice::SetParamSynthRolling);
}

int32_t SynthesisExt::SetParamSynthScraping(void* managerVoice, const SND_tdstSynthScrapingParam& scraping) {
    return SynSetContactParam(managerVoice, scraping, &ManagerSynthVoice::SetParamSynthScraping);
}

bool SynthesisExt::LoadSynthResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* payload) const {
    // Unlike the voice operations this takes no lock. The disk record is dereferenced here, so it
    // must not be null.
    return SND_fn_bConvertSynthResource(*disk, mem, reinterpret_cast<uint8_t*>(payload));
}
