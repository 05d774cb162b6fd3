// The adder (one procedure per number of children; more than two accumulate
// in 32 bits and saturate once) and the converter.
#include "sound/dsp/snd_tool_mixer.h"

#include <algorithm>
#include <cstring>

namespace {

// Mixes the 16-bit output of several child tools into one buffer, and converts between sample
// types and layouts. A pull on the adder goes to the procedure picked for its number of children,
// which pulls each child in list order, folds its result into a common one and adds its samples. A
// converter pulls its single child first and then rewrites what came back into another buffer,
// pointing the caller's record at it. Callers must therefore read the samples through the record
// after a pull, not through the pointer they passed in.
int16_t Saturate(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}


// 0 for an unknown type.
uint32_t BytesPerSample(uint32_t sampleType) {
    switch (sampleType) {
        case SND_TOOL_SAMPLE_BYTES: return 1;
        case SND_TOOL_SAMPLE_PCM16: return 2;
        case SND_TOOL_SAMPLE_FLOAT: return 4;
        default: return 0;
    }
}

}  // namespace

// --- adder: sample arithmetic ---------------------------------------------------
void TAdder::MixBuffers_16_16(int16_t* dst, const int16_t* src, uint32_t bytes) {
    const size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i) dst[i] = Saturate(dst[i] + src[i]);
}

// The byte count is that of the 16-bit source, here and in the two conversions below; the
// accumulator takes twice as much. Nothing is clamped at this stage, so the order of the children
// does not matter: 30000 + 30000 - 30000 gives 30000, where clamping after each step would give
// 2767.
void TAdder::MixBuffers_32_16(int32_t* acc, const int16_t* src, uint32_t bytes) {
    const size_t n = bytes / 2;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        acc[i] += src[i];
        acc[i + 1] += src[i + 1];
        acc[i + 2] += src[i + 2];
        acc[i + 3] += src[i + 3];
        acc[i + 4] += src[i + 4];
        acc[i + 5] += src[i + 5];
        acc[i + 6] += src[i + 6];
        acc[i + 7] += src[i + 7];
    }
    for (; i < n; ++i) acc[i] += src[i];
}

// Overwrites the accumulator instead of adding, which spares clearing it before the first child.
void TAdder::ConvertBuffer16to32(int32_t* acc, const int16_t* src, uint32_t bytes) {
    const size_t n = bytes / 2;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (size_t k = 0; k < 8; ++k) acc[i + k] = src[i + k];
    }
    for (; i < n; ++i) acc[i] = src[i];
}

void TAdder::ConvertBuffer32to16(int16_t* dst, const int32_t* acc, uint32_t bytes) {
    const size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i) dst[i] = Saturate(acc[i]);
}

// Folds one child's result into the common one; true means its samples are silence and must be
// ignored. The pulls start from PAUSED, which gives way to whatever the first child reports. A
// finished child does not end the mix while another delivers: END then DATA and DATA then END both
// come out as DATA.
bool TAdder::CombineChildResult(int32_t child, int32_t* combined) {
    int32_t& c = *combined;
    switch (child) {
        case SND_TOOL_ERROR: c = SND_TOOL_ERROR; return false;
        case SND_TOOL_DATA:
        case SND_TOOL_PAUSED:
            // A paused child counts as one with data, so the mix does not end while it waits.
            if (c != SND_TOOL_END_SOON && c != SND_TOOL_ERROR) c = SND_TOOL_DATA;
            return false;
        case SND_TOOL_DONE:
            if (c == SND_TOOL_PAUSED) c = SND_TOOL_DONE;
            return false;
        case SND_TOOL_SILENCE: c = SND_TOOL_DATA; return true;
        case SND_TOOL_END:
            if (c == SND_TOOL_PAUSED || c == SND_TOOL_DONE) c = SND_TOOL_END;
            return false;
        case SND_TOOL_END_SOON: c = SND_TOOL_END_SOON; return false;
        case SND_TOOL_STARVING:
            if (c == SND_TOOL_PAUSED) c = SND_TOOL_STARVING;
            return false;
        case SND_TOOL_SILENCE_END:
            if (c == SND_TOOL_PAUSED || c == SND_TOOL_DONE) c = SND_TOOL_END;
            return true;
        case SND_TOOL_SILENCE_END_SOON: c = SND_TOOL_END_SOON; return true;
        default: return false;
    }
}

