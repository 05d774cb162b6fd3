// The multitrack tool and its track buffers. Every size word of the stream
// is checked against the stream's own totals before it sizes a buffer or a
// copy, so a damaged stream fails its pull instead of reading past a block.
#include "sound/dsp/snd_tool_multitrack.h"

#include <algorithm>
#include <cstring>

namespace {

// Splits one interleaved byte stream into per-track queues and hands each consumer its own track.
// A pull enters at GetDataByte, which finds the track by the caller key, loads the file header and
// extra header if they are not yet in, copies what is left of the track's own header, then has
// FeedTrackBuffer read chunks until that track holds enough. A chunk read for one track also fills
// the queues of the others, so they share the read position, the chunk counters and the
// end-of-file flag. Fill counts outlive a starving pull, so the next one resumes there.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// --- the track buffer ---------------------------------------------------------------

bool CTrackBuffer::SetData(CDataBlockMemory* block) {
    // On false the block was not queued and still belongs to the caller, which has to free it, as
    // DispatchChunkDataToTrackBuffers does.
    if (block == nullptr || !m_Queue.PushBack(block)) return false;
    m_ulBuffered += block->m_ulFillLevel - block->m_ulReadPosition;
    return true;
}

// Serves a request whole or not at all: with 100 bytes left and 60 buffered, a request for 200 is
// cut to 100 and starves without touching the queue. The cut at m_ulLeft also keeps bytes of the
// next pass, which may already be queued behind this one, out of this answer.
int32_t CTrackBuffer::GetData(uint8_t* dst, uint32_t len, uint32_t& read) {
    read = 0;
    len = std::min(len, m_ulLeft);
    if (m_ulBuffered < len) return SND_TOOL_STARVING;
    while (read < len && m_Queue.Size() > 0) {
        CDataBlockMemory* block = m_Queue[0];
        const uint32_t n = std::min(len - read, block->m_ulFillLevel - block->m_ulReadPosition);
        std::memcpy(dst + read, static_cast<const uint8_t*>(block->m_pBuffer) + block->m_ulReadPosition, n);
        block->m_ulReadPosition += n;
        read += n;
        if (block->m_ulReadPosition == block->m_ulFillLevel) {
            SetMemoryBlockFree(block);
            m_Queue.Erase(0);
        }
    }
    m_ulBuffered -= read;
    m_ulLeft -= read;
    if (m_ulLeft != 0) return SND_TOOL_DATA;
    // Rearming the count here lets the next pull begin a new pass; a track of size 0 ends at once.
    m_ulLeft = m_ulTrackSize;
    return SND_TOOL_END;
}

void CTrackBuffer::Clear() {
    for (uint32_t i = 0; i < m_Queue.Size(); ++i) SetMemoryBlockFree(m_Queue[i]);
    m_Queue.Clear();
    m_ulBuffered = 0;
    m_ulLeft = 0;
    m_ulTrackSize = 0;
}

void CTrackBuffer::SetTrackSize(uint32_t bytes) {
    m_ulTrackSize = bytes;
    // The file header comes again for a loop while a consumer may still be reading the old pass;
    // its remaining count must not be overwritten.
    if (m_ulLeft == 0) m_ulLeft = bytes;
}

// --- the tool -----------------------------------------------------------------------

int32_t TMultiTrack::Create_TMultiTrack(TMultiTrack** out, uint32_t count) {
    if (count == 0) return SND_C_ToolCreateFailed;
    return SND_CreateTool(out, SND_C_ToolAlignment, [count](TMultiTrack* tool) {
        tool->m_stOutputFormat = _SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 1, 0};
        (void)tool->UpdateParams(count);
        return true;
    });
}

