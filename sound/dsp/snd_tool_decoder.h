// Decoders turn their child's byte stream (a source) into 16-bit interleaved
// frames: little-endian PCM, IMA ADPCM behind a 28-byte header, or Ogg
// Vorbis through libvorbis. The resource's encoding word picks the class.
// Pulls run under the tool lock.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "sound/base/snd_adpcm.h"
#include "sound/dsp/snd_tool.h"

// Encodings of a resource's sound data.
constexpr uint32_t SND_C_EncodingPcm = 1;
constexpr uint32_t SND_C_EncodingImaAdpcm = 3;
constexpr uint32_t SND_C_EncodingOggVorbis = 4;

class TDecoder : public CSingleChildTool {
public:
    using DestroyFunction = void (*)(TDecoder**);

    // Only a byte stream is decoded.
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override {
        return format.ulSampleType == SND_TOOL_SAMPLE_BYTES;
    }
    int32_t GetLatency() override { return 0; }
    // Frames delivered over the rate; -2.0 when done.
    float GetPos() const override;

    // -1 for an encoding without a decoder.
    static int32_t Create_TDecoder(TDecoder** out, const _SND_tdstToolFormat& format, uint32_t track,
                                   const SndResourceRef& resource);
    static void Destroy_TDecoder(TDecoder** decoder);

protected:
    DestroyFunction m_pfnDestroy = nullptr;
    uint32_t m_ulPosition = 0;  // frames delivered
};

class TPCM : public TDecoder {
public:
    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    // 16.16 seconds; the source seeks to the frame.
    void SetPos(SndReal seconds) override;
    void Reset() override;

    static int32_t Create_TPCM(TDecoder** out, const _SND_tdstToolFormat& format, const SndResourceRef& resource);
    static void Destroy_TPCM(TDecoder** decoder);

private:
    _SND_tdstToolBufferByte m_stRequest{0, nullptr};
    uint32_t m_ulShift = 0;  // bytes = frames << shift
};

// The stream's header, 28 bytes before the first raw frame.
struct SND_tdstImaStreamHeader {
    static constexpr uint32_t kBytes = 28;
    static constexpr uint8_t kMagic = 5;
    static constexpr uint32_t kMagicAt = 0;
    static constexpr uint32_t kStereoAt = 12;
    static constexpr uint32_t kPredicted0At = 16;  // signed 16-bit little-endian
    static constexpr uint32_t kIndex0At = 18;
    static constexpr uint32_t kPredicted1At = 20;
    static constexpr uint32_t kIndex1At = 22;
    static constexpr uint32_t kHasFinalAt = 24;  // 1: one more sample after the codes
    static constexpr uint32_t kFinalAt = 26;     // signed 16-bit little-endian
};
// Frames stored as plain PCM after the header.
constexpr uint32_t SND_C_ImaRawFrames = 10;

class TImaAdpcm : public TDecoder {
public:
    ~TImaAdpcm() override { m_stWork.Free(); }
    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    // The owner attaches the child and sets the format again.
    void Reset() override;
    bool AllocBuffer();

    static int32_t Create_TImaAdpcm(TDecoder** out, const _SND_tdstToolFormat& format,
                                    const SndResourceRef& resource);
    static void Destroy_TImaAdpcm(TDecoder** decoder);

private:
    // Writes the kept sample, then the final one; false when the buffer
    // filled first.
    bool WriteEnd(int16_t* out, uint32_t request, uint32_t* frames);

    uint32_t m_ulShift = 0;
    uint32_t m_ulRawFramesLeft = SND_C_ImaRawFrames;
    SND_tdstToolWorkBuffer m_stWork;
    _channel_ima_adpcm_state m_stStates{};
    _eChannelMode m_eChannelMode = ADPCM_CHANNEL_MONO;
    uint8_t m_aucHeader[SND_tdstImaStreamHeader::kBytes] = {};
    int16_t m_sKeptSample = 0;
    bool m_bKeptSample = false;
    bool m_bHeaderParsed = false;
    bool m_bEndPending = false;
};

class TOggVorbis : public TDecoder {
public:
    TOggVorbis();
    ~TOggVorbis() override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    // The source starts over; the time is not used.
    void SetPos(SndReal seconds) override;
    void Reset() override;
    // Reads the three header packets, over several pulls while the source
    // starves; false when the stream is not Ogg Vorbis.
    bool InitTool();
    void FreeStreamData();

    static bool IsOggVorbisSupported() { return true; }
    static int32_t Create_TOggVorbis(TDecoder** out, const _SND_tdstToolFormat& format,
                                     const SndResourceRef& resource);
    static void Destroy_TOggVorbis(TDecoder** decoder);

    // Libvorbis' float to our sample: scaled by 32767, truncated, clamped.
    static int16_t FloatToSample(float x);

private:
    enum eEndSoon : int32_t { END_SOON_NONE = 0, END_SOON_TO_REPORT = 1, END_SOON_DONE = 2 };
    enum eInput : int32_t { INPUT_READING = 0, INPUT_ENDED = 1, INPUT_DECODED = 2 };

    // One 512-byte piece from the child into the sync buffer; the child's
    // result, with the end notices noted.
    int32_t ReadPiece(uint32_t* bytes);
    // Moves decoded frames into the caller's buffer; true once it is full.
    bool Drain(int16_t* out, uint32_t wanted, uint32_t* made);

    bool m_bDecodeReady = false;
    bool m_bHeadersStarted = false;
    bool m_bSyncReady = false;
    int32_t m_lEndSoon = END_SOON_NONE;
    int32_t m_lInput = INPUT_READING;
    uint32_t m_ulHeaderPackets = 0;
    uint32_t m_ulBytesRead = 0;
    ogg_sync_state m_stSync;
    ogg_stream_state m_stStream;
    ogg_page m_stPage;
    ogg_packet m_stPacket;
    vorbis_info m_stInfo;
    vorbis_comment m_stComment;
    vorbis_dsp_state m_stDsp;
    vorbis_block m_stBlock;
};
