// The drive: one host thread takes commands in priority order, reads the
// host file, and calls back under the global interrupt lock. The fault mode
// (status script, failing reads, throttle, pause) is applied here.
// A read that finds the drive idle with no fault mode, on the real clock,
// is done at once on the caller's thread instead: the console's transfer was
// DMA, and a host read of a cached file costs less than waking a thread.
// It still calls back under the global interrupt lock, before the read call
// returns; a read started from such a callback goes to the drive thread, so
// chains of reads never nest.
// Lock order: the global interrupt lock before the drive lock; no thread
// holds the drive lock while it calls back.
#include <unistd.h>

#include <cassert>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dvd/dvd_local.h"

namespace {

constexpr int32_t kPriorities = DVD_PRIO_LOWEST + 1;
constexpr OSTime kWaitSlice = OSMillisecondsToTicks(1);


struct SyncWaiter {
    bool done = false;
    int32_t result = DVD_RESULT_FATAL_ERROR;
};

struct Drive {
    std::mutex lock;
    std::condition_variable changed;   // wakes the drive thread
    std::condition_variable finished;  // wakes synchronous readers
    std::thread thread;
    bool running = false;
    bool stop = false;

    DVDCommandBlock* head[kPriorities] = {};
    DVDCommandBlock* tail[kPriorities] = {};
    int32_t queued = 0;
    DVDCommandBlock* current = nullptr;

    bool paused = false;
    std::vector<DVDHostStatusStep> script;
    OSTime scriptStart = 0;
    uint32_t readCount = 0;
    uint32_t failBase = 0, failN = 0, failK = 0, failGiven = 0;
    bool failArmed = false;
    int32_t failEntry = -1;
    uint32_t failOffset = 0, failLength = 0;
    uint32_t throttle = 0;
    uint32_t statusQueries = 0;
    // Set once the program ends: no disc is waited for any more.
    bool holdsEnded = false;

