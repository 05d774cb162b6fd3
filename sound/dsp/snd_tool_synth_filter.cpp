// The Butterworth low-pass and the all-pole filter of the synthesis path.
// Under the tool lock.
#include "sound/dsp/snd_tool_synth_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Filters 16-bit samples pulled from one child, either with a second-order low-pass set by a
// cut-off or with an all-pole filter set by a coefficient list. Both take the same path:
// PullThrough fetches the child's frames into the tool's buffer and hands them to DSP, which
// writes the caller's. Past samples stay in the object between pulls, so consecutive blocks join
// without a break. The output format must be set before the low-pass gets its cut-off, because its
// coefficients depend on the sample rate.
constexpr float kPi = 3.14159274f;

// The pull both filters share: the child's frames into the tool's own
// buffer, then through dsp into the caller's; silence and errors are passed
// on as the child reported them.
template <class Dsp>
int32_t PullThrough(CTool* child, int32_t state, SND_tdstToolWorkBuffer& input, uint32_t bytesPerFrame,
                    _SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* self, Dsp&& dsp) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(state, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    if (child == nullptr || !input.Ensure(request * bytesPerFrame)) return SND_TOOL_ERROR;
    _SND_tdstToolBufferSample in{request, static_cast<int16_t*>(input.pData)};
    uint32_t got = 0;
    result = child->GetDataSample(&in, &got, self);
    // Neither case runs dsp or writes samples, so the filter's history stands still through a
    // silence and the caller must go by the result, not the buffer.
    if (result == SND_TOOL_SILENCE || result == SND_TOOL_ERROR) {
        *framesOut = got;
        return result;
    }
    if (result != SND_TOOL_DATA) return result;
    if (!dsp(in.pSamples, buffer->pSamples, got)) return SND_TOOL_ERROR;
    *framesOut = got;
    return SND_TOOL_DATA;
}

}  // namespace

// --- the low-pass -------------------------------------------------------------------

int32_t TBW2LowPassFilter::Create_TBW2LowPassFilter(TBW2LowPassFilter** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TBW2LowPassFilter* t) { return t->SetOutputFormat(format); });
}
void TBW2LowPassFilter::Destroy_TBW2LowPassFilter(TBW2LowPassFilter** tool) {
    SND_DestroyTool(tool, SND_C_ToolAlignment);
}

void TBW2LowPassFilter::SetParam(float cutOffHz) {
    // The past samples are kept on a change, so the cut-off can move while sound is playing.
    if (cutOffHz == m_fCutOff) return;
    m_fCutOff = cutOffHz;
    ComputeFilter();
}

void TBW2LowPassFilter::ComputeFilter() {
    const float fs = static_cast<float>(m_stOutputFormat.ulSampleRate);
    // The cut-off is expected above 0 and below half the sample rate, where the tangent grows
    // without bound. For 12000 Hz at 48000, k is 1 and n about 0.293, giving b0 = b2 = 0.293, b1 =
    // 0.586, a1 = 0 and a2 = 0.172; (b0 + b1 + b2) / (1 + a1 + a2) is then 1, so a constant input
    // keeps its level.
    const float k = std::tan(kPi * (m_fCutOff / fs));
    const float sqrt2 = 2.0f * std::cos(kPi / 4.0f);
    const float n = 1.0f / (1.0f + sqrt2 * k + k * k);
    m_fB0 = m_fB2 = k * k * n;
    m_fB1 = 2.0f * m_fB0;
    m_fA1 = 2.0f * (k * k - 1.0f) * n;
    m_fA2 = (1.0f - sqrt2 * k + k * k) * n;
}

void TBW2LowPassFilter::DSP(const int16_t* input, int16_t* output, uint32_t count) {
    float y1 = m_fY1, y2 = m_fY2, x1 = m_fX1, x2 = m_fX2;
    for (uint32_t n = 0; n < count; ++n) {
        const float x = static_cast<float>(input[n]);
        const float y = m_fB2 * x2 + (m_fB0 * x + m_fB1 * x1) - m_fA1 * y1 - m_fA2 * y2;
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x;
        // The history keeps y in float; what SND_SynthSample makes of it does not feed back.
        output[n] = SND_SynthSample(y);
    }
    m_fY1 = y1;
    m_fY2 = y2;
    m_fX1 = x1;
    m_fX2 = x2;
}

int32_t TBW2LowPassFilter::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    return PullThrough(m_pChild, m_lState, m_stInput, m_ulBytesPerFrame, buffer, framesOut, this,
                       [this](const int16_t* in, int16_t* out, uint32_t count) {
                           DSP(in, out, count);
                           return true;
                       });
}

// --- the all-pole filter ------------------------------------------------------------

TIIRFilter::~TIIRFilter() {
    FreeInfo();
    m_stInput.Free();
    m_stWork.Free();
}

