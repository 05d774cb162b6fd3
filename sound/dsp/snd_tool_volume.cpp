// Volume and pan, the sample-counted fader and the timer-driven fader.
#include "sound/dsp/snd_tool_volume.h"

#include <algorithm>

namespace {

// A 2.14 multiplier on a sample, shifted back arithmetically; Product is
// wide enough for the multipliers in use.
template <class Product>
int16_t Scale(int16_t sample, int32_t multiplier) {
    // 16384 is a gain of 1.0, so 8192 halves the sample. The shift rounds down: -3 at half gain
    // becomes -2.
    return static_cast<int16_t>((static_cast<Product>(sample) * multiplier) >> 14);
}

// Below 4.0 (the gains the paths give) a sample times a multiplier fits in
// 32 bits, and the loops vectorise.
bool FitsIn32Bits(int32_t multiplier) { return multiplier > -0x10000 && multiplier < 0x10000; }

// Expects one or two channels on either side; the pair of counts selects the loop. Product is a
// template parameter so that the same loops exist in a 32-bit and a 64-bit form.
template <class Product>
void ApplyGains(const int16_t* in, int16_t* out, uint32_t frames, uint32_t inChannels, uint32_t outChannels,
                int32_t left, int32_t right) {
    // size_t indices: 32-bit ones may wrap, which keeps the loops scalar.
    const size_t n = frames;
    if (inChannels == 2 && outChannels == 2) {
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = Scale<Product>(in[2 * i], left);
            out[2 * i + 1] = Scale<Product>(in[2 * i + 1], right);
        }
    } else if (inChannels == 2) {
        // Stereo to mono keeps the left channel with the left gain; the right channel is not mixed
        // in.
        for (size_t i = 0; i < n; ++i) out[i] = Scale<Product>(in[2 * i], left);
    } else if (outChannels == 1) {
        for (size_t i = 0; i < n; ++i) out[i] = Scale<Product>(in[i], left);
    } else {
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = Scale<Product>(in[i], left);
            out[2 * i + 1] = Scale<Product>(in[i], right);
        }
    }
}

// Going from 16.16 to 2.14 drops two fraction bits, so 1.0 is 16384 here.
constexpr int32_t kUnityMultiplier = SND_C_RealOne >> 2;

}  // namespace

// --- volume and pan --------------------------------------------------------------
int32_t TVolPan::Create_TVolPan_PlatformSpecific(TVolPan** out) {
    TVolPanGeneric* made = SND_NewTool<TVolPanGeneric>(SND_C_ToolAlignment);
    if (made == nullptr) return SND_C_ToolCreateFailed;
    *out = made;
    return 0;
}

int32_t TVolPan::Create_TVolPan(TVolPan** out, const _SND_tdstToolFormat& format) {
    TVolPan* made = nullptr;
    if (Create_TVolPan_PlatformSpecific(&made) != 0) return SND_C_ToolCreateFailed;
    if (!made->SetOutputFormat(format)) {
        // The tool is still owned by this function until the format is accepted, so a refusal
        // deletes it and leaves the caller's pointer unwritten.
        SND_DeleteTool(made, SND_C_ToolAlignment);
        return SND_C_ToolCreateFailed;
    }
    *out = made;
    return 0;
}

void TVolPan::Destroy_TVolPan(TVolPan** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

bool TVolPan::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    m_ulBytesPerFrame = format.ulNbChannels * 2u;
    return true;
}

bool TVolPan::IsInputFormatValid(const _SND_tdstToolFormat& format) const {
    // The channel count is not compared, because the gain loops convert between mono and stereo.
    return format.ulSampleType == m_stOutputFormat.ulSampleType && format.ulSampleRate == m_stOutputFormat.ulSampleRate;
}

int32_t TVolPan::AddChild(CTool* child) {
    const int32_t id = CSingleChildTool::AddChild(child);
    if (id == -1) return -1;
    // Cached when the child is connected. The size of the work buffer and the choice of gain loop
    // depend on it, so a child must have its final format by then.
    m_ulChildChannels = child->OutputFormat().ulNbChannels;
    m_ulChildBytesPerFrame = m_ulChildChannels * 2u;
    return id;
}

// The conversion from decibels is done here, so a pull only has to multiply.
void TVolPan::SetVolFade(SndReal dB) { m_rVolFadeGain = SND_fn_rConvertdB2LinearFractionnal(dB); }

void TVolPan::SetVolPan(SndReal left, SndReal right) {
    m_rLeft = left;
    m_rRight = right;
}

void TVolPan::GetVolPan(SndReal& left, SndReal& right) const {
    left = m_rLeft;
    right = m_rRight;
}

