// The console operating system's calls, as this program uses them, over the
// host's threads, clock and memory. Names and meanings follow the console's
// OS library; where the host differs (several cores, no real thread
// suspension) the notes in docs/porting.md say how it is mapped.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

// ---------------------------------------------------------------------------
// Start-up and configuration
// ---------------------------------------------------------------------------

struct OSHostConfig {
    uint32_t mem1Size = 24u << 20;  // MEM1 arena bytes
    uint32_t mem2Size = 64u << 20;  // MEM2 arena bytes
};

// Reserves the arenas (below 4 GiB) and sets the clock's origin. Calling it
// again does nothing; a different configuration applies only to the first
// call. Every other call works before OSInit except the arena calls.
void OSInit();
void OSInitWithConfig(const OSHostConfig& config);

// Puts both arenas back to their whole reserved range; for tests that start
// the program's memory twice in one process.
void OSResetArenas();

// ---------------------------------------------------------------------------
// Time base: 60,750,000 ticks per second, origin 1 January 2000 00:00 UTC.
// ---------------------------------------------------------------------------

using OSTime = int64_t;
using OSTick = uint32_t;

constexpr uint32_t OS_BUS_CLOCK = 243'000'000;
constexpr uint32_t OS_TIMER_CLOCK = OS_BUS_CLOCK / 4;

constexpr OSTime OSSecondsToTicks(int64_t s) { return s * OS_TIMER_CLOCK; }
constexpr OSTime OSMillisecondsToTicks(int64_t ms) { return ms * (OS_TIMER_CLOCK / 1000); }
constexpr OSTime OSMicrosecondsToTicks(int64_t us) { return us * (OS_TIMER_CLOCK / 125000) / 8; }
constexpr OSTime OSNanosecondsToTicks(int64_t ns) { return ns * (OS_TIMER_CLOCK / 125000) / 8000; }
constexpr int64_t OSTicksToSeconds(OSTime t) { return t / OS_TIMER_CLOCK; }
constexpr int64_t OSTicksToMilliseconds(OSTime t) { return t / (OS_TIMER_CLOCK / 1000); }
constexpr int64_t OSTicksToMicroseconds(OSTime t) { return t * 8 / (OS_TIMER_CLOCK / 125000); }

OSTime OSGetTime();
OSTick OSGetTick();

// Blocks the calling thread for the given ticks (real or virtual time).
void OSSleepTicks(OSTime ticks);
inline void OSSleepMilliseconds(uint32_t ms) { OSSleepTicks(OSMillisecondsToTicks(ms)); }
// Host wall time the calling thread has spent inside OSSleepTicks, in
// nanoseconds: a benchmark subtracts its growth to tell a frame's work from
// its pacing.
uint64_t OSHostGetThreadSleepNanoseconds();

// The virtual clock, for tests. Manual: time stands still until
// OSAdvanceVirtualClock moves it, and sleepers wake when it passes their
// deadline. AutoAdvance: a sleep moves the clock to its own deadline at once.
enum class OSClockMode { Real, Manual, AutoAdvance };
void OSSetClockMode(OSClockMode mode, OSTime start = 0);
OSClockMode OSGetClockMode();
void OSAdvanceVirtualClock(OSTime ticks);
// Threads now blocked in a sleep on the manual clock (tests wait for them).
int32_t OSGetVirtualSleeperCount();
// The earliest deadline of those sleepers, or -1 when none sleeps. A test
// that drives the clock moves it only while this lies in the future, so it
// never runs ahead of a sleeper that has been woken but not yet scheduled.
OSTime OSGetNextVirtualDeadline();
// One listener told of every move of the virtual clock (an advance, or an
// auto-advancing sleep), on the moving thread, with the new time; the video
// layer fires its retraces from it. Returns the previous listener.
using OSVirtualClockListener = void (*)(OSTime now);
OSVirtualClockListener OSSetVirtualClockListener(OSVirtualClockListener listener);

