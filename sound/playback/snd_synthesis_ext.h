// The sound manager's synthesis extension: what the synthesis manager asks
// of the synthesis voices (one per synthesis channel, each owning a
// synthesis path). A handle that is not a synthesis voice answers as for a
// voice that does not exist. Each voice operation takes the tool lock
// itself.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"

struct _tduRefRes;
struct _SoundParam;
struct VUSKFXCHAININFO;

class SynthesisExt {
public:
    // The manager voice (a new one when managerVoice is the invalid voice)
    // with the excitation started on its path, or the invalid voice.
    void* StartSynth(void* managerVoice, const _tduRefRes& resource, int32_t a, _SoundParam& param,
                     const _tdstSynthParam& excitation, void* channel, int32_t b, const VUSKFXCHAININFO& fx);
    // 1 while the path still sounds; 0 once it is done (the voice is then
    // deleted).
    int32_t StopSynth(void* managerVoice, _tdeSynthType type);
    float GetPosSynth(void*, _tdeSynthType) const { return -1.0f; }
    // True when the voice has no synthesis path or is virtual.
    bool IsVoiceVirtual(void* managerVoice) const;
    bool IsSynthImpacting(void* managerVoice) const;
    bool IsSynthRolling(void* managerVoice) const;
    bool IsSynthScraping(void* managerVoice) const;
    // The voice's TestIsPlaying; on 0 the voice is deleted.
    int32_t SetParamSynthRolling(void* managerVoice, const SND_tdstSynthRollingParam& rolling);
    int32_t SetParamSynthScraping(void* managerVoice, const SND_tdstSynthScrapingParam& scraping);
    // The kind-9 conversion; false for tables outside the data.
    bool LoadSynthResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* payload) const;
};