void TMultiTrack::Destroy_TMultiTrack(TMultiTrack** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

TMultiTrack::~TMultiTrack() {
    FreeExtraHeader();
    m_stChunk.Free();
}

bool TMultiTrack::UpdateParams(uint32_t count) {
    // A refused count leaves tracks and keys as they were. An accepted one clears the keys too, so
    // Associate has to be called after it.
    if (count < 2 || count > SND_C_MttMaxTracks) return false;
    m_ulNbTracks = count;
    ResetToInitState();
    return true;
}

bool TMultiTrack::Associate(void* key, uint32_t index) {
    if (key == nullptr || index >= m_ulNbTracks) return false;
    m_apKeys[index] = key;
    return true;
}

int32_t TMultiTrack::GetAssociatedTrack(const void* key) const {
    for (uint32_t i = 0; i < m_ulNbTracks; ++i) {
        if (m_apKeys[i] == key) return static_cast<int32_t>(i);
    }
    return -1;
}

// The m_aExtra records point into the block, so they are wiped with it; their delivery counts go
// as well.
void TMultiTrack::FreeExtraHeader() {
    if (m_pExtraHeader != nullptr) {
        VuskExt::Memory::Free(m_pExtraHeader, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                              VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    m_pExtraHeader = nullptr;
    m_ulExtraSize = 0;
    m_ulExtraFill = 0;
    m_bExtraReady = false;
    std::memset(m_aExtra, 0, sizeof m_aExtra);
}

void TMultiTrack::ResetForLooping() {
    std::memset(m_aucHeader, 0, sizeof m_aucHeader);
    m_ulHeaderFill = 0;
    m_ulChunkFill = 0;
    m_bHeaderLoaded = false;
    m_bEndOfFile = false;
    m_bEndSoon = false;
    m_ulChunksRead = 0;
    m_ulNextChunkSize = 0;
    m_bHeaderPending = true;
    m_bLoopPending = false;
    m_bLooped = false;
    FreeExtraHeader();
    for (uint32_t i = 0; i < SND_C_MttMaxTracks; ++i) {
        m_abEnded[i] = false;
        m_abHeaderPending[i] = true;
        m_aTracks[i].Clear();
    }
    m_lState = SND_TOOL_STATE_RUNNING;
}

void TMultiTrack::ResetToInitState() {
    ResetForLooping();
    std::memset(m_apKeys, 0, sizeof m_apKeys);
}

void TMultiTrack::ResetFileInfo() {
    // Before the end of the file the request is only noted; FeedTrackBuffer calls back here once
    // the last chunk is in. Resetting earlier would make the next read take chunk bytes for a file
    // header.
    if (!m_bEndOfFile) {
        m_bLoopPending = true;
        return;
    }
    // The track queues stay, since consumers may still have bytes of the old pass to read.
    // m_bEndOfFile stays set as well, which stops further feeding until GetDataByte clears it and
    // reads the header again.
    m_bHeaderLoaded = false;
    m_bEndSoon = false;
    m_bLooped = true;
    m_ulChunksRead = 0;
    m_ulNextChunkSize = 0;
    m_ulChunkFill = 0;
    m_lState = SND_TOOL_STATE_RUNNING;
    m_bHeaderPending = true;
    m_ulHeaderFill = 0;
    // The extra header comes again with the file; the records keep pointing
    // into the block until it is read again.
    m_bExtraReady = false;
    m_ulExtraFill = 0;
}

uint32_t TMultiTrack::HeaderWord(uint32_t i) const { return Le32(m_aucHeader + 4 * i); }

bool TMultiTrack::FileIsValid() const {
    // The exact chunk header size, 8 + 4 x 3 = 20 for 3 tracks, is what lets
    // DispatchChunkDataToTrackBuffers index the count table by track and find the data right
    // behind it.
    return HeaderWord(0) == SND_C_MttFormatTag && HeaderWord(2) == m_ulNbTracks && HeaderWord(3) != 0 &&
           HeaderWord(4) == 8 + 4 * m_ulNbTracks && HeaderWord(6) != 0 && HeaderWord(5) != 0;
}

// No chunk can hold more than its header and every track's whole data.
uint32_t TMultiTrack::MaxChunkBytes() const {
    uint64_t total = HeaderWord(4);
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) total += HeaderWord(7 + t);
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Can be called again with the same dst and fill until the block is complete. A notice of the near
// end is remembered and returned if the block then completes with DATA. END is returned even when
// the last bytes came with it, so callers also check fill.
int32_t TMultiTrack::ReadFully(uint8_t* dst, uint32_t size, uint32_t& fill) {
    bool endSoon = false;
    int32_t result = SND_TOOL_DATA;
    while (fill < size) {
        _SND_tdstToolBufferByte request{size - fill, dst + fill};
        uint32_t got = 0;
        result = m_pChild->GetDataByte(&request, &got, this, SND_C_ToolByteModeStrict);
        fill += std::min(got, size - fill);
        if (result == SND_TOOL_END_SOON) endSoon = true;
        if (result != SND_TOOL_DATA && result != SND_TOOL_END_SOON) break;
        // A child that delivers nothing without saying why is waited for.
        if (got == 0 && fill < size) return SND_TOOL_STARVING;
    }
    if (result == SND_TOOL_STARVING) return result;
    if (endSoon && result == SND_TOOL_DATA) return SND_TOOL_END_SOON;
    return result;
}

int32_t TMultiTrack::GetMTTHeader() {
    // The two header parts are read in separate steps, each with its own flag and fill count, so a
    // pull that starves in the second does not read the first again. m_bEndSoon is a member for
    // the same reason.
    if (m_bHeaderPending) {
        const int32_t r = ReadFully(m_aucHeader, SND_C_MttHeaderBytes, m_ulHeaderFill);
        if (r == SND_TOOL_STARVING) return r;
        m_bHeaderPending = false;
        if (r == SND_TOOL_END_SOON) m_bEndSoon = true;
        if (m_ulHeaderFill < SND_C_MttHeaderBytes || r == SND_TOOL_ERROR || !FileIsValid()) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        for (uint32_t t = 0; t < m_ulNbTracks; ++t) m_aTracks[t].SetTrackSize(HeaderWord(7 + t));
    }
    if (!m_bExtraReady) {
        const uint32_t size = HeaderWord(5);
        if (size < 4 * m_ulNbTracks || size > m_ulNbTracks * (4 + SND_C_MttMaxTrackHeaderBytes)) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        // A block of the same size is reused on a loop, which keeps the delivery counts of
        // consumers still in the middle of their header.
        if (m_pExtraHeader != nullptr && m_ulExtraSize != size) FreeExtraHeader();
        if (m_pExtraHeader == nullptr) {
            m_pExtraHeader = static_cast<uint8_t*>(VuskExt::Memory::Alloc(
                size, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT));
            if (m_pExtraHeader == nullptr) return SND_TOOL_ERROR;
            m_ulExtraSize = size;
            m_ulExtraFill = 0;
        }
        const int32_t r = ReadFully(m_pExtraHeader, size, m_ulExtraFill);
        if (r == SND_TOOL_STARVING) return r;
        if (r == SND_TOOL_END_SOON) m_bEndSoon = true;
        if (m_ulExtraFill < size || (r != SND_TOOL_DATA && r != SND_TOOL_END_SOON)) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        m_bExtraReady = true;
    }
    return m_bEndSoon ? SND_TOOL_END_SOON : SND_TOOL_DATA;
}

bool TMultiTrack::InitExtraHeaderBuffers() {
    uint64_t at = 4ull * m_ulNbTracks;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // The sizes come from the stream, so each header is checked against the space left before
        // a pointer is set. For 2 tracks with headers of 40 and 24 bytes, the first starts at 8,
        // the second at 48, and the block needs 72 bytes.
        const uint32_t size = Le32(m_pExtraHeader + 4 * t);
        if (size > SND_C_MttMaxTrackHeaderBytes || at + size > m_ulExtraSize) return false;
        // A track's header already half delivered keeps its count when the
        // file is read again for a loop.
        const uint32_t delivered = m_aExtra[t].ulSize == size ? m_aExtra[t].ulDelivered : 0;
        m_aExtra[t] = ExtraHeader{size, size != 0 ? m_pExtraHeader + at : nullptr, delivered, delivered == size};
        at += size;
    }
    return true;
}

uint32_t TMultiTrack::CopyExtraHeaderBytesToParent(uint32_t track, uint8_t* dst, uint32_t bytes) {
    ExtraHeader& h = m_aExtra[track];
    uint32_t copied = 0;
    if (h.ulDelivered >= h.ulSize) {
        h.bDone = true;
    } else if (!h.bDone) {
        copied = std::min(bytes, h.ulSize - h.ulDelivered);
        std::memcpy(dst, h.pData + h.ulDelivered, copied);
        h.ulDelivered += copied;
        h.bDone = h.ulDelivered == h.ulSize;
    }
    if (h.bDone) m_abHeaderPending[track] = false;
    return copied;
}

bool TMultiTrack::DispatchChunkDataToTrackBuffers() {
    const auto* chunk = static_cast<const uint8_t*>(m_stChunk.pData);
    const uint32_t size = m_ulChunkFill;
    uint64_t at = HeaderWord(4);
    // This first pass only adds up the counts, in 64 bits, so nothing is queued when they exceed
    // the chunk. With 2 tracks and counts of 100 and 60 the chunk needs 16 + 100 + 60 = 176 bytes.
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) at += Le32(chunk + 8 + 4 * t);
    if (at > size) return false;
    at = HeaderWord(4);
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        const uint32_t n = Le32(chunk + 8 + 4 * t);
        if (n == 0) continue;
        auto* block = static_cast<CDataBlockMemory*>(m_aTracks[t].GetBlockMemory(n, SND_C_BlockOwnsBuffer));
        if (block == nullptr || block->m_pBuffer == nullptr) return false;
        std::memcpy(block->m_pBuffer, chunk + at, n);
        block->m_ulFillLevel += n;
        if (!m_aTracks[t].SetData(block)) {
            m_aTracks[t].SetMemoryBlockFree(block);
            return false;
        }
        at += n;
    }
    return true;
}

