// Console threads over host threads. A host thread starts at the first
// resume that brings the suspend count to zero; suspension of another thread
// is cooperative (it stops at its next call into this layer). All thread
// state changes happen under one lock, so the layer never allocates.
#include <sched.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/os/os_local.h"
#include "platform/os/os_host_thread.h"

namespace {

std::mutex& g_lock = os_Immortal<std::mutex>();
// One condition variable serves both joiners and suspended threads, so each wait rechecks its own
// predicate and wake-ups use notify_all: a notify_one could wake a waiter whose condition is still
// false and leave the right one asleep.
std::condition_variable& g_changed = os_Immortal<std::condition_variable>();
std::atomic<int32_t> g_live{0};

thread_local OSThread* t_current = nullptr;
thread_local OSThread t_adopted{};

bool IsAlive(const OSThread* t) {
    return t->state == OS_THREAD_STATE_READY || t->state == OS_THREAD_STATE_RUNNING ||
           t->state == OS_THREAD_STATE_WAITING;
}

void* HostEntry(void* arg) {
    auto* thread = static_cast<OSThread*>(arg);
    // Set before the thread function runs, so that OSGetCurrentThread finds this control block
    // instead of adopting the thread.
    t_current = thread;
    void* result = thread->func(thread->param);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Stored under the same lock and before the state, so a joiner that sees MORIBUND also
        // sees the result.
        thread->result = result;
        thread->state = OS_THREAD_STATE_MORIBUND;
        // Nothing below may touch the control block: its owner may free it
        // as soon as it sees the thread terminated.
        g_live.fetch_sub(1);
        g_changed.notify_all();
    }
    t_current = nullptr;
    return nullptr;
}

// Starts the host thread; g_lock held.
bool StartHost(OSThread* thread) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached because no host join is made: OSJoinThread waits for the control block's state
    // instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t stack = thread->stackSize < OS_HOST_MIN_STACK ? OS_HOST_MIN_STACK : thread->stackSize;
    pthread_attr_setstacksize(&attr, stack);
    thread->state = OS_THREAD_STATE_RUNNING;
    thread->hostStarted = true;
    // Counted before the host thread exists, so that the new thread already finds itself in
    // OSGetLiveThreadCount, which takes no lock. A refused start takes the count back.
    g_live.fetch_add(1);
    const int rc = pthread_create(&thread->host, &attr, &HostEntry, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        g_live.fetch_sub(1);
        // A thread the host refused counts as terminated, so its block can be passed to
        // OSCreateThread again.
        thread->state = OS_THREAD_STATE_MORIBUND;
        return false;
    }
    return true;
}

}  // namespace

// Parks the calling thread while its suspend count is above zero. Must be called without g_lock,
// which is not recursive. A host thread with no control block returns at once.
void os_SuspendPoint() {
    OSThread* self = t_current;
    if (self == nullptr) return;
    // Asked without the layer's lock: a mutex taken on a hot path must not
    // meet every other thread here. A request that lands just after this
    // read is met at the next call, as it would be had it come a moment later.
    if (__atomic_load_n(&self->suspend, __ATOMIC_ACQUIRE) <= 0) return;
    std::unique_lock<std::mutex> guard(g_lock);
    // Asked again under the lock, since a resume may have come between the first read and here.
    if (self->suspend <= 0) return;
    const uint16_t state = self->state;
    self->state = OS_THREAD_STATE_WAITING;
    g_changed.notify_all();
    // The wait lets go of g_lock, which the resuming thread needs to lower the count.
    g_changed.wait(guard, [self] { return self->suspend <= 0; });
    self->state = state;
}

bool OSCreateThread(OSThread* thread, OSThreadFunc func, void* param, void* /*stackTop*/,
                    uint32_t stackSize, int32_t priority, uint16_t attr) {
    if (thread == nullptr || func == nullptr) return false;
    if (priority < OS_PRIORITY_MIN || priority > OS_PRIORITY_MAX) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    // A block whose thread was created here and has not terminated is refused, as clearing it
    // would pull the state from under a running thread.
    if (IsAlive(thread) && !thread->adopted) return false;
    std::memset(static_cast<void*>(thread), 0, sizeof *thread);
    thread->func = func;
    thread->param = param;
    thread->stackSize = stackSize;
    thread->priority = priority;
    thread->attr = attr;
    // A new thread starts out suspended, so one resume (1 to 0) starts it. Suspending it before
    // that makes the count 2, and two resumes are needed.
    thread->suspend = 1;
    thread->state = OS_THREAD_STATE_READY;
    return true;
}