// --- adder: children ----------------------------------------------------------------
int32_t TAdder::Create_TAdder(TAdder** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TAdder* tool) { return tool->SetOutputFormat(format); });
}

void TAdder::Destroy_TAdder(TAdder** adder) { SND_DestroyTool(adder, SND_C_ToolAlignment); }

// Frees the list nodes and work buffers; the children belong to someone else.
TAdder::~TAdder() {
    for (Node* node = m_pHead; node != nullptr;) {
        Node* next = node->pNext;
        SndVorn::VuskVornContainerInterface::Free(node);
        node = next;
    }
    m_stScratch.Free();
    m_stAccumulator.Free();
}

bool TAdder::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    m_ulChannels = format.ulNbChannels;
    m_ulBytesPerFrame = format.ulNbChannels * 2u;
    return true;
}

// The channel count is not compared here; the pulls check it and answer with an error.
bool TAdder::IsInputFormatValid(const _SND_tdstToolFormat& format) const {
    return format.ulSampleType == m_stOutputFormat.ulSampleType && format.ulSampleRate == m_stOutputFormat.ulSampleRate;
}

// Appends the child and returns the id that ChangeChild and RemoveChild need, or -1 on failure.
// The child's format is copied into the node, so a later change of its channel count goes
// unnoticed until ChangeChild takes it again.
int32_t TAdder::AddChild(CTool* child) {
    if (child == nullptr) return -1;
    _SND_tdstToolFormat format;
    child->GetOutputFormat(format);
    if (!IsInputFormatValid(format)) return -1;
    Node* node = SndVorn::VuskVornContainerInterface::Alloc<Node>(1);
    if (node == nullptr) return -1;
    *node = Node{child, m_lNextId, format, nullptr, m_pTail};
    if (m_pTail != nullptr) {
        m_pTail->pNext = node;
    } else {
        m_pHead = node;
    }
    m_pTail = node;
    ++m_ulNbChildren;
    Update_GetDataSampleProcPointer();
    // Ids count up and are not handed out again after a removal.
    return m_lNextId++;
}

// Swaps the tool behind an id while keeping its place in the list; a null or unsuitable child
// leaves the old one in place.
bool TAdder::ChangeChild(CTool* child, int32_t id) {
    if (child == nullptr) return false;
    _SND_tdstToolFormat format;
    child->GetOutputFormat(format);
    if (!IsInputFormatValid(format)) return false;
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
        if (node->lId != id) continue;
        node->pChild = child;
        node->stFormat = format;
        Update_GetDataSampleProcPointer();
        return true;
    }
    return false;
}

// Unlinks the node, where a missing neighbour means that the head or tail pointer is moved
// instead. The child itself is not destroyed.
bool TAdder::RemoveChild(int32_t id) {
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
        if (node->lId != id) continue;
        (node->pPrev != nullptr ? node->pPrev->pNext : m_pHead) = node->pNext;
        (node->pNext != nullptr ? node->pNext->pPrev : m_pTail) = node->pPrev;
        SndVorn::VuskVornContainerInterface::Free(node);
        --m_ulNbChildren;
        Update_GetDataSampleProcPointer();
        return true;
    }
    return false;
}

int32_t TAdder::Prepare() {
    int32_t ready = 1;
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
        // The child's call stands first in the condition, so the remaining children are still
        // prepared after one reports that it is not ready.
        ready = (node->pChild->Prepare() != 0 && ready != 0) ? 1 : 0;
    }
    return ready;
}

// Has to run after each change of the child count, as the pulls go through this pointer without
// counting again.
void TAdder::Update_GetDataSampleProcPointer() {
    if (m_ulNbChildren <= 1) {
        m_pfnProc = &TAdder::GetDataSample_OneChildProc;
    } else if (m_ulNbChildren == 2) {
        m_pfnProc = &TAdder::GetDataSample_TwoChildrenProc;
    } else {
        m_pfnProc = &TAdder::GetDataSample_ThreeAndMoreChildrenProc;
    }
}

