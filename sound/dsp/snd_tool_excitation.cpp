// The tic, noise and impact noise generators. Under the tool lock.
#include "sound/dsp/snd_tool_excitation.h"

#include <cmath>
#include <cstring>
#include "foundation/float_convert.h"

// Generates the sounds of a strike: a tic, a burst of noise, and an impact that mixes the two. For
// the damped tic and the decaying noise, a start sets the level and zeroes the frame counter, and
// the pulls work out the envelope from that counter, so a sound carries on across buffers until it
// drops under a threshold. The impact generator makes no samples itself: it pulls a mixer fed by
// noise, two filters in a row and a volume tool on one branch, and by the tic on the other. The
// noise generators share one random state, so each draw moves the sequence for all of them.
uint32_t CFastRandSnd::m_ulRandom = 0;

namespace {

// In 16-bit sample units: 32 of 32767 is about 60 dB below full scale.
constexpr float kTicThreshold = 32.0f;
constexpr uint32_t kClickHigh = 5;   // samples of the positive half of the click
constexpr uint32_t kClickLength = 12;

}  // namespace

// Closes a tic or noise pull. A source that is still active has filled the request, so there is no
// tail to clear. One that has just ended gets its counter zeroed and the rest of the buffer
// silenced: with 100 of 256 mono frames written, samples 100 to 255 become 0. The caller can
// therefore use the whole buffer even in the pull where the sound stops.
void CSynthCountingSource::EndPull(_SND_tdstToolBufferSample* buffer, uint32_t written) {
    if (m_bActive) return;
    m_ulCounter = 0;
    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    if (written < buffer->ulNbFrames) {
        std::memset(buffer->pSamples + written * channels, 0, (buffer->ulNbFrames - written) * channels * sizeof(int16_t));
    }
}

// --- tic --------------------------------------------------------------------------------

