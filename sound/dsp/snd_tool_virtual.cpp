// The virtual sample's time keeping.
#include "sound/dsp/snd_tool_virtual.h"

// Plays silence by adding up the duration of the requested blocks until the length is passed.
// Creation sets the format, then the input frequency, then the loop info, and that order matters
// because the length in seconds is derived from the frequency, and a frequency of 0 is refused.
// Pulls advance the position and run down the fade by the same time step, while the fade state can
// be read out and put back as a set of words.
int32_t TVirtualSample::Create_TVirtualSample(TVirtualSample** out, const _SND_tdstToolFormat& format,
                                              const _SND_tdstLoopSampleInfo& info, uint32_t inputFrequency) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TVirtualSample* t) {
        if (!t->SetOutputFormat(format)) return false;
        t->SetInputFrequency(inputFrequency);
        return t->SetLoopSampleInfo(info);
    });
}
void TVirtualSample::Destroy_TVirtualSample(TVirtualSample** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

bool TVirtualSample::SetLoopSampleInfo(const _SND_tdstLoopSampleInfo& info) {
    if (info.ulLengthFrames == 0 || m_ulInputFrequency == 0) return false;
    m_ulLengthFrames = info.ulLengthFrames;
    // Dividing two plain integers gives 16.16 seconds: 72000 frames at 48000 Hz become 0x18000, or
    // 1.5 s.
    m_rLength = SND_fn_rDivRealRealSnd(static_cast<SndReal>(info.ulLengthFrames), static_cast<SndReal>(m_ulInputFrequency));
    return true;
}

float TVirtualSample::GetPos() const {
    if (m_lState == SND_TOOL_STATE_DONE) return SND_C_ToolPosEnded;
    return SND_fn_fConvertRealTimeToFloatTime(m_rPosition);
}

void TVirtualSample::StartFade(SndReal duration, int32_t type, SndReal target) {
    m_bFading = true;
    m_rFadeRemaining = duration;
    m_rFadeDuration = duration;
    m_lFadeType = type;
    m_rFadeTarget = target;
}

void TVirtualSample::GetFadeInfos(SND_tdstFadeInfoWords& info) const {
    info.lFading = m_bFading ? 1 : 0;
    info.lType = m_lFadeType;
    info.rPosition = m_rFadeRemaining;
    info.rDuration = m_rFadeDuration;
    info.rStart = m_rFadeStart;
    info.rTarget = m_rFadeTarget;
    info.rCurrent = 0;
    if (m_bFading && m_rFadeDuration != 0) {
        // Turns time left into progress: 0.5 s left of 2 s gives 0.75. The test above keeps a zero
        // duration out of the division.
        const SndReal progress = SND_C_RealOne - SND_fn_rDivRealRealSnd(m_rFadeRemaining, m_rFadeDuration);
        info.rCurrent = fn_rGetVolFadeAttenuationFromTo(progress, m_lFadeType, m_rFadeStart, m_rFadeTarget);
    }
}

void TVirtualSample::SetFadeInfos(const SND_tdstFadeInfoWords& info) {
    m_bFading = info.lFading != 0;
    m_lFadeType = info.lType;
    m_rFadeRemaining = info.rPosition;
    m_rFadeDuration = info.rDuration;
    m_rFadeTarget = info.rTarget;
    m_rFadeStart = info.rStart;
}

int32_t TVirtualSample::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    const SndReal rate = static_cast<SndReal>(m_stOutputFormat.ulSampleRate);
    if (rate <= 0) return SND_TOOL_ERROR;
    const SndReal dt = SND_fn_rDivRealRealSnd(static_cast<SndReal>(buffer->ulNbFrames), rate);
    // A block that ends exactly on the length is still plain silence; the next pull then reports
    // the end with 0 frames.
    if (m_rPosition + dt > m_rLength) {
        // Clamped because SetPos may have moved beyond the length. With 512/65536 s left at 48000
        // Hz, the last block has 375 frames.
        const SndReal left = m_rLength > m_rPosition ? m_rLength - m_rPosition : 0;
        *framesOut = static_cast<uint32_t>(SND_fn_rMulRealRealSnd(left, rate));
        m_lState = SND_TOOL_STATE_DONE;
        m_rPosition = static_cast<SndReal>(SND_C_ToolPosByteEnded);
        m_bEndSoon = false;
        return SND_TOOL_SILENCE_END;
    }
    m_rPosition += dt;
    if (m_bFading) {
        m_rFadeRemaining -= dt;
        if (m_rFadeRemaining <= 0) m_bFading = false;
    }
    *framesOut = buffer->ulNbFrames;
    // The flag keeps this to one notice.
    if (m_rLength - m_rPosition < m_rEndSoonThreshold && !m_bEndSoon) {
        m_bEndSoon = true;
        return SND_TOOL_SILENCE_END_SOON;
    }
    return SND_TOOL_SILENCE;
}
