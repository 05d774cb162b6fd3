// Sources: memory, stream and head-plus-stream, their factory, and the
// stream limit. Runs under the tool lock.
#include "sound/dsp/snd_tool_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_project.h"

// Delivers a sound's encoded bytes from loaded memory, from a file on disc, or from a loaded head
// followed by a file. A factory picks the kind, whose Create function stores the matching destroy
// function and prepares the data; pulls then advance a byte position until the data runs out. The
// head-plus-stream kind owns a memory source for the head and is itself the stream for the rest.
// Streams share gs_ulNbActiveSStreams, raised when a file is opened and lowered when its reads are
// done, it fails or it is destroyed.
uint32_t gs_ulNbActiveSStreams = 0;

namespace {

constexpr uint32_t kResolvedNameBytes = 256;
// A seek this far past the end lands on the end; further is ignored.
constexpr uint32_t kSeekPastEndSlack = 500;


}  // namespace

// --- factory -------------------------------------------------------------------
int32_t CSource::Create_Source(CSource** out, const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    if (format.ulStreamed == 0) return SMemory::Create_SMemory(out, format, resource);
    if (!format.hData) return SStream::Create_SStream(out, format, resource);
    // Equality counts as fully held by the head: 4096 bytes with a 4096-byte head play from
    // memory, while 5000 bytes leave 904 to stream.
    if (format.ulByteCount > format.ulHeadSize) {
        return SZeroLatencyStream::Create_SZeroLatencyStream(out, format, resource);
    }
    _SND_tdstToolSourceFormat whole = format;
    whole.ulStreamed = 0;
    whole.hData = format.hHead;
    return SMemory::Create_SMemory(out, whole, resource);
}

// Dispatches through the pointer the Create function stored, since each kind has its own teardown.
// The pointer starts null, so a source made without its Create function must not be passed here.
void CSource::Destroy_Source(CSource** source) {
    if (source == nullptr || *source == nullptr) return;
    (*source)->m_pfnDestroy(source);
}

// --- memory --------------------------------------------------------------------
int32_t SMemory::Create_SMemory(CSource** out, const _SND_tdstToolSourceFormat& format,
                                const SndResourceRef& resource) {
    SMemory* made = nullptr;
    const int32_t result = SND_CreateTool(&made, SND_C_ToolAlignment, [&](SMemory* tool) {
        tool->m_pfnDestroy = &Destroy_SMemory;
        tool->AssignResource(resource);
        return tool->SetResource(format, resource);
    });
    if (result == 0) *out = made;
    return result;
}

void SMemory::Destroy_SMemory(CSource** source) {
    SND_DestroyTool(source, SND_C_ToolAlignment);
}

bool SMemory::SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef&) {
    Reset();
    {
        VuskDataAutoLock lock;
        // The native pointer is tested but not kept: GetDataByte asks for it again under the lock
        // and copes with getting none.
        if (!format.hData || format.hData.GetNativePtr() == nullptr) return false;
    }
    m_stFormat = format;
    m_stOutputFormat.ulSampleType = SND_TOOL_SAMPLE_BYTES;
    m_ulPosition = 0;
    m_bEndSoon = false;
    m_ulEndSoonThreshold = static_cast<uint32_t>(SND_fn_rMulRealRealSnd(0x8000, static_cast<SndReal>(format.ulDataRate)));
    return true;
}

int32_t SMemory::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void*, int32_t) {
    *bytesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    const uint32_t length = m_stFormat.ulByteCount;
    // m_ulPosition never passes length, because SetResource zeroes it, SetPosByte bounds it and a
    // pull adds at most the remainder; the unsigned subtraction relies on that.
    const uint32_t n = std::min(buffer->ulNbBytes, length - m_ulPosition);
    if (n > 0) {
        VuskDataAutoLock lock;
        const uint8_t* data = static_cast<const uint8_t*>(static_cast<const void*>(m_stFormat.hData.GetNativePtr()));
        if (data == nullptr) {
            m_lState = SND_TOOL_STATE_DONE;
            return SND_TOOL_ERROR;
        }
        VuskExt::Memory::MemCopy(buffer->pBytes, data + m_ulPosition, n);
    }
    m_ulPosition += n;
    *bytesOut = n;
    // With 1000 bytes, a threshold of 300 and pulls of 400, the first leaves 600 and returns DATA,
    // the second leaves 200 and returns END_SOON, the third delivers the last 200 with END. Bytes
    // can therefore come with END, and bytesOut must be read whatever the result.
    if (n == buffer->ulNbBytes && m_ulPosition != length) {
        if (!m_bEndSoon && length - m_ulPosition <= m_ulEndSoonThreshold) {
            m_bEndSoon = true;
            return SND_TOOL_END_SOON;
        }
        return SND_TOOL_DATA;
    }
    m_lState = SND_TOOL_STATE_DONE;
    return SND_TOOL_END;
}

