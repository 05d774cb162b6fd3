// The request road: Fetch, execution against the cluster cache or straight
// into the destination, completion of low-level reads with retries, PollData
// and cancel. Everything here runs under the device lock, which is
// recursive; callers say where it is taken.
#include <cassert>
#include <cstring>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_error.h"
#include "foundation/io/io_local.h"

namespace Vorn {

// Takes read requests from the free list through execution to their end. Fetch executes a request
// at once when none is current and queues it otherwise. ExecuteReadRequest serves it from cached
// clusters as far as they reach and starts one low-level read for what is missing;
// CompleteLowLevelRead takes the result, continues that request and then picks the next. Finished
// requests wait for PollData or for their callback, while cancelled ones are mostly recycled. The
// state tells which queue holds a request, so both must change together under the lock.
AsynchRequest* AsynchDevice::FindRequest(uint32_t identifier) {
    // Bits 16 to 19 hold the block and bits 20 to 31 the index: 0x00320001 is block 2, index 3.
    // This allows at most 16 blocks of 4096 requests.
    const uint32_t block = (identifier >> 16) & 0xFu;
    const uint32_t index = identifier >> 20;
    if (identifier == 0 || block >= m_blockCount || index >= m_blockCounts[block]) return nullptr;
    AsynchRequest* r = &m_blocks[block][index];
    // All 32 bits are compared, so an identifier is refused once its slot carries another one.
    return r->identifier == identifier ? r : nullptr;
}

void AsynchDevice::SignalRequest(AsynchRequest* r) {
    r->signalled = true;
    // The event is set just for a counted waiter; a later poller sees the signalled flag and does
    // not wait. eventSet records that a Reset is due before the slot is used again.
    if (r->waiters != 0 && !r->eventSet) {
        r->completion.SetDone();
        r->eventSet = true;
    }
}

void AsynchDevice::ResetRequestSignal(AsynchRequest* r) {
    r->signalled = false;
    if (r->eventSet) {
        r->completion.Reset();
        r->eventSet = false;
    }
}

// Takes the request off whichever queue holds it (by state).
void AsynchDevice::RemoveFromQueue(AsynchRequest* r) {
    switch (r->state) {
    case AsynchRequest::kQueuedNormal:
        io_Remove(m_normalFirst, m_normalLast, r);
        break;
    case AsynchRequest::kQueuedHigh:
        io_Remove(m_highFirst, m_highLast, r);
        break;
    case AsynchRequest::kDone:
        io_Remove(m_doneFirst, m_doneLast, r);
        break;
    case AsynchRequest::kCallback:
        io_Remove(m_callbackFirst, m_callbackLast, r);
        break;
    // Free, executing and cancelled-in-flight requests are in none of these four queues.
    default:
        break;
    }
}

uint32_t AsynchDevice::Fetch(AsynchFile& file, void* destination, uint32_t capacity,
                             uint32_t size, uint64_t offset, AsynchCallback callback,
                             void* userData, int32_t priority) {
    assert((destination == nullptr || capacity >= size) &&
           "Fetch: the destination is smaller than the read");
    if (destination != nullptr && capacity < size) {
        NotifyError(&file, IoError::BadParameter);
        return 0;
    }
    // A request never reads outside its file (the clusters are cut there).
    if (offset < file.GetStart() || offset - file.GetStart() > file.GetAlignedSize() ||
        size > file.GetAlignedSize() - (offset - file.GetStart())) {
        // The tests subtract rather than add, so no sum can wrap. With start 0 and aligned size
        // 128, offset 96 allows 32 bytes but not 33.
        NotifyError(&file, IoError::OutOfRange);
        return 0;
    }
    bool direct = false;
    if (destination != nullptr) {
        // Capacity is tested instead of size because the read is rounded up: 40 bytes with granule
        // 32 write 64. A buffer of 64 passes, one of 40 must go through clusters.
        direct = reinterpret_cast<uintptr_t>(destination) % m_bufferAlignment == 0 &&
                 offset % m_granularity == 0 && capacity % m_granularity == 0;
        // A read that is not direct needs a cluster to land in, so it is refused when there are
        // none and none can be added.
        if (!direct && m_clusterCount == 0 && m_clusterGrowth == 0) {
            NotifyError(&file, IoError::Unsupported);
            return 0;
        }
    }

    bool wake = false;
    bool again = false;
    AsynchFile* succeeded = nullptr;
    uint32_t identifier = 0;
    {
        AutoLock<BlockingLock> guard(m_deviceLock);
        AsynchRequest* r = io_PopFront(m_freeFirst, m_freeLast);
        if (r == nullptr && m_requestGrowth != 0) {
            ReplenishRequestPool(m_requestGrowth);
            // The growth doubles after each use until it reaches 4096: 1024, 2048, 4096, then no
            // further.
            if (m_requestGrowth < 4096) m_requestGrowth *= 2;
            r = io_PopFront(m_freeFirst, m_freeLast);
        }
        if (r == nullptr) {
            NotifyError(&file, IoError::OutOfRequests);
            return 0;
        }
        r->file = &file;
        r->size = size;
        r->offset = offset;
        r->callback = callback;
        r->userData = userData;
        r->error = 0;
        r->destination = destination;
        r->chain = nullptr;
        r->direct = direct;
        // Must come before execution, which may complete and signal the request at once from
        // cached clusters.
        ResetRequestSignal(r);
        identifier = r->identifier;

        // With nothing current, the caller's thread executes the request itself and may finish it
        // without the device thread.
        if (m_current == nullptr) {
            MakeCurrent(r);
            const bool started = ExecuteReadRequest();
            if (started && TakeCompletedHere()) {
                // The back end finished the read on this thread: go on here,
                // still under the lock, as the device thread would, and
                // leave it only the callbacks.
                again = CompleteLowLevelRead(succeeded, wake);
            } else {
                // A request served wholly from clusters may have queued its callback, and no read
                // completion will come to wake the device thread for it.
                wake = !started && m_callbackFirst != nullptr;
            }
        } else if (priority == AsynchFile::kPriorityHigh) {
            r->state = AsynchRequest::kQueuedHigh;
            io_PushBack(m_highFirst, m_highLast, r);
        } else {
            r->state = AsynchRequest::kQueuedNormal;
            io_PushBack(m_normalFirst, m_normalLast, r);
        }
    }
    // The success epilogue outside the lock, then any further reads that
    // also ended here.
    if (succeeded != nullptr) NotifySuccess(succeeded);
    // Called after the guard is gone, so that the success notices it sends also run outside the
    // lock.
    if (again) wake = InternalReadComplete();
    if (wake) m_wakeUp->Signal();
    return identifier;
}

bool AsynchDevice::TakeCompletedHere() {
    const bool ended = m_completedHere;
    // The flag is cleared as it is taken, so one finished read is not completed twice.
    m_completedHere = false;
    m_readsEndHere.store(ended, std::memory_order_relaxed);
    return ended;
}

void AsynchDevice::MakeCurrent(AsynchRequest* r) {
    r->state = AsynchRequest::kExecuting;
    m_current = r;
    // The cursor is a device offset, with the file's start already added. It runs apart from
    // r->offset and r->size, which keep the original request.
    m_position = r->offset;
    m_remaining = r->size;
    m_filling = nullptr;
    m_chainTail = nullptr;
    r->chain = nullptr;
    m_destination = static_cast<uint8_t*>(r->destination);
    if (m_cacheOpenFiles) {
        auto* entry = static_cast<FileEntry*>(r->file->GetHandle());
        // Files sharing an entry share its cached clusters; without the entry cache one list
        // serves the whole device.
        m_currentOwner = &entry->clusters;
        m_currentHandle = entry->handle;
    } else {
        m_currentOwner = &m_ownClusters;
        m_currentHandle = r->file->GetHandle();
    }
}

void AsynchDevice::FailCurrent(IoError code) {
    AsynchRequest* r = m_current;
    r->error = static_cast<uint32_t>(code);
    // Pieces gathered before the failure are dropped, so a reader gets the complete data or none.
    if (r->chain != nullptr) r->chain->Free();
    r->chain = nullptr;
    NotifyError(r->file, code);
    // Comes last: it clears m_current and may recycle the request, after which r must not be used.
    Complete();
}

bool AsynchDevice::ExecuteReadRequest(AsynchCluster* resume) {
    AsynchRequest* r = m_current;
    // A request cancelled during its read comes back here when that read still succeeded, and is
    // ended without delivering data. The result false means that the request ended; true means
    // that a low-level read was started and it stays current.
    if (r->state != AsynchRequest::kExecuting) {
        Complete();
        return false;
    }
    // The first cluster that ends beyond the position; empty ones qualify.
    // After a cluster read it is the first cluster read: the read's clusters
    // went in just before the first that qualified, and every cluster ahead
    // of them ends at or before the position.
    assert((resume == nullptr || resume == FirstClusterFrom(m_position)) &&
           "a cluster read did not end where the owner list's walk does");
    AsynchCluster* c = resume != nullptr ? resume : FirstClusterFrom(m_position);
    while (m_remaining > 0 && c != nullptr && c->offset != AsynchCluster::kEmpty &&
           c->offset <= m_position && m_position < c->End()) {
        const uint64_t inCluster = m_position - c->offset;
        const uint64_t available = c->End() - m_position;
        // Takes what this cluster holds, at most what is missing. At position 1000 with 100 bytes
        // left, a cluster covering 0 to 1024 gives 24 and the following one 76. The loop stops at
        // the first gap.
        const uint32_t n = available < m_remaining ? static_cast<uint32_t>(available) : m_remaining;
        TouchCluster(c);
        auto* source = static_cast<uint8_t*>(c->block.data) + inCluster;
        if (m_destination != nullptr) {
            std::memcpy(m_destination, source, n);
            m_destination += n;
        } else {
            MBuf* m = AllocMBuf();
            if (m == nullptr) {
                FailCurrent(IoError::OutOfMBufs);
                return false;
            }
            // The piece refers to the cluster's block and the address inside it, where the branch
            // above copies the bytes out.
            m->Attach(n, &c->block, source);
            if (m_chainTail != nullptr) {
                m_chainTail->next = m;
            } else {
                r->chain = m;
            }
            m_chainTail = m;
        }
        m_position += n;
        m_remaining -= n;
        c = c->ownerNext;
    }

    if (m_remaining > 0) {
        m_filling = nullptr;
        // Remainders below the threshold go through clusters even when the buffer is aligned.
        if (r->destination != nullptr && r->direct && m_remaining >= m_directThreshold) {
            m_readRequest.handle = m_currentHandle;
            m_readRequest.offset = m_position;
            m_readRequest.size = (m_remaining + m_granularity - 1) / m_granularity * m_granularity;
            m_readRequest.destination = m_destination;
            m_readRequest.attempts = 0;
            // The cursor moves on before the read has ended. A retry repeats m_readRequest as it
            // stands and does not look at the cursor.
            m_position += m_remaining;
            m_remaining = 0;
            LLRead(m_readRequest);
            return true;
        }
        // A destination that was not aligned as a whole may still be where
        // the position falls on a granule: the whole granules from there are
        // read straight into it, the head before and the tail after them
        // through clusters, so the destination is never written past the
        // request.
        const uint32_t wholeGranules = m_remaining / m_granularity * m_granularity;
        // With granule 32 and 100 bytes left, 96 are read here and the next pass fetches the last
        // 4 through a cluster. Zero granules is tested separately because the threshold may be 0.
        if (r->destination != nullptr && wholeGranules != 0 && wholeGranules >= m_directThreshold &&
            m_position % m_granularity == 0 &&
            reinterpret_cast<uintptr_t>(m_destination) % m_bufferAlignment == 0) {
            // Tells InternalCancel and Complete that the drive is now writing into the caller's
            // buffer.
            r->direct = true;
            m_readRequest.handle = m_currentHandle;
            m_readRequest.offset = m_position;
            m_readRequest.size = wholeGranules;
            m_readRequest.destination = m_destination;
            m_readRequest.attempts = 0;
            m_position += wholeGranules;
            m_destination += wholeGranules;
            m_remaining -= wholeGranules;
            LLRead(m_readRequest);
            return true;
        }
        // The new cluster goes into the owner list ahead of c, which keeps the list in the order
        // FirstClusterFrom relies on.
        AsynchCluster* cluster = RecycleCluster(m_position, c);
        if (cluster == nullptr) {
            FailCurrent(IoError::OutOfMemory);
            return false;
        }
        m_filling = cluster;
        m_fillingCount = 1;
        uint32_t runBytes = cluster->length;
        // A run is filled by one read from the first cluster's data on, and m_filling[i] later
        // addresses its members. They must therefore be neighbours both in the cluster array and
        // in memory.
        if (m_readRuns) runBytes = ExtendRun(cluster);
        m_readRequest.handle = m_currentHandle;
        // The read begins at the cluster's offset, which may lie before the position. The cursor
        // stays put; the next pass takes the wanted part out of the filled cluster.
        m_readRequest.offset = cluster->offset;
        m_readRequest.size = runBytes;
        m_readRequest.destination = cluster->block.data;
        m_readRequest.attempts = 0;
        r->direct = false;
        LLRead(m_readRequest);
        return true;
    }

    // A filled destination is described by a single piece without a block, so that PollData can
    // return a non-null chain as the sign of success.
    if (r->destination != nullptr) {
        MBuf* m = AllocMBuf();
        if (m == nullptr) {
            FailCurrent(IoError::OutOfMBufs);
            return false;
        }
        m->length = r->size;
        m->data = r->destination;
        m->block = nullptr;
        r->chain = m;
    }
    Complete();
    return false;
}

void AsynchDevice::Complete() {
    AsynchRequest* r = m_current;
    m_current = nullptr;
    m_filling = nullptr;
    // A cancelled direct request also goes through the queues, because its owner has to learn when
    // the drive has let go of the buffer.
    if (r->state == AsynchRequest::kExecuting || r->direct) {
        if (r->callback != nullptr) {
            r->state = AsynchRequest::kCallback;
            io_PushBack(m_callbackFirst, m_callbackLast, r);
        } else {
            r->state = AsynchRequest::kDone;
            io_PushBack(m_doneFirst, m_doneLast, r);
            SignalRequest(r);
        }
    } else {
        // Wakes a waiter of a cancelled request; it looks the identifier up again after waking.
        SignalRequest(r);
        if (r->chain != nullptr) r->chain->Free();
        r->chain = nullptr;
        Recycle(r);
    }
}

// Reads the back end finished on this thread are completed in turn here,
// each with its success epilogue outside the lock.
bool AsynchDevice::InternalReadComplete() {
    bool again = true;
    bool callbacks = false;
    // A loop rather than recursion, so a long row of reads ending on this thread does not deepen
    // the stack.
    while (again) {
        AsynchFile* succeeded = nullptr;
        again = CompleteLowLevelRead(succeeded, callbacks);
        if (succeeded != nullptr) NotifySuccess(succeeded);
    }
    return callbacks;
}

bool AsynchDevice::CompleteLowLevelRead(AsynchFile*& succeeded, bool& callbacks) {
    succeeded = nullptr;
    bool ok = false;
    {
        AutoLock<BlockingLock> guard(m_deviceLock);
        callbacks = m_callbackFirst != nullptr;
        // A wake-up with no current request ends here and leaves the back end's result untaken.
        if (m_current == nullptr) return false;
        uint32_t error = LLGetReadResult(&m_readRequest);
        bool retry = false;
        if (error == 0) {
            ok = true;
            for (uint32_t i = 0; m_filling != nullptr && i < m_fillingCount; ++i) {
                m_filling[i].retryCount = m_readRequest.attempts;
            }
            succeeded = m_current->file;
        } else if (m_current->state == AsynchRequest::kCancelledInFlight) {
            // A cancelled read is neither retried nor reported, whatever error the back end gave.
            error = static_cast<uint32_t>(IoError::OperationAborted);
        } else {
            ++m_readRequest.attempts;
            // With a limit of 3, attempts 1 to 3 repeat the read and the fourth failure ends it,
            // four reads in total. With m_retryForever, later failures are reported and repeated
            // until IoRetriesEnded.
            if (m_readRequest.attempts <= m_retryLimit) {
                retry = true;
            } else if (m_retryForever && !IoRetriesEnded()) {
                NotifyError(m_current->file, error);
                retry = true;
            }
        }
        if (retry) {
            LLRead(m_readRequest);
            callbacks = m_callbackFirst != nullptr;
            return TakeCompletedHere();
        }
        // A cluster read for the owner list in use ends the walk (a cluster
        // made by growth may have stayed in the device's own list).
        AsynchCluster* resume =
            ok && m_filling != nullptr && m_filling->owner == m_currentOwner ? m_filling : nullptr;
        if (!ok) {
            for (uint32_t i = 0; m_filling != nullptr && i < m_fillingCount; ++i) {
                // The failed read may have left partial data, which a later request must not find
                // as cached bytes.
                InvalidateCluster(&m_filling[i], m_filling[i].owner);
            }
            m_filling = nullptr;
            AsynchRequest* r = m_current;
            r->error = error;
            if (r->chain != nullptr) r->chain->Free();
            r->chain = nullptr;
            if (error != static_cast<uint32_t>(IoError::OperationAborted)) {
                NotifyError(r->file, error);
            }
            Complete();
        }
        m_filling = nullptr;
        // Go on until a low-level read is started or nothing is left.
        for (;;) {
            // After a success the same request is still current and goes on from its cursor.
            // Otherwise the high queue is emptied before the normal one gets a turn.
            if (m_current == nullptr) {
                AsynchRequest* next = io_PopFront(m_highFirst, m_highLast);
                if (next == nullptr) next = io_PopFront(m_normalFirst, m_normalLast);
                if (next == nullptr) break;
                MakeCurrent(next);
            }
            const bool started = ExecuteReadRequest(resume);
            // The shortcut fits just the request that was reading; the next one has its own
            // position and owner list.
            resume = nullptr;
            if (started) {
                // Looked at again because requests served from clusters in this loop may have
                // queued callbacks.
                callbacks = m_callbackFirst != nullptr;
                return TakeCompletedHere();
            }
        }
        callbacks = m_callbackFirst != nullptr;
    }
    return false;
}

bool AsynchDevice::PollData(uint32_t identifier, MBuf** chain, uint32_t timeout) {
    m_deviceLock.Lock();
    AsynchRequest* r = FindRequest(identifier);
    if (r != nullptr && timeout != 0 && !r->signalled) {
        // Counted under the lock, so whoever completes the request sees a
        // waiter and signals the event.
        ++r->waiters;
        // The lock is let go during the wait, as completing the request needs it.
        m_deviceLock.Unlock();
        r->completion.WaitWithTimeout(timeout);
        m_deviceLock.Lock();
        // The count belongs to the slot and is taken back even if the request was recycled
        // meanwhile. The lookup by identifier then tells whether it is still the same request.
        --r->waiters;
        r = FindRequest(identifier);
    }
    if (r == nullptr) {
        m_deviceLock.Unlock();
        if (chain != nullptr) *chain = nullptr;
        IoReportError(IoError::TimeOut);
        // True means that there is nothing to wait for, not that data came: the chain is null and
        // the error is reported.
        return true;
    }
    if (r->state != AsynchRequest::kDone) {
        m_deviceLock.Unlock();
        return false;
    }
    // A null chain pointer just asks whether the request is done; it stays in the done queue for a
    // later call to collect.
    if (chain == nullptr) {
        m_deviceLock.Unlock();
        return true;
    }
    const uint32_t error = r->error;
    *chain = error != 0 ? nullptr : r->chain;
    // The chain now belongs to the caller. Clearing the field keeps the Free below from releasing
    // it.
    if (error == 0) r->chain = nullptr;
    io_Remove(m_doneFirst, m_doneLast, r);
    SignalRequest(r);
    if (r->chain != nullptr) r->chain->Free();
    r->chain = nullptr;
    Recycle(r);
    m_deviceLock.Unlock();
    if (error != 0) IoReportError(error);
    return true;
}

bool AsynchDevice::InternalCancel(AsynchRequest* r, bool force) {
    switch (r->state) {
    case AsynchRequest::kQueuedNormal:
    case AsynchRequest::kQueuedHigh:
    case AsynchRequest::kDone:
    case AsynchRequest::kCallback:
        // Unlinked while the state still names the queue, since Recycle puts the slot to other
        // use.
        RemoveFromQueue(r);
        SignalRequest(r);
        if (r->chain != nullptr) r->chain->Free();
        r->chain = nullptr;
        Recycle(r);
        return true;
    case AsynchRequest::kExecuting:
        if (!force) return false;
        // The state changes before LLCancel, so that the completion of the read is recognised as a
        // cancellation and not retried.
        r->state = AsynchRequest::kCancelledInFlight;
        r->error = static_cast<uint32_t>(IoError::OperationAborted);
        LLCancel(m_currentHandle);
        if (r->chain != nullptr) r->chain->Free();
        r->chain = nullptr;
        // The tail pointed into the chain just freed.
        m_chainTail = nullptr;
        // For a direct read the answer is false: the drive may still write to the buffer, and the
        // request ends later through the done or callback queue.
        return !r->direct;
    default:
        return true;
    }
}

bool AsynchDevice::Cancel(uint32_t identifier, bool force) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    AsynchRequest* r = FindRequest(identifier);
    return r != nullptr && InternalCancel(r, force);
}

bool AsynchDevice::CancelAll(AsynchFile* file, bool wait, bool force) {
    m_deviceLock.Lock();
    // Walks the request pool instead of the queues, so the executing request is found as well and
    // unlinking cannot disturb the walk.
    for (uint32_t b = 0; b < m_blockCount; ++b) {
        for (uint32_t i = 0; i < m_blockCounts[b]; ++i) {
            AsynchRequest* r = &m_blocks[b][i];
            if (r->state != AsynchRequest::kFree && (file == nullptr || r->file == file)) {
                InternalCancel(r, force);
            }
        }
    }
    // Without waiting, the answer covers the whole device: a request of another file being
    // executed also gives false.
    bool idle = m_current == nullptr;
    m_deviceLock.Unlock();
    if (!wait) return idle;
    // The executing request ends on the device thread; yield (without the
    // clock) until it no longer belongs to the file.
    for (;;) {
        // The lock is taken anew for each look, which gives the device thread room to complete the
        // request. Without force a running read is not cancelled, just waited for.
        m_deviceLock.Lock();
        const bool busy = m_current != nullptr && (file == nullptr || m_current->file == file);
        m_deviceLock.Unlock();
        if (!busy) return true;
        OSYieldThread();
    }
}

}  // namespace Vorn
