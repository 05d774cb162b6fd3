// The decoder factory, the PCM decoder and the IMA ADPCM decoder. Stored
// samples are little-endian; they are read as such on any host.
#include "sound/dsp/snd_tool_decoder.h"

#include <algorithm>

namespace {

// Picks a decoder by the resource's encoding and turns the bytes pulled from its single child into
// 16-bit frames. The PCM decoder reads straight into the caller's buffer and fixes the byte order
// in place. The IMA ADPCM decoder reads into a work buffer, takes a header and some raw frames
// from the start of the stream, then expands 4-bit codes. Both need a valid output format before
// the first pull, because it sets the shift between frames and bytes. Both count the frames they
// deliver as their position, and once the stream has ended they answer DONE until a Reset.
int16_t ReadLe16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Rewrites n stored samples in place as host samples.
void LittleEndianToHost(int16_t* samples, uint32_t n) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(samples);
    // Working in place is sound because both bytes of a sample are read before that same sample is
    // overwritten.
    for (uint32_t i = 0; i < n; ++i) samples[i] = ReadLe16(bytes + 2 * i);
}


}  // namespace

float TDecoder::GetPos() const {
    if (m_lState == SND_TOOL_STATE_DONE) return SND_C_ToolPosEnded;
    if (m_stOutputFormat.ulSampleRate == 0) return SND_C_ToolPosUnknown;
    return static_cast<float>(m_ulPosition) / static_cast<float>(m_stOutputFormat.ulSampleRate);
}

int32_t TDecoder::Create_TDecoder(TDecoder** out, const _SND_tdstToolFormat& format, uint32_t track,
                                  const SndResourceRef& resource) {
    uint32_t encoding = 0;
    if (SND_g_ToolObjectHooks.GetResourceEncoding != nullptr) {
        // The data lock is held for the lookup only and is released before a factory runs.
        VuskDataAutoLock lock;
        encoding = SND_g_ToolObjectHooks.GetResourceEncoding(resource, track);
    }
    switch (encoding) {
        case SND_C_EncodingPcm: return TPCM::Create_TPCM(out, format, resource);
        case SND_C_EncodingImaAdpcm: return TImaAdpcm::Create_TImaAdpcm(out, format, resource);
        case SND_C_EncodingOggVorbis: return TOggVorbis::Create_TOggVorbis(out, format, resource);
        default: return SND_C_ToolCreateFailed;
    }
}

void TDecoder::Destroy_TDecoder(TDecoder** decoder) {
    // Goes through the pointer the factory stored, so the block is freed with the alignment it was
    // allocated with.
    if (decoder == nullptr || *decoder == nullptr) return;
    (*decoder)->m_pfnDestroy(decoder);
}

// --- PCM -----------------------------------------------------------------------
int32_t TPCM::Create_TPCM(TDecoder** out, const _SND_tdstToolFormat& format, const SndResourceRef& resource) {
    TPCM* made = nullptr;
    const int32_t result = SND_CreateTool(&made, SND_C_ToolAlignment, [&](TPCM* tool) {
        // Set before anything that can fail, so a tool handed out by this factory has its destroy
        // function.
        tool->m_pfnDestroy = &Destroy_TPCM;
        tool->AssignResource(resource);
        return tool->SetOutputFormat(format);
    });
    if (result == 0) *out = made;
    return result;
}

void TPCM::Destroy_TPCM(TDecoder** decoder) { SND_DestroyTool(decoder, SND_C_ToolAlignment); }

bool TPCM::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    // The channel count doubles as the shift because a 16-bit frame is 2 bytes in mono (1 << 1)
    // and 4 in stereo (1 << 2).
    m_ulShift = format.ulNbChannels;
    return true;
}

int32_t TPCM::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    m_stRequest = {buffer->ulNbFrames << m_ulShift, reinterpret_cast<uint8_t*>(buffer->pSamples)};
    uint32_t bytes = 0;
    result = m_pChild->GetDataByte(&m_stRequest, &bytes, this, SND_C_ToolByteModeStrict);
    // A trailing partial frame is dropped: 7 bytes of stereo count as 1 frame.
    const uint32_t frames = std::min(bytes >> m_ulShift, buffer->ulNbFrames);
    LittleEndianToHost(buffer->pSamples, frames * m_stOutputFormat.ulNbChannels);
    // The last frames still go out with END; the next pull is the one that gets DONE.
    if (result == SND_TOOL_END) m_lState = SND_TOOL_STATE_DONE;
    m_ulPosition += frames;
    *framesOut = frames;
    return result;
}