void SMemory::SetPosByte(uint32_t position) {
    const uint32_t length = m_stFormat.ulByteCount;
    // A seek inside the data sets the source running again, even after it has ended. The slack
    // branch below moves the position alone: with 1000 bytes, 1500 lands on 1000 and 1501 changes
    // nothing.
    if (position <= length) {
        m_ulPosition = position;
        m_lState = SND_TOOL_STATE_RUNNING;
    } else if (position - length <= kSeekPastEndSlack) {
        m_ulPosition = length;
    }
}

uint32_t SMemory::GetPosByte(void*) {
    return m_lState == SND_TOOL_STATE_DONE ? SND_C_ToolPosByteEnded : m_ulPosition;
}

// --- stream --------------------------------------------------------------------
int32_t SStream::Create_SStream(CSource** out, const _SND_tdstToolSourceFormat& format,
                                const SndResourceRef& resource) {
    SStream* made = nullptr;
    const int32_t result = SND_CreateTool(&made, SND_C_ToolAlignment, [&](SStream* tool) {
        tool->m_pfnDestroy = &Destroy_SStream;
        tool->AssignResource(resource);
        // The file is opened by PreSetResource, so creation stops there; SStream::SetResource
        // merely assigns the resource and reports whether a stream is open.
        return tool->PreSetResource(format);
    });
    if (result == 0) *out = made;
    return result;
}

void SStream::Destroy_SStream(CSource** source) {
    SND_DestroyTool(source, SND_C_ToolAlignment);
}

SStream::~SStream() {
    if (m_hCurrent != SND_C_InvalidStreamHandle) SND_fn_vDestroyStreamAsyncSnd(m_hCurrent);
    if (m_hFinishing != SND_C_InvalidStreamHandle) SND_fn_vDestroyStreamAsyncSnd(m_hFinishing);
    RemoveStream();
}

bool SStream::CheckIfExceedsMaximumNumberOfStream() {
    const VuskProjectSettings* settings = TheProjectSettings();
    if (settings == nullptr) return true;
    // Compared in 64 bits so that a negative setting stays negative and refuses all streams. With
    // a limit of 4, the fourth stream opens at a count of 3 and a fifth is refused.
    return static_cast<int64_t>(gs_ulNbActiveSStreams) >= settings->GetMaxStreamCount();
}

void SStream::AddNewStream() {
    ++gs_ulNbActiveSStreams;
    m_bCounted = true;
}

void SStream::RemoveStream() {
    // The flag lets the count drop once per stream, although this runs both when the reads finish
    // and in the destructor; a second decrement would give away another stream's place or wrap the
    // unsigned count at zero.
    if (m_bCounted) --gs_ulNbActiveSStreams;
    m_bCounted = false;
}

