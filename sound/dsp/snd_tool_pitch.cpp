// The pitch shifter: settings, the pull with its history, and the three
// procedures (whole steps pick frames, half and quarter steps, the general
// linear interpolation).
#include "sound/dsp/snd_tool_pitch.h"

#include <algorithm>
#include <cstring>

namespace {

// Resamples 16-bit frames by walking the child's frames with a fixed-point position in which 4096
// is one input frame. A pull in GetDataSample works out how many input frames the request spans,
// puts one or two frames kept from the last pull in front, asks the child for the rest, and lets
// Process pick a procedure by step and mode. KeepHistory and the fraction left in m_ulPosition
// join one pull to the next without a jump. The step is the pitch times the rate ratio, so
// SetPitch and AddChild both set it again.
constexpr uint32_t kFractionBits = 12;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;

bool IsWholeOrQuarterOrHalf(SndReal ratio) {
    return ratio == SND_C_RealOne / 4 || ratio == SND_C_RealOne / 2 || (ratio & 0xFFFF) == 0;
}

}  // namespace

int32_t TPitchShifter::Create_TPitch_PlatformSpecific(TPitchShifter** out) {
    TPitchShifterGeneric* made = SND_NewTool<TPitchShifterGeneric>(SND_C_ToolAlignment);
    if (made == nullptr) return SND_C_ToolCreateFailed;
    *out = made;
    return 0;
}

int32_t TPitchShifter::Create_TPitchShifter(TPitchShifter** out, const _SND_tdstToolFormat& format) {
    TPitchShifter* made = nullptr;
    if (Create_TPitch_PlatformSpecific(&made) != 0) return SND_C_ToolCreateFailed;
    if (!made->SetOutputFormat(format)) {
        SND_DeleteTool(made, SND_C_ToolAlignment);
        return SND_C_ToolCreateFailed;
    }
    *out = made;
    return 0;
}

void TPitchShifter::Destroy_TPitchShifter(TPitchShifter** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

bool TPitchShifter::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    m_ulChannels = format.ulNbChannels;
    m_ulBytesPerFrame = format.ulNbChannels * 2u;
    return true;
}

// The sample rate is left out of the check because AddChild turns a difference into m_rRateRatio.
// That needs the output format to be set first, which Create_TPitchShifter does.
bool TPitchShifter::IsInputFormatValid(const _SND_tdstToolFormat& format) const {
    return format.ulSampleType == m_stOutputFormat.ulSampleType && format.ulNbChannels == m_stOutputFormat.ulNbChannels;
}

int32_t TPitchShifter::AddChild(CTool* child) {
    if (CSingleChildTool::AddChild(child) == -1) return -1;
    m_rRateRatio = SND_fn_rDivRealRealSnd(static_cast<SndReal>(child->OutputFormat().ulSampleRate),
                                          static_cast<SndReal>(m_stOutputFormat.ulSampleRate));
    m_ePitchChangeMode = IsWholeOrQuarterOrHalf(m_rRateRatio) ? PITCH_CHANGE_FAST : PITCH_CHANGE_GENERAL;
    m_lStep = SND_fn_rMulRealRealSnd(m_lPitch, m_rRateRatio);
    return 0;
}

void TPitchShifter::SetPitch(SndReal pitch) {
    // The lower bound keeps the pitch above 0: 0.008 gives 33, 1.0 gives 4096 and 128.0 gives
    // 524288.
    const double x = std::clamp(pitch / 65536.0, 0.008, 128.0);
    m_lPitch = static_cast<int32_t>(0.5 + 4096.0 * x);
    m_lStep = SND_fn_rMulRealRealSnd(m_lPitch, m_rRateRatio);
    // A step other than kUnity drops the fast mode, so SetPitchChangingMode has to be called after
    // SetPitch, not before.
    if (m_lStep != kUnity) m_ePitchChangeMode = PITCH_CHANGE_GENERAL;
}

bool TPitchShifter::SetPitchChangingMode(e_PitchChangeMode mode) {
    if (mode != PITCH_CHANGE_FAST) {
        m_ePitchChangeMode = mode;
        return true;
    }
    const uint32_t s = (static_cast<uint32_t>(m_lStep) * static_cast<uint32_t>(m_rRateRatio)) >> 16;
    const bool fast = s == 1024 || s == 2048 || s % 4096 == 0;
    m_ePitchChangeMode = fast ? PITCH_CHANGE_FAST : PITCH_CHANGE_GENERAL;
    return fast;
}