// --- adder: pulls ---------------------------------------------------------------------
int32_t TAdder::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    // Tested before the running state, so an adder without children reports silence even when
    // paused.
    if (m_ulNbChildren == 0) {
        *framesOut = buffer->ulNbFrames;
        return SND_TOOL_SILENCE;
    }
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    result = (this->*m_pfnProc)(buffer, framesOut);
    // The procedures have zeroed everything behind the last mixed frame, so plain data can be
    // passed on as a full buffer. Other results keep the true frame count.
    if (result == SND_TOOL_DATA) *framesOut = buffer->ulNbFrames;
    return result;
}

bool TAdder::GetDataSampleFromChild(Node* node, int16_t* target, uint32_t frames, uint32_t* got, int32_t* combined) {
    // The child gets a copy of the request, because it may point the record at a buffer of its
    // own, as the converter does. The samples are then moved to the target, where the mixing
    // expects them.
    _SND_tdstToolBufferSample record{frames, target};
    *got = 0;
    const int32_t result = node->pChild->GetDataSample(&record, got, this);
    *got = std::min(*got, frames);
    const bool silent = CombineChildResult(result, combined);
    if (!silent && *got > 0 && record.pSamples != target) {
        std::memmove(target, record.pSamples, *got * m_ulBytesPerFrame);
    }
    return silent;
}

int32_t TAdder::GetDataSample_OneChildProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut) {
    const uint32_t request = buffer->ulNbFrames;
    Node* node = m_pHead;
    if (node != nullptr && node->pChild != nullptr) {
        if (node->stFormat.ulNbChannels != m_ulChannels) return SND_TOOL_ERROR;
        int32_t combined = SND_TOOL_PAUSED;
        uint32_t got = 0;
        if (!GetDataSampleFromChild(node, buffer->pSamples, request, &got, &combined)) {
            // A short child leaves old data behind its last frame: with 300 of 512 frames, the
            // last 212 are cleared.
            std::memset(buffer->pSamples + got * m_ulChannels, 0, (request - got) * m_ulBytesPerFrame);
            *framesOut = got;
            return combined;
        }
    }
    *framesOut = request;
    return SND_TOOL_SILENCE;
}

int32_t TAdder::GetDataSample_TwoChildrenProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut) {
    *framesOut = 0;
    const uint32_t request = buffer->ulNbFrames;
    if (!m_stScratch.Ensure(request * m_ulBytesPerFrame)) return SND_TOOL_ERROR;
    int16_t* scratch = static_cast<int16_t*>(m_stScratch.pData);
    int32_t combined = SND_TOOL_PAUSED;
    bool contributed = false;
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
        if (node->pChild == nullptr) continue;
        if (node->stFormat.ulNbChannels != m_ulChannels) return SND_TOOL_ERROR;
        uint32_t got = 0;
        // The first child with samples writes straight into the caller's buffer; later ones go
        // through the scratch buffer and are added to it.
        int16_t* target = contributed ? scratch : buffer->pSamples;
        if (GetDataSampleFromChild(node, target, request, &got, &combined) || got == 0) continue;
        if (!contributed) {
            // Clearing the tail lets a longer second child be added onto zeros. With 300 and then
            // 400 frames of 512, frames 300 to 399 hold the second child alone.
            std::memset(buffer->pSamples + got * m_ulChannels, 0, (request - got) * m_ulBytesPerFrame);
            contributed = true;
        } else {
            MixBuffers_16_16(buffer->pSamples, scratch, got * m_ulBytesPerFrame);
        }
        *framesOut = std::max(*framesOut, got);
    }
    // No child gave samples, so the buffer holds nothing usable and the full request is reported
    // as silence. END passes through, so that the parent learns the mix is over.
    if (!contributed && combined != SND_TOOL_END) {
        *framesOut = request;
        return SND_TOOL_SILENCE;
    }
    return combined;
}