bool SStream::PreSetResource(const _SND_tdstToolSourceFormat& format) {
    // The limit is tested before a file is opened, and AddNewStream comes last, so a refused or
    // failed open leaves the count as it was.
    if (CheckIfExceedsMaximumNumberOfStream()) return false;
    sndCString name;
    if (!format.GetStreamFileName(name)) return false;
    char resolved[kResolvedNameBytes];
    SND_fn_vResolveFileName(name, resolved, kResolvedNameBytes - 1);
    const SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd(resolved, static_cast<int32_t>(format.ulDataRate));
    if (stream == SND_C_InvalidStreamHandle) {
        OSReport("sound: the streamed file \"%s\" cannot be opened; its sound is not played\n", resolved);
        return false;
    }
    // The tail of the path names the file well enough for a log line.
    const size_t length = std::strlen(resolved);
    // m_acFileName keeps 95 characters and a terminator: a path of 120 characters is copied from
    // index 25.
    const size_t from = length < sizeof m_acFileName ? 0 : length - (sizeof m_acFileName - 1);
    std::snprintf(m_acFileName, sizeof m_acFileName, "%s", resolved + from);
    SND_fn_vStartStreamAsyncSnd(stream, format.GetStreamingOffset(), format.ulByteCount);
    m_hCurrent = stream;
    m_ulCurrentBytes = format.ulByteCount;
    m_ulCurrentLeft = format.ulByteCount;
    AddNewStream();
    return true;
}

bool SStream::SetResource(const _SND_tdstToolSourceFormat&, const SndResourceRef& resource) {
    AssignResource(resource);
    return m_hCurrent != SND_C_InvalidStreamHandle;
}

int32_t SStream::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void*, int32_t mode) {
    *bytesOut = 0;
    // The position is reset at the pull after the end, not at the end itself, so
    // SStream::GetPosByte still gives the final position in between.
    if (m_bRestart) {
        m_bRestart = false;
        m_ulPosition = 0;
    }
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    // SND_STREAM_PARTIAL_LARGE depends on the mode: a lenient caller is told to wait, any other
    // has the stream closed and gets END.
    const bool tooLargeStarves = mode == SND_C_ToolByteModeLenient;
    uint32_t read = 0;
    if (m_hFinishing == SND_C_InvalidStreamHandle) {
        if (m_hCurrent == SND_C_InvalidStreamHandle) return SND_TOOL_END;
        const uint32_t n = std::min(buffer->ulNbBytes, m_ulCurrentLeft);
        const SND_tdeStreamPollResult status = SND_fn_eSynchStreamAsyncSnd(m_hCurrent, n, buffer->pBytes, &read);
        m_ulCurrentLeft -= std::min(read, m_ulCurrentLeft);
        if (status == SND_STREAM_READ_OK) {
            result = SND_TOOL_DATA;
            if (SND_fn_bIsLastStreamAsyncDoneSnd(m_hCurrent)) {
                // Every disc read is done: the stream drains without holding
                // a place among the active ones.
                m_hFinishing = m_hCurrent;
                m_ulFinishingBytes = m_ulCurrentBytes;
                m_ulFinishingLeft = m_ulCurrentLeft;
                // The handle must leave m_hCurrent once m_hFinishing has it, or the destructor
                // would destroy the same stream twice.
                m_hCurrent = SND_C_InvalidStreamHandle;
                m_ulCurrentBytes = 0;
                m_ulCurrentLeft = 0;
                RemoveStream();
                result = SND_TOOL_END_SOON;
            }
        } else if (status == SND_STREAM_NOT_READY || (status == SND_STREAM_PARTIAL_LARGE && tooLargeStarves)) {
            result = SND_TOOL_STARVING;
        } else {
            ReportShort(m_ulCurrentLeft);
            SND_fn_vDestroyStreamAsyncSnd(m_hCurrent);
            m_hCurrent = SND_C_InvalidStreamHandle;
            m_ulCurrentBytes = 0;
            m_ulCurrentLeft = 0;
            m_bRestart = true;
            RemoveStream();
            result = SND_TOOL_END;
        }
    } else {
        const uint32_t n = std::min(buffer->ulNbBytes, m_ulFinishingLeft);
        const SND_tdeStreamPollResult status = SND_fn_eSynchStreamAsyncSnd(m_hFinishing, n, buffer->pBytes, &read);
        m_ulFinishingLeft -= std::min(read, m_ulFinishingLeft);
        if (status == SND_STREAM_READ_OK) {
            result = SND_TOOL_DATA;
        } else if (status == SND_STREAM_NOT_READY || (status == SND_STREAM_PARTIAL_LARGE && tooLargeStarves)) {
            result = SND_TOOL_STARVING;
        } else {
            ReportShort(m_ulFinishingLeft);
            // No RemoveStream here, unlike the branch above: this stream gave back its place when
            // it moved to m_hFinishing.
            SND_fn_vDestroyStreamAsyncSnd(m_hFinishing);
            m_hFinishing = SND_C_InvalidStreamHandle;
            m_ulFinishingBytes = 0;
            m_ulFinishingLeft = 0;
            m_bRestart = true;
            result = SND_TOOL_END;
        }
    }
    m_ulPosition += read;
    *bytesOut = read;
    return result;
}