void TPCM::SetPos(SndReal seconds) {
    // The rate goes in as a plain integer, so the 16.16 product comes out in whole frames: 1.5 s
    // at 22050 Hz gives 33075, which is byte 132300 in stereo. The state is left alone, so a
    // finished decoder also needs a Reset.
    m_ulPosition = static_cast<uint32_t>(
        SND_fn_rMulRealRealSnd(seconds, static_cast<SndReal>(m_stOutputFormat.ulSampleRate)));
    if (m_pChild != nullptr) m_pChild->SetPosByte(m_ulPosition << m_ulShift);
}

void TPCM::Reset() {
    m_lState = SND_TOOL_STATE_RUNNING;
    m_ulPosition = 0;
}

// --- IMA ADPCM -------------------------------------------------------------------
int32_t TImaAdpcm::Create_TImaAdpcm(TDecoder** out, const _SND_tdstToolFormat& format,
                                    const SndResourceRef& resource) {
    TImaAdpcm* made = nullptr;
    const int32_t result = SND_CreateTool(&made, SND_C_ToolAlignment, [&](TImaAdpcm* tool) {
        tool->m_pfnDestroy = &Destroy_TImaAdpcm;
        tool->AssignResource(resource);
        // The order matters: AllocBuffer sizes the buffer from the shift that SetOutputFormat
        // stores.
        return tool->SetOutputFormat(format) && tool->AllocBuffer();
    });
    if (result == 0) *out = made;
    return result;
}

void TImaAdpcm::Destroy_TImaAdpcm(TDecoder** decoder) { SND_DestroyTool(decoder, SND_C_ToolAlignment); }

bool TImaAdpcm::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    m_ulShift = format.ulNbChannels;
    m_eChannelMode = format.ulNbChannels != 1 ? ADPCM_CHANNEL_STEREO : ADPCM_CHANNEL_MONO;
    return true;
}

// Room for the codes of 1024 frames: 512 bytes in mono, 1024 in stereo. GetDataSample grows it
// when a pull needs more.
bool TImaAdpcm::AllocBuffer() { return m_stWork.Ensure((1024u << m_ulShift) / 4u); }

// Unlike the PCM reset, this also detaches the child and clears the shift, so the format must be
// set and a child added again before the next pull. The next stream is then read from its header
// on.
void TImaAdpcm::Reset() {
    m_lState = SND_TOOL_STATE_RUNNING;
    m_pChild = nullptr;
    m_ulNbChildren = 0;
    m_ulShift = 0;
    m_ulPosition = 0;
    m_bEndPending = false;
    m_bKeptSample = false;
    m_bHeaderParsed = false;
    m_ulRawFramesLeft = SND_C_ImaRawFrames;
}

// Writes up to two closing frames after the last code: the kept sample, then the final sample from
// the header, copied to each channel. Returns false when the request is full with something still
// to write. What was written is marked as done, so a later call carries on from there.
bool TImaAdpcm::WriteEnd(int16_t* out, uint32_t request, uint32_t* frames) {
    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    if (m_bKeptSample) {
        if (*frames >= request) return false;
        out[*frames * channels] = m_sKeptSample;
        ++*frames;
        m_bKeptSample = false;
    }
    if (m_aucHeader[SND_tdstImaStreamHeader::kHasFinalAt] == 1) {
        if (*frames >= request) return false;
        const int16_t last = ReadLe16(m_aucHeader + SND_tdstImaStreamHeader::kFinalAt);
        for (uint32_t c = 0; c < channels; ++c) out[*frames * channels + c] = last;
        ++*frames;
        // Clearing the flag in the copied header keeps the final sample from being written twice.
        m_aucHeader[SND_tdstImaStreamHeader::kHasFinalAt] = 0;
    }
    return true;
}

