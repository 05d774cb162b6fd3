// The asynchronous device behind every disc read: files queue read requests
// (Fetch); the device serves them from a cache of fixed-size clusters, or
// reads a cluster, or reads straight into an aligned destination, one
// request at a time; results travel as MBuf chains that point into the
// clusters. Requests complete on the device's own thread, which also runs
// callbacks and polls the medium when idle; a read the back end finishes
// inside its start is completed at once by the thread that started it. All
// request, queue, cluster and file-entry state is changed under the device
// lock; the MBuf pool has its own lock and block reference counts are
// atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/io/device.h"
#include "foundation/memory/memory.h"
#include "foundation/thread/thread.h"

namespace Vorn {

class AsynchDevice;
class AsynchFile;
class IoWakeUp;
class MBufPool;

// A block of data that MBufs may reference; every cluster embeds one.
struct MBlock {
    void* data = nullptr;
    uint32_t capacity = 0;
    std::atomic<int32_t> references{0};
};

// One piece of a result. A chain is linked through `next`, in file order.
class MBuf {
public:
    void InitMBuf(MBufPool* pool, MBuf* next);
    // References the block (count taken atomically) and describes `data`
    // for `length` bytes, or the whole block when data is null.
    void Attach(uint32_t length, MBlock* block, void* data);
    // On the first MBuf of a chain: releases every block reference and gives
    // the whole chain back to this MBuf's pool.
    void Free();

    uint32_t length = 0;
    MBlock* block = nullptr;
    MBufPool* pool = nullptr;
    void* data = nullptr;
    MBuf* next = nullptr;
};

class MBufPool {
public:
    // Null allocator: the default allocator.
    explicit MBufPool(MemInterface* allocator);
    MBufPool(const MBufPool&) = delete;
    MBufPool& operator=(const MBufPool&) = delete;
    // Frees every array; MBufs still in use become invalid.
    ~MBufPool();

    bool IncreasePool(uint32_t count);
    // Null when empty; never grows.
    MBuf* Alloc();
    void AddMBufChainToFreeList(MBuf* first, MBuf* last, uint32_t count);

    uint32_t GetTotal() const { return m_total; }
    uint32_t GetFreeCount();

private:
    struct ArrayNode {
        ArrayNode* next;
        MBuf* array;
    };

    MemInterface* m_allocator;
    BlockingLock m_lock;
    ArrayNode* m_arrays = nullptr;
    uint32_t m_total = 0;
    MBuf* m_free = nullptr;
};

struct AsynchClusterList;

// One cluster of cached file data.
struct AsynchCluster {
    static constexpr uint64_t kEmpty = ~0ull;

    AsynchCluster* lruNext = nullptr;
    AsynchCluster* lruPrev = nullptr;
    AsynchCluster* ownerNext = nullptr;
    AsynchCluster* ownerPrev = nullptr;
    MBlock block;
    uint64_t offset = kEmpty;  // device offset of the data; kEmpty: nothing
    uint32_t length = 0;
    uint32_t retryCount = 0;  // failed attempts before the data came
    AsynchClusterList* owner = nullptr;

    uint64_t End() const { return offset + length; }
};

// An owner list: clusters in ascending offset, empty ones at the end.
struct AsynchClusterList {
    AsynchCluster* first = nullptr;
    AsynchCluster* last = nullptr;
    // No cluster of the list ends beyond this offset (raised whenever one
    // gets data in it, never lowered): a reader past it finds no data here
    // without walking the list.
    uint64_t endBound = 0;
};

using AsynchCallback = void (*)(MBuf* chain, void* userData, uint32_t identifier, uint32_t error);

// One pooled read request.
struct AsynchRequest {
    enum State : int32_t {
        kFree = 0,
        kQueuedNormal = 1,
        kQueuedHigh = 2,
        kExecuting = 3,
        kDone = 4,
        kCallback = 5,
        kCancelledInFlight = 6,
    };