    ~Drive() { Stop(); }
    void Stop();
};

Drive& TheDrive() {
    static Drive drive;
    return drive;
}

bool IsParkStatus(int32_t s) {
    return s == DVD_STATE_NO_DISK || s == DVD_STATE_COVER_OPEN || s == DVD_STATE_WRONG_DISK;
}

bool IsFailStatus(int32_t s) { return s == DVD_STATE_RETRY || s == DVD_STATE_FATAL_ERROR; }

// The scripted status now, END when none; *stepEnd receives when it changes
// (-1: held until the script is replaced). Drive lock held.
int32_t ScriptedStatusLocked(const Drive& d, OSTime now, OSTime* stepEnd) {
    OSTime t = d.scriptStart;
    for (const DVDHostStatusStep& step : d.script) {
        if (step.duration <= 0) {
            if (stepEnd) *stepEnd = -1;
            return step.status;
        }
        if (now < t + step.duration) {
            if (stepEnd) *stepEnd = t + step.duration;
            return step.status;
        }
        t += step.duration;
    }
    if (stepEnd) *stepEnd = -1;
    return DVD_STATE_END;
}

void PushLocked(Drive& d, DVDCommandBlock* b) {
    b->next = nullptr;
    const int32_t p = b->priority;
    if (d.tail[p]) {
        d.tail[p]->next = b;
    } else {
        d.head[p] = b;
    }
    d.tail[p] = b;
    b->queued = true;
    ++d.queued;
}

bool UnlinkLocked(Drive& d, DVDCommandBlock* b) {
    for (int32_t p = 0; p < kPriorities; ++p) {
        DVDCommandBlock* prev = nullptr;
        for (DVDCommandBlock* it = d.head[p]; it; prev = it, it = it->next) {
            if (it != b) continue;
            (prev ? prev->next : d.head[p]) = it->next;
            if (d.tail[p] == it) d.tail[p] = prev;
            it->next = nullptr;
            it->queued = false;
            --d.queued;
            return true;
        }
    }
    return false;
}

// A cancelled queued command goes first, so its cancel is answered soon;
// then the highest priority, first come first served.
DVDCommandBlock* PopLocked(Drive& d) {
    for (int32_t p = 0; p < kPriorities; ++p) {
        for (DVDCommandBlock* it = d.head[p]; it; it = it->next) {
            if (it->cancelRequested) {
                UnlinkLocked(d, it);
                return it;
            }
        }
    }
    for (int32_t p = 0; p < kPriorities; ++p) {
        if (DVDCommandBlock* b = d.head[p]) {
            UnlinkLocked(d, b);
            return b;
        }
    }
    return nullptr;
}

// Waits until the status lets the command through, the drive is resumed, or
// the command is cancelled. Drive lock held (released while waiting).
// Returns false for a command that must fail: the program is ending and the
// disc it waits for is not there.
bool HoldWhileParkedLocked(Drive& d, std::unique_lock<std::mutex>& g, DVDCommandBlock* b) {
    for (;;) {
        if (b->cancelRequested || d.stop) return true;
        if (d.paused) {
            b->state = DVD_STATE_BUSY;
            d.changed.wait(g);
            continue;
        }
        const OSTime now = OSGetTime();
        OSTime stepEnd = -1;
        const int32_t s = ScriptedStatusLocked(d, now, &stepEnd);
        if (!IsParkStatus(s)) {
            b->state = DVD_STATE_BUSY;
            return true;
        }
        if (d.holdsEnded) return false;
        b->state = s;
        if (stepEnd < 0) {
            d.changed.wait(g);
        } else {
            g.unlock();
            OSSleepTicks(stepEnd - now < kWaitSlice ? stepEnd - now : kWaitSlice);
            g.lock();
        }
    }
}

// Reads the range into the destination, zero past the file's end.
bool Transfer(const DVDFileInfo* fi, DVDCommandBlock* b) {
    auto* dst = static_cast<uint8_t*>(b->addr);
    uint32_t done = 0;
    while (done < b->length) {
        const ssize_t n = pread(fi->hostFd, dst + done, b->length - done,
                                static_cast<off_t>(b->offset) + done);
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (done < b->length) std::memset(dst + done, 0, b->length - done);
    return true;
}

// The transfer time at the throttled rate, in slices so a cancel is seen.
void ThrottleLocked(Drive& d, std::unique_lock<std::mutex>& g, DVDCommandBlock* b) {
    if (d.throttle == 0 || b->length == 0) return;
    const OSTime ticks =
        static_cast<OSTime>((static_cast<uint64_t>(b->length) * OS_TIMER_CLOCK + d.throttle - 1) /
                            d.throttle);
    const OSTime end = OSGetTime() + ticks;
    while (!b->cancelRequested && !d.stop) {
        const OSTime now = OSGetTime();
        if (now >= end) break;
        g.unlock();
        OSSleepTicks(end - now < kWaitSlice ? end - now : kWaitSlice);
        g.lock();
    }
}

// Ends the command: state and callback under the interrupt lock, so a
// callback sees the block finished and may start its next read. A cancel
// that arrived meanwhile still wins: it was promised. Drive lock not held.
void FinishCommand(Drive& d, DVDCommandBlock* b, int32_t result) {
    auto* fi = reinterpret_cast<DVDFileInfo*>(b);
    const BOOL level = OSDisableInterrupts();
    std::unique_lock<std::mutex> g(d.lock);
    const bool cancelled = b->cancelRequested || d.stop;
    const DVDCallback readCallback = fi->callback;
    const DVDCBCallback cancelCallback = b->cancelCallback;
    auto* waiter = static_cast<SyncWaiter*>(b->syncWaiter);
    d.current = nullptr;
    b->cancelRequested = false;
    b->syncWaiter = nullptr;
    if (cancelled) {
        b->state = DVD_STATE_CANCELED;
        result = DVD_RESULT_CANCELED;
    } else if (result >= 0) {
        b->state = DVD_STATE_END;
        b->transferredSize = b->length;
    } else {
        b->state = DVD_STATE_FATAL_ERROR;
    }
    if (waiter) {
        waiter->done = true;
        waiter->result = result;
        d.finished.notify_all();
    }
    // Commands queued behind a read done on the caller's thread.
    if (d.queued > 0) d.changed.notify_all();
    g.unlock();
    if (cancelled) {
        if (cancelCallback) cancelCallback(DVD_RESULT_GOOD, b);
    } else if (!waiter && readCallback) {
        readCallback(result, fi);
    }
    OSRestoreInterrupts(level);
}

// Nonzero while this thread runs a callback of a read it did itself.
thread_local int32_t t_inlineDepth = 0;

// Whether a read just accepted may be done on the caller's thread: nothing
// else at the drive, no fault mode, the real clock, not the drive thread and
// not from inside such a read's callback. Drive lock held.
bool MayReadInlineLocked(const Drive& d, bool injectedFailure) {
    return !injectedFailure && d.current == nullptr && d.queued == 0 && !d.paused &&
           d.script.empty() && d.throttle == 0 && (d.failN == 0 || d.failGiven >= d.failK) &&
           t_inlineDepth == 0 && OSGetClockMode() == OSClockMode::Real &&
           std::this_thread::get_id() != d.thread.get_id();
}

void ReadInline(Drive& d, DVDCommandBlock* b) {
    const bool ok = Transfer(reinterpret_cast<const DVDFileInfo*>(b), b);
    ++t_inlineDepth;
    FinishCommand(d, b, ok ? static_cast<int32_t>(b->length) : DVD_RESULT_FATAL_ERROR);
    --t_inlineDepth;
}

void DriveThread() {
    Drive& d = TheDrive();
    std::unique_lock<std::mutex> g(d.lock);
    for (;;) {
        // A read done on a caller's thread holds the drive as well.
        d.changed.wait(g, [&] { return d.stop || (d.queued > 0 && d.current == nullptr); });
        if (d.stop) break;
        DVDCommandBlock* b = PopLocked(d);
        d.current = b;
        auto* fi = reinterpret_cast<DVDFileInfo*>(b);

        const bool mayRead = HoldWhileParkedLocked(d, g, b);
        int32_t result = DVD_RESULT_FATAL_ERROR;
        if (mayRead && !b->cancelRequested && !d.stop) {
            const bool failing =
                b->injectedFailure || IsFailStatus(ScriptedStatusLocked(d, OSGetTime(), nullptr));
            if (!failing) {
                g.unlock();
                const bool ok = Transfer(fi, b);
                g.lock();
                if (ok) {
                    ThrottleLocked(d, g, b);
                    result = static_cast<int32_t>(b->length);
                }
            }
        }

        g.unlock();
        FinishCommand(d, b, result);
        g.lock();
    }
}

void Drive::Stop() {
    std::unique_lock<std::mutex> g(lock);
    if (!running) return;
    stop = true;
    changed.notify_all();
    g.unlock();
    thread.join();
    g.lock();
    // Commands still queued are dropped; synchronous readers learn it.
    while (DVDCommandBlock* b = PopLocked(*this)) {
        b->state = DVD_STATE_CANCELED;
        if (auto* waiter = static_cast<SyncWaiter*>(b->syncWaiter)) {
            waiter->done = true;
            waiter->result = DVD_RESULT_CANCELED;
        }
        b->syncWaiter = nullptr;
        b->cancelRequested = false;
    }
    finished.notify_all();
    running = false;
    stop = false;
}

bool IsMultiple(uint64_t value, uint32_t unit) { return value % unit == 0; }

// Checks and queues a read; the drive lock is taken here.
bool Submit(DVDFileInfo* fi, void* addr, int32_t length, int32_t offset, DVDCallback callback,
            int32_t prio, SyncWaiter* waiter) {
    if (fi == nullptr || !fi->isOpen) {
        OSReport("DVD: read of a file that is not open\n");
        return false;
    }
    if (length < 0 || offset < 0 || prio < DVD_PRIO_HIGHEST || prio > DVD_PRIO_LOWEST ||
        (addr == nullptr && length > 0)) {
        OSReport("DVD: read with a bad argument (length %d, offset %d, priority %d)\n", length,
                 offset, prio);
        return false;
    }
    if (!IsMultiple(reinterpret_cast<uintptr_t>(addr), DVD_BUFFER_ALIGN) ||
        !IsMultiple(static_cast<uint32_t>(length), DVD_LENGTH_ALIGN) ||
        !IsMultiple(static_cast<uint32_t>(offset), DVD_OFFSET_ALIGN)) {
        OSReport("DVD: misaligned read (address %p, length %d, offset %d)\n", addr, length, offset);
        return false;
    }
    const uint64_t roundedEnd = (static_cast<uint64_t>(fi->length) + DVD_LENGTH_ALIGN - 1) /
                                DVD_LENGTH_ALIGN * DVD_LENGTH_ALIGN;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > roundedEnd) {
        OSReport("DVD: read of %d bytes at %d runs past the file's end (%u bytes)\n", length,
                 offset, fi->length);
        return false;
    }
    Drive& d = TheDrive();
    std::unique_lock<std::mutex> g(d.lock);
    if (!d.running) {
        OSReport("DVD: read before DVDInit\n");
        return false;
    }
    DVDCommandBlock* b = &fi->cb;
    if (b == d.current || b->queued) {
        OSReport("DVD: read refused, the file's previous read is still in flight\n");
        return false;
    }
    b->state = DVD_STATE_WAITING;
    b->priority = prio;
    b->offset = static_cast<uint32_t>(offset);
    b->length = static_cast<uint32_t>(length);
    b->addr = addr;
    b->transferredSize = 0;
    b->cancelCallback = nullptr;
    b->cancelRequested = false;
    b->syncWaiter = waiter;
    fi->callback = callback;

    ++d.readCount;
    bool fail = false;
    if (d.failN != 0 && d.failGiven < d.failK) {
        const bool sameRange = d.failArmed && d.failEntry == fi->entrynum &&
                               d.failOffset == b->offset && d.failLength == b->length;
        if (!d.failArmed && d.readCount - d.failBase == d.failN) {
            d.failArmed = true;
            d.failEntry = fi->entrynum;
            d.failOffset = b->offset;
            d.failLength = b->length;
            fail = true;
        } else if (sameRange) {
            fail = true;
        }
        if (fail) ++d.failGiven;
    }
    b->injectedFailure = fail;
    if (MayReadInlineLocked(d, fail)) {
        b->state = DVD_STATE_BUSY;
        d.current = b;
        g.unlock();
        ReadInline(d, b);
        return true;
    }
    PushLocked(d, b);
    d.changed.notify_all();
    return true;
}

}  // namespace