// A stream that ends before its sound's bytes (a cut or damaged file) is
// said once, with what is missing; the sound plays up to there.
void SStream::ReportShort(uint32_t bytesLeft) {
    if (bytesLeft == 0) return;
    OSReport("sound: the streamed file \"%s\" ended %u bytes before its sound did; the rest is not played\n",
             m_acFileName, bytesLeft);
}

uint32_t SStream::GetPosByte(void*) {
    return m_lState == SND_TOOL_STATE_DONE ? SND_C_ToolPosByteEnded : m_ulPosition;
}

// --- head plus stream ------------------------------------------------------------
int32_t SZeroLatencyStream::Create_SZeroLatencyStream(CSource** out, const _SND_tdstToolSourceFormat& format,
                                                      const SndResourceRef& resource) {
    SZeroLatencyStream* made = nullptr;
    const int32_t result = SND_CreateTool(&made, SND_C_ToolAlignment, [&](SZeroLatencyStream* tool) {
        tool->m_pfnDestroy = &Destroy_SZeroLatencyStream;
        return tool->Init(format, resource);
    });
    if (result == 0) *out = made;
    return result;
}

void SZeroLatencyStream::Destroy_SZeroLatencyStream(CSource** source) {
    // The destructor calls Desinit again, so this first call must leave m_pHead null.
    if (source != nullptr && *source != nullptr) static_cast<SZeroLatencyStream*>(*source)->Desinit();
    SND_DestroyTool(source, SND_C_ToolAlignment);
}

void SZeroLatencyStream::Desinit() {
    CSource::Destroy_Source(&m_pHead);
}

void SZeroLatencyStream::PreSetSourcesFormat(const _SND_tdstToolSourceFormat& format) {
    m_stHeadFormat = format;
    m_stHeadFormat.ulStreamed = 0;
    m_stHeadFormat.hData = format.hHead;
    m_stHeadFormat.ulByteCount = format.ulHeadSize;
    m_ulHeadSize = format.ulHeadSize;
    // m_ulStart is how far into the sound playback begins. The file's data from the initial offset
    // on is taken to be what follows the head. With that offset at 1000 and a 2000-byte head, a
    // format offset of 1000 gives start 0 and streams from 1000; an offset of 4000 gives start
    // 3000, past the head, and streams from 4000 - 2000 = 2000.
    m_ulStart = format.ulStreamingOffset - m_ulInitialStreamingOffset;
    m_stStreamFormat = format;
    if (m_ulStart < m_ulHeadSize) {
        m_stStreamFormat.ulStreamingOffset = format.ulStreamingOffset - m_ulStart;
        m_stStreamFormat.ulByteCount = format.ulByteCount - (m_ulHeadSize - m_ulStart);
    } else {
        m_stStreamFormat.ulStreamingOffset = format.ulStreamingOffset - m_ulHeadSize;
    }
}

bool SZeroLatencyStream::Init(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    AssignResource(resource);
    // Must be set before PreSetSourcesFormat, which measures m_ulStart from it; here both offsets
    // are equal, so a new source starts at 0.
    m_ulInitialStreamingOffset = format.ulStreamingOffset;
    PreSetSourcesFormat(format);
    if (SMemory::Create_SMemory(&m_pHead, m_stHeadFormat, resource) != 0) return false;
    // The head has to exist by now, as both calls may use m_pHead. On failure the head is freed
    // here, and a stream already opened is left to the destructor.
    if (!PreSetResource(format) || !SetResource(format, resource)) {
        Desinit();
        return false;
    }
    return true;
}

