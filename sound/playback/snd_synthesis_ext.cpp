// The synthesis extension of the sound manager. The synthesis voices are
// not built yet: their operations answer as for a missing voice.
#include "sound/playback/snd_synthesis_ext.h"

#include "sound/playback/snd_sound_manager.h"

// Not built yet: the synthesis voice that this creates and plays on.
void* SynthesisExt::StartSynth(void*, const _tduRefRes&, int32_t, _SoundParam&, const _tdstSynthParam&, void*, int32_t,
                               const VUSKFXCHAININFO&) {
    return SND_C_InvalidVoice;
}
// Not built yet.
int32_t SynthesisExt::StopSynth(void*, _tdeSynthType) { return 0; }
// Not built yet: no voice has a synthesis path.
bool SynthesisExt::IsVoiceVirtual(void*) const { return true; }
// Not built yet.
bool SynthesisExt::IsSynthImpacting(void*) const { return false; }
// Not built yet.
bool SynthesisExt::IsSynthRolling(void*) const { return false; }
// Not built yet.
bool SynthesisExt::IsSynthScraping(void*) const { return false; }
// Not built yet.
int32_t SynthesisExt::SetParamSynthRolling(void*, const SND_tdstSynthRollingParam&) { return 0; }
// Not built yet.
int32_t SynthesisExt::SetParamSynthScraping(void*, const SND_tdstSynthScrapingParam&) { return 0; }

bool SynthesisExt::LoadSynthResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* payload) const {
    return SND_fn_bConvertSynthResource(*disk, mem, reinterpret_cast<uint8_t*>(payload));
}
