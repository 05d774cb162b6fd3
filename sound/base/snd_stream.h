// Streamed sound reads: a handle over the foundation's prefetching stream on
// an asynchronous file. A caller opens a stream, starts it on a window of the
// file and polls it; a poll copies the bytes that are ready or says they are
// not, so no sound thread waits on the disc. Every create, start and destroy
// raises the media-check request that the audio manager turns into one disc
// check. Streams may be created, destroyed and scanned from the thread that
// drives the sound engine and from the package loading thread: the list of
// live streams and the streams' prefetch state share one lock. A stream is
// polled, started and destroyed by one thread at a time.
#pragma once

#include <cstdint>

namespace Vorn {
class AsynchFile;
class AsynchStream;
}  // namespace Vorn

class VornStream;
using SndStreamHandle = VornStream*;
inline SndStreamHandle const SND_C_InvalidStreamHandle = reinterpret_cast<SndStreamHandle>(~uintptr_t{0});

// The rate hint that selects the fixed prefetch buffer (package files).
constexpr int32_t SND_C_StreamFixedBufferHint = -2;
constexpr uint32_t SND_C_StreamMinPrefetchBytes = 32768;

enum SND_tdeStreamPollResult : int32_t {
    SND_STREAM_READ_OK = 0,         // the request was copied; more of the window remains
    SND_STREAM_WINDOW_END = 1,      // the copy reached the end of the window
    SND_STREAM_PARTIAL_LARGE = 2,   // fewer bytes ready and the request exceeds the buffer
    SND_STREAM_FILE_END = 3,        // the file ends before the window does
    SND_STREAM_NOT_READY = 4,       // nothing copied yet
    SND_STREAM_INVALID_HANDLE = 5,  // the handle is -1
};

class VornStream {
public:
    explicit VornStream(int32_t rateHint);
    ~VornStream();
    VornStream(const VornStream&) = delete;
    VornStream& operator=(const VornStream&) = delete;

    // Clears the flag once the rest of the window is in the buffer.
    bool bIsReading();
    bool IsLastDone();

    bool m_bIsReading = false;
    bool m_bFileOpened = false;
    uint32_t m_ulWindowLength = 0;
    uint32_t m_ulConsumed = 0;
    uint32_t m_ulWindowStart = 0;
    Vorn::AsynchStream* m_pStream = nullptr;
    int32_t m_lRateHint;
    uint32_t m_ulPrefetchBytes = 0;
    Vorn::AsynchFile* m_pFile = nullptr;
    // Links of the list of live streams (under the list's lock).
    VornStream* m_pNextStream = nullptr;
    VornStream* m_pPrevStream = nullptr;
};

extern float g_StreamingPrefetchBufferLength;

bool SND_fn_bInitStreamAsyncSnd(uint32_t maxStreams, float prefetchFactor);
void SND_fn_vDesInitStreamAsyncSnd();
// SND_C_InvalidStreamHandle when the file cannot be opened or the name leaves
// the data roots (a drive, a network path or a ".." step).
SndStreamHandle SND_fn_hCreateStreamAsyncSnd(const char* path, int32_t rateHint);
void SND_fn_vStartStreamAsyncSnd(SndStreamHandle stream, uint32_t windowStart, uint32_t windowLength);
[[nodiscard]] SND_tdeStreamPollResult SND_fn_eSynchStreamAsyncSnd(SndStreamHandle stream, uint32_t count,
                                                                  void* destination, uint32_t* copied);
bool SND_fn_bIsLastStreamAsyncDoneSnd(SndStreamHandle stream);
void SND_fn_vDestroyStreamAsyncSnd(SndStreamHandle stream);
bool SND_fn_bIsAStreamReading();
// The size of the stream's file (its low 32 bits); 0 for an unusable handle.
uint32_t SND_fn_ulGetStreamFileSize(SndStreamHandle stream);
// Live streams, for tests and diagnostics.
uint32_t SND_fn_ulGetStreamCount();

bool SND_fn_bIsMediaCheckRequested();
void SND_fn_vSetMediaCheckRequested();
void SND_fn_vMediaCheckDone();
