// The excitations of impacts: TTicGenerator, the contact force of a strike
// (a damped sine, or a 12-sample click when the contact is instantaneous);
// TNoiseGenerator, decaying white noise; TImpactNoiseGenerator, the noise
// through two all-pole filters beside its own tic, the broadband crack of a
// strike. Starts and stops come from the synthesis path, pulls from the
// output thread, both under the tool lock; so does the shared random state.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"
#include "sound/dsp/snd_synth_tool.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_synth_filter.h"
#include "sound/dsp/snd_tool_volume.h"

// The sound engine's fast random numbers: a linear congruential state, 0 at
// start, touched only under the tool lock.
class CFastRandSnd {
public:
    static uint32_t m_ulRandom;
    // The next draw as x / 2^32, in [0, 1).
    static float Draw() {
        m_ulRandom = 1664525u * m_ulRandom + 1013904223u;
        return static_cast<float>(m_ulRandom) / 4294967296.0f;
    }
};

class TTicGenerator : public CSynthCountingSource {
public:
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // Amplitude 0 to 1 of full scale (at most 0.001: nothing starts); rate
    // in 1/s, 0 for the click.
    void StartTic(float amplitude, float rate);
    void StopTic();

    static int32_t Create_TTicGenerator(TTicGenerator** out, const _SND_tdstToolFormat& format);
    static void Destroy_TTicGenerator(TTicGenerator** tool);

private:
    float m_fPeakNormalised = 0;  // A
    float m_fW = 0;               // rad/s
    float m_fMinusW = 0;
    float m_fAmplitude = 0;
};

class TNoiseGenerator : public CSynthCountingSource {
public:
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // A start while active adds to what is left of the running noise (at
    // most full scale). Decay in 1/s, negative to die away.
    void StartNoise(float amplitude, float decayRate);
    void StopNoise();
    float GetAmplitude() const { return m_fAmplitude; }

    static int32_t Create_TNoiseGenerator(TNoiseGenerator** out, const _SND_tdstToolFormat& format);
    static void Destroy_TNoiseGenerator(TNoiseGenerator** tool);

private:
    float m_fAmplitude = 0;
    float m_fDecay = 0;
};

class TImpactNoiseGenerator : public CSynthSourceTool {
public:
    ~TImpactNoiseGenerator() override { DestroyTools(); }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    bool IsDone() const override;
    float GetPos() const override { return m_pMixer != nullptr ? m_pMixer->GetPos() : SND_C_ToolPosUnknown; }
    void Pause() override;
    void Resume() override;

    // Nothing without coefficients or at an amplitude of 0.001 or less.
    void StartImpact(float amplitude, float noiseDecayRate, float ticRate, float filterGain,
                     const _tdstSynthFilterCoefList* coefficients);
    void StopImpact();

    static int32_t Create_TImpactNoiseGenerator(TImpactNoiseGenerator** out, const _SND_tdstToolFormat& format);
    static void Destroy_TImpactNoiseGenerator(TImpactNoiseGenerator** tool);

private:
    bool CreateTools(const _SND_tdstToolFormat& format);
    void DestroyTools();

    TVolPan* m_pVolPan = nullptr;
    TNoiseGenerator* m_pNoise = nullptr;
    TIIRFilter* m_pFilter1 = nullptr;
    TIIRFilter* m_pFilter2 = nullptr;
    TTicGenerator* m_pTic = nullptr;
    TAdder* m_pMixer = nullptr;
};