int32_t TMultiTrack::FeedTrackBuffer(uint32_t track, uint32_t needed) {
    int32_t last = SND_TOOL_DATA;
    bool endSoon = false;
    const uint32_t chunkHeader = HeaderWord(4);
    while (needed > 0 && !m_bEndOfFile) {
        const uint32_t size = m_ulChunksRead == 0 ? HeaderWord(6) : m_ulNextChunkSize;
        // The lower bound makes reading the count table valid, and the chunk count stops a stream
        // that goes on for more chunks than its header states.
        if (size < chunkHeader || size > MaxChunkBytes() || m_ulChunksRead >= HeaderWord(3)) return SND_TOOL_ERROR;
        if (!m_stChunk.Ensure(size)) return SND_TOOL_ERROR;
        int32_t r = ReadFully(static_cast<uint8_t*>(m_stChunk.pData), size, m_ulChunkFill);
        if (r == SND_TOOL_STARVING) return r;
        if (r == SND_TOOL_END) {
            m_bEndOfFile = true;
            m_ulNextChunkSize = 0;
            // The child's END is only right with the last chunk complete; fewer bytes or chunks
            // mean a cut stream. The chunk is then handled like the others, and the tracks end by
            // their own byte counts.
            if (m_ulChunkFill != size || m_ulChunksRead + 1 != HeaderWord(3)) return SND_TOOL_ERROR;
            r = SND_TOOL_DATA;
        } else if (r != SND_TOOL_DATA && r != SND_TOOL_END_SOON) {
            return r;
        }
        const auto* chunk = static_cast<const uint8_t*>(m_stChunk.pData);
        if (Le32(chunk) != SND_C_MttChunkTag) return SND_TOOL_ERROR;
        if (!m_bEndOfFile) m_ulNextChunkSize = Le32(chunk + 4);
        ++m_ulChunksRead;
        if (!DispatchChunkDataToTrackBuffers()) return SND_TOOL_ERROR;
        // The min keeps the unsigned count from wrapping when a chunk brings more than is needed:
        // 300 needed and chunks of 200 give 100, then 0.
        needed -= std::min(needed, Le32(chunk + 8 + 4 * track));
        m_ulChunkFill = 0;
        if (r == SND_TOOL_END_SOON) endSoon = true;
        last = r;
    }
    if (m_bEndOfFile && m_bLoopPending) {
        m_bLoopPending = false;
        ResetFileInfo();
    }
    return endSoon ? SND_TOOL_END_SOON : last;
}