void TVolPan::GetEffectiveVolPan(SndReal& left, SndReal& right) const {
    left = m_rEffectiveLeft;
    right = m_rEffectiveRight;
}

int32_t TVolPanGeneric::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    // The child is pulled into a separate buffer because its frames may differ in size from the
    // output's: 512 stereo frames need 2048 bytes.
    if (m_pChild == nullptr || !m_stWork.Ensure(request * m_ulChildBytesPerFrame)) return SND_TOOL_ERROR;
    _SND_tdstToolBufferSample work{request, static_cast<int16_t*>(m_stWork.pData)};
    uint32_t n = 0;
    result = m_pChild->GetDataSample(&work, &n, this);
    n = std::min(n, request);
    // Stops later pulls only; samples that came with the end are still scaled and delivered below.
    if (result == SND_TOOL_DONE || result == SND_TOOL_END) m_lState = SND_TOOL_STATE_DONE;
    // Reports the full block without writing the output buffer, so the consumer must go by the
    // result code and not by the samples.
    if (result == SND_TOOL_SILENCE) {
        *framesOut = request;
        return result;
    }
    if (n == 0) return result;

    if (m_rVolFadeGain == SND_C_RealOne) {
        m_rEffectiveLeft = m_rLeft;
        m_rEffectiveRight = m_rRight;
    } else {
        m_rEffectiveLeft = SND_fn_rMulRealRealSnd(m_rVolFadeGain, m_rLeft);
        m_rEffectiveRight = SND_fn_rMulRealRealSnd(m_rVolFadeGain, m_rRight);
    }
    // 16.16 to 2.14: a gain of 0.75 goes from 49152 to 12288.
    m_lLeftMultiplier = m_rEffectiveLeft >> 2;
    m_lRightMultiplier = m_rEffectiveRight >> 2;

    // Read after the pull, since the child may have replaced the pointer with one to its own
    // samples.
    const int16_t* in = work.pSamples;
    int16_t* out = buffer->pSamples;
    const uint32_t outChannels = m_stOutputFormat.ulNbChannels;
    if (m_ulChildChannels == 1 && outChannels == 1 && m_lLeftMultiplier == kUnityMultiplier &&
        m_lRightMultiplier == kUnityMultiplier) {
        std::copy(in, in + n, out);
    } else if (FitsIn32Bits(m_lLeftMultiplier) && FitsIn32Bits(m_lRightMultiplier)) {
        // The largest product is 32768 * 65535 = 2147450880, just inside a signed 32-bit integer.
        // Larger multipliers take the 64-bit loops.
        ApplyGains<int32_t>(in, out, n, m_ulChildChannels, outChannels, m_lLeftMultiplier, m_lRightMultiplier);
    } else {
        ApplyGains<int64_t>(in, out, n, m_ulChildChannels, outChannels, m_lLeftMultiplier, m_lRightMultiplier);
    }
    *framesOut = n;
    return result;
}

// --- fader --------------------------------------------------------------------------
int32_t TFader::Create_TFader(TFader** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TFader* tool) { return tool->SetOutputFormat(format); });
}