int32_t TIIRFilter::Create_TIIRFilter(TIIRFilter** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TIIRFilter* t) { return t->SetOutputFormat(format); });
}
void TIIRFilter::Destroy_TIIRFilter(TIIRFilter** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

void TIIRFilter::FreeInfo() {
    if (m_pInfo == nullptr) return;
    VuskExt::Memory::Free(m_pInfo, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                          VuskExt::Memory::ALLOCATOR_DEFAULT);
    m_pInfo = nullptr;
}

void TIIRFilter::SetParam(const _tdstSynthFilterCoefList* coefficients) {
    // Freed first, so a null list, an oversized one or a failed allocation leaves m_pInfo null,
    // which GetDataSample turns into zeros.
    FreeInfo();
    if (coefficients == nullptr) return;
    const uint32_t n = coefficients->ulCount;
    // Sized in 64 bits because four float arrays take 16 bytes per coefficient: 0x10000000
    // coefficients would wrap to 0 in 32.
    const uint64_t bytes = sizeof(CFilterInfo) + uint64_t{4} * n * sizeof(float);
    if (bytes > 0x7FFFFFFFu) return;
    void* block = VuskExt::Memory::Alloc(static_cast<uint32_t>(bytes), SND_C_ToolAlignment,
                                         VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (block == nullptr) return;
    auto* info = static_cast<CFilterInfo*>(block);
    float* arrays = reinterpret_cast<float*>(info + 1);
    std::memset(arrays, 0, 4 * n * sizeof(float));
    *info = CFilterInfo{n, arrays, arrays + n, arrays + 2 * n, arrays + 3 * n};
    if (n > 0) {
        std::memcpy(info->pA, coefficients->pFirst, n * sizeof(float));
        // The other feed-forward terms stay zero, which makes the filter all-pole. pA[0] is copied
        // but DSP never reads it, as its loops over a start at 1.
        info->pB[0] = 1.0f;
    }
    m_pInfo = info;
}

void TIIRFilter::DSP(const int16_t* x, int16_t* output, uint32_t count) {
    float* y = static_cast<float*>(m_stWork.pData);
    const uint32_t n = m_pInfo->ulCount;
    const float* a = m_pInfo->pA;
    const float* b = m_pInfo->pB;
    float* xh = m_pInfo->pInputHistory;
    float* yh = m_pInfo->pOutputHistory;
    if (n == 0 || count == 0) {
        std::memset(output, 0, count * sizeof(int16_t));
        return;
    }
    const uint32_t head = std::min(n, count);
    for (uint32_t i = 0; i < head; ++i) {
        float acc = 0.0f;
        for (uint32_t j = 0; j <= i; ++j) acc += b[j] * static_cast<float>(x[i - j]);
        for (uint32_t k = 1; k <= i; ++k) acc -= a[k] * y[i - k];
        // Terms from before this block; entry 0 of a history is the newest. With n = 3 and i = 1,
        // k = 1 uses y[0] in the loop above and k = 2 uses yh[0], the last output before this
        // block.
        for (uint32_t k = i + 1; k < n; ++k) acc += b[k] * xh[k - i - 1] - a[k] * yh[k - i - 1];
        y[i] = acc;
    }
    for (uint32_t i = n; i < count; ++i) {
        float acc = 0.0f;
        for (uint32_t j = 0; j < n; ++j) acc += b[j] * static_cast<float>(x[i - j]);
        for (uint32_t k = 1; k < n; ++k) acc -= a[k] * y[i - k];
        y[i] = acc;
    }
    // Older entries move back first, so the newest can be written over them.
    if (count < n) {
        // Walks down so that an entry is read before it is overwritten. The early return on a zero
        // count matters here: j is unsigned, and j >= 0 would never end the loop.
        for (uint32_t j = n - 1; j >= count; --j) {
            xh[j] = xh[j - count];
            yh[j] = yh[j - count];
        }
    }
    for (uint32_t j = 0; j < head; ++j) {
        xh[j] = static_cast<float>(x[count - 1 - j]);
        yh[j] = y[count - 1 - j];
    }
    for (uint32_t i = 0; i < count; ++i) output[i] = SND_SynthSample(y[i]);
}

int32_t TIIRFilter::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    return PullThrough(m_pChild, m_lState, m_stInput, m_ulBytesPerFrame, buffer, framesOut, this,
                       [this](const int16_t* in, int16_t* out, uint32_t count) {
                           // The child has already been pulled, so it moves on while a filter
                           // without coefficients gives zeros.
                           if (m_pInfo == nullptr) {
                               std::memset(out, 0, count * sizeof(int16_t));
                               return true;
                           }
                           if (!m_stWork.Ensure(count * static_cast<uint32_t>(sizeof(float)))) return false;
                           DSP(in, out, count);
                           return true;
                       });
}
