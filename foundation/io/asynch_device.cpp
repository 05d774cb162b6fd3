// The asynchronous device's life: construction, Init (pools, registration,
// thread), Shutdown, the thread loop, callbacks, the request pool and the
// base low-level operations. See asynch_request.cpp for the request road.
#include <cassert>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_local.h"
#include "foundation/runtime_config.h"

namespace Vorn {

const char* const AsynchDevice::TYPEID = "Asynch";

namespace {

// An identifier has twelve bits for the place in a block, hence at most 4096 records, and four for
// the block number.
constexpr uint32_t kRequestsPerBlock = 4096;
constexpr uint32_t kMaxBlocksCreated = 15;
constexpr uint32_t kDefaultRequests = 16;
constexpr uint32_t kDefaultRequestGrowth = 32;
constexpr uint32_t kMBufGrowth = 16;
// The top generation bit is set in every identifier, so none is ever 0, not even that of record 0
// in block 0.
constexpr uint16_t kFirstGeneration = 0x8000;

}  // namespace

// A null allocator selects the default one, so m_allocator can be dereferenced without a test.
AsynchDevice::AsynchDevice(const char* name, MemInterface* allocator)
    : DeviceInterface(TYPEID, name),
      m_allocator(allocator != nullptr ? allocator : &DefaultAllocator()),
      m_mbufs(allocator) {}

AsynchDevice::~AsynchDevice() {
    assert(!m_initialised && "the concrete device's destructor must call Shutdown");
    // The wake-up object outlives Shutdown and goes only here; a later Init finds it and uses it
    // again.
    if (m_wakeUp != nullptr) io_Delete(m_wakeUp, *m_allocator);
    m_wakeUp = nullptr;
}

bool AsynchDevice::Init(const AsynchDeviceConfig& config) {
    const uint32_t bufferAlignment = config.bufferAlignment;
    const uint32_t granularity = config.granularity;
    const uint32_t clusterUnits = config.clusterUnits;
    const uint32_t clusterCount = config.clusterCount;
    const uint32_t mbufCount = config.mbufCount;
    const uint32_t requestCount = config.requestCount;
    const uint32_t stackSize = config.stackSize;
    const uint32_t retryLimit = config.retryLimit;
    const uint32_t pollRate = config.pollRate;
    assert(!m_initialised && "AsynchDevice::Init called twice");
    if (bufferAlignment == 0 || granularity == 0 || clusterUnits == 0) {
        IoReportError(IoError::BadParameter);
        return false;
    }
    m_bufferAlignment = bufferAlignment;
    m_granularity = granularity;
    // Multiplied in 64 bits so that the limit below sees the true product: 0x10000 times 0x10000
    // would wrap to 0 in 32 bits and pass.
    const uint64_t clusterSize = uint64_t{granularity} * clusterUnits;
    if (clusterSize > 0x7FFFFFFFu) {
        IoReportError(IoError::BadParameter);
        return false;
    }
    m_clusterSize = static_cast<uint32_t>(clusterSize);
    m_storedValue = config.storedValue;
    m_storedFlag = config.storedFlag;
    m_cacheOpenFiles = config.cacheOpenFiles;
    m_readRuns = config.readClusterRuns;
    // One parameter carries both the number of retries and the kRetryForever flag; they are split
    // here.
    m_retryLimit = retryLimit & ~kRetryForever;
    m_retryForever = (retryLimit & kRetryForever) != 0;
    // Whole milliseconds, rounded down: 60 polls a second give 16. A rate above 1000 gives 0, just
    // as a rate of 0 does.
    m_pollPeriodMs = pollRate != 0 ? 1000 / pollRate : 0;
    m_directThreshold = RunTimeConfig::Get().asynchDeviceSetting == 2 ? m_clusterSize / 2 : 0;

    if (m_wakeUp == nullptr) m_wakeUp = io_New<IoWakeUp>(*m_allocator);
    if (m_wakeUp == nullptr) {
        IoReportError(IoError::OutOfMemory);
        return false;
    }
    // A given count makes a fixed pool, and AllocMBuf returns null once it is used up. With 0 the
    // pool starts without buffers and AllocMBuf adds them as needed.
    if (mbufCount != 0) {
        if (!m_mbufs.IncreasePool(mbufCount)) return false;
    } else {
        m_mbufAutoGrow = true;
    }
    {
        AutoLock<BlockingLock> guard(m_deviceLock);
        if (requestCount == 0) {
            m_requestGrowth = kDefaultRequestGrowth;
            if (!ReplenishRequestPool(kDefaultRequests)) return false;
        } else if (!ReplenishRequestPool(requestCount)) {
            return false;
        }
        // On demand, no cluster is made yet: RecycleCluster creates 2 when it first finds none to
        // use, then 4, then 8. A count of 0 creates none here.
        if (clusterCount == kGrowOnDemand) {
            m_clusterGrowth = 2;
        } else if (clusterCount != 0 && ReplenishClusterPool(clusterCount) == nullptr) {
            return false;
        }
    }
    // Set before the thread starts, so that Shutdown still does its work if the start below fails.
    m_initialised = true;
    // A drive name that another device already serves is reported by
    // LoadDevice (Conflict); the device still runs for the callers that hold
    // it, as tests and back ends of their own do.
    if (DeviceManager::pRef != nullptr) static_cast<void>(DeviceManager::pRef->LoadDevice(*this));

    bool newStack = false;
    if (stackSize != 0) {
        newStack = stackSize != GetStackSize();
        SetStackSize(stackSize);
    }
    // Shutdown leaves this flag set; a thread started again without clearing it would leave Run at
    // once.
    m_stop.store(false);
    if (!InternalStart(newStack)) return false;
    return m_wakeUp->StartTimer(m_pollPeriodMs);
}

void AsynchDevice::Shutdown() {
    if (!m_initialised) return;
    // Nothing may still be reading into cluster memory or a caller's buffer
    // when the pools go.
    if (GetState() != kStateStopped) CancelAll(nullptr, true, true);
    if (DeviceManager::pRef != nullptr) DeviceManager::pRef->UnloadDevice(*this);
    // The flag goes up before the signal, so the woken thread sees it and leaves; the pools are
    // freed only after the thread has stopped.
    m_stop.store(true);
    m_wakeUp->Signal();
    BlockUntilStopped(kInfinite);
    m_wakeUp->StopTimer();

    AutoLock<BlockingLock> guard(m_deviceLock);
    FreeClusters();
    // The lists own nothing. Their records live in the blocks deleted below, so dropping the heads
    // is enough.
    m_freeFirst = m_freeLast = nullptr;
    m_normalFirst = m_normalLast = nullptr;
    m_highFirst = m_highLast = nullptr;
    m_callbackFirst = m_callbackLast = nullptr;
    m_doneFirst = m_doneLast = nullptr;
    for (uint32_t b = 0; b < m_blockCount; ++b) {
        for (uint32_t i = 0; i < m_blockCounts[b]; ++i) {
            // Data that was never handed to a caller goes back to the buffer pool before its
            // record is deleted.
            if (m_blocks[b][i].chain != nullptr) m_blocks[b][i].chain->Free();
        }
        io_DeleteArray(m_blocks[b], *m_allocator);
        m_blocks[b] = nullptr;
        m_blockCounts[b] = 0;
    }
    m_blockCount = 0;
    m_requestTotal = 0;
    m_current = nullptr;
    m_initialised = false;
}

// Needs the device lock held by the caller. A count of 5000 makes blocks of 4096 and 904; a small
// call uses up one of the 15 block numbers just the same. On failure the blocks already made stay
// in the pool.
bool AsynchDevice::ReplenishRequestPool(uint32_t count) {
    while (count > 0 && m_blockCount < kMaxBlocksCreated) {
        const uint32_t k = count < kRequestsPerBlock ? count : kRequestsPerBlock;
        AsynchRequest* block = io_NewArray<AsynchRequest>(*m_allocator, k);
        if (block == nullptr) return false;
        const uint32_t blockIndex = m_blockCount;
        for (uint32_t i = 0; i < k; ++i) {
            AsynchRequest* r = &block[i];
            // Record 5 of block 2 starts as 0x00528000.
            r->identifier = (i << 20) | (blockIndex << 16) | kFirstGeneration;
            io_PushBack(m_freeFirst, m_freeLast, r);
        }
        m_blocks[blockIndex] = block;
        m_blockCounts[blockIndex] = static_cast<uint16_t>(k);
        ++m_blockCount;
        m_requestTotal += k;
        count -= k;
    }
    return count == 0;
}

// The new generation makes identifiers still held by callers stop matching. It runs from 0x8000 to
// 0xFFFF and then back to 0x8000, without touching the place bits above. The chain pointer is
// dropped, not freed, so the caller must have taken it first.
void AsynchDevice::Recycle(AsynchRequest* r) {
    const uint32_t generation = ((r->identifier & 0xFFFFu) + 1u) | kFirstGeneration;
    r->identifier = (r->identifier & 0xFFFF0000u) | (generation & 0xFFFFu);
    r->state = AsynchRequest::kFree;
    r->file = nullptr;
    r->callback = nullptr;
    r->userData = nullptr;
    r->destination = nullptr;
    r->chain = nullptr;
    r->error = 0;
    io_PushBack(m_freeFirst, m_freeLast, r);
}

MBuf* AsynchDevice::AllocMBuf() {
    MBuf* m = m_mbufs.Alloc();
    if (m == nullptr && m_mbufAutoGrow && m_mbufs.IncreasePool(kMBufGrowth)) m = m_mbufs.Alloc();
    return m;
}

void AsynchDevice::Run() {
    while (!m_stop.load()) {
        const bool signalled = m_wakeUp->Wait();
        // Tested again after the wait, since the signal may have come from Shutdown.
        if (m_stop.load()) break;
        if (signalled) {
            // The read is finished before the callbacks run, so requests it completes can be
            // reported in the same wake-up. A signal without a completed read still runs the
            // callbacks.
            if (IsReadCompleted()) {
                LLBlockingRead(m_readRequest);
                InternalReadComplete();
            }
            ProcessCallBacks();
        } else {
            LLPolling();
        }
    }
}

void AsynchDevice::ProcessCallBacks() {
    for (;;) {
        m_deviceLock.Lock();
        AsynchRequest* r = io_PopFront(m_callbackFirst, m_callbackLast);
        if (r == nullptr) {
            m_deviceLock.Unlock();
            return;
        }
        MBuf* chain = r->chain;
        r->chain = nullptr;
        void* userData = r->userData;
        // Copied before Recycle changes it, so the callback gets the identifier under which the
        // request was known.
        const uint32_t identifier = r->identifier;
        const uint32_t error = r->error;
        const AsynchCallback callback = r->callback;
        SignalRequest(r);
        Recycle(r);
        m_deviceLock.Unlock();
        // Called with the lock released, so a callback may itself use methods that take it. The
        // chain now belongs to the callback; without one it is freed here.
        if (callback != nullptr) {
            callback(chain, userData, identifier, error);
        } else if (chain != nullptr) {
            chain->Free();
        }
    }
}

// Reads and clears in one atomic step; with a separate load and store, a completion arriving
// between them would be wiped out.
bool AsynchDevice::IsReadCompleted() { return m_readCompleted.exchange(false); }

void AsynchDevice::SignalReadCompleted() {
    // Stored before the signal, or the woken thread could find no completed read.
    m_readCompleted.store(true);
    if (m_wakeUp != nullptr) m_wakeUp->Signal();
}

// By default a read is reported as complete at once, which makes the device thread call
// LLBlockingRead. A back end can thus do its reading there, or replace LLRead and signal when its
// own transfer ends.
void AsynchDevice::LLRead(const _read_request&) { SignalReadCompleted(); }
void AsynchDevice::LLBlockingRead(const _read_request&) {}
void AsynchDevice::LLCancel(void*) {}
void AsynchDevice::LLPolling() {}

bool AsynchDevice::GetSupportedFileMode(const char*, uint32_t, int32_t& modes) {
    modes = static_cast<int32_t>(kDefaultModes);
    return true;
}

File* AsynchDevice::GetFileByNo(uint32_t index) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    AsynchFile* f = m_firstFile;
    for (uint32_t i = 0; f != nullptr && i < index; ++i) f = f->m_openNext;
    return f;
}

// Goes through the blocks instead of the lists, so a request is counted whichever list holds it,
// free ones included.
uint32_t AsynchDevice::CountRequests(int32_t state) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    uint32_t count = 0;
    for (uint32_t b = 0; b < m_blockCount; ++b) {
        for (uint32_t i = 0; i < m_blockCounts[b]; ++i) {
            if (m_blocks[b][i].state == state) ++count;
        }
    }
    return count;
}

}  // namespace Vorn