    AsynchRequest* next = nullptr;
    AsynchRequest* prev = nullptr;
    uint64_t offset = 0;  // absolute on the device
    uint32_t identifier = 0;
    AsynchFile* file = nullptr;
    AsynchCallback callback = nullptr;
    void* userData = nullptr;
    void* destination = nullptr;
    MBuf* chain = nullptr;
    int32_t state = kFree;
    bool direct = false;
    uint32_t error = 0;
    uint32_t size = 0;
    // Whether the request is done for its waiters: the completion event's
    // state as PollData sees it. The event itself is only signalled while a
    // thread waits on it, since every signal and reset of it costs several
    // locks and most requests are collected without a wait. Device lock.
    bool signalled = false;
    bool eventSet = false;  // the event really is signalled
    uint32_t waiters = 0;   // threads waiting in PollData
    Event completion{false, false};
};

// How an asynchronous device is set up (AsynchDevice::Init).
struct AsynchDeviceConfig {
    static constexpr uint32_t kGrowOnDemand = 0xFFFFFFFFu;
    static constexpr uint32_t kRetryForever = 0x80000000u;

    uint32_t bufferAlignment = 32;  // bytes, of every buffer the device reads into
    uint32_t granularity = 32;      // bytes, of file offsets and sizes
    uint32_t clusterUnits = 1024;   // the cluster size in granules
    uint32_t clusterCount = 16;     // kGrowOnDemand: none at first, made as needed
    uint32_t mbufCount = 0;         // 0: grown by 16 on demand
    uint32_t requestCount = 0;      // 0: 16 at first, grown on demand
    uint32_t storedValue = 0;       // kept for the owner, not used by the device
    uint32_t stackSize = 0;         // the device thread's stack in bytes (0: default)
    bool storedFlag = false;        // kept for the owner, not used by the device
    bool cacheOpenFiles = true;     // keep closed files' entries for a later open
    uint32_t retryLimit = 2;        // failed attempts per read; with kRetryForever, for ever
    uint32_t pollRate = 0;          // idle polls of the back end per second (0: none)
    // A miss that needs more than one cluster fills the free clusters that
    // follow the chosen one in memory with one low-level read (false: one
    // read per cluster).
    bool readClusterRuns = false;
};

class AsynchDevice : public DeviceInterface, public Thread {
public:
    static const char* const TYPEID;  // "Asynch"
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr uint32_t kGrowOnDemand = AsynchDeviceConfig::kGrowOnDemand;
    static constexpr uint32_t kRetryForever = AsynchDeviceConfig::kRetryForever;
    static constexpr uint32_t kMaxRequestBlocks = 16;

    // The open-file cache's entries and the records of cluster creations;
    // their layout is private to the device's files.
    struct FileEntry;
    struct ClusterPair;

    // The low-level read in flight.
    struct _read_request {
        void* handle = nullptr;
        uint64_t offset = 0;
        uint32_t size = 0;
        void* destination = nullptr;
        uint32_t attempts = 0;  // failed attempts of this read so far
    };

    // Null allocator: the default allocator.
    AsynchDevice(const char* name, MemInterface* allocator);
    ~AsynchDevice() override;

    // The device's start. False when memory or the thread could not be
    // had, or the cluster size is out of range.
    [[nodiscard]] bool Init(const AsynchDeviceConfig& config);
    // Stops the thread and frees the pools. Open files must be closed first.
    void Shutdown();

    // The request identifier, 0 on failure. destination null: the result
    // stays in the cache. callback null: collect with PollData.
    uint32_t Fetch(AsynchFile& file, void* destination, uint32_t capacity, uint32_t size,
                   uint64_t offset, AsynchCallback callback, void* userData, int32_t priority);
    // timeout in ms (0: no wait, kInfinite: for ever). True when collected
    // (chain, if given, receives the result; null after a failure) or when
    // the identifier names no live request (TimeOut reported, chain null).
    bool PollData(uint32_t identifier, MBuf** chain, uint32_t timeout);
    bool Cancel(uint32_t identifier, bool force);
    // Not from the device thread when waiting.
    bool CancelAll(AsynchFile* file, bool wait, bool force);
    bool ReplenishRequestPool(uint32_t count);