// ---------------------------------------------------------------------------
// Interrupts and the scheduler. The console had one core: masking interrupts
// excluded every other thread and every callback. Here both calls take one
// global recursive lock, under which all callbacks from host threads (disc,
// remotes, alarms) run. They nest: each disable is paired with one restore.
// ---------------------------------------------------------------------------

using BOOL = int32_t;

BOOL OSDisableInterrupts();
BOOL OSRestoreInterrupts(BOOL level);
int32_t OSDisableScheduler();
int32_t OSEnableScheduler();
// True when the calling thread holds the global interrupt lock.
bool OSInterruptsDisabledByMe();

// ---------------------------------------------------------------------------
// Threads. Threads are created suspended and start at their first resume.
// Priorities (0 highest, 31 lowest) are hints: no code may rely on them for
// exclusion. The stack given is a size hint; the host thread gets at least
// OS_HOST_MIN_STACK bytes of its own stack.
// Suspension is cooperative: a thread suspended by another one stops at its
// next call into this layer (sleep, yield, mutex, semaphore, test-suspend).
// ---------------------------------------------------------------------------

using OSThreadFunc = void* (*)(void* param);

constexpr uint16_t OS_THREAD_ATTR_DETACH = 0x0001;
constexpr uint32_t OS_HOST_MIN_STACK = 1u << 20;
constexpr int32_t OS_PRIORITY_MIN = 0;
constexpr int32_t OS_PRIORITY_MAX = 31;
constexpr int32_t OS_THREAD_SPECIFIC_MAX = 2;

enum OSThreadState : uint16_t {
    OS_THREAD_STATE_UNINITIALIZED = 0,
    OS_THREAD_STATE_READY = 1,
    OS_THREAD_STATE_RUNNING = 2,
    OS_THREAD_STATE_WAITING = 4,
    OS_THREAD_STATE_MORIBUND = 8,
};

// A thread's control block. The caller owns the memory; only this layer
// touches the fields.
struct OSThread {
    OSThreadFunc func;
    void* param;
    void* result;
    void* specific[OS_THREAD_SPECIFIC_MAX];
    pthread_t host;
    uint32_t stackSize;
    int32_t priority;
    int32_t suspend;
    uint16_t attr;
    uint16_t state;
    bool hostStarted;
    bool adopted;  // a host thread not created by OSCreateThread
};

bool OSCreateThread(OSThread* thread, OSThreadFunc func, void* param, void* stackTop,
                    uint32_t stackSize, int32_t priority, uint16_t attr);
// Returns the suspend count before the call.
int32_t OSResumeThread(OSThread* thread);
int32_t OSSuspendThread(OSThread* thread);
// Stops here when another thread asked this one to suspend.
void OSTestSuspend();
OSThread* OSGetCurrentThread();
bool OSIsThreadTerminated(OSThread* thread);
bool OSIsThreadSuspended(OSThread* thread);
// Host only: true once a suspended thread has reached a suspend point and
// stopped there (suspension is cooperative here, so a request alone does not
// mean the thread has stopped yet). Tests wait on it instead of on timing.
bool OSHostIsThreadParked(OSThread* thread);
// Waits for the thread to end and collects its result (works for detached
// threads too).
bool OSJoinThread(OSThread* thread, void** result);
void OSDetachThread(OSThread* thread);
bool OSSetThreadPriority(OSThread* thread, int32_t priority);
int32_t OSGetThreadPriority(OSThread* thread);
void OSYieldThread();
void OSSetThreadSpecific(int32_t index, void* ptr);
void* OSGetThreadSpecific(int32_t index);
// Number of threads created by OSCreateThread whose function has not yet
// returned; tests use it to check that a shutdown left nothing running.
int32_t OSGetLiveThreadCount();

// ---------------------------------------------------------------------------
// The data cache. The host's caches are coherent: writing back does
// nothing, kept so that code for the console's audio and graphics hardware
// reads the same.
// ---------------------------------------------------------------------------

void DCFlushRange(void* start, uint32_t bytes);
void DCStoreRange(void* start, uint32_t bytes);