bool dvd_IsBlockInFlight(const DVDCommandBlock* block) {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    if (block == d.current) return true;
    for (int32_t p = 0; p < kPriorities; ++p) {
        for (DVDCommandBlock* it = d.head[p]; it; it = it->next) {
            if (it == block) return true;
        }
    }
    return false;
}

namespace {
std::atomic<BOOL> g_autoFatalMessaging{1};
}  // namespace

void DVDSetAutoFatalMessaging(BOOL enable) { g_autoFatalMessaging = enable; }
BOOL DVDHostAutoFatalMessaging() { return g_autoFatalMessaging; }

void DVDInit() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.running) return;
    d.stop = false;
    d.running = true;
    d.thread = std::thread(&DriveThread);
}

void DVDHostShutdown() {
    TheDrive().Stop();
    dvd_ForgetDisc();
}

BOOL DVDReadAsyncPrio(DVDFileInfo* fileInfo, void* addr, int32_t length, int32_t offset,
                      DVDCallback callback, int32_t prio) {
    return Submit(fileInfo, addr, length, offset, callback, prio, nullptr) ? 1 : 0;
}

int32_t DVDReadPrio(DVDFileInfo* fileInfo, void* addr, int32_t length, int32_t offset,
                    int32_t prio) {
    Drive& d = TheDrive();
    bool onDriveThread = false;
    {
        std::lock_guard<std::mutex> g(d.lock);
        onDriveThread = d.running && std::this_thread::get_id() == d.thread.get_id();
    }
    if (onDriveThread) {
        OSReport("DVD: a synchronous read from a disc callback would never end\n");
        return DVD_RESULT_FATAL_ERROR;
    }
    SyncWaiter waiter;
    if (!Submit(fileInfo, addr, length, offset, nullptr, prio, &waiter)) {
        return DVD_RESULT_FATAL_ERROR;
    }
    std::unique_lock<std::mutex> g(d.lock);
    d.finished.wait(g, [&] { return waiter.done; });
    return waiter.result;
}