int32_t TTicGenerator::Create_TTicGenerator(TTicGenerator** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TTicGenerator* t) { return t->SetOutputFormat(format); });
}
void TTicGenerator::Destroy_TTicGenerator(TTicGenerator** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

void TTicGenerator::StartTic(float amplitude, float rate) {
    // A new tic replaces the running one, and an amplitude of 0.001 or less ends it.
    m_bActive = amplitude > 0.001f;
    if (!m_bActive) return;
    m_fW = SND_C_SynthTwoPi * rate;
    m_fMinusW = -m_fW;
    float peak = 1.0f;
    if (m_fW != 0.0f) {
        // The damped sine e^(-wt) sin(wt) peaks where wt = pi/4.
        const float t = std::atan(1.0f) / m_fW;
        // At wt = pi/4 this is 0.4559 * 0.7071 = 0.3224 whatever the rate. Dividing by it makes
        // the loudest sample, not the start of the envelope, equal the amplitude: for amplitude 1
        // the factor is about 101600, yet the product with the sine tops out at 32767.
        peak = std::exp(m_fMinusW * t) * std::sin(m_fW * t);
    }
    m_fPeakNormalised = amplitude / peak * 32767.0f;
    m_fAmplitude = amplitude;
    m_ulCounter = 0;
}

void TTicGenerator::StopTic() { Halt(); }

int32_t TTicGenerator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    int32_t result = SND_TOOL_DATA;
    if (!BeginPull(buffer, framesOut, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    int16_t* out = buffer->pSamples;
    uint32_t written = 0;
    if (m_fW == 0.0f) {
        // Louder clicks than 0.2 of full scale saturate instead of wrapping.
        const int16_t high = SND_SynthSample(5.0f * 32767.0f * m_fAmplitude);
        const int16_t low = SND_SynthSample(-5.0f * 32767.0f * m_fAmplitude);
        for (; m_bActive && written < request; ++written) {
            out[written] = written < kClickHigh ? high : low;
            if (written + 1 == kClickLength) m_bActive = false;
        }
    } else {
        const float fs = static_cast<float>(m_stOutputFormat.ulSampleRate);
        for (; written < request; ++written) {
            const float t = static_cast<float>(m_ulCounter) / fs;
            const float envelope = m_fPeakNormalised * std::exp(m_fMinusW * t);
            // The envelope is tested, not the sample, because the sine is 0 at the very first
            // frame and would end the tic at once. At amplitude 1 the limit is reached near wt =
            // 8.06; a rate of 1000 at 48000 Hz gives about 62 samples.
            if (envelope < kTicThreshold) {
                m_bActive = false;
                break;
            }
            out[written] = SND_SynthSample(envelope * std::sin(m_fW * t));
            ++m_ulCounter;
        }
    }
    EndPull(buffer, written);
    return SND_TOOL_DATA;
}

// --- noise ------------------------------------------------------------------------------

int32_t TNoiseGenerator::Create_TNoiseGenerator(TNoiseGenerator** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TNoiseGenerator* t) { return t->SetOutputFormat(format); });
}
void TNoiseGenerator::Destroy_TNoiseGenerator(TNoiseGenerator** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

void TNoiseGenerator::StartNoise(float amplitude, float decayRate) {
    float level = amplitude;
    if (m_bActive) {
        const float elapsed = static_cast<float>(m_ulCounter) / static_cast<float>(m_stOutputFormat.ulSampleRate);
        // Uses the old amplitude, decay and counter, so it has to come before they are replaced
        // below. A noise of 0.8 with decay -10 has 0.294 left after 0.1 s; a new start at 0.5 goes
        // on from 0.794.
        level = m_fAmplitude * std::exp(m_fDecay * elapsed) + amplitude;
        if (level > 1.0f) level = 1.0f;
    }
    m_fAmplitude = level;
    m_bActive = level > 0.0f;
    m_fDecay = decayRate;
    // What has already died away is in the new amplitude, so time starts again from zero.
    m_ulCounter = 0;
}

void TNoiseGenerator::StopNoise() { Halt(); }

int32_t TNoiseGenerator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    int32_t result = SND_TOOL_DATA;
    if (!BeginPull(buffer, framesOut, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    int16_t* out = buffer->pSamples;
    uint32_t written = 0;
    const float full = 32767.0f * m_fAmplitude;
    if (m_fDecay < 0.0f) {
        const float fs = static_cast<float>(m_stOutputFormat.ulSampleRate);
        for (; written < request; ++written) {
            const float level = full * std::exp(m_fDecay * static_cast<float>(m_ulCounter) / fs);
            // Less than one 16-bit step is left. From full scale with a decay of -10 that takes
            // about 1.04 s.
            if (level < 1.0f) {
                m_bActive = false;
                break;
            }
            // Maps a draw x to 1 - 2x, centred on zero: 0 gives 1, 0.75 gives -0.5.
            out[written] = SND_SynthSample(level * (1.0f - 2.0f * CFastRandSnd::Draw()));
            ++m_ulCounter;
        }
    } else if (full < 1.0f) {
        m_bActive = false;
    } else {
        // Without a negative decay the level stays constant, and the noise runs until it is
        // stopped or started anew.
        for (; written < request; ++written) {
            out[written] = SND_SynthSample(full * (1.0f - 2.0f * CFastRandSnd::Draw()));
            ++m_ulCounter;
        }
    }
    EndPull(buffer, written);
    return SND_TOOL_DATA;
}

// --- impact noise -----------------------------------------------------------------------

int32_t TImpactNoiseGenerator::Create_TImpactNoiseGenerator(TImpactNoiseGenerator** out,
                                                            const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TImpactNoiseGenerator* t) {
        return t->SetOutputFormat(format) && t->CreateTools(format);
    });
}
void TImpactNoiseGenerator::Destroy_TImpactNoiseGenerator(TImpactNoiseGenerator** tool) {
    SND_DestroyTool(tool, SND_C_ToolAlignment);
}

