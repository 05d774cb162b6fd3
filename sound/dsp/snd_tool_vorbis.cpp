// The Ogg Vorbis decoder over libogg and libvorbis. Its decoder state is
// built on the first pulls: the three header packets may arrive over several
// pulls while the source starves. Reads its input in 512-byte pieces and
// converts straight into the caller's buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/dsp/snd_tool_decoder.h"

namespace {
// One size serves the request to ogg_sync_buffer, the request to the child and the cap on what
// ReadPiece counts, so the child is never asked for more than the library made room for.
constexpr int32_t kPieceBytes = 512;
// Vorbis puts its identification, comment and setup headers ahead of any audio. InitTool counts
// them up to this number before it sets up synthesis.
constexpr uint32_t kHeaderPackets = 3;
}  // namespace

TOggVorbis::TOggVorbis() {
    std::memset(&m_stSync, 0, sizeof(m_stSync));
    std::memset(&m_stStream, 0, sizeof(m_stStream));
    std::memset(&m_stPage, 0, sizeof(m_stPage));
    std::memset(&m_stPacket, 0, sizeof(m_stPacket));
    std::memset(&m_stInfo, 0, sizeof(m_stInfo));
    std::memset(&m_stComment, 0, sizeof(m_stComment));
    std::memset(&m_stDsp, 0, sizeof(m_stDsp));
    std::memset(&m_stBlock, 0, sizeof(m_stBlock));
}

TOggVorbis::~TOggVorbis() { FreeStreamData(); }

// Follows the tool convention that 0 is success, and writes *out only then. The alignment of 8
// must match the one Destroy_TOggVorbis passes.
int32_t TOggVorbis::Create_TOggVorbis(TDecoder** out, const _SND_tdstToolFormat& format,
                                      const SndResourceRef& resource) {
    TOggVorbis* made = nullptr;
    constexpr uint32_t kAlignment = 8;
    const int32_t result = SND_CreateTool(&made, kAlignment, [&](TOggVorbis* tool) {
        tool->m_pfnDestroy = &Destroy_TOggVorbis;
        tool->AssignResource(resource);
        return tool->SetOutputFormat(format) && IsOggVorbisSupported();
    });
    if (result == 0) *out = made;
    return result;
}

void TOggVorbis::Destroy_TOggVorbis(TDecoder** decoder) { SND_DestroyTool(decoder, 8); }

// Each state is cleared only when it was set up, so a stream refused half
// way through its headers leaves nothing behind.
void TOggVorbis::FreeStreamData() {
    // The block goes before the DSP state it was set up from, and the info struct goes after the
    // DSP state that refers to it.
    if (m_bDecodeReady) {
        vorbis_block_clear(&m_stBlock);
        vorbis_dsp_clear(&m_stDsp);
    }
    if (m_bHeadersStarted) {
        ogg_stream_clear(&m_stStream);
        vorbis_comment_clear(&m_stComment);
        vorbis_info_clear(&m_stInfo);
    }
    if (m_bSyncReady || m_bHeadersStarted) ogg_sync_clear(&m_stSync);
    // With the flags down a second call does nothing, which matters because the destructor runs
    // this again after a Reset.
    m_bDecodeReady = false;
    m_bHeadersStarted = false;
    m_bSyncReady = false;
}

// The requested time is ignored: whatever it is, the child goes back to its first byte.
void TOggVorbis::SetPos(SndReal) {
    if (m_pChild != nullptr) m_pChild->SetPosByte(0);
}

// Returns the decoder to its state before the first pull and lets go of the child without
// destroying it. Until a child is attached again GetDataSample answers SND_TOOL_ERROR; after that
// it parses headers from the start.
void TOggVorbis::Reset() {
    FreeStreamData();
    m_pChild = nullptr;
    m_ulNbChildren = 0;
    m_lEndSoon = END_SOON_NONE;
    m_lInput = INPUT_READING;
    m_ulHeaderPackets = 0;
    m_ulPosition = 0;
    m_ulBytesRead = 0;
    m_lState = SND_TOOL_STATE_RUNNING;
}

