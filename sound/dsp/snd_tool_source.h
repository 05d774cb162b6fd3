// The leaves of the tool graph: sources deliver a resource's bytes, still
// encoded, to a decoder. SMemory reads loaded data; SStream reads a file
// through the asynchronous streams and counts against the project's limit of
// disc streams; SZeroLatencyStream plays a preloaded head from memory while
// the rest streams in behind it. Pulls run under the tool lock, as do
// creation and destruction (the active-stream count is changed only there).
#pragma once

#include <cstdint>

#include "sound/base/snd_stream.h"
#include "sound/dsp/snd_tool.h"

class CSource : public CTool {
public:
    using DestroyFunction = void (*)(CSource**);

    // Every source gives a byte stream, whatever it reads.
    CSource() { m_stOutputFormat.ulSampleType = SND_TOOL_SAMPLE_BYTES; }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }

    virtual bool PreSetResource(const _SND_tdstToolSourceFormat& format) = 0;
    virtual bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) = 0;

    // Picks the kind: memory, stream, or head plus stream; a streamed
    // resource whose head holds all its bytes plays from memory.
    static int32_t Create_Source(CSource** out, const _SND_tdstToolSourceFormat& format,
                                 const SndResourceRef& resource);
    static void Destroy_Source(CSource** source);

protected:
    DestroyFunction m_pfnDestroy = nullptr;
};

class SMemory : public CSource {
public:
    bool PreSetResource(const _SND_tdstToolSourceFormat&) override { return true; }
    // False when the data handle gives no data.
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) override;
    // Up to 500 bytes past the end moves to the end; further, nothing.
    void SetPosByte(uint32_t position) override;
    uint32_t GetPosByte(void* caller) override;

    static int32_t Create_SMemory(CSource** out, const _SND_tdstToolSourceFormat& format,
                                  const SndResourceRef& resource);
    static void Destroy_SMemory(CSource** source);

private:
    uint32_t m_ulPosition = 0;
    _SND_tdstToolSourceFormat m_stFormat{};
    bool m_bEndSoon = false;
    uint32_t m_ulEndSoonThreshold = 0;
};

class SStream : public CSource {
public:
    ~SStream() override;
    // Refused past the stream limit or when the file cannot be opened.
    bool PreSetResource(const _SND_tdstToolSourceFormat& format) override;
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) override;
    void SetPosByte(uint32_t) override {}
    uint32_t GetPosByte(void* caller) override;

    static int32_t Create_SStream(CSource** out, const _SND_tdstToolSourceFormat& format,
                                  const SndResourceRef& resource);
    static void Destroy_SStream(CSource** source);

    static bool CheckIfExceedsMaximumNumberOfStream();
    void AddNewStream();
    void RemoveStream();

protected:
    SndStreamHandle m_hCurrent = SND_C_InvalidStreamHandle;
    SndStreamHandle m_hFinishing = SND_C_InvalidStreamHandle;
    uint32_t m_ulPosition = 0;
    bool m_bRestart = false;
    uint32_t m_ulCurrentBytes = 0;
    uint32_t m_ulFinishingBytes = 0;
    uint32_t m_ulCurrentLeft = 0;
    uint32_t m_ulFinishingLeft = 0;
    bool m_bCounted = false;
    char m_acFileName[96] = {};  // for the one line a stream that ends short gives
    void ReportShort(uint32_t bytesLeft);
};

// Disc streams open and not yet done with their reads, over all SStreams.
extern uint32_t gs_ulNbActiveSStreams;

class SZeroLatencyStream : public SStream {
public:
    ~SZeroLatencyStream() override { Desinit(); }
    bool Init(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource);
    void Desinit();
    bool PreSetResource(const _SND_tdstToolSourceFormat& format) override;
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) override;
    // Only the head can seek.
    void SetPosByte(uint32_t position) override;
    uint32_t GetPosByte(void* caller) override;

    static int32_t Create_SZeroLatencyStream(CSource** out, const _SND_tdstToolSourceFormat& format,
                                             const SndResourceRef& resource);
    static void Destroy_SZeroLatencyStream(CSource** source);

private:
    void PreSetSourcesFormat(const _SND_tdstToolSourceFormat& format);

    CSource* m_pHead = nullptr;
    _SND_tdstToolSourceFormat m_stHeadFormat{};
    _SND_tdstToolSourceFormat m_stStreamFormat{};
    uint32_t m_ulInitialStreamingOffset = 0;
    uint32_t m_ulHeadEnd = 0;
    uint32_t m_ulHeadSize = 0;
    uint32_t m_ulTotalPosition = 0;  // over head and stream
    uint32_t m_ulStart = 0;
};

bool SND_fn_bInitSourceModule();
void SND_fn_vDesInitSourceModule();
bool SND_fn_bInitSourceStreamingModule();
void SND_fn_vDesInitSourceStreamingModule();
bool SND_fn_bInitSourceMemoryModule();
void SND_fn_vDesInitSourceMemoryModule();
