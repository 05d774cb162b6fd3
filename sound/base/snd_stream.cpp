// Stream objects and their prefetching streams come from the foundation's
// default allocator, not from the sound memory. One lock guards the list of
// live streams and every touch of a listed stream's prefetch state (start,
// poll, last-done test, the scan), since the scan reads streams that other
// threads own. A stream leaves the list before it is torn down.
#include "sound/base/snd_stream.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/io/asynch_file.h"
#include "foundation/memory/memory.h"
#include "foundation/thread/sync.h"
#include "foundation/vorn_engine.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_file.h"

// Multiplied by a stream's rate hint to size its prefetch buffer in bytes. While it is 0, every
// stream gets the minimum buffer.
float g_StreamingPrefetchBufferLength = 0.0f;

namespace {

// Keeps StartEngine and ShutDownEngine paired: a second init or a second shutdown does nothing.
bool g_bInitStrmDone = false;
// One flag for all streams: several requests raised before SND_fn_vMediaCheckDone collapse into
// one. It is atomic because it is raised without the list's lock.
std::atomic<bool> g_bMediaCheckRequested{false};

// Intrusive, in creation order: linking a stream never allocates, and the
// list owns no memory that could outlive the foundation's memory system.
struct StreamList {
    // Append and Remove do not take it; their callers must already hold it.
    Vorn::BlockingLock lock;
    VornStream* first = nullptr;
    VornStream* last = nullptr;
    uint32_t count = 0;

    void Append(VornStream* stream) {
        stream->m_pPrevStream = last;
        stream->m_pNextStream = nullptr;
        if (last != nullptr) {
            last->m_pNextStream = stream;
        } else {
            first = stream;
        }
        last = stream;
        ++count;
    }
    void Remove(VornStream* stream) {
        // No predecessor and not the head means the stream is not linked, so the count stays
        // right.
        if (stream->m_pPrevStream == nullptr && first != stream) return;
        (stream->m_pPrevStream != nullptr ? stream->m_pPrevStream->m_pNextStream : first) = stream->m_pNextStream;
        (stream->m_pNextStream != nullptr ? stream->m_pNextStream->m_pPrevStream : last) = stream->m_pPrevStream;
        // Cleared links are what lets the test above recognise a stream that was already removed.
        stream->m_pNextStream = stream->m_pPrevStream = nullptr;
        --count;
    }
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
StreamList& Streams() {
    static StreamList list;
    return list;
}

bool Usable(SndStreamHandle stream) { return stream != nullptr && stream != SND_C_InvalidStreamHandle; }

// Counterpart of AllocFoundationObject: the object was built by placement new in foundation
// memory, so its destructor is run by hand and the block goes back to the foundation.
template <class T>
void DeleteFoundationObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    Vorn::MemHelperFree(Vorn::MEM_KIND_FREE_OBJECT, object, 0, nullptr);
}

void* AllocFoundationObject(uint32_t bytes) {
    // Callers treat this null like any failed allocation.
    if (!Vorn::MemIsRunning()) return nullptr;
    return Vorn::Private::MemHelperAlloc(Vorn::MEM_KIND_ALLOC_OBJECT, bytes, 8, Vorn::DefaultAllocator(), nullptr,
                                         nullptr, nullptr, 0, nullptr);
}

}  // namespace

VornStream::VornStream(int32_t rateHint) : m_lRateHint(rateHint) {}

// Unlinks first and lets go of the lock before the teardown, so a scan on another thread cannot
// meet a half-destroyed stream.
VornStream::~VornStream() {
    {
        StreamList& list = Streams();
        Vorn::AutoLock<Vorn::BlockingLock> guard(list.lock);
        list.Remove(this);
    }
    // The prefetching stream was given the file by SetFile, so it has to go before the file is
    // closed.
    DeleteFoundationObject(m_pStream);
    m_pStream = nullptr;
    if (m_pFile != nullptr && Vorn::AsynchDeviceManager::pRef != nullptr) {
        Vorn::AsynchDeviceManager::pRef->Close(m_pFile);
    }
    m_pFile = nullptr;
    SND_fn_vSetMediaCheckRequested();
    m_bIsReading = false;
}

// True once the rest of the window is already buffered. With a window of 100000, a buffer of
// 32768, 70000 consumed and 30000 ready, the sum reaches the window and the remaining 30000 fit
// the buffer. Without a prefetching stream nothing is ready, so only a fully consumed window
// counts. The caller holds the list's lock.
bool VornStream::IsLastDone() {
    const uint32_t ready = m_pStream != nullptr ? m_pStream->ReadyToRead() : 0;
    if (uint64_t{m_ulConsumed} + ready < m_ulWindowLength) return false;
    return m_ulWindowLength - m_ulConsumed <= m_ulPrefetchBytes;
}

