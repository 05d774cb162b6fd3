// The multitrack tool: one source delivers a stream in which 2 to 16 tracks
// are interleaved chunk by chunk; the tool splits each chunk into one track
// buffer per track and serves each track's consumer (told apart by the
// caller key of the pull) from its buffer, the track's own header first.
// Pulls run on the output thread under the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_blockmem.h"
#include "sound/dsp/snd_tool.h"

// The stream, in this host's (little-endian) words:
//
//   offset  words  field
//   0       1      0x00100009, the format tag
//   4       1      not read
//   8       1      track count (the tool's)
//   12      1      chunk count, not 0
//   16      1      chunk header size: 8 + 4 x track count
//   20      1      extra header size in bytes, not 0
//   24      1      size of the first chunk, not 0
//   28      16     bytes of data of each track, the whole stream
//   92      ...    extra header: a size word per track, then each track's
//                  own header (delivered to its consumer before its data)
//   then each chunk: 3 (the tag), the size of the next chunk (0 after the
//   last), a byte count per track, then the tracks' data in track order.
constexpr uint32_t SND_C_MttFormatTag = 0x00100009u;
constexpr uint32_t SND_C_MttChunkTag = 3;
constexpr uint32_t SND_C_MttHeaderBytes = 92;
constexpr uint32_t SND_C_MttMaxTracks = 16;
// A track's own header is a decoder's stream header: a few dozen bytes. The
// bound keeps a damaged size word from sizing an allocation.
constexpr uint32_t SND_C_MttMaxTrackHeaderBytes = 4096;

// One track's bytes waiting for its consumer: the blocks in arrival order.
class CTrackBuffer : public CDataMemoryManager {
public:
    ~CTrackBuffer() override { Clear(); }
    // Queues the block's unread bytes.
    bool SetData(CDataBlockMemory* block);
    // At most the bytes left in this pass of the track; STARVING (nothing
    // read) while fewer are buffered; END when the pass completes (the count
    // starts over for the next pass).
    int32_t GetData(uint8_t* dst, uint32_t len, uint32_t& read);
    // Frees every queued block.
    void Clear();
    void SetTrackSize(uint32_t bytes);

    uint32_t GetBuffered() const { return m_ulBuffered; }
    uint32_t GetLeft() const { return m_ulLeft; }

private:
    uint32_t m_ulBuffered = 0;
    uint32_t m_ulLeft = 0;
    uint32_t m_ulTrackSize = 0;
    SndVorn::SacVector<CDataBlockMemory*> m_Queue;
};

class TMultiTrack : public CSingleChildTool {
public:
    ~TMultiTrack() override;
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override {
        return format.ulSampleType == SND_TOOL_SAMPLE_BYTES;
    }
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override {
        return format.ulSampleType == SND_TOOL_SAMPLE_BYTES;
    }
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) override;
    void Reset() override { ResetToInitState(); }

    // False for counts outside 2 to 16 (the tool then has no tracks).
    bool UpdateParams(uint32_t count);
    bool Associate(void* key, uint32_t index);
    int32_t GetAssociatedTrack(const void* key) const;
    void ResetToInitState();
    // As ResetToInitState, keeping the consumers.
    void ResetForLooping();
    // Reads the file again from its start once its end is reached.
    void ResetFileInfo();
    uint32_t GetNbTracks() const { return m_ulNbTracks; }
    const CTrackBuffer& GetTrackBuffer(uint32_t i) const { return m_aTracks[i]; }
    uint32_t GetChunksRead() const { return m_ulChunksRead; }

    static int32_t Create_TMultiTrack(TMultiTrack** out, uint32_t count);
    static void Destroy_TMultiTrack(TMultiTrack** tool);

private:
    struct ExtraHeader {
        uint32_t ulSize;
        const uint8_t* pData;
        uint32_t ulDelivered;
        bool bDone;
    };

    uint32_t HeaderWord(uint32_t i) const;
    bool FileIsValid() const;
    int32_t GetMTTHeader();
    bool InitExtraHeaderBuffers();
    uint32_t CopyExtraHeaderBytesToParent(uint32_t track, uint8_t* dst, uint32_t bytes);
    void TryFreeHeaderBuffers();
    int32_t FeedTrackBuffer(uint32_t track, uint32_t needed);
    bool DispatchChunkDataToTrackBuffers();
    // Reads `size` bytes into `dst`, keeping what came before a starving
    // pull in `fill`; the child's result (DATA once complete).
    int32_t ReadFully(uint8_t* dst, uint32_t size, uint32_t& fill);
    void FreeExtraHeader();
    uint32_t MaxChunkBytes() const;

    SND_tdstToolWorkBuffer m_stChunk;
    uint32_t m_ulChunkFill = 0;
    bool m_bEndOfFile = false;
    bool m_abEnded[SND_C_MttMaxTracks] = {};
    bool m_bHeaderLoaded = false;
    bool m_bEndSoon = false;
    uint32_t m_ulNbTracks = 0;
    uint8_t m_aucHeader[SND_C_MttHeaderBytes] = {};
    uint32_t m_ulHeaderFill = 0;
    uint8_t* m_pExtraHeader = nullptr;
    uint32_t m_ulExtraSize = 0;
    uint32_t m_ulExtraFill = 0;
    ExtraHeader m_aExtra[SND_C_MttMaxTracks] = {};
    bool m_bExtraReady = false;
    CTrackBuffer m_aTracks[SND_C_MttMaxTracks];
    void* m_apKeys[SND_C_MttMaxTracks] = {};
    bool m_abHeaderPending[SND_C_MttMaxTracks] = {};
    bool m_bLooped = false;
    uint32_t m_ulNextChunkSize = 0;
    uint32_t m_ulChunksRead = 0;
    bool m_bHeaderPending = true;
    bool m_bLoopPending = false;
};