int32_t TAdder::GetDataSample_ThreeAndMoreChildrenProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut) {
    *framesOut = 0;
    const uint32_t request = buffer->ulNbFrames;
    // The accumulator needs twice the bytes for its 32-bit sums: 512 stereo frames take 2048 bytes
    // of scratch and 4096 of accumulator.
    if (!m_stScratch.Ensure(request * m_ulBytesPerFrame) || !m_stAccumulator.Ensure(2 * request * m_ulBytesPerFrame)) {
        return SND_TOOL_ERROR;
    }
    int16_t* scratch = static_cast<int16_t*>(m_stScratch.pData);
    int32_t* acc = static_cast<int32_t*>(m_stAccumulator.pData);
    int32_t combined = SND_TOOL_PAUSED;
    bool contributed = false;
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
        if (node->pChild == nullptr) continue;
        if (node->stFormat.ulNbChannels != m_ulChannels) return SND_TOOL_ERROR;
        uint32_t got = 0;
        if (GetDataSampleFromChild(node, scratch, request, &got, &combined) || got == 0) continue;
        if (!contributed) {
            ConvertBuffer16to32(acc, scratch, got * m_ulBytesPerFrame);
            std::memset(acc + got * m_ulChannels, 0, (request - got) * m_ulChannels * sizeof(int32_t));
            contributed = true;
        } else {
            MixBuffers_32_16(acc, scratch, got * m_ulBytesPerFrame);
        }
        *framesOut = std::max(*framesOut, got);
    }
    if (!contributed && combined != SND_TOOL_END) {
        *framesOut = request;
        return SND_TOOL_SILENCE;
    }
    // If no child contributed, the frame count is 0 here: the unfilled accumulator is not read,
    // and the line below clears the whole buffer.
    ConvertBuffer32to16(buffer->pSamples, acc, *framesOut * m_ulBytesPerFrame);
    std::memset(buffer->pSamples + *framesOut * m_ulChannels, 0, (request - *framesOut) * m_ulBytesPerFrame);
    return combined;
}

// --- converter --------------------------------------------------------------------------
int32_t TConverter::Create_TConverter(TConverter** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TConverter* tool) { return tool->SetOutputFormat(format); });
}

void TConverter::Destroy_TConverter(TConverter** converter) { SND_DestroyTool(converter, SND_C_ToolAlignment); }

TConverter::~TConverter() { m_stBuffer.Free(); }

bool TConverter::IsOutputFormatValid(const _SND_tdstToolFormat& format) const {
    return (format.ulSampleType == SND_TOOL_SAMPLE_PCM16 || format.ulSampleType == SND_TOOL_SAMPLE_FLOAT) &&
           (format.ulNbChannels == 1 || format.ulNbChannels == 2);
}

// Besides checking the format, this picks the conversion by comparing it with the output format,
// so the output format has to be set first. A rejected format leaves the earlier mode in place.
bool TConverter::IsInputFormatValid(const _SND_tdstToolFormat& in) const {
    const _SND_tdstToolFormat& out = m_stOutputFormat;
    if ((in.ulSampleType != SND_TOOL_SAMPLE_PCM16 && in.ulSampleType != SND_TOOL_SAMPLE_FLOAT) ||
        in.ulNbChannels != out.ulNbChannels || in.ulSampleRate != out.ulSampleRate) {
        return false;
    }
    if (in.ulSampleType == out.ulSampleType) {
        m_eMode = in.ulInterleaved == out.ulInterleaved ? MODE_COPY
                  : in.ulInterleaved != 0               ? MODE_DEINTERLEAVE
                                                        : MODE_INTERLEAVE;
    } else {
        // Between sample types the interleave flags play no part: the 16-bit side is read or
        // written interleaved, the float side one channel after the other.
        m_eMode = in.ulSampleType == SND_TOOL_SAMPLE_PCM16 ? MODE_16_TO_FLOAT : MODE_FLOAT_TO_16;
    }
    return true;
}

