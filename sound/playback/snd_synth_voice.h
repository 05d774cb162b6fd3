// The synthesis voice: a tool voice of one software (or hardware-stream)
// track whose path is a synthesis path. The synthesis extension creates it,
// gives it its synthesis channel and starts, feeds and stops its
// excitations; the first start also starts its output. Called under the
// tool lock; resource records are read under the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"
#include "sound/playback/snd_tool_voice.h"

class SynthPath;

class ManagerSynthVoice : public ManagerToolVoice {
public:
    ManagerSynthVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet);
    ~ManagerSynthVoice() override = default;

    void SetSynthChannelId(void* channel) { m_pSynthChannel = channel; }
    void* GetSynthChannelId() const { return m_pSynthChannel; }
    bool IsStarted() const { return m_lStarted != 0; }
    // True with no path, or while the virtual player holds it virtual.
    bool IsVoiceVirtual() const;

    int32_t CreatePath(const _SoundParam& param, const VUSKFXCHAININFO& fx) override;
    // Starts the excitation, and the output on the first success; false
    // when the path cannot be made or the excitation does not start.
    bool PlaySynth(_SoundParam& param, const VUSKFXCHAININFO& fx, const _tdstSynthParam& synth);
    // False once the path is done and the voice stopped (the caller then
    // deletes it); a voice without a path answers false too.
    bool StopSynth(_tdeSynthType type);
    bool IsSynthImpacting() const;
    bool IsSynthRolling() const;
    bool IsSynthScraping() const;
    // The answer of TestIsPlaying: false asks the caller to delete the voice.
    bool SetParamSynthRolling(const SND_tdstSynthRollingParam& rolling);
    bool SetParamSynthScraping(const SND_tdstSynthScrapingParam& scraping);

    void InternalStop(int32_t kill) override;
    int32_t InternalIsVirtualisable() const override;

private:
    SynthPath* Path() const;

    int32_t m_lStarted = 0;
    void* m_pSynthChannel = reinterpret_cast<void*>(intptr_t{-2});
};