bool SZeroLatencyStream::PreSetResource(const _SND_tdstToolSourceFormat& format) {
    PreSetSourcesFormat(format);
    bool result = SStream::PreSetResource(m_stStreamFormat);
    if (result && m_ulStart < m_ulHeadSize) result = m_pHead->PreSetResource(m_stHeadFormat);
    return result;
}

bool SZeroLatencyStream::SetResource(const _SND_tdstToolSourceFormat&, const SndResourceRef& resource) {
    bool result = SStream::SetResource(m_stStreamFormat, resource);
    if (result && m_ulStart < m_ulHeadSize) {
        result = m_pHead->SetResource(m_stHeadFormat, resource);
        if (result) m_pHead->SetPosByte(m_ulStart);
    }
    if (result) {
        m_ulTotalPosition = m_ulStart;
        m_ulHeadEnd = m_ulHeadSize;
    }
    return result;
}

int32_t SZeroLatencyStream::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller,
                                        int32_t mode) {
    *bytesOut = 0;
    const uint32_t request = buffer->ulNbBytes;
    // At position 1800 with a head of 2000, a request for 512 takes 200 bytes from the head and
    // 312 from the stream, the latter written 200 bytes into the buffer.
    const uint32_t fromHead = m_ulTotalPosition < m_ulHeadEnd ? std::min(request, m_ulHeadEnd - m_ulTotalPosition) : 0;
    uint32_t fromStream = 0;
    int32_t streamResult = SND_TOOL_DATA;
    if (fromHead < request) {
        _SND_tdstToolBufferByte rest{request - fromHead, buffer->pBytes + fromHead};
        // The stream is asked before the head is touched. If it is starving and gives nothing, the
        // pull returns with no bytes and the head still at its old position, so the same request
        // can be repeated without losing a piece of the sound.
        streamResult = SStream::GetDataByte(&rest, &fromStream, caller, mode);
        if (fromStream == 0) return streamResult;
    }
    int32_t headResult = SND_TOOL_DATA;
    if (fromHead > 0) {
        _SND_tdstToolBufferByte head{fromHead, buffer->pBytes};
        uint32_t got = 0;
        headResult = m_pHead->GetDataByte(&head, &got, caller, mode);
        // The head running out is not the end of the sound, so its END and END_SOON become DATA;
        // the end is the stream's to report.
        if (headResult == SND_TOOL_END || headResult == SND_TOOL_END_SOON) headResult = SND_TOOL_DATA;
    }
    *bytesOut = fromHead + fromStream;
    m_ulTotalPosition += *bytesOut;
    return fromHead == request ? headResult : streamResult;
}

void SZeroLatencyStream::SetPosByte(uint32_t position) {
    if (position < m_ulHeadSize) m_pHead->SetPosByte(position);
    m_ulTotalPosition = position;
}

uint32_t SZeroLatencyStream::GetPosByte(void*) {
    return m_lState == SND_TOOL_STATE_DONE ? SND_C_ToolPosByteEnded : m_ulTotalPosition;
}

// --- modules -----------------------------------------------------------------------
bool SND_fn_bInitSourceStreamingModule() {
    const VuskProjectSettings* settings = TheProjectSettings();
    if (settings == nullptr) return false;
    const float prefetchSeconds =
        static_cast<float>((2.0 + settings->GetStreamingPrefetchBufferLength()) / 65536.0);
    return SND_fn_bInitStreamAsyncSnd(static_cast<uint32_t>(settings->GetMaxStreamCount()), prefetchSeconds);
}

void SND_fn_vDesInitSourceStreamingModule() { SND_fn_vDesInitStreamAsyncSnd(); }
bool SND_fn_bInitSourceMemoryModule() { return true; }
void SND_fn_vDesInitSourceMemoryModule() {}

bool SND_fn_bInitSourceModule() {
    const bool streaming = SND_fn_bInitSourceStreamingModule();
    // The memory module is not initialised when streaming fails, as the && stops first.
    return streaming && SND_fn_bInitSourceMemoryModule();
}

void SND_fn_vDesInitSourceModule() {
    SND_fn_vDesInitSourceMemoryModule();
    SND_fn_vDesInitSourceStreamingModule();
}