// --- processing ------------------------------------------------------------------
void TPitchShifterGeneric::InterpolateOne(int16_t* out) {
    const int16_t* s = m_stWork.pSamples;
    const uint32_t index = m_ulPosition >> kFractionBits;
    const int32_t fraction = static_cast<int32_t>(m_ulPosition & kFractionMask);
    for (uint32_t c = 0; c < m_ulChannels; ++c) {
        const int32_t a = s[index * m_ulChannels + c];
        const int32_t b = s[(index + 1) * m_ulChannels + c];
        // Position 6144 is frame 1 and fraction 2048, so neighbours 100 and 200 give 150. The
        // shift rounds down for negative differences too. The next frame is read even at fraction
        // 0, so the work buffer must hold one frame beyond the position.
        out[c] = static_cast<int16_t>(a + (((b - a) * fraction) >> kFractionBits));
    }
    m_ulPosition += static_cast<uint32_t>(m_lStep);
}

uint32_t TPitchShifterGeneric::ProcessSamples_PitchNotAnInteger(_SND_tdstToolBufferSample* record) {
    for (uint32_t i = 0; i < record->ulNbFrames; ++i) InterpolateOne(record->pSamples + i * m_ulChannels);
    m_ulPosition &= kFractionMask;
    return record->ulNbFrames;
}

uint32_t TPitchShifterGeneric::ProcessSamples_PitchIsAnInteger(_SND_tdstToolBufferSample* record) {
    // Valid only from position 0, which Process checks; a step of 8192 takes frames 0, 2, 4 and so
    // on, and m_ulPosition can stay 0 because the next pull starts on a whole frame again.
    const uint32_t stride = static_cast<uint32_t>(m_lStep) >> kFractionBits;
    const int16_t* s = m_stWork.pSamples;
    for (uint32_t i = 0; i < record->ulNbFrames; ++i) {
        for (uint32_t c = 0; c < m_ulChannels; ++c) {
            record->pSamples[i * m_ulChannels + c] = s[i * stride * m_ulChannels + c];
        }
    }
    return record->ulNbFrames;
}

// Whole input frames give groups of 2 (step 2048) or 4 (step 1024) outputs
// with divisions that truncate toward zero; frames before the first whole
// position and after the last complete group take the general formula.
uint32_t TPitchShifterGeneric::ProcessSamples_PitchIsSpecialCase(_SND_tdstToolBufferSample* record) {
    const uint32_t group = m_lStep == 2048 ? 2 : 4;
    const int16_t* s = m_stWork.pSamples;
    uint32_t i = 0;
    while (i < record->ulNbFrames) {
        if ((m_ulPosition & kFractionMask) != 0 || record->ulNbFrames - i < group) {
            InterpolateOne(record->pSamples + i * m_ulChannels);
            ++i;
            continue;
        }
        const uint32_t index = m_ulPosition >> kFractionBits;
        for (uint32_t c = 0; c < m_ulChannels; ++c) {
            const int32_t a = s[index * m_ulChannels + c];
            const int32_t d = s[(index + 1) * m_ulChannels + c] - a;
            // With step 1024, neighbours 100 and 200 give 100, 125, 150, 175. The truncation shows
            // for negative differences: halfway from 0 to -3 this gives -1, the general formula
            // -2.
            for (uint32_t k = 0; k < group; ++k) {
                record->pSamples[(i + k) * m_ulChannels + c] = static_cast<int16_t>(a + d * static_cast<int32_t>(k) /
                                                                                          static_cast<int32_t>(group));
            }
        }
        i += group;
        m_ulPosition += 4096;
    }
    m_ulPosition &= kFractionMask;
    return record->ulNbFrames;
}

uint32_t TPitchShifterGeneric::Process(_SND_tdstToolBufferSample* record) {
    const bool fast = m_ePitchChangeMode == PITCH_CHANGE_FAST;
    // The mode alone does not decide: a step that fits neither fast procedure, or a whole step
    // from a position between frames, falls through to the general one, which takes any step.
    if (m_ulPosition == 0 && m_lStep % 4096 == 0 && fast) return ProcessSamples_PitchIsAnInteger(record);
    if ((m_lStep == 2048 || m_lStep == 1024) && fast && m_eInterpolationMode == PITCH_INTERPOLATION_FAST) {
        return ProcessSamples_PitchIsSpecialCase(record);
    }
    return ProcessSamples_PitchNotAnInteger(record);
}

