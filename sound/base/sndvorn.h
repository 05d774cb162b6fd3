// The sound engine's edition of the foundation library (version "3.13.00"),
// started and stopped by the sound engine itself. What behaves exactly as in
// the foundation is the foundation's own code under the edition's names (the
// aliases below). What differs is the edition's own: its start with
// notifiers, its error routing, 8-slot thread-local records (16 of them)
// under the foundation's thread registry, console hooks and the assertion hook, threads whose
// stacks come from the sound memory, the run-time settings and the
// formatter's dialect. Start and shutdown: the thread that starts the sound
// engine, while no sound thread runs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "foundation/container/object_pool.h"
#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"
#include "foundation/io/io_error.h"
#include "foundation/text/str_format.h"
#include "foundation/thread/binary_tree.h"
#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"
#include "foundation/thread/thread.h"
#include "foundation/thread/thread_registry.h"
#include "foundation/thread/tls.h"
#include "sound/base/snd_memory.h"

namespace SndVorn {

inline constexpr const char* kVersionText = "3.13.00";

// --- the foundation's own, under the edition's names -----------------------
using Vorn::AutoLock;
using Vorn::BlockingLock;
using Vorn::Event;
using Vorn::NulLock;
using Vorn::System;
using Vorn::ThreadId;
using Vorn::Time;
namespace BinaryTree = Vorn::BinaryTree;
namespace Str {
namespace Private {
using Vorn::Str::Private::FtoA;
}  // namespace Private
}  // namespace Str

// Containers: the foundation's templates with every node and array in the
// sound memory.
template <class T>
using BaseSacVector = Vorn::BaseSacVector<T, VuskVornContainerInterface>;
template <class T>
using SacVector = Vorn::BaseSacVector<T, VuskVornContainerInterface>;
template <class T1, class T2>
using SacPair = Vorn::SacPair<T1, T2>;
template <class Value, class Key, class Compare = std::less<Key>, class KeyOf = Vorn::SacIdentity<Value>>
using SacRBTree = Vorn::SacRBTree<Value, Key, VuskVornContainerInterface, Vorn::TagMarker, Compare, KeyOf>;
template <class Key, class T, class Compare = std::less<Key>>
using SacMap = Vorn::SacMap<Key, T, Compare, VuskVornContainerInterface>;
template <class Key, class Compare = std::less<Key>>
using SacSet = Vorn::SacRBTree<Key, Key, VuskVornContainerInterface, Vorn::CMapTAG, Compare>;
template <class T, class Lock = NulLock>
using BasicObjectPool = Vorn::BasicObjectPool<T, VuskVornContainerInterface, Lock>;

// --- run-time settings (static, never changed at run time) ------------------
struct RunTimeConfig {
    enum NativeDebugOutputMode : int32_t {
        DEBUG_OUTPUT_NONE = 0,
        DEBUG_OUTPUT_OS_REPORT = 2,  // console text goes to the OS debug report
    };
    NativeDebugOutputMode nativeDebugOutput;
    uint32_t threadStackSize;

    static const RunTimeConfig g_CurrentConfig;
};

// Console channels the edition writes on.
enum ConsoleChannel : uint32_t {
    CHANNEL_THREAD_ERRORS = 8,
    CHANNEL_ASSERT = 16,
};

class VornLogManager {
public:
    // Bit 3 (value 8) lets the thread error messages through.
    static uint32_t m_VornLogFilter;
};

// --- errors ------------------------------------------------------------------
class Error {
public:
    using ThreadErrorCallback = Vorn::ThreadErrorCallback;
    // Swapped by the edition's start and shutdown while sound threads report
    // through it; the foundation's slot type.
    static Vorn::ThreadErrorCallbackSlot ms_threadErrorCallback;
    static std::atomic<uint32_t> m_defaultError;
    static void DefaultErrorCallback(bool read, uint32_t& error);
    static void SetLastError(uint32_t code);
    static uint32_t GetLastError();
};

// --- console and the assertion hook -----------------------------------------
// A console hook: channel mask and text.
using ConsoleHook = void (*)(uint32_t channelMask, const char* text);

class ConsoleOut {
public:
    static constexpr uint32_t kMaxHooks = 16;
    static constexpr uint32_t kPrintBytes = 1024;