int32_t TImaAdpcm::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    if (request == 0) return SND_TOOL_DATA;
    int16_t* out = buffer->pSamples;
    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    uint32_t frames = 0;

    // The child has already ended, so only the closing frames are left and no bytes are pulled.
    // With two frames left and requests of 1, the first pull returns DATA and the second END.
    if (m_bEndPending) {
        if (!WriteEnd(out, request, &frames)) {
            m_ulPosition += frames;
            *framesOut = frames;
            return SND_TOOL_DATA;
        }
        m_lState = SND_TOOL_STATE_DONE;
        m_bEndPending = false;
        m_ulPosition += frames;
        *framesOut = frames;
        return SND_TOOL_END;
    }
    if (m_pChild == nullptr) return SND_TOOL_ERROR;

    const uint32_t raw = std::min(request, m_ulRawFramesLeft);
    const uint32_t kept = m_bKeptSample ? 1u : 0u;
    // The test guards the unsigned subtraction: a request of 1 that the kept sample already fills
    // needs 0 codes.
    uint32_t codes = request > raw + kept ? request - raw - kept : 0;
    bool extra = false;
    // A mono byte holds two codes, so an odd count is rounded up and the surplus sample is kept
    // for the next pull. A request of 101 past the raw frames reads 51 bytes, gives 101 samples
    // and keeps one. The next request of 101 uses that one and needs only 50 bytes.
    if (m_eChannelMode == ADPCM_CHANNEL_MONO && (codes & 1u) != 0) {
        ++codes;
        extra = true;
    }
    const uint32_t headerBytes = m_bHeaderParsed ? 0 : SND_tdstImaStreamHeader::kBytes;
    const uint32_t rawBytes = raw << m_ulShift;
    const uint32_t bytes = ((codes << m_ulShift) / 4u) + rawBytes + headerBytes;
    if (!m_stWork.Ensure(bytes)) {
        m_lState = SND_TOOL_STATE_DONE;
        return SND_TOOL_ERROR;
    }
    uint8_t* work = static_cast<uint8_t*>(m_stWork.pData);
    uint32_t read = 0;
    result = SND_TOOL_DATA;
    // Nothing is pulled when the kept sample alone fills the request.
    if (bytes != 0) {
        _SND_tdstToolBufferByte request_bytes{bytes, work};
        result = m_pChild->GetDataByte(&request_bytes, &read, this, SND_C_ToolByteModeStrict);
        read = std::min(read, bytes);
    }
    const bool delivered = result == SND_TOOL_DATA || result == SND_TOOL_END || result == SND_TOOL_END_SOON;
    if (!delivered) {
        // When starving, the raw count, the kept sample and the header flag are still untouched,
        // so the caller can simply ask again. Other undelivered results finish the decoder.
        if (result != SND_TOOL_STARVING) m_lState = SND_TOOL_STATE_DONE;
        return result;
    }
    if (!m_bHeaderParsed) {
        // A stream too short for its header is as bad as a wrong one.
        if (read < SND_tdstImaStreamHeader::kBytes) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        VuskExt::Memory::MemCopy(m_aucHeader, work, SND_tdstImaStreamHeader::kBytes);
        const bool stereo = m_aucHeader[SND_tdstImaStreamHeader::kStereoAt] == 1;
        if (m_aucHeader[SND_tdstImaStreamHeader::kMagicAt] != SND_tdstImaStreamHeader::kMagic ||
            stereo != (m_eChannelMode == ADPCM_CHANNEL_STEREO)) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        // The predictor starts from the header's values; the raw frames are copied out without
        // passing through it.
        m_stStates.valprev_l = ReadLe16(m_aucHeader + SND_tdstImaStreamHeader::kPredicted0At);
        m_stStates.index_l = static_cast<int8_t>(m_aucHeader[SND_tdstImaStreamHeader::kIndex0At]);
        m_stStates.valprev_r = ReadLe16(m_aucHeader + SND_tdstImaStreamHeader::kPredicted1At);
        m_stStates.index_r = static_cast<int8_t>(m_aucHeader[SND_tdstImaStreamHeader::kIndex1At]);
        m_bHeaderParsed = true;
    }
    // Only the raw frames that arrived are copied: a short stream gives fewer.
    const uint32_t rawArrived = std::min(raw, (read - headerBytes) >> m_ulShift);
    for (uint32_t i = 0; i < rawArrived * channels; ++i) out[i] = ReadLe16(work + headerBytes + 2 * i);
    frames += rawArrived;
    m_ulRawFramesLeft -= raw;
    if (result == SND_TOOL_END) m_lState = SND_TOOL_STATE_DONE;

    // The kept sample comes before the new codes in time, so it has to be written first.
    if (m_bKeptSample) {
        out[frames * channels] = m_sKeptSample;
        ++frames;
    }
    const uint32_t used = headerBytes + rawBytes;
    uint32_t codeBytes = read > used ? read - used : 0;
    extra = extra && codeBytes > 0;
    const uint8_t* code = work + used;
    // The byte that will be split is left out here. In mono each byte gives 2 frames, in stereo 1.
    const uint32_t decoded = ((codeBytes - (extra ? 1u : 0u)) * 4u) >> m_ulShift;
    adpcm_decoder(code, out + frames * channels, decoded, m_eChannelMode, &m_stStates);
    frames += decoded;
    m_bKeptSample = extra;
    if (extra) {
        int16_t pair[2];
        // The last byte is decoded into a local pair because the request has room for only one of
        // its samples when the full amount arrived. It must come after the main run, since the
        // predictor state carries over.
        adpcm_decoder(code + codeBytes - 1, pair, 2, m_eChannelMode, &m_stStates);
        out[frames * channels] = pair[0];
        ++frames;
        m_sKeptSample = pair[1];
    }

    // If the closing frames do not fit, the end is held back: the state returns to running and the
    // caller sees DATA, so that it pulls again and gets the rest.
    if (result == SND_TOOL_END && !WriteEnd(out, request, &frames)) {
        m_bEndPending = true;
        m_lState = SND_TOOL_STATE_RUNNING;
        result = SND_TOOL_DATA;
    }
    m_ulPosition += frames;
    *framesOut = frames;
    return result;
}