bool TImpactNoiseGenerator::CreateTools(const _SND_tdstToolFormat& format) {
    const bool made = TNoiseGenerator::Create_TNoiseGenerator(&m_pNoise, format) == 0 &&
                      TIIRFilter::Create_TIIRFilter(&m_pFilter1, format) == 0 &&
                      TIIRFilter::Create_TIIRFilter(&m_pFilter2, format) == 0 &&
                      TTicGenerator::Create_TTicGenerator(&m_pTic, format) == 0 &&
                      TVolPan::Create_TVolPan(&m_pVolPan, format) == 0 && TAdder::Create_TAdder(&m_pMixer, format) == 0;
    // The noise branch joins the mixer before the tic, so the mixer pulls it first. One failed
    // creation or join undoes the whole set.
    const bool joined = made && m_pFilter1->AddChild(m_pNoise) != -1 && m_pFilter2->AddChild(m_pFilter1) != -1 &&
                        m_pVolPan->AddChild(m_pFilter2) != -1 && m_pMixer->AddChild(m_pVolPan) != -1 &&
                        m_pMixer->AddChild(m_pTic) != -1;
    if (!joined) DestroyTools();
    return joined;
}

void TImpactNoiseGenerator::DestroyTools() {
    // The volume tool can go before the mixer that lists it, since the adder's destructor frees
    // its list nodes and does not touch the children.
    TVolPan::Destroy_TVolPan(&m_pVolPan);
    TAdder::Destroy_TAdder(&m_pMixer);
    TIIRFilter::Destroy_TIIRFilter(&m_pFilter1);
    TIIRFilter::Destroy_TIIRFilter(&m_pFilter2);
    TNoiseGenerator::Destroy_TNoiseGenerator(&m_pNoise);
    TTicGenerator::Destroy_TTicGenerator(&m_pTic);
}

void TImpactNoiseGenerator::StartImpact(float amplitude, float noiseDecayRate, float ticRate, float filterGain,
                                        const _tdstSynthFilterCoefList* coefficients) {
    // Leaves an impact that is already sounding as it is.
    if (coefficients == nullptr || amplitude <= 0.001f) return;
    // The gain becomes 16.16 fixed point, 0.5 being 32768, and acts on the noise branch alone; the
    // tic bypasses it.
    const SndReal v = Vorn::SaturatingCast<SndReal>(filterGain * 65536.0f);
    m_pVolPan->SetVolPan(v, v);
    // Both filters get the same coefficients, so the noise passes through the same response twice.
    m_pFilter1->SetParam(coefficients);
    m_pFilter2->SetParam(coefficients);
    m_pNoise->StartNoise(amplitude, noiseDecayRate);
    m_pTic->StartTic(amplitude, ticRate);
}

void TImpactNoiseGenerator::StopImpact() {
    m_pTic->StopTic();
    m_pNoise->StopNoise();
}

// The tic and the noise die away at their own pace, so the impact lasts as long as the longer one.
bool TImpactNoiseGenerator::IsDone() const { return m_pTic->IsDone() && m_pNoise->IsDone(); }

void TImpactNoiseGenerator::Pause() {
    CTool::Pause();
    for (CTool* part : {static_cast<CTool*>(m_pMixer), static_cast<CTool*>(m_pFilter1),
                        static_cast<CTool*>(m_pFilter2), static_cast<CTool*>(m_pNoise), static_cast<CTool*>(m_pTic)}) {
        if (part != nullptr) part->Pause();
    }
}

void TImpactNoiseGenerator::Resume() {
    CTool::Resume();
    for (CTool* part : {static_cast<CTool*>(m_pMixer), static_cast<CTool*>(m_pFilter1),
                        static_cast<CTool*>(m_pFilter2), static_cast<CTool*>(m_pNoise), static_cast<CTool*>(m_pTic)}) {
        if (part != nullptr) part->Resume();
    }
}

int32_t TImpactNoiseGenerator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    return m_pMixer->GetDataSample(buffer, framesOut, this);
}