// Scales, clamps, then truncates toward zero: 0.5 gives 16383, 1.0 gives 32767 and -1.0 gives
// -32767. The range tests come before the cast because converting an out-of-range float to an
// integer is undefined.
int16_t TOggVorbis::FloatToSample(float x) {
    const float scaled = x * 32767.0f;
    if (!(scaled > -32768.0f)) return -32768;  // also catches NaN
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// Moves one piece from the child into the Ogg sync buffer and records the end of the input. Both
// InitTool and GetDataSample read through here, so an end met inside the headers is remembered for
// the audio.
int32_t TOggVorbis::ReadPiece(uint32_t* bytes) {
    *bytes = 0;
    char* target = ogg_sync_buffer(&m_stSync, kPieceBytes);
    if (target == nullptr) return SND_TOOL_ERROR;
    _SND_tdstToolBufferByte piece{kPieceBytes, reinterpret_cast<uint8_t*>(target)};
    const int32_t result = m_pChild->GetDataByte(&piece, bytes, this, SND_C_ToolByteModeStrict);
    *bytes = std::min<uint32_t>(*bytes, kPieceBytes);
    m_ulBytesRead += *bytes;
    if (result == SND_TOOL_END_SOON) m_lEndSoon = END_SOON_TO_REPORT;
    if (result == SND_TOOL_END) {
        // A child that ends without warning leaves nothing to announce. A warning that is still
        // waiting to be reported is kept.
        if (m_lEndSoon == END_SOON_NONE) m_lEndSoon = END_SOON_DONE;
        m_lInput = INPUT_ENDED;
    }
    // What came with a starving answer is kept too.
    ogg_sync_wrote(&m_stSync, static_cast<long>(*bytes));
    return result;
}

// Returns true when the decoder is ready and also when the source starved; the caller tells them
// apart by m_bDecodeReady. False means the stream cannot be decoded.
bool TOggVorbis::InitTool() {
    uint32_t bytes = 0;
    if (!m_bHeadersStarted) {
        m_ulPosition = 0;
        // Initialised once only: a retry after starving must keep the bytes already gathered.
        if (!m_bSyncReady) ogg_sync_init(&m_stSync);
        m_bSyncReady = true;
        const int32_t result = ReadPiece(&bytes);
        if (result == SND_TOOL_STARVING) return true;
        if (result == SND_TOOL_ERROR) return false;
        // The first page has to be whole by the first read that does not starve. Bytes from
        // earlier starving reads count toward it.
        if (ogg_sync_pageout(&m_stSync, &m_stPage) != 1) return false;
        ogg_stream_init(&m_stStream, ogg_page_serialno(&m_stPage));
        vorbis_info_init(&m_stInfo);
        vorbis_comment_init(&m_stComment);
        // Raised before the checks that may still refuse the stream, so FreeStreamData clears the
        // three structs just set up.
        m_bHeadersStarted = true;
        m_ulHeaderPackets = 0;
        if (ogg_stream_pagein(&m_stStream, &m_stPage) < 0) return false;
        if (ogg_stream_packetout(&m_stStream, &m_stPacket) != 1) return false;
        if (vorbis_synthesis_headerin(&m_stInfo, &m_stComment, &m_stPacket) < 0) return false;
        m_ulHeaderPackets = 1;
    }
    // Takes a packet if there is one, else a page, else more bytes. The count lives in the object,
    // so a later pull resumes at the header still due. A gap is fatal here, whereas GetDataSample
    // skips gaps between audio packets.
    while (m_ulHeaderPackets < kHeaderPackets) {
        const int packet = ogg_stream_packetout(&m_stStream, &m_stPacket);
        if (packet < 0) return false;
        if (packet > 0) {
            if (vorbis_synthesis_headerin(&m_stInfo, &m_stComment, &m_stPacket) < 0) return false;
            ++m_ulHeaderPackets;
            continue;
        }
        const int page = ogg_sync_pageout(&m_stSync, &m_stPage);
        if (page < 0) continue;
        if (page > 0) {
            ogg_stream_pagein(&m_stStream, &m_stPage);
            continue;
        }
        const int32_t result = ReadPiece(&bytes);
        if (result == SND_TOOL_STARVING) return true;
        if (bytes == 0) return false;  // the stream ended inside its headers
    }
    vorbis_synthesis_init(&m_stDsp, &m_stInfo);
    vorbis_block_init(&m_stDsp, &m_stBlock);
    m_bDecodeReady = true;
    m_lState = SND_TOOL_STATE_RUNNING;
    return true;
}

// Interleaves decoded floats into out after the *made frames already there, and returns whether
// the request is full. With 1024 frames available, 400 wanted and 100 made, it takes 300 and
// leaves 724 in the library for the next call.
bool TOggVorbis::Drain(int16_t* out, uint32_t wanted, uint32_t* made) {
    float** pcm = nullptr;
    int available = 0;
    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    const uint32_t decodedChannels = static_cast<uint32_t>(std::max(m_stInfo.channels, 0));
    while (*made < wanted && (available = vorbis_synthesis_pcmout(&m_stDsp, &pcm)) > 0) {
        const uint32_t take = std::min(static_cast<uint32_t>(available), wanted - *made);
        for (uint32_t c = 0; c < channels; ++c) {
            // A stream of fewer channels than the output repeats its last one.
            const float* source = pcm[std::min(c, decodedChannels - 1)];
            int16_t* target = out + *made * channels + c;
            for (uint32_t i = 0; i < take; ++i) target[i * channels] = FloatToSample(source[i]);
        }
        // Marks the frames as consumed; without it vorbis_synthesis_pcmout would offer the same
        // ones again.
        vorbis_synthesis_read(&m_stDsp, static_cast<int>(take));
        m_ulPosition += take;
        *made += take;
    }
    return *made == wanted;
}

int32_t TOggVorbis::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    if (m_lState == SND_TOOL_STATE_DONE) return SND_TOOL_DONE;
    if (m_lState == SND_TOOL_STATE_PAUSED) return SND_TOOL_PAUSED;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    if (!m_bDecodeReady) {
        if (!InitTool()) {
            // A refused stream reports the error once; later pulls stop at the state test and
            // answer SND_TOOL_DONE.
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        if (!m_bDecodeReady) return SND_TOOL_STARVING;
    }
    const uint32_t wanted = buffer->ulNbFrames;
    int16_t* out = buffer->pSamples;
    uint32_t made = 0;
    // Frames left over from the previous pull go out before any new packet is decoded.
    bool complete = Drain(out, wanted, &made);
    while (!complete && m_lInput != INPUT_DECODED) {
        const int packet = ogg_stream_packetout(&m_stStream, &m_stPacket);
        if (packet < 0) continue;  // a hole in the stream: skipped
        if (packet > 0) {
            // A packet the library refuses is dropped and decoding goes on with the next one.
            if (vorbis_synthesis(&m_stBlock, &m_stPacket) == 0) vorbis_synthesis_blockin(&m_stDsp, &m_stBlock);
            complete = Drain(out, wanted, &made);
            continue;
        }
        const int page = ogg_sync_pageout(&m_stSync, &m_stPage);
        if (page < 0) continue;  // damaged bytes: skipped
        if (page > 0) {
            ogg_stream_pagein(&m_stStream, &m_stPage);
            continue;
        }
        // The input has ended and neither a packet nor a page is left. Later pulls skip this loop,
        // and answer SND_TOOL_END once the request cannot be filled.
        if (m_lInput != INPUT_READING) {
            m_lInput = INPUT_DECODED;
            break;
        }
        uint32_t bytes = 0;
        const int32_t result = ReadPiece(&bytes);
        if (result == SND_TOOL_STARVING) {
            *framesOut = made;
            return SND_TOOL_STARVING;
        }
        if (bytes == 0 && result != SND_TOOL_END) {
            // A child that gives nothing without ending would hold this loop:
            // a finished or failed one ends the input, any other is asked
            // again on the next pull.
            if (result == SND_TOOL_ERROR || result == SND_TOOL_DONE) {
                m_lInput = INPUT_ENDED;
                continue;
            }
            *framesOut = made;
            return SND_TOOL_STARVING;
        }
    }
    *framesOut = made;
    // The last frames may come with this answer. If they fill the request exactly, the end is
    // reported by the next pull, with no frames.
    if (!complete) return SND_TOOL_END;
    // The warning is given once, and only on a pull that was filled.
    if (m_lEndSoon == END_SOON_TO_REPORT) {
        m_lEndSoon = END_SOON_DONE;
        return SND_TOOL_END_SOON;
    }
    return SND_TOOL_DATA;
}