// The flag is cleared lazily, when somebody asks, and stays clear until the next start. The caller
// holds the list's lock.
bool VornStream::bIsReading() {
    if (m_bIsReading && IsLastDone()) m_bIsReading = false;
    return m_bIsReading;
}

// Only the first call takes the factor; later ones leave it alone until
// SND_fn_vDesInitStreamAsyncSnd has run.
bool SND_fn_bInitStreamAsyncSnd(uint32_t, float prefetchFactor) {
    if (!g_bInitStrmDone) {
        g_StreamingPrefetchBufferLength = prefetchFactor;
        Vorn::StartEngine();
        g_bInitStrmDone = true;
    }
    return true;
}

void SND_fn_vDesInitStreamAsyncSnd() {
    if (!g_bInitStrmDone) return;
    Vorn::ShutDownEngine();
    g_bInitStrmDone = false;
}

SndStreamHandle SND_fn_hCreateStreamAsyncSnd(const char* path, int32_t rateHint) {
    if (!SND_fn_bStaysInsideDataRoots(path)) {
        VuskExt::Error::SND_fn_vDisplayError("SND_fn_hCreateStreamAsyncSnd: stream name leaves the data roots",
                                             path);
        return SND_C_InvalidStreamHandle;
    }
    void* memory = AllocFoundationObject(sizeof(VornStream));
    if (memory == nullptr) return SND_C_InvalidStreamHandle;
    auto* stream = new (memory) VornStream(rateHint);

    char completed[SND_C_PathBytes];
    VornPathFixUp(path, completed);
    SND_fn_vSetMediaCheckRequested();
    {
        StreamList& list = Streams();
        Vorn::AutoLock<Vorn::BlockingLock> guard(list.lock);
        // Linked before the file is opened, so the failure path below can use the ordinary
        // destroy. A scan passes over it meanwhile, as it is not reading yet.
        list.Append(stream);
    }
    if (Vorn::AsynchDeviceManager::pRef != nullptr) {
        stream->m_pFile = Vorn::AsynchDeviceManager::pRef->Open(completed);
    }
    stream->m_bFileOpened = stream->m_pFile != nullptr;
    // Also reached when there is no device manager. The list's lock is free again here, which
    // matters because the destructor takes it.
    if (!stream->m_bFileOpened) {
        SND_fn_vDestroyStreamAsyncSnd(stream);
        return SND_C_InvalidStreamHandle;
    }
    return stream;
}

// Can be called again on the same stream: the position returns to zero and the old prefetching
// stream is replaced. The window is in bytes of the file.
void SND_fn_vStartStreamAsyncSnd(SndStreamHandle stream, uint32_t windowStart, uint32_t windowLength) {
    if (!Usable(stream)) return;
    SND_fn_vSetMediaCheckRequested();
    Vorn::AutoLock<Vorn::BlockingLock> guard(Streams().lock);
    stream->m_ulWindowStart = windowStart;
    stream->m_ulWindowLength = windowLength;
    stream->m_ulConsumed = 0;
    if (stream->m_bFileOpened) {
        DeleteFoundationObject(stream->m_pStream);
        stream->m_pStream = nullptr;
        const bool fixed = stream->m_lRateHint == SND_C_StreamFixedBufferHint;
        uint32_t bytes = SND_C_StreamMinPrefetchBytes;
        if (!fixed) {
            // A hint of 88200 with a factor of 0.5 gives 44100 bytes; with 0.25 it gives 22050,
            // below the minimum, so 32768 stays.
            const float wanted = static_cast<float>(stream->m_lRateHint) * g_StreamingPrefetchBufferLength;
            // A negative or huge product keeps the minimum buffer.
            if (wanted > static_cast<float>(SND_C_StreamMinPrefetchBytes) && wanted < 4294967296.0f) {
                // The bounds tested above keep this cast defined, since converting a float outside
                // the range of uint32_t is undefined behaviour. A NaN fails them too.
                bytes = static_cast<uint32_t>(wanted);
            }
        }
        // Kept because IsLastDone and the poll both compare against the buffer size.
        stream->m_ulPrefetchBytes = bytes;
        SND_fn_vSetMediaCheckRequested();
        void* memory = AllocFoundationObject(sizeof(Vorn::AsynchStream));
        if (memory != nullptr) {
            stream->m_pStream = new (memory) Vorn::AsynchStream(bytes, windowStart, windowLength, !fixed);
            stream->m_pStream->SetFile(stream->m_pFile, false);
            // A stream that cannot reach its window would serve the wrong
            // bytes: drop it, and the polls report the read as failed.
            if (!stream->m_pStream->Seek(windowStart)) {
                VuskExt::Error::SND_fn_vDisplayError(
                    "in SND_fn_vStartStreamAsyncSnd(): the stream cannot seek to its window",
                    nullptr);
                DeleteFoundationObject(stream->m_pStream);
                stream->m_pStream = nullptr;
            }
        }
    }
    stream->m_bIsReading = true;
}

