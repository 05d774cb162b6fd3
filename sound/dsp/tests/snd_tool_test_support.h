// Shared by the tool graph tests: a child that answers pulls from a script
// (frames delivered, result, sample values counting up from a start) and
// records what it was asked, and a sample pull helper.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <deque>
#include <vector>

#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_tool.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace sndtest {

inline _SND_tdstToolFormat Pcm(uint32_t channels, uint32_t rate) {
    return _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, channels, rate};
}
inline _SND_tdstToolFormat Bytes(uint32_t channels, uint32_t rate) {
    return _SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, channels, rate};
}

// A hardware sample of the console's ADPCM as the package writer stores it:
// a sine of the amplitude, 0.05 radians a sample.
inline SndPackageWriter::Sample SineAdpcmSample(uint32_t id, uint32_t dataId, size_t samples, double amplitude) {
    SndPackageWriter::Sample sample;
    sample.id = id;
    sample.dataId = dataId;
    sample.encoding = SndPackageWriter::Encoding::ConsoleAdpcm;
    sample.wave.samples.resize(samples);
    for (size_t i = 0; i < samples; ++i)
        sample.wave.samples[i] = static_cast<int16_t>(amplitude * std::sin(0.05 * static_cast<double>(i)));
    return sample;
}

// One answer of a scripted child: how many frames it writes (at most the
// request; -1 for the whole request) and the result it gives.
struct ScriptedPull {
    int32_t frames;
    int32_t result;
};

// Writes a ramp: sample k of its output (counting over every pull and
// channel) is start + k x step, so a test can tell exactly which frames
// arrived where. Without a script it delivers every request with DATA.
class ScriptedTool : public CTool {
public:
    explicit ScriptedTool(const _SND_tdstToolFormat& format, int32_t start = 1, int32_t step = 1)
        : m_lNext(start), m_lStep(step) {
        SetOutputFormat(format);
    }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }

    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) override {
        asked.push_back(buffer->ulNbFrames);
        ScriptedPull pull{-1, SND_TOOL_DATA};
        if (!script.empty()) {
            pull = script.front();
            script.pop_front();
        }
        uint32_t frames = pull.frames < 0 ? buffer->ulNbFrames
                                          : std::min<uint32_t>(static_cast<uint32_t>(pull.frames), buffer->ulNbFrames);
        if (pull.result == SND_TOOL_SILENCE || pull.result == SND_TOOL_SILENCE_END_SOON) frames = buffer->ulNbFrames;
        const bool writes = pull.result != SND_TOOL_SILENCE && pull.result != SND_TOOL_SILENCE_END &&
                            pull.result != SND_TOOL_SILENCE_END_SOON;
        if (writes) {
            for (uint32_t i = 0; i < frames * m_stOutputFormat.ulNbChannels; ++i) {
                buffer->pSamples[i] = static_cast<int16_t>(m_lNext);
                m_lNext += m_lStep;
            }
        }
        *framesOut = frames;
        if (onPull) onPull();
        return pull.result;
    }
    void SetVolFade(SndReal dB) override { volFades.push_back(dB); }

    std::deque<ScriptedPull> script;
    std::vector<uint32_t> asked;
    std::vector<SndReal> volFades;
    std::function<void()> onPull;

private:
    int32_t m_lNext;
    int32_t m_lStep;
};

// A byte source over a vector: DATA while bytes remain after the pull, END
// on the pull that reaches the end, then END with nothing. The pulls whose
// numbers (from 0) are listed starve instead, delivering nothing.
class ByteFeed : public CTool {
public:
    explicit ByteFeed(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {
        m_stOutputFormat = _SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 1, 0};
    }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void*, int32_t) override {
        const uint32_t pull = m_ulPulls++;
        asked.push_back(buffer->ulNbBytes);
        *bytesOut = 0;
        if (std::find(starving.begin(), starving.end(), pull) != starving.end()) return SND_TOOL_STARVING;
        const size_t n = std::min<size_t>(buffer->ulNbBytes, m_Bytes.size() - m_ulAt);
        if (n > 0) std::memcpy(buffer->pBytes, m_Bytes.data() + m_ulAt, n);
        m_ulAt += n;
        *bytesOut = static_cast<uint32_t>(n);
        return m_ulAt == m_Bytes.size() ? SND_TOOL_END : SND_TOOL_DATA;
    }
    void SetPosByte(uint32_t position) override { m_ulAt = std::min<size_t>(position, m_Bytes.size()); }

    std::vector<uint32_t> starving;
    std::vector<uint32_t> asked;

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_ulAt = 0;
    uint32_t m_ulPulls = 0;
};

// Pulls n frames into a fresh buffer (filled with a marker so untouched
// samples show) and returns the samples as the record points at them.
struct PullResult {
    int32_t result;
    uint32_t frames;
    std::vector<int16_t> samples;
};
inline PullResult PullSamples(CTool& tool, uint32_t frames, uint32_t channels, void* caller = nullptr) {
    std::vector<int16_t> storage(frames * channels + 1, static_cast<int16_t>(0x5A5A));
    _SND_tdstToolBufferSample buffer{frames, storage.data()};
    PullResult out{};
    out.result = tool.GetDataSample(&buffer, &out.frames, caller);
    out.samples.assign(buffer.pSamples, buffer.pSamples + frames * channels);
    return out;
}

}  // namespace sndtest