// ---------------------------------------------------------------------------
// Alarms. A handler runs in interrupt context: on the host, on a thread of
// the alarm's own under the global interrupt lock, when OSGetTime (real or
// virtual) reaches its time. Cancelling waits for a handler that runs on
// another thread to finish.
// ---------------------------------------------------------------------------

struct OSContext;
struct OSAlarm;
using OSAlarmHandler = void (*)(OSAlarm* alarm, OSContext* context);
struct OSAlarmHost;

struct OSAlarm {
    OSAlarmHandler handler;
    OSTime fire;    // the next time it fires
    OSTime period;  // 0 for a one-shot alarm
    OSThread* owner;
    OSAlarmHost* host;
};

void OSCreateAlarm(OSAlarm* alarm);
void OSSetAlarm(OSAlarm* alarm, OSTime delay, OSAlarmHandler handler);
void OSSetPeriodicAlarm(OSAlarm* alarm, OSTime start, OSTime period, OSAlarmHandler handler);
void OSCancelAlarm(OSAlarm* alarm);
// Cancels every alarm set by the thread.
void OSCancelAlarms(OSThread* thread);
// Host: whether the alarm is set (and not yet fired, for a one-shot one).
bool OSHostIsAlarmSet(OSAlarm* alarm);

// ---------------------------------------------------------------------------
// Mutexes (recursive for their owner) and counting semaphores.
// ---------------------------------------------------------------------------

// One word of state (held, a standby waiter, a hand-over asked for, the
// sleepers, a count of takings) with the owner and the recursion depth
// beside it. Taking a free mutex is one compare-exchange, taking it again by
// its holder one comparison of the holder's token. Under contention the
// holder keeps the mutex, and the data it guards, on its own core for a
// quantum: one waiter (the standby) looks on without taking it while the
// holder releases and re-takes it, the others sleep in ticket order; after
// the quantum the standby asks for it and the next unlock hands it over
// (docs/porting.md, "Mutexes").
struct OSMutex {
    std::atomic<uint64_t> state;
    std::atomic<uint32_t> standbyBell;  // rung by an unlock the standby waits for
    std::atomic<uint32_t> nextTicket;   // the sleepers' queue: the next ticket to give
    std::atomic<uint32_t> served;       // tickets below this one have been called
    std::atomic<const void*> owner;     // the holding thread's token, null when free
    uint32_t depth;                     // touched by the holder only
    bool initialised;
};

void OSInitMutex(OSMutex* mutex);
void OSLockMutex(OSMutex* mutex);
void OSUnlockMutex(OSMutex* mutex);
bool OSTryLockMutex(OSMutex* mutex);

struct OSSemaphore {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int32_t count;
    bool initialised;
};

void OSInitSemaphore(OSSemaphore* sem, int32_t count);
// Each returns the count before the call.
int32_t OSWaitSemaphore(OSSemaphore* sem);
int32_t OSTryWaitSemaphore(OSSemaphore* sem);
int32_t OSSignalSemaphore(OSSemaphore* sem);
int32_t OSGetSemaphoreCount(OSSemaphore* sem);

// ---------------------------------------------------------------------------
// Arenas and OS heaps. MEM1 and MEM2 are two host mappings below 4 GiB.
// ---------------------------------------------------------------------------

void* OSGetArenaLo();
void* OSGetArenaHi();
void OSSetArenaLo(void* lo);
void OSSetArenaHi(void* hi);
void* OSAllocFromArenaLo(uint32_t size, uint32_t align);
void* OSGetMEM1ArenaLo();
void* OSGetMEM1ArenaHi();
void* OSGetMEM2ArenaLo();
void* OSGetMEM2ArenaHi();
void OSSetMEM2ArenaLo(void* lo);
void OSSetMEM2ArenaHi(void* hi);
void* OSAllocFromMEM2ArenaLo(uint32_t size, uint32_t align);
// Range tests on the reserved mappings (the console tested address bits).
bool OSIsMEM1Address(const void* p);
bool OSIsMEM2Address(const void* p);