void TFader::Destroy_TFader(TFader** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

void TFader::InitFadeVolume(SndReal dB) {
    m_rTarget = dB;
    m_bFading = false;
}

void TFader::StartFade(SndReal duration, int32_t type, SndReal target) {
    // Jumps to the target at once. It also keeps a zero frame total out of the division in
    // Progress.
    if (duration == 0) {
        m_bFading = false;
        m_rTarget = target;
        m_rDuration = 0;
        return;
    }
    m_rDuration = duration;
    m_lType = type;
    // An idle fader rests at its target, so the fade begins there. A running one goes on from its
    // last computed value: a fade from 0 to -20 dB interrupted at -8 dB starts again from -8,
    // without a jump.
    if (!m_bFading) m_rCurrent = m_rTarget;
    m_rStart = m_rCurrent;
    // Counted at the output rate, so the format must be set before a fade starts.
    m_lFramesLeft = SND_fn_rMulRealRealSnd(duration, static_cast<SndReal>(m_stOutputFormat.ulSampleRate));
    m_rTarget = target;
    m_bFading = true;
}

SndReal TFader::Progress() const {
    const SndReal total = SND_fn_rMulRealRealSnd(static_cast<SndReal>(m_stOutputFormat.ulSampleRate), m_rDuration);
    // 12000 frames left of 48000 give 1 - 0.25 = 0.75 in 16.16.
    return SND_C_RealOne - SND_fn_rDivRealRealSnd(m_lFramesLeft, total);
}

void TFader::GetFadeInfos(SND_tdstFadeInfoWords& info) const {
    info.lFading = m_bFading ? 1 : 0;
    info.lType = m_lType;
    info.rPosition = m_bFading ? Progress() : 0;
    info.rDuration = m_rDuration;
    info.rStart = m_rStart;
    info.rCurrent = m_rCurrent;
    info.rTarget = m_rTarget;
}

void TFader::SetFadeInfos(const SND_tdstFadeInfoWords& info) {
    m_bFading = info.lFading != 0;
    m_lType = info.lType;
    m_rDuration = info.rDuration;
    m_rStart = info.rStart;
    m_rTarget = info.rTarget;
    m_rCurrent = info.rCurrent;
    // The inverse of Progress, with rPosition as the elapsed fraction: 2 s at 0.25 and 48000 Hz
    // leaves 2 * 0.75 * 48000 = 72000 frames.
    m_lFramesLeft = static_cast<int32_t>(info.rDuration / 65536.0 * (1.0 - info.rPosition / 65536.0) *
                                         m_stOutputFormat.ulSampleRate);
}

int32_t TFader::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    SndReal attenuation = m_rTarget;
    if (m_bFading) {
        // Taken before the frames are counted off, so the whole block uses the value from its
        // start and the fade moves in one step per pull.
        m_rCurrent = fn_rGetVolFadeAttenuationFromTo(Progress(), m_lType, m_rStart, m_rTarget);
        m_lFramesLeft -= static_cast<int32_t>(buffer->ulNbFrames);
        // A count of exactly 0 stays active for one more pull, which computes progress 1.0; after
        // that the target is used directly.
        if (m_lFramesLeft < 0) m_bFading = false;
        attenuation = m_rCurrent;
    }
    // The fader does not touch samples itself. The gain must reach the child before the pull so
    // that this block is scaled with it.
    m_pChild->SetVolFade(attenuation + m_rVolFadeOffset);
    result = m_pChild->GetDataSample(buffer, framesOut, this);
    if (result == SND_TOOL_END || result == SND_TOOL_DONE) m_lState = SND_TOOL_STATE_DONE;
    return result;
}

// --- timer-driven fader ----------------------------------------------------------------
Fader::~Fader() {
    // A running fade owns its timer, so it has to be released with the object.
    if (IsFading()) SND_fn_vDestroyTimer(m_hTimer);
}

void Fader::SetTargetVolume(float target, float duration, _SND_tdeFadeType type) {
    // Must come first: it evaluates the old fade from the fields overwritten below, and it may
    // destroy a timer that has run out.
    m_fStart = GetCurrentVolume();
    m_fTarget = target;
    m_fDuration = duration;
    m_eType = type;
    if (duration > 0.0f) {
        if (IsFading()) {
            // A running timer is reused and restarted from zero, so no second handle is created.
            SND_fn_vResetTimer(m_hTimer);
            return;
        }
        const SndTimerHandle timer = SND_fn_hCreateTimer();
        if (timer != nullptr && timer != SND_C_InvalidTimer) {
            m_hTimer = timer;
            return;
        }
    } else if (IsFading()) {
        SND_fn_vDestroyTimer(m_hTimer);
        m_hTimer = SND_C_InvalidTimer;
    }
    // Reached for a duration that is not positive and also when no timer could be created; the
    // volume then jumps to the target.
    m_fCurrent = target;
}

float Fader::GetCurrentVolume() {
    if (!IsFading()) return m_fCurrent;
    const float t = static_cast<float>(SND_fn_rGetCurrentTime(m_hTimer)) / 65536.0f;
    if (t < m_fDuration) {
        // 0.5 s into a fade of 2 s gives 0.25, or 16384 in 16.16.
        const SndReal progress = static_cast<SndReal>(t / m_fDuration * 65536.0f);
        const SndReal dB = fn_rGetVolFadeAttenuationFromTo(progress, m_eType, static_cast<SndReal>(m_fStart * 65536.0f),
                                                           static_cast<SndReal>(m_fTarget * 65536.0f));
        // Values from a running fade are held at -96 dB or above; the final target is taken as
        // given.
        m_fCurrent = std::max(static_cast<float>(dB) / 65536.0f, -96.0f);
    } else {
        // The end of a fade is noticed only when the volume is asked for, so the timer lives until
        // that call.
        m_fCurrent = m_fTarget;
        SND_fn_vDestroyTimer(m_hTimer);
        m_hTimer = SND_C_InvalidTimer;
    }
    return m_fCurrent;
}
