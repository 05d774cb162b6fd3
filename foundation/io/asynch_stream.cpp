// The buffered input stream and the prefetching stream: one fetch in flight
// ahead of the reader, its pieces (MBufs into the device's clusters) handed
// out without a copy until Read copies them once into the caller's memory.
// Never waits: the fetch in flight is only polled. One reader thread.
#include <cassert>
#include <cstring>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_error.h"

namespace Vorn {

// ---------------------------------------------------------------------------
// InputStreamInterface
// ---------------------------------------------------------------------------

InputStreamInterface::~InputStreamInterface() = default;

uint32_t InputStreamInterface::CopyFunction(unsigned char* destination,
                                            const unsigned char* source, uint32_t n) {
    std::memcpy(destination, source, n);
    return n;
}

uint32_t InputStreamInterface::SkipFunction(unsigned char*, const unsigned char*, uint32_t) {
    return 0;
}

uint32_t InputStreamInterface::Walk(unsigned char* destination, uint32_t n, StepFunction step) {
    if (n == 0) return 0;
    if (n <= m_left) {
        step(destination, m_cursor, n);
        m_cursor += n;
        m_left -= n;
        if (m_left == 0) InternalReload();
        return n;
    }
    if (m_left == 0) InternalReload();
    uint32_t done = 0;
    while (done < n && m_left > 0) {
        const uint32_t piece = n - done < m_left ? n - done : m_left;
        step(destination != nullptr ? destination + done : nullptr, m_cursor, piece);
        m_cursor += piece;
        m_left -= piece;
        done += piece;
        if (m_left == 0) InternalReload();
    }
    return done;
}

uint32_t InputStreamInterface::Read(void* destination, uint32_t n) {
    assert((destination != nullptr || n == 0) && "InputStreamInterface::Read needs a destination");
    if (destination == nullptr) return 0;
    return Walk(static_cast<unsigned char*>(destination), n, &CopyFunction);
}

uint32_t InputStreamInterface::Skip(uint32_t n) { return Walk(nullptr, n, &SkipFunction); }

// ---------------------------------------------------------------------------
// AsynchStream
// ---------------------------------------------------------------------------

AsynchStream::AsynchStream(uint32_t prefetchSize, uint64_t windowStart, uint64_t windowLength,
                           bool highPriority)
    : m_prefetchSize(prefetchSize),
      m_windowEnd(windowLength > kNoEnd - windowStart ? kNoEnd : windowStart + windowLength),
      m_windowPosition(windowStart),
      m_priority(highPriority ? AsynchFile::kPriorityHigh : AsynchFile::kPriorityNormal) {}

AsynchStream::~AsynchStream() {
    if (m_file != nullptr) InternalFlush();
    if (m_file != nullptr && m_ownsFile) {
        InternalFlush();
        CloseFile();
    }
    FreeReady();
}

// What the device managers' Close does, without needing them.
void AsynchStream::CloseFile() {
    m_file->GetAsynchDevice().Close(m_file);
    m_file = nullptr;
}

void AsynchStream::FreeReady() {
    if (m_current != nullptr) m_current->Free();
    m_current = nullptr;
    if (m_readyFirst != nullptr) m_readyFirst->Free();
    m_readyFirst = m_readyLast = nullptr;
    m_readyBytes = 0;
    m_cursor = nullptr;
    m_left = 0;
}

bool AsynchStream::SetFile(const char* path) {
    if (m_file != nullptr && m_ownsFile) {
        InternalFlush();
        CloseFile();
    }
    m_file = AsynchDeviceManager::pRef != nullptr ? AsynchDeviceManager::pRef->Open(path) : nullptr;
    m_ownsFile = true;
    return m_file != nullptr;
}

void AsynchStream::SetFile(AsynchFile* file, bool owns) {
    if (m_file != nullptr && m_ownsFile) {
        InternalFlush();
        CloseFile();
    }
    m_file = file;
    m_ownsFile = owns;
}

void AsynchStream::InitStream(uint64_t start, uint64_t length) {
    m_windowPosition = start;
    m_windowEnd = length > kNoEnd - start ? kNoEnd : start + length;
    // A start past the file's end is reported by Seek (OutOfRange); reads
    // then give no bytes.
    static_cast<void>(Seek(start));
}

void AsynchStream::StartFetch(uint32_t held) {
    if (m_file == nullptr || m_failed || m_pendingId != 0 || uint64_t{m_readyBytes} + held >= m_prefetchSize) {
        return;
    }
    uint64_t left = 0;
    m_file->ReadyToRead(left);
    uint64_t n = left < m_prefetchSize ? left : m_prefetchSize;
    if (m_windowEnd != kNoEnd && m_windowPosition <= m_windowEnd) {
        const uint64_t inWindow = m_windowEnd - m_windowPosition;
        if (inWindow < n) n = inWindow;
    }
    if (n == 0) return;
    m_pendingSize = n;
    m_pendingId = m_file->Fetch(static_cast<uint32_t>(n), nullptr, nullptr,
                                static_cast<AsynchFile::PriorityLevel>(m_priority));
}

void AsynchStream::PollData(uint32_t timeout) {
    if (m_pendingId == 0) return;
    MBuf* chain = nullptr;
    if (!m_file->PollData(m_pendingId, chain, timeout)) return;
    m_pendingId = 0;
    if (chain != nullptr) {
        uint32_t bytes = 0;
        MBuf* last = chain;
        for (MBuf* m = chain; m != nullptr; m = m->next) {
            bytes += m->length;
            last = m;
        }
        if (m_readyLast != nullptr) {
            m_readyLast->next = chain;
        } else {
            m_readyFirst = chain;
        }
        m_readyLast = last;
        m_readyBytes += bytes;
        m_windowPosition += bytes;
        return;
    }
    // The fetch failed (reported by the device): ask for the same bytes
    // again, unless the program is ending.
    if (IoRetriesEnded()) {
        m_failed = true;
        return;
    }
    uint64_t position = 0;
    m_file->GetPos(position);
    const uint64_t back = position - m_pendingSize;
    // A failed seek leaves the stream without more bytes rather than
    // fetching bytes of the wrong place.
    if (m_file->Seek(back)) StartFetch();
}

bool AsynchStream::TakeReady() {
    MBuf* m = m_readyFirst;
    if (m == nullptr) return false;
    m_readyFirst = m->next;
    if (m_readyFirst == nullptr) m_readyLast = nullptr;
    m->next = nullptr;
    m_current = m;
    m_cursor = static_cast<const unsigned char*>(m->data);
    m_left = m->length;
    m_readyBytes -= m->length;
    return true;
}

void AsynchStream::InternalReload() {
    PollData(0);
    if (m_current != nullptr) m_current->Free();
    m_current = nullptr;
    m_cursor = nullptr;
    m_left = 0;
    if (!TakeReady()) {
        // Nothing was in flight: a fetch that the device completes inside
        // its start is ready at once, so the reader need not come back.
        StartFetch();
        PollData(0);
        TakeReady();
    }
    // A device that reads on this thread has the next bytes at once whenever
    // they are asked for: the piece being read counts as fetched ahead, so
    // that bytes are copied out soon after they were read rather than a
    // window later, while they are still in the processor's caches.
    StartFetch(m_file != nullptr && m_file->GetAsynchDevice().ReadsEndWhereStarted() ? m_left : 0);
}

void AsynchStream::InternalFlush() {
    if (m_pendingId != 0 && m_file != nullptr) m_file->Cancel(m_pendingId, true);
    m_pendingId = 0;
    m_failed = false;
    FreeReady();
}

uint32_t AsynchStream::ReadyToRead() {
    PollData(0);
    // The piece being read may have counted as fetched ahead when it was
    // taken. A caller that polls for a count before reading never reaches
    // the reload that would fetch on, so once reading has begun a poll asks
    // for the next window itself, or such a caller would wait for ever.
    if (m_pendingId == 0 && m_left != 0) {
        StartFetch();
        PollData(0);
    }
    return m_left + m_readyBytes;
}

bool AsynchStream::Seek(uint64_t target) {
    // A stream whose file failed to open (or was never given) has nowhere to go.
    if (m_file == nullptr) {
        IoReportError(IoError::NotInitialized);
        return false;
    }
    uint64_t position = 0;
    m_file->GetPos(position);
    PollData(0);
    const uint64_t buffered = uint64_t{m_left} + m_readyBytes;
    if (m_pendingId != 0) position -= m_pendingSize;
    if (position - buffered <= target && target < position) {
        Skip(static_cast<uint32_t>(target - (position - buffered)));
        return true;
    }
    InternalFlush();
    bool ok = m_file->Seek(target);
    if (!ok) {
        IoReportError(IoError::OutOfRange);
    } else {
        // The window is counted from where the fetches really go on.
        m_windowPosition = target;
    }
    StartFetch();
    return ok;
}

}  // namespace Vorn
