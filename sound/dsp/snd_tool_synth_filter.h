// The filters of a synthesis path: TBW2LowPassFilter, the second-order
// Butterworth low-pass that darkens slow rolling, and TIIRFilter, the
// all-pole filter 1 / A(z) that colours the impact noise. Both keep their
// state across pulls, so the output does not depend on the block size.
// Pulls on the output thread, SetParam on the playback thread, both under
// the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"
#include "sound/dsp/snd_synth_tool.h"

class TBW2LowPassFilter : public CSynthFilterTool {
public:
    ~TBW2LowPassFilter() override { m_stInput.Free(); }
    // Silence and errors pass through unprocessed (the state stands still).
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // Hz; the coefficients are recomputed only for a new cut-off. Before the
    // first call every coefficient is 0 and the output is silent.
    void SetParam(float cutOffHz);
    float GetCutOff() const { return m_fCutOff; }
    // Filters count samples, advancing the state.
    void DSP(const int16_t* input, int16_t* output, uint32_t count);

    static int32_t Create_TBW2LowPassFilter(TBW2LowPassFilter** out, const _SND_tdstToolFormat& format);
    static void Destroy_TBW2LowPassFilter(TBW2LowPassFilter** tool);

private:
    void ComputeFilter();

    SND_tdstToolWorkBuffer m_stInput;
    float m_fCutOff = -1.0f;
    float m_fY1 = 0, m_fY2 = 0, m_fX1 = 0, m_fX2 = 0;
    float m_fB0 = 0, m_fB1 = 0, m_fB2 = 0, m_fA1 = 0, m_fA2 = 0;
};

class TIIRFilter : public CSynthFilterTool {
public:
    // N coefficients, then A (the list), B (1 then zeros), the input and
    // output histories (most recent first), in one block.
    struct CFilterInfo {
        uint32_t ulCount;
        float* pA;
        float* pB;
        float* pInputHistory;
        float* pOutputHistory;
    };

    ~TIIRFilter() override;
    // Before the first SetParam the child is still pulled and the output is
    // zeros.
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // The histories restart at zero. A list that cannot be kept leaves the
    // filter without one (silent).
    void SetParam(const _tdstSynthFilterCoefList* coefficients);
    const CFilterInfo* GetFilterInfo() const { return m_pInfo; }

    static int32_t Create_TIIRFilter(TIIRFilter** out, const _SND_tdstToolFormat& format);
    static void Destroy_TIIRFilter(TIIRFilter** tool);

private:
    void DSP(const int16_t* input, int16_t* output, uint32_t count);
    void FreeInfo();

    SND_tdstToolWorkBuffer m_stInput;
    SND_tdstToolWorkBuffer m_stWork;
    CFilterInfo* m_pInfo = nullptr;
};