    // DeviceInterface.
    bool GetSupportedFileMode(const char* name, uint32_t driveLength, int32_t& modes) override;
    File* GetFileByNo(uint32_t index) override;
    File* Open(const char* name, uint32_t driveLength, int32_t modes) override;
    void Close(File* file) override;
    // The open-file cache (file entries) is used when the device caches.
    AsynchFile* Open(const char* name, uint32_t driveLength);

    // Thread.
    void Run() override;

    // Clusters (device lock held).
    AsynchCluster* ReplenishClusterPool(uint32_t count);
    AsynchCluster* RecycleCluster(uint64_t position, AsynchCluster* hint);

    uint32_t GetGranularity() const { return m_granularity; }
    uint32_t GetClusterSize() const { return m_clusterSize; }
    uint32_t GetClusterCount() const { return m_clusterCount; }
    uint32_t GetDirectThreshold() const { return m_directThreshold; }
    // True when the last low-level read ended inside its own start, on the
    // thread that asked (a back end that reads on the caller's thread while
    // it is idle): a reader then gains nothing by fetching far ahead.
    bool ReadsEndWhereStarted() const { return m_readsEndHere.load(std::memory_order_relaxed); }
    MBufPool& GetMBufPool() { return m_mbufs; }
    // Counts for tests and statistics (under the device lock).
    uint32_t CountRequests(int32_t state);
    uint32_t CountOpenFileEntries();
    // Checks the entry tree (hash order, subtree depths differing by at most
    // one) and gives its depth (-1 when empty).
    bool CheckEntryTree(int32_t& depth);
    // The retry count of the cluster holding a device offset, or -1.
    int32_t GetClusterRetryCount(uint64_t offset);

protected:
    virtual bool LLOpen(const char* name, uint32_t driveLength, uint64_t& start, uint64_t& size,
                        void*& handle) = 0;
    virtual void LLClose(void* handle) = 0;
    virtual void LLRead(const _read_request& request);
    virtual void LLBlockingRead(const _read_request& request);
    virtual void LLCancel(void* handle);
    virtual uint32_t LLGetReadResult(_read_request* request) = 0;
    virtual void LLPolling();
    virtual void ProcessCallBacks();
    virtual bool IsReadCompleted();

    // For back ends: a low-level read ended (any thread, no lock needed).
    void SignalReadCompleted();
    // For back ends: the read that LLRead is starting ended successfully
    // before LLRead returns, on the calling thread. The device completes it
    // there once LLRead is back, without waking its thread.
    void MarkReadCompletedHere() { m_completedHere = true; }

    MemInterface& Allocator() { return *m_allocator; }

private:
    friend class AsynchFile;

    // asynch_request.cpp (device lock held unless said otherwise)
    AsynchRequest* FindRequest(uint32_t identifier);
    // The request's completion event: signalled, reset.
    static void SignalRequest(AsynchRequest* request);
    static void ResetRequestSignal(AsynchRequest* request);
    void Recycle(AsynchRequest* request);
    void MakeCurrent(AsynchRequest* request);
    // resume: the cluster where the owner-list walk is known to end (the
    // first cluster a read of this request just filled), or null to walk.
    bool ExecuteReadRequest(AsynchCluster* resume = nullptr);
    void Complete();
    void FailCurrent(IoError code);
    bool InternalCancel(AsynchRequest* request, bool force);
    // Takes the lock; true when callbacks are left for the device thread.
    bool InternalReadComplete();
    // One completion (takes the lock, which may already be held); true when
    // it started a read that already ended here. callbacks: whether the
    // callback queue is not empty afterwards.
    bool CompleteLowLevelRead(AsynchFile*& succeeded, bool& callbacks);
    bool TakeCompletedHere();
    void RemoveFromQueue(AsynchRequest* request);
    MBuf* AllocMBuf();