BOOL DVDCancelAsync(DVDCommandBlock* block, DVDCBCallback callback) {
    if (block == nullptr) return 0;
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    if ((block != d.current && !block->queued) || block->cancelRequested) return 0;
    block->cancelRequested = true;
    block->cancelCallback = callback;
    d.changed.notify_all();
    return 1;
}

int32_t DVDGetCommandBlockStatus(const DVDCommandBlock* block) {
    if (block == nullptr) return DVD_STATE_FATAL_ERROR;
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    return block->state;
}

int32_t DVDGetDriveStatus() {
    Drive& d = TheDrive();
    {
        std::lock_guard<std::mutex> g(d.lock);
        ++d.statusQueries;
        const int32_t s = ScriptedStatusLocked(d, OSGetTime(), nullptr);
        if (s != DVD_STATE_END) return s;
        if (d.current != nullptr || d.queued > 0) return DVD_STATE_BUSY;
    }
    return dvd_HasDisc() ? DVD_STATE_END : DVD_STATE_NO_DISK;
}

BOOL DVDIsDiskIdentified() {
    const int32_t s = DVDGetDriveStatus();
    return (s == DVD_STATE_NO_DISK || s == DVD_STATE_COVER_OPEN || s == DVD_STATE_WRONG_DISK) ? 0
                                                                                             : 1;
}