    static void Print(uint32_t channelMask, const char* format, ...);
    static void PrintLine(uint32_t channelMask, const char* text);
    static void Output(uint32_t channelMask, const char* text);
    // Passes the text to the native debug output when the low 24 bits of the
    // mask are not all 0.
    static void DefaultConsoleOutput(uint32_t channelMask, const char* text);
    static void ConsoleAssertCb(const char* file, uint32_t line, const char* expression, const char* message);
    // False when all 16 places are taken.
    static bool AddHook(ConsoleHook hook);
    static void RemoveHook(ConsoleHook hook);
    // Puts the console lock in use at the next output.
    static void InitializationCompleted();
};

void NativeDebugOutput(const char* text);

class Assert {
public:
    using AssertFunction = void (*)(const char* file, uint32_t line, const char* expression, const char* message);
    static bool m_assertEnabled;
    // With onlyIfDefault, a callback other than the default one stays. Returns
    // the previous callback.
    static AssertFunction ReplaceAssertFunction(AssertFunction function, bool onlyIfDefault);
    static bool IsAssertEnabled() { return m_assertEnabled; }
    static void DefaultAssertFunction(const char* file, uint32_t line, const char* expression,
                                      const char* message);
    static AssertFunction GetAssertFunction();
};

// Stops in the debugger; the host has no debug monitor, so it records the
// break and sends the program's fatal hook the report.
void HardwareBreak(const char* report);

// --- start and shutdown -----------------------------------------------------
enum NotifyPhase : int32_t {
    NOTIFY_START = 0,
    NOTIFY_SHUTDOWN = 1,
};
using NotifyFunction = void (*)(NotifyPhase phase, uint32_t reserved, void* userData);

struct NotifySinkInfo {
    NotifyFunction callback;
    void* userData;
};

// A fixed vector of at most 8 sinks.
class InitNotifier {
public:
    static constexpr uint32_t kMaxSinks = 8;
    bool Add(NotifyFunction callback, void* userData);
    void Remove(NotifyFunction callback, void* userData);
    void Notify(NotifyPhase phase) const;
    uint32_t Count() const { return m_count; }
    void Clear() { m_count = 0; }

private:
    NotifySinkInfo m_sinks[kMaxSinks] = {};
    uint32_t m_count = 0;
};

class Initializer {
public:
    static InitNotifier& StartSinks();
    static InitNotifier& ShutdownSinks();
};

extern int32_t nbOfStartEngineCalls;
void StartEngine();
void ShutDownEngine();
bool IsEngineStarted();

// --- thread-local storage ---------------------------------------------------
struct LocalStorage {
    static constexpr uint32_t kSlotCount = 8;
    LocalStorage* left = nullptr;
    LocalStorage* right = nullptr;
    ThreadId key = 0;
    uintptr_t values[kSlotCount] = {};
};

// The edition's TLS tells its two notifier vectors of records joining
// (phase 0) and leaving (phase 1).
struct TlsSinks {
    InitNotifier added;
    InitNotifier removed;
    void Added() const { added.Notify(NOTIFY_START); }
    void Removed() const { removed.Notify(NOTIFY_SHUTDOWN); }
    void Clear() {
        added.Clear();
        removed.Clear();
    }
};

// The foundation's TLS over the edition's records, with its own OS
// thread-specific index (the foundation's TLS holds index 0).
inline constexpr int32_t kTlsOsIndex = 1;
using Tls = Vorn::BasicTls<LocalStorage, kTlsOsIndex, TlsSinks>;

class Thread;

// The foundation's registry over the edition's TLS: it installs its
// per-thread error callback in Error::ms_threadErrorCallback while the
// edition runs.
using ThreadRegistry = Vorn::BasicThreadRegistry<Tls, LocalStorage, Thread>;

// --- fixed-size string ------------------------------------------------------
template <uint32_t N, class C>
class StaticString {
public:
    // False when the source was cut; null gives the empty string.
    bool Set(const C* source) {
        uint32_t n = 0;
        if (source != nullptr) {
            while (n + 1 < N && source[n] != 0) {
                m_text[n] = source[n];
                ++n;
            }
        }
        m_text[n] = 0;
        return source == nullptr || source[n] == 0;
    }
    const C* Get() const { return m_text; }

private:
    C m_text[N] = {};
};

// --- threads ----------------------------------------------------------------
// The foundation's thread layout and events, with the edition's start, pause
// and resume: stacks from the sound memory, misuse reported on the console.
class Thread : public Vorn::ThreadBase {
public:
    Thread();
    ~Thread() override;

    void Pause() override;
    bool Resume(bool all) override;
    bool InternalStart(bool newStack) override;
    virtual void Reset();
    bool Start() { return InternalStart(false); }

    static void* ThreadRunCallback(void* thread);
    SndVorn::LocalStorage& Record() { return m_record; }

private:
    SndVorn::LocalStorage m_record;  // the base's own record is the foundation's, unused here
};

// --- formatter -----------------------------------------------------------
namespace StrFormat {
inline constexpr Vorn::StrFormat::Dialect kDialect{false, true, true, false};
int snprintf(char* buffer, uint32_t size, const char* format, ...);
int vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
}  // namespace StrFormat

}  // namespace SndVorn
