// The virtual sample: a tool without data that plays a silence resource by
// counting time. Every pull is silence; half a second before the end it says
// so once, then it reports the end. Fades are only kept as bookkeeping, so a
// fade over silence behaves as on a sounding voice. Pulls run under the tool
// lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"
#include "sound/dsp/snd_tool_volume.h"

// The loop description of a sample; the virtual sample reads its length.
struct _SND_tdstLoopSampleInfo {
    uint32_t ulStart;
    uint32_t ulReserved;
    uint32_t ulLengthFrames;
};

class TVirtualSample : public CTool {
public:
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }
    void SetPos(SndReal seconds) override { m_rPosition = seconds; }
    // -2.0 when done.
    float GetPos() const override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    bool PreSetResource() const { return true; }
    void SetInputFrequency(uint32_t hz) { m_ulInputFrequency = hz; }
    // False for a length of 0 frames.
    bool SetLoopSampleInfo(const _SND_tdstLoopSampleInfo& info);
    void StartFade(SndReal duration, int32_t type, SndReal target);
    void InitFadeVolume(SndReal) { m_bFading = false; }
    void GetFadeInfos(SND_tdstFadeInfoWords& info) const;
    void SetFadeInfos(const SND_tdstFadeInfoWords& info);
    SndReal GetLengthSeconds() const { return m_rLength; }

    static int32_t Create_TVirtualSample(TVirtualSample** out, const _SND_tdstToolFormat& format,
                                         const _SND_tdstLoopSampleInfo& info, uint32_t inputFrequency);
    static void Destroy_TVirtualSample(TVirtualSample** tool);

private:
    bool m_bFading = false;
    int32_t m_lFadeType = 0;
    SndReal m_rFadeTarget = 0;
    SndReal m_rFadeDuration = 0;
    SndReal m_rFadeStart = 0;
    bool m_bEndSoon = false;
    SndReal m_rFadeRemaining = 0;
    uint32_t m_ulLengthFrames = 0;
    SndReal m_rLength = 0;
    SndReal m_rPosition = 0;
    uint32_t m_ulInputFrequency = 0;
    SndReal m_rEndSoonThreshold = 0x8000;
};