void DVDHostSetDriveStatus(int32_t status) {
    const DVDHostStatusStep step{status, 0};
    DVDHostScriptDriveStatus(status == DVD_STATE_END ? nullptr : &step,
                             status == DVD_STATE_END ? 0 : 1);
}

void DVDHostScriptDriveStatus(const DVDHostStatusStep* steps, int32_t count) {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.script.assign(steps, steps + (steps ? count : 0));
    d.scriptStart = OSGetTime();
    d.changed.notify_all();
}

void DVDHostFailRead(uint32_t n, uint32_t k) {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.failBase = d.readCount;
    d.failN = n;
    d.failK = k;
    d.failGiven = 0;
    d.failArmed = false;
}

void DVDHostSetThrottle(uint32_t bytesPerSecond) {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.throttle = bytesPerSecond;
}

void DVDHostPauseDrive(bool paused) {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.paused = paused;
    d.changed.notify_all();
}

void DVDHostEndHolds() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.holdsEnded = true;
    d.changed.notify_all();
}

void DVDHostResetFaults() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    d.holdsEnded = false;
    d.script.clear();
    d.readCount = 0;
    d.failBase = d.failN = d.failK = d.failGiven = 0;
    d.failArmed = false;
    d.throttle = 0;
    d.paused = false;
    d.changed.notify_all();
}

uint32_t DVDHostGetReadCount() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    return d.readCount;
}

uint32_t DVDHostGetStatusQueryCount() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    return d.statusQueries;
}

bool DVDHostIsHoldingCommand() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    return d.current != nullptr;
}

int32_t DVDHostGetQueuedCount() {
    Drive& d = TheDrive();
    std::lock_guard<std::mutex> g(d.lock);
    return d.queued;
}
