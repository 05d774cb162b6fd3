// Loudness of a path: TVolPan applies left and right linear gains (and turns
// mono into stereo); TFader runs a timed fade, one step per pull, and passes
// the attenuation down to the TVolPan below it; Fader is a timer-driven fade
// for the hardware multitrack path. SND_tdstFadeInfo_ carries a running fade
// from one voice to another. Pulls and settings run under the tool lock;
// Fader is used by the playback layer only.
#pragma once

#include <cstdint>

#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_tool.h"

// A fade as it moves between tools: seven words, then the tracks that only
// multitrack paths fill.
struct SND_tdstFadeInfoWords {
    SndReal rPosition;  // TFader: progress 0 to 1.0 (0 when idle); virtual sample: time left
    int32_t lType;      // _SND_tdeFadeType
    SndReal rDuration;  // seconds
    SndReal rStart;     // dB
    SndReal rTarget;    // dB
    int32_t lFading;
    SndReal rCurrent;   // dB
};
static_assert(sizeof(SND_tdstFadeInfoWords) == 28, "seven words");
struct SND_tdstFadeInfoTrack {
    SND_tdstFadeInfoWords stFade;
    uint32_t ulChannel;  // the multitrack channel
};
struct SND_tdstFadeInfo_ : SND_tdstFadeInfoWords {
    uint32_t ulTrackCapacity = 0;
    uint32_t ulTrackCount = 0;
    SND_tdstFadeInfoTrack* pTracks = nullptr;
};

class TVolPan : public CSingleChildTool {
public:
    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    // Same sample type and rate as the output.
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    int32_t AddChild(CTool* child) override;
    // dB; turned into a linear gain over the requested ones.
    void SetVolFade(SndReal dB) override;
    void SetPos(SndReal seconds) override {
        if (m_pChild != nullptr) m_pChild->SetPos(seconds);
    }
    float GetPos() const override { return m_pChild != nullptr ? m_pChild->GetPos() : SND_C_ToolPosUnknown; }

    // Linear gains, 16.16.
    virtual void SetVolPan(SndReal left, SndReal right);
    virtual void GetVolPan(SndReal& left, SndReal& right) const;
    // The gains the last pull applied.
    virtual void GetEffectiveVolPan(SndReal& left, SndReal& right) const;

    static int32_t Create_TVolPan(TVolPan** out, const _SND_tdstToolFormat& format);
    static int32_t Create_TVolPan_PlatformSpecific(TVolPan** out);
    static void Destroy_TVolPan(TVolPan** tool);

protected:
    uint32_t m_ulChildBytesPerFrame = 2;
    uint32_t m_ulBytesPerFrame = 0;
    uint32_t m_ulChildChannels = 1;
    SndReal m_rVolFadeGain = SND_C_RealOne;
    SndReal m_rEffectiveLeft = SND_C_RealOne;
    SndReal m_rEffectiveRight = SND_C_RealOne;
    int32_t m_lLeftMultiplier = SND_C_RealOne >> 2;  // 2.14
    int32_t m_lRightMultiplier = SND_C_RealOne >> 2;
    SndReal m_rLeft = SND_C_RealOne;
    SndReal m_rRight = SND_C_RealOne;
};

class TVolPanGeneric : public TVolPan {
public:
    ~TVolPanGeneric() override { m_stWork.Free(); }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

private:
    SND_tdstToolWorkBuffer m_stWork;
};

class TFader : public CSingleChildTool {
public:
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return true; }
    // An attenuation added to every one passed down.
    void SetVolFade(SndReal dB) override { m_rVolFadeOffset = dB; }
    float GetPos() const override { return m_pChild != nullptr ? m_pChild->GetPos() : SND_C_ToolPosUnknown; }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // Cancels a fade; the volume is dB at once.
    void InitFadeVolume(SndReal dB);
    // Duration in 16.16 seconds (0: the volume jumps), target in dB. A fade
    // begun during another starts from where that one is.
    void StartFade(SndReal duration, int32_t type, SndReal target);
    void GetFadeInfos(SND_tdstFadeInfoWords& info) const;
    void SetFadeInfos(const SND_tdstFadeInfoWords& info);
    bool IsFading() const { return m_bFading; }

    static int32_t Create_TFader(TFader** out, const _SND_tdstToolFormat& format);
    static void Destroy_TFader(TFader** tool);

private:
    SndReal Progress() const;

    SndReal m_rVolFadeOffset = 0;
    int32_t m_lFramesLeft = 0;
    SndReal m_rTarget = 0;
    bool m_bFading = false;
    SndReal m_rDuration = 0;
    int32_t m_lType = SND_FADE_LINEAR;
    SndReal m_rStart = 0;
    SndReal m_rCurrent = 0;
};

class Fader {
public:
    Fader() = default;
    ~Fader();
    Fader(const Fader&) = delete;
    Fader& operator=(const Fader&) = delete;

    bool IsFading() const { return m_hTimer != SND_C_InvalidTimer; }
    // dB and seconds. A duration of 0 or less, or a fade that cannot get a
    // timer, sets the target at once.
    void SetTargetVolume(float target, float duration, _SND_tdeFadeType type);
    // Never below -96 dB during a fade; the target once its time is up.
    float GetCurrentVolume();

private:
    SndTimerHandle m_hTimer = SND_C_InvalidTimer;
    float m_fTarget = 0.0f;
    float m_fStart = 0.0f;
    float m_fCurrent = 0.0f;
    float m_fDuration = 0.0f;
    _SND_tdeFadeType m_eType = SND_FADE_LINEAR;
};