// Returns the count from before the call: 1 for the resume that starts a new thread, 0 for a
// thread that was not suspended. Counts never go below zero here, and a terminated thread is left
// as it is.
int32_t OSResumeThread(OSThread* thread) {
    std::unique_lock<std::mutex> guard(g_lock);
    const int32_t previous = thread->suspend;
    if (!IsAlive(thread) || thread->suspend <= 0) return previous;
    // Atomic although the lock is held, because os_SuspendPoint first reads the count without it.
    if (__atomic_sub_fetch(&thread->suspend, 1, __ATOMIC_RELEASE) == 0) {
        // At zero there are two cases: a thread never started gets its host thread now, one
        // already started is only woken from os_SuspendPoint.
        if (!thread->hostStarted) {
            if (!StartHost(thread)) {
                guard.unlock();
                OSReport("OSResumeThread: the host refused a new thread\n");
                // The same value as after a successful start; the failure shows in
                // OSIsThreadTerminated.
                return previous;
            }
        }
        guard.unlock();
        g_changed.notify_all();
    }
    return previous;
}

// For another thread this only raises the count and returns, perhaps before the target has
// stopped; OSHostIsThreadParked tells when it has. A thread that suspends itself returns only
// after it has been resumed.
int32_t OSSuspendThread(OSThread* thread) {
    std::unique_lock<std::mutex> guard(g_lock);
    const int32_t previous = thread->suspend;
    if (!IsAlive(thread)) return previous;
    __atomic_add_fetch(&thread->suspend, 1, __ATOMIC_RELEASE);
    if (thread == t_current) {
        // os_SuspendPoint takes g_lock itself, so holding it here would deadlock.
        guard.unlock();
        os_SuspendPoint();
    }
    return previous;
}

void OSTestSuspend() { os_SuspendPoint(); }

// A host thread not started by this layer is adopted on its first call: it gets a thread-local
// control block, valid only while that thread lives, and is not counted in g_live.
OSThread* OSGetCurrentThread() {
    if (t_current == nullptr) {
        std::lock_guard<std::mutex> guard(g_lock);
        t_adopted.host = pthread_self();
        t_adopted.priority = 16;
        t_adopted.state = OS_THREAD_STATE_RUNNING;
        t_adopted.adopted = true;
        t_adopted.hostStarted = true;
        t_current = &t_adopted;
    }
    return t_current;
}

bool OSIsThreadTerminated(OSThread* thread) {
    std::lock_guard<std::mutex> guard(g_lock);
    return thread->state == OS_THREAD_STATE_MORIBUND ||
           thread->state == OS_THREAD_STATE_UNINITIALIZED;
}

bool OSIsThreadSuspended(OSThread* thread) {
    std::lock_guard<std::mutex> guard(g_lock);
    return thread->suspend > 0;
}

bool OSHostIsThreadParked(OSThread* thread) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Both parts are needed: after a resume the state stays WAITING until the thread wakes, but
    // the count is already 0.
    return thread->suspend > 0 && thread->state == OS_THREAD_STATE_WAITING;
}

bool OSJoinThread(OSThread* thread, void** result) {
    // A thread waiting for its own end would never wake.
    if (thread == t_current) return false;
    std::unique_lock<std::mutex> guard(g_lock);
    if (thread->state == OS_THREAD_STATE_UNINITIALIZED) return false;
    // A thread that was never resumed may never end, so the join fails instead of waiting.
    if (thread->state == OS_THREAD_STATE_READY && !thread->hostStarted) return false;
    g_changed.wait(guard, [thread] { return thread->state == OS_THREAD_STATE_MORIBUND; });
    if (result) *result = thread->result;
    return true;
}

void OSDetachThread(OSThread* thread) {
    std::lock_guard<std::mutex> guard(g_lock);
    thread->attr |= OS_THREAD_ATTR_DETACH;
}

bool OSSetThreadPriority(OSThread* thread, int32_t priority) {
    if (priority < OS_PRIORITY_MIN || priority > OS_PRIORITY_MAX) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    thread->priority = priority;
    return true;
}

int32_t OSGetThreadPriority(OSThread* thread) {
    std::lock_guard<std::mutex> guard(g_lock);
    return thread->priority;
}

void OSYieldThread() {
    // Yielding is also a point where a pending suspension takes effect.
    os_SuspendPoint();
    sched_yield();
}

void OSSetThreadSpecific(int32_t index, void* ptr) {
    assert(index >= 0 && index < OS_THREAD_SPECIFIC_MAX && "thread-specific index out of range");
    // Still needed where NDEBUG removes the assert: a bad index is then ignored.
    if (index < 0 || index >= OS_THREAD_SPECIFIC_MAX) return;
    OSGetCurrentThread()->specific[index] = ptr;
}

void* OSGetThreadSpecific(int32_t index) {
    if (index < 0 || index >= OS_THREAD_SPECIFIC_MAX) return nullptr;
    return OSGetCurrentThread()->specific[index];
}

int32_t OSGetLiveThreadCount() { return g_live.load(); }

void OSHostNameThread(const char* name) {
    char shortName[16];
    // Linux takes at most 15 characters and a terminator and refuses longer names, so the name is
    // cut. strncpy writes no terminator when it cuts, hence the next line.
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

std::mutex& OSHostSdlLock() {
    static std::mutex lock;
    return lock;
}