// The two frames up to `last` (exclusive) become the history.
void TPitchShifterGeneric::KeepHistory(uint32_t last) {
    const int16_t* s = m_stWork.pSamples;
    if (last < 2) {
        std::copy(m_asNewer, m_asNewer + 2, m_asOlder);
        for (uint32_t c = 0; c < m_ulChannels; ++c) m_asNewer[c] = s[c];
        return;
    }
    for (uint32_t c = 0; c < m_ulChannels; ++c) {
        m_asOlder[c] = s[(last - 2) * m_ulChannels + c];
        m_asNewer[c] = s[(last - 1) * m_ulChannels + c];
    }
}

int32_t TPitchShifterGeneric::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    if (m_lState == SND_TOOL_STATE_DONE) return SND_TOOL_DONE;
    if (m_lState == SND_TOOL_STATE_PAUSED) return SND_TOOL_PAUSED;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    if (m_lStep == kUnity) {
        // The child's frames pass by the history here, so it is stale for the next shifted pull,
        // which starts without it.
        m_bRestart = true;
        return m_pChild->GetDataSample(buffer, framesOut, this);
    }
    const uint32_t request = buffer->ulNbFrames;
    // Request 3 at step 6144 from position 0 ends at 18432, which is frame 4.5: 4 + 1 + 1 = 6
    // frames, the last two being the neighbours the next pull starts between. An end on a whole
    // frame needs one fewer. 64 bits keep the product from wrapping.
    const uint64_t end = m_ulPosition + static_cast<uint64_t>(static_cast<uint32_t>(m_lStep)) * request;
    const uint64_t needed64 = (end >> kFractionBits) + 1 + ((end & kFractionMask) != 0 ? 1 : 0);
    if (needed64 * m_ulBytesPerFrame > 0xFFFFFFFFull) return SND_TOOL_ERROR;
    const uint32_t needed = static_cast<uint32_t>(needed64);
    if (!m_stWorkMemory.Ensure(needed * m_ulBytesPerFrame)) return SND_TOOL_ERROR;
    m_stWork = {needed, static_cast<int16_t*>(m_stWorkMemory.pData)};
    int16_t* work = m_stWork.pSamples;

    uint32_t historyFrames = 0;
    if (!m_bRestart) {
        // At a fraction the next output lies between the two kept frames and needs both; on a
        // whole frame only the newer.
        if (m_ulPosition != 0) {
            std::copy(m_asOlder, m_asOlder + m_ulChannels, work);
            historyFrames = 1;
        }
        std::copy(m_asNewer, m_asNewer + m_ulChannels, work + historyFrames * m_ulChannels);
        ++historyFrames;
    }
    uint32_t asked = 0;
    uint32_t got = 0;
    int32_t result = SND_TOOL_DATA;
    // A small step can be served from the history alone: position 100, step 33 and one output
    // frame need 2 input frames, and both are there.
    if (needed > historyFrames) {
        asked = needed - historyFrames;
        int16_t* target = work + historyFrames * m_ulChannels;
        _SND_tdstToolBufferSample part{asked, target};
        result = m_pChild->GetDataSample(&part, &got, this);
        got = std::min(got, asked);
        // The child may answer from its own buffer; its frames have to follow the history in the
        // work buffer.
        if (part.pSamples != target && got > 0) std::memmove(target, part.pSamples, got * m_ulBytesPerFrame);
    }
    if (result == SND_TOOL_SILENCE) {
        *framesOut = request;
        return result;
    }
    const bool whole = result == SND_TOOL_DATA || result == SND_TOOL_END_SOON || (result == SND_TOOL_END && got == asked);
    if (whole) {
        KeepHistory(needed);
        m_bRestart = false;
        _SND_tdstToolBufferSample out{request, buffer->pSamples};
        *framesOut = Process(&out);
        return result;
    }
    if (result == SND_TOOL_PAUSED || result == SND_TOOL_END) {
        // Only the frames that arrived are read: the rest of the buffer is
        // silence, and the count stops at the last of them.
        const uint32_t valid = historyFrames + got;
        std::memset(work + valid * m_ulChannels, 0, (needed - valid) * m_ulBytesPerFrame);
        // Counts the outputs that start within the valid frames, rounded: 10 frames at step 6144
        // reach 6.67, so 7 outputs, at 0, 1.5 and on up to 9.
        const double reach = (static_cast<double>(valid) * 4096.0 - m_ulPosition) / m_lStep;
        const uint32_t n = reach <= 0.0 ? 0 : std::min(request, static_cast<uint32_t>(0.5 + reach));
        KeepHistory(valid);
        m_bRestart = false;
        _SND_tdstToolBufferSample out{n, buffer->pSamples};
        *framesOut = Process(&out);
        return result;
    }
    *framesOut = got;
    return result;
}