int32_t TMultiTrack::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t) {
    *bytesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (m_ulNbTracks == 0 || m_pChild == nullptr) return SND_TOOL_ERROR;
    const int32_t found = GetAssociatedTrack(caller);
    if (found < 0) return SND_TOOL_ERROR;
    const auto track = static_cast<uint32_t>(found);
    if (!m_bHeaderLoaded) {
        // The flag is still set from the previous pass of the file; with it FeedTrackBuffer would
        // read no chunk.
        m_bEndOfFile = false;
        result = GetMTTHeader();
        if (result == SND_TOOL_STARVING) return result;
        if (result != SND_TOOL_DATA && result != SND_TOOL_END_SOON) return SND_TOOL_ERROR;
        if (!InitExtraHeaderBuffers()) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        m_bHeaderLoaded = true;
    }
    uint32_t headerBytes = 0;
    if (m_abHeaderPending[track]) {
        headerBytes = CopyExtraHeaderBytesToParent(track, buffer->pBytes, buffer->ulNbBytes);
        if (headerBytes == buffer->ulNbBytes) {
            *bytesOut = headerBytes;
            return result;
        }
    }
    bool endSoon = result == SND_TOOL_END_SOON;
    CTrackBuffer& tb = m_aTracks[track];
    // Limited to this pass, so a request that spans the track's end gets the rest and END, and
    // does not wait for bytes of the next pass.
    const uint32_t wanted = std::min(buffer->ulNbBytes - headerBytes, tb.GetLeft());
    if (!m_bEndOfFile && tb.GetBuffered() < wanted) {
        const int32_t r = FeedTrackBuffer(track, wanted - tb.GetBuffered());
        if (r == SND_TOOL_END_SOON) {
            endSoon = true;
        } else if (r == SND_TOOL_STARVING) {
            // The owner pulls again and expects the track's header first.
            if (headerBytes != 0) {
                m_aExtra[track].ulDelivered -= headerBytes;
                m_aExtra[track].bDone = false;
                m_abHeaderPending[track] = true;
            }
            return SND_TOOL_STARVING;
        } else if (r != SND_TOOL_DATA && r != SND_TOOL_END) {
            return r;
        }
    }
    // At the end of the file a track whose chunks brought fewer bytes than
    // its header promised would wait for ever.
    if (m_bEndOfFile && tb.GetBuffered() < wanted) return SND_TOOL_ERROR;
    uint32_t got = 0;
    result = tb.GetData(buffer->pBytes + headerBytes, wanted, got);
    if (result == SND_TOOL_END) {
        m_abEnded[track] = true;
        m_abHeaderPending[track] = true;
        m_aExtra[track].ulDelivered = 0;
        m_aExtra[track].bDone = false;
        bool all = true;
        for (uint32_t t = 0; t < m_ulNbTracks; ++t) all = all && m_abEnded[t];
        // One track's end does not finish the tool; the others may still hold queued bytes.
        if (!m_bLooped && all) m_lState = SND_TOOL_STATE_DONE;
    } else if (result != SND_TOOL_DATA && result != SND_TOOL_STARVING) {
        return SND_TOOL_ERROR;
    }
    *bytesOut = headerBytes + got;
    // The end of the track outranks the notice that it is near: a consumer
    // told only "soon" would wait for an end that never comes.
    return endSoon && result != SND_TOOL_END ? SND_TOOL_END_SOON : result;
}
