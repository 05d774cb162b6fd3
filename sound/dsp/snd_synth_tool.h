// What the synthesis tools share: they all make 16-bit mono PCM at the
// synthesis rate, take children of that sample type and rate, and turn
// their float results into samples the same way. The excitation generators
// have no children in the graph (CSynthSourceTool); the tic and the noise
// count their samples while active (CSynthCountingSource).
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"

// 2 pi in single precision, as the modes and the tic use it.
constexpr float SND_C_SynthTwoPi = 6.2831855f;

inline bool SND_IsSynthOutputFormat(const _SND_tdstToolFormat& format) {
    return format.ulSampleType == SND_TOOL_SAMPLE_PCM16 && format.ulNbChannels == 1;
}
inline bool SND_IsSynthInputFormat(const _SND_tdstToolFormat& own, const _SND_tdstToolFormat& format) {
    return format.ulSampleType == own.ulSampleType && format.ulSampleRate == own.ulSampleRate;
}
// Toward zero, saturated at the 16-bit ends (a NaN gives 0).
inline int16_t SND_SynthSample(float value) {
    if (value >= 32767.0f) return 32767;
    if (value < -32768.0f) return -32768;
    if (!(value == value)) return 0;
    return static_cast<int16_t>(value);
}

// The output and input formats every synthesis tool keeps to, over the
// base it builds on.
template <class Base>
class TSynthFormats : public Base {
public:
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override { return SND_IsSynthOutputFormat(format); }
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override {
        return SND_IsSynthInputFormat(this->m_stOutputFormat, format);
    }
};

class CSynthSourceTool : public TSynthFormats<CTool> {
public:
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
};

// A generator that runs from a start until its level falls below its
// threshold or it is stopped, counting its samples meanwhile.
class CSynthCountingSource : public CSynthSourceTool {
public:
    bool IsDone() const override { return !m_bActive; }
    // Seconds since the start while active, else -1.0.
    float GetPos() const override {
        return m_bActive ? static_cast<float>(m_ulCounter) / static_cast<float>(m_stOutputFormat.ulSampleRate)
                         : SND_C_ToolPosUnknown;
    }

protected:
    // The start of a pull: false, with the result to return, when the tool
    // is not running (no frames) or not active (silence: the whole request).
    bool BeginPull(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, int32_t* result) {
        *framesOut = 0;
        if (!SND_ToolIsRunning(m_lState, result)) return false;
        *framesOut = buffer->ulNbFrames;
        *result = SND_TOOL_SILENCE;
        return m_bActive;
    }
    void Halt() {
        m_ulCounter = 0;
        m_bActive = false;
    }
    // After a pull that wrote `written` frames: a generator that fell silent
    // counts from 0 again and zeroes the rest of the buffer.
    void EndPull(_SND_tdstToolBufferSample* buffer, uint32_t written);

    bool m_bActive = false;
    uint32_t m_ulCounter = 0;
};

// A single-child synthesis tool: the child's frame size is kept when it is
// attached.
class CSynthFilterTool : public TSynthFormats<CSingleChildTool> {
public:
    int32_t AddChild(CTool* child) override {
        const int32_t id = CSingleChildTool::AddChild(child);
        if (id != -1) m_ulBytesPerFrame = child->OutputFormat().ulNbChannels * 2u;
        return id;
    }
    float GetPos() const override { return m_pChild != nullptr ? m_pChild->GetPos() : SND_C_ToolPosUnknown; }

protected:
    uint32_t m_ulBytesPerFrame = 2;
};
