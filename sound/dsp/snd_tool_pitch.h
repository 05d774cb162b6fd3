// The pitch shifter resamples 16-bit PCM: it changes its child's speed and
// converts the child's rate to its own, reading input at a 20.12 fixed-point
// step per output frame and interpolating linearly. Two frames of history and
// the fraction of the read position join consecutive pulls. Pulls and
// SetPitch run under the tool lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"

class TPitchShifter : public CSingleChildTool {
public:
    enum e_PitchChangeMode : int32_t { PITCH_CHANGE_GENERAL = 0, PITCH_CHANGE_FAST = 1 };
    enum e_PitchInterpolationMode : int32_t { PITCH_INTERPOLATION_FAST = 0, PITCH_INTERPOLATION_GENERAL = 1 };

    static constexpr int32_t kUnity = 4096;  // 20.12

    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    // Same sample type and channels; the rates may differ.
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    int32_t AddChild(CTool* child) override;
    void SetPos(SndReal seconds) override {
        if (m_pChild != nullptr) m_pChild->SetPos(seconds);
    }
    float GetPos() const override { return m_pChild != nullptr ? m_pChild->GetPos() : SND_C_ToolPosUnknown; }

    // Fast: true when the step allows the fast procedures.
    virtual bool SetPitchChangingMode(e_PitchChangeMode mode);
    virtual void SetInterpolationMode(e_PitchInterpolationMode mode) { m_eInterpolationMode = mode; }
    // 16.16, clamped to 0.008 .. 128.0; takes effect on the next pull.
    virtual void SetPitch(SndReal pitch);

    int32_t GetStep() const { return m_lStep; }
    int32_t GetPitch() const { return m_lPitch; }
    e_PitchChangeMode GetPitchChangingMode() const { return m_ePitchChangeMode; }

    static int32_t Create_TPitchShifter(TPitchShifter** out, const _SND_tdstToolFormat& format);
    static int32_t Create_TPitch_PlatformSpecific(TPitchShifter** out);
    static void Destroy_TPitchShifter(TPitchShifter** tool);

protected:
    int32_t m_lStep = kUnity;
    int32_t m_lPitch = kUnity;
    SndReal m_rRateRatio = SND_C_RealOne;  // child rate / own rate
    uint32_t m_ulChannels = 0;
    uint32_t m_ulPosition = 0;  // 20.12 in the work buffer; between pulls only the fraction
    e_PitchChangeMode m_ePitchChangeMode = PITCH_CHANGE_FAST;
    bool m_bRestart = true;
    uint32_t m_ulBytesPerFrame = 0;
    e_PitchInterpolationMode m_eInterpolationMode = PITCH_INTERPOLATION_GENERAL;
};

class TPitchShifterGeneric : public TPitchShifter {
public:
    ~TPitchShifterGeneric() override { m_stWorkMemory.Free(); }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // Each writes the record's frame count of output from the work buffer
    // and returns it.
    virtual uint32_t ProcessSamples_PitchIsAnInteger(_SND_tdstToolBufferSample* record);
    virtual uint32_t ProcessSamples_PitchIsSpecialCase(_SND_tdstToolBufferSample* record);
    virtual uint32_t ProcessSamples_PitchNotAnInteger(_SND_tdstToolBufferSample* record);

private:
    uint32_t Process(_SND_tdstToolBufferSample* record);
    void InterpolateOne(int16_t* out);
    void KeepHistory(uint32_t last);

    int16_t m_asOlder[2] = {0, 0};
    int16_t m_asNewer[2] = {0, 0};
    _SND_tdstToolBufferSample m_stWork{0, nullptr};
    SND_tdstToolWorkBuffer m_stWorkMemory;
};