    // asynch_cluster.cpp
    void TouchCluster(AsynchCluster* cluster);
    // The first cluster of the owner list in use that ends beyond the
    // position, or the first empty one; null when there is none.
    AsynchCluster* FirstClusterFrom(uint64_t position) const;
    AsynchCluster* WalkOwnerList(uint64_t position) const;  // the same, walking
    // After the cluster got data: its owner list's end bound covers it.
    static void RaiseEndBound(AsynchCluster* cluster);
    uint32_t ExtendRun(AsynchCluster* first);
    void InvalidateCluster(AsynchCluster* cluster, AsynchClusterList* moveTo);
    void FreeClusters();

    // asynch_entry.cpp
    bool LLCachedOpen(const char* name, uint32_t driveLength, uint64_t& start, uint64_t& size,
                      void*& handle);
    void LLCachedClose(AsynchFile* file);
    void RebalanceEntries();
    FileEntry* RemoveEntry(FileEntry* entry);

    MemInterface* m_allocator;
    IoWakeUp* m_wakeUp = nullptr;  // made by Init
    uint32_t m_retryLimit = 0;
    bool m_retryForever = false;
    AsynchFile* m_firstFile = nullptr;
    AsynchFile* m_lastFile = nullptr;
    FileEntry* m_entryRoot = nullptr;
    FileEntry* m_overflowFirst = nullptr;
    FileEntry* m_overflowLast = nullptr;
    bool m_cacheOpenFiles = false;
    BlockingLock m_deviceLock;
    std::atomic<bool> m_stop{false};
    uint32_t m_pollPeriodMs = 0;
    uint32_t m_bufferAlignment = 32;
    uint32_t m_granularity = 32;
    uint32_t m_directThreshold = 0;
    uint32_t m_storedValue = 0;
    bool m_storedFlag = false;
    MBufPool m_mbufs;
    bool m_mbufAutoGrow = false;

    AsynchRequest* m_freeFirst = nullptr;
    AsynchRequest* m_freeLast = nullptr;
    AsynchRequest* m_normalFirst = nullptr;
    AsynchRequest* m_normalLast = nullptr;
    AsynchRequest* m_highFirst = nullptr;
    AsynchRequest* m_highLast = nullptr;
    AsynchRequest* m_callbackFirst = nullptr;
    AsynchRequest* m_callbackLast = nullptr;
    AsynchRequest* m_doneFirst = nullptr;
    AsynchRequest* m_doneLast = nullptr;

    AsynchRequest* m_blocks[kMaxRequestBlocks] = {};
    uint16_t m_blockCounts[kMaxRequestBlocks] = {};
    uint32_t m_blockCount = 0;
    uint32_t m_requestTotal = 0;
    uint32_t m_requestGrowth = 0;

    AsynchClusterList m_ownClusters;
    AsynchCluster* m_lruFirst = nullptr;  // least recently used
    AsynchCluster* m_lruLast = nullptr;   // most recently used
    ClusterPair* m_clusterBlocks = nullptr;
    uint32_t m_clusterSize = 0;
    uint32_t m_clusterGrowth = 0;
    uint32_t m_clusterCount = 0;

    AsynchRequest* m_current = nullptr;
    uint64_t m_position = 0;
    AsynchClusterList* m_currentOwner = nullptr;
    AsynchCluster* m_filling = nullptr;  // the first of m_fillingCount adjacent records
    uint32_t m_fillingCount = 0;
    bool m_readRuns = false;
    MBuf* m_chainTail = nullptr;
    uint8_t* m_destination = nullptr;
    void* m_currentHandle = nullptr;
    uint32_t m_remaining = 0;

    std::atomic<bool> m_readCompleted{false};
    bool m_completedHere = false;  // device lock held by the thread in LLRead
    std::atomic<bool> m_readsEndHere{false};
    _read_request m_readRequest;
    bool m_initialised = false;
};

}  // namespace Vorn