SND_tdeStreamPollResult SND_fn_eSynchStreamAsyncSnd(SndStreamHandle stream, uint32_t count, void* destination,
                                                    uint32_t* copied) {
    uint32_t dummy = 0;
    // Lets the caller pass null when it does not need the number of bytes.
    if (copied == nullptr) copied = &dummy;
    *copied = 0;
    if (stream == SND_C_InvalidStreamHandle || stream == nullptr) return SND_STREAM_INVALID_HANDLE;
    Vorn::AutoLock<Vorn::BlockingLock> guard(Streams().lock);
    // Never started, or its prefetching stream could not be had: nothing is
    // ever coming, which is the end of the file for the caller.
    if (stream->m_pStream == nullptr) return SND_STREAM_FILE_END;

    // Read once, so that every test below judges the same amount.
    const uint32_t ready = stream->m_pStream->ReadyToRead();
    // Widened to 64 bits so that the sums below cannot wrap.
    const uint64_t consumed = stream->m_ulConsumed;
    SND_tdeStreamPollResult result;
    if (ready >= count) {
        // With a window of 100000 and 10000 requested, 90000 consumed gives the window's end and
        // 50000 consumed gives a plain success.
        result = consumed + count >= stream->m_ulWindowLength ? SND_STREAM_WINDOW_END : SND_STREAM_READ_OK;
    } else if (consumed + ready == stream->m_ulWindowLength) {
        // Fewer bytes than requested, but they are the last of the window: 95000 consumed and 5000
        // ready out of 100000. The caller must go by the copied count, not by its request.
        result = SND_STREAM_WINDOW_END;
    } else if (uint64_t{stream->m_ulWindowStart} + consumed + ready >= stream->m_pFile->GetFileSize()) {
        result = SND_STREAM_FILE_END;
    } else if (stream->m_pStream->Failed()) {
        // A read that failed as the program ends: what came is all there is.
        result = SND_STREAM_FILE_END;
    } else if (count > stream->m_ulPrefetchBytes) {
        // A request of 50000 could never be ready whole in a buffer of 32768, so it is served in
        // pieces and the caller adds up the copied counts.
        result = SND_STREAM_PARTIAL_LARGE;
    } else {
        // Leaves before the read, so nothing is consumed and the same request can be repeated.
        return SND_STREAM_NOT_READY;
    }
    // A request for zero bytes only asks for the state and leaves the destination untouched.
    const uint32_t read = count != 0 ? stream->m_pStream->Read(destination, count) : 0;
    *copied = read;
    // Advances by what was really read, which may be less than the request.
    stream->m_ulConsumed += read;
    if (result == SND_STREAM_WINDOW_END || result == SND_STREAM_FILE_END) stream->m_bIsReading = false;
    return result;
}

bool SND_fn_bIsLastStreamAsyncDoneSnd(SndStreamHandle stream) {
    if (!Usable(stream)) return false;
    Vorn::AutoLock<Vorn::BlockingLock> guard(Streams().lock);
    return stream->IsLastDone();
}

void SND_fn_vDestroyStreamAsyncSnd(SndStreamHandle stream) {
    if (!Usable(stream)) return;
    SND_fn_vSetMediaCheckRequested();
    // Done without holding the list's lock, because the destructor takes it to unlink the stream.
    DeleteFoundationObject(stream);
}

uint32_t SND_fn_ulGetStreamFileSize(SndStreamHandle stream) {
    if (!Usable(stream) || stream->m_pFile == nullptr) return 0;
    const uint64_t size = stream->m_pFile->GetFileSize();
    // A size beyond 32 bits is clamped, not wrapped: a 5 GiB file reports 0xFFFFFFFF, not 1 GiB.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

bool SND_fn_bIsAStreamReading() {
    StreamList& list = Streams();
    Vorn::AutoLock<Vorn::BlockingLock> guard(list.lock);
    for (VornStream* stream = list.first; stream != nullptr; stream = stream->m_pNextStream) {
        // The question also clears the flag of each finished stream it passes; the scan stops at
        // the first one still reading.
        if (stream->bIsReading()) return true;
    }
    return false;
}

uint32_t SND_fn_ulGetStreamCount() {
    StreamList& list = Streams();
    Vorn::AutoLock<Vorn::BlockingLock> guard(list.lock);
    return list.count;
}

bool SND_fn_bIsMediaCheckRequested() { return g_bMediaCheckRequested.load(); }
void SND_fn_vSetMediaCheckRequested() { g_bMediaCheckRequested.store(true); }
void SND_fn_vMediaCheckDone() { g_bMediaCheckRequested.store(false); }