int32_t TConverter::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    const uint32_t request = buffer->ulNbFrames;
    // Kept before the pull, since the child may point the record elsewhere.
    int16_t* callerData = buffer->pSamples;
    result = m_pChild->GetDataSample(buffer, framesOut, this);
    // Relies on the result codes lying between these two; a value outside them becomes an error
    // without frames.
    if (result < SND_TOOL_ERROR || result > SND_TOOL_SILENCE_END_SOON) {
        *framesOut = 0;
        return SND_TOOL_ERROR;
    }
    if (result == SND_TOOL_ERROR) return result;
    if (result == SND_TOOL_STARVING) {
        *framesOut = 0;
        return result;
    }
    if (result == SND_TOOL_SILENCE) {
        *framesOut = request;
        return result;
    }
    // Later pulls find the tool done, but the frames that came with this last result are still
    // converted below.
    if (result == SND_TOOL_DONE || result == SND_TOOL_END) m_lState = SND_TOOL_STATE_DONE;
    if (m_eMode == MODE_NONE) return result;

    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    const uint32_t samples = channels * request;
    void* destination = nullptr;
    if (m_pLinkedInput == nullptr) {
        if (!m_stBuffer.Ensure(samples * BytesPerSample(m_stOutputFormat.ulSampleType))) return SND_TOOL_ERROR;
        // Remembered for a converter linked to this one, which writes its result back there.
        m_pCallerData = callerData;
        destination = m_stBuffer.pData;
    } else {
        // The output side of a linked pair needs no buffer of its own: it writes into the memory
        // that the input side was handed by its caller.
        destination = m_pLinkedInput->m_pCallerData;
        if (destination == nullptr) return SND_TOOL_ERROR;  // the input side has not run yet
    }
    const void* source = buffer->pSamples;
    const uint32_t frames = std::min(*framesOut, request);
    const uint32_t sampleBytes = BytesPerSample(m_stOutputFormat.ulSampleType);
    switch (m_eMode) {
        case MODE_COPY:
            // The record already points at the data, so there is nothing to move.
            if (destination == source) return result;
            std::memmove(destination, source, static_cast<size_t>(samples) * sampleBytes);
            break;
        case MODE_16_TO_FLOAT: {
            // The float 0x38000100, nearly 1/32767.
            constexpr float kScale = 3.0518509e-05f;
            const int16_t* in = static_cast<const int16_t*>(source);
            float* out = static_cast<float*>(destination);
            for (uint32_t c = 0; c < channels; ++c) {
                // Channels lie a full request apart, even when fewer frames came. For a stereo
                // request of 512, frame 3 of channel 1 goes from index 7 to 515. A tool reading
                // this block must use the same request, or it finds the second channel in the
                // wrong place.
                for (uint32_t i = 0; i < frames; ++i) out[c * request + i] = in[i * channels + c] * kScale;
            }
            break;
        }
        case MODE_FLOAT_TO_16: {
            const float* in = static_cast<const float*>(source);
            int16_t* out = static_cast<int16_t*>(destination);
            for (uint32_t c = 0; c < channels; ++c) {
                for (uint32_t i = 0; i < frames; ++i) {
                    // Saturated: a float beyond full scale would wrap around.
                    const float v = in[c * request + i] * 32767.0f;
                    // The negated comparison also catches NaN, which fails both tests and becomes
                    // -32768 instead of reaching the cast. In range the value is truncated: 0.5
                    // gives 16383.
                    out[i * channels + c] = v >= 32767.0f ? 32767 : !(v > -32768.0f) ? -32768 : static_cast<int16_t>(v);
                }
            }
            break;
        }
        case MODE_DEINTERLEAVE:
        case MODE_INTERLEAVE: {
            const uint8_t* in = static_cast<const uint8_t*>(source);
            uint8_t* out = static_cast<uint8_t*>(destination);
            for (uint32_t c = 0; c < channels; ++c) {
                for (uint32_t i = 0; i < frames; ++i) {
                    // The offsets are in bytes, so one loop serves 16-bit and float samples, and
                    // the mode merely decides which of the two is the source.
                    const size_t interleaved = (static_cast<size_t>(i) * channels + c) * sampleBytes;
                    const size_t planar = (static_cast<size_t>(c) * request + i) * sampleBytes;
                    if (m_eMode == MODE_DEINTERLEAVE) {
                        std::memcpy(out + planar, in + interleaved, sampleBytes);
                    } else {
                        std::memcpy(out + interleaved, in + planar, sampleBytes);
                    }
                }
            }
            break;
        }
        case MODE_NONE: return result;
    }
    // Hands the converted samples to the caller by replacing its pointer.
    buffer->pSamples = static_cast<int16_t*>(destination);
    return result;
}