using OSHeapHandle = int32_t;
// Sets up a table for maxHeaps heaps at arenaStart; returns the new arena low.
void* OSInitAlloc(void* arenaStart, void* arenaEnd, int32_t maxHeaps);
// -1 when no slot is free or the range is too small.
OSHeapHandle OSCreateHeap(void* start, void* end);
void OSDestroyHeap(OSHeapHandle heap);
OSHeapHandle OSSetCurrentHeap(OSHeapHandle heap);
void* OSAllocFromHeap(OSHeapHandle heap, uint32_t size);
void OSFreeToHeap(OSHeapHandle heap, void* ptr);
// Bytes of the largest free block of the heap (0 for a bad handle).
uint32_t OSCheckHeapLargestFree(OSHeapHandle heap);

// ---------------------------------------------------------------------------
// Debug output and the fatal hook.
// ---------------------------------------------------------------------------

void OSReport(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void OSVReport(const char* fmt, va_list args);
// Redirects debug output (null restores standard error). The hook is
// called from whichever thread reports, but never from two at once.
using OSReportHook = void (*)(const char* text);
void OSSetReportHook(OSReportHook hook);
// Host: the engine's diagnostics (sizes, dumps, warnings meant for its
// developers). They reach the report hook like any report, but standard
// error only once the host asked for them (+verbose), so that a normal run
// prints what a player needs.
void OSHostDetail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void OSHostSetVerbose(bool verbose);
bool OSHostIsVerbose();

// Every fatal halt of the program goes through this one hook. The default
// prints the message and aborts; tests install one that records it (and may
// throw). When a hook returns, the caller goes on with a failure result.
using OSFatalHook = void (*)(const char* message);
OSFatalHook OSSetFatalHook(OSFatalHook hook);
void OSFatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs the message, then restarts the console (OSResetSystem(0, 0, 0)).
void OSPanic(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Restart of the console. The host has no console to restart: the reset hook
// (the program's, or a test's) decides; without one it is a fatal halt.
constexpr int32_t OS_RESET_RESTART = 0;
using OSResetHook = void (*)(int32_t reset, uint32_t resetCode, BOOL forceMenu);
OSResetHook OSSetResetHook(OSResetHook hook);
void OSResetSystem(int32_t reset, uint32_t resetCode, BOOL forceMenu);

// ---------------------------------------------------------------------------
// The console's buttons and the ways the program ends. The reset and power
// callbacks run in interrupt context (here: a signal handler, or the test
// that raises them) and may only set flags. The ends do not return: each
// leaves the program with its own exit code, unless a test's exit hook is
// installed, which records the end and returns to the caller.
// ---------------------------------------------------------------------------

using OSResetCallback = void (*)();
using OSPowerCallback = void (*)();
// Each returns the callback it replaces; null removes it. A press that came
// while no callback was registered is kept, and the next callback
// registered is called for it at once (a signal at start is not lost).
OSResetCallback OSSetResetCallback(OSResetCallback callback);
OSPowerCallback OSSetPowerCallback(OSPowerCallback callback);

// Exit codes of the program's ends.
enum class OSExit : int32_t {
    Restart = 80,         // OSRestart: the game starts again
    ReturnToMenu = 81,    // OSReturnToMenu: back to the system menu
    DataManager = 82,     // OSReturnToDataManager: the console's data management
    Shutdown = 83,        // OSShutdownSystem: the console powers off
};

void OSRestart(uint32_t resetCode);
void OSReturnToMenu();
void OSReturnToDataManager();
void OSShutdownSystem();

// The line each end says as the program leaves with its code.
const char* OSHostEndText(OSExit end);

// Host: SIGUSR1 presses reset; SIGINT, SIGTERM and SIGHUP press power.
void OSHostInstallButtonSignals();
// Host: presses the button (calls the installed callback, or keeps the press
// for the next one registered).
void OSHostPressReset();
void OSHostPressPower();
// Host: where the ends go. Null (the default) exits the process with the
// end's code; a hook is told the end and the program goes on.
using OSExitHook = void (*)(OSExit end);
OSExitHook OSHostSetExitHook(OSExitHook hook);
