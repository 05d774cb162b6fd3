// The hardware voice: a sample the renderer plays straight from its data on
// one sample voice of its own, no tool graph between. It hands one parameter
// set to the virtual player and holds a renderer voice only while audible.
// Under the tool lock.
#pragma once

#include "sound/playback/snd_manager_voice.h"

class ManagerHardwareVoice : public ManagerVoice {
public:
    ManagerHardwareVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority, int32_t quiet);

    int32_t Play(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    int32_t Stop() override;
    int32_t SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void Pause() const override { InternalPause(); }
    void Resume() const override { InternalResume(); }
    int32_t TestIsPlaying() override { return InternalTestIsPlaying(); }
    float GetPos() const override { return InternalGetPos(); }
    void SetPos(SndReal) const override {}
    void SetDynamic(int32_t) override {}

    int32_t InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalStop(int32_t kill) override;
    int32_t InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) override;
    void InternalPause() const override;
    void InternalResume() const override;
    int32_t InternalTestIsPlaying() override;
    float InternalGetPos() const override;

    // Places a speaker-assigned sample at its speaker; other sounds keep
    // their parameters.
    void UpdateSoundParam(_SoundParam& param) const;

private:
    // Whether the sample's data can be played now (a null reference counts
    // as loaded); false for any kind but a sample or a multitrack.
    bool IsSoundDataLoaded() const;
};
