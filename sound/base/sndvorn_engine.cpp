// The edition's start and shutdown, its error routing, console, assertion
// hook and formatter dialect. The private initializer (TLS, thread registry)
// is built in one static buffer by the first StartEngine. Console output is
// serialised by the console lock once initialisation has completed.
#include <cstdio>
#include <new>

#include "foundation/vorn_engine.h"
#include "platform/os/os.h"
#include "sound/base/sndvorn.h"

namespace SndVorn {

// Brings the SndVorn layer up and down by a call count and supplies an error word, a console that
// passes text to hooks, an assertion handler, a formatter and the start and shutdown sinks. The
// first StartEngine builds the TLS, then the thread registry, then routes assertions to the
// console and arms its lock; only then are the start sinks told. The last ShutDownEngine tells its
// sinks while that state still stands, then takes it down.
const RunTimeConfig RunTimeConfig::g_CurrentConfig = {RunTimeConfig::DEBUG_OUTPUT_OS_REPORT, 12288};
uint32_t VornLogManager::m_VornLogFilter = 0xFF00002Du;

// --- errors ------------------------------------------------------------------

Vorn::ThreadErrorCallbackSlot Error::ms_threadErrorCallback{&Error::DefaultErrorCallback};
// One word for the whole program, not one per thread, used while the slot points at the default
// callback.
std::atomic<uint32_t> Error::m_defaultError{0};

void Error::DefaultErrorCallback(bool read, uint32_t& error) { Vorn::AccessErrorWord(m_defaultError, read, error); }

void Error::SetLastError(uint32_t code) {
    Vorn::CallErrorSlot(ms_threadErrorCallback, &DefaultErrorCallback, false, code);
}

uint32_t Error::GetLastError() {
    uint32_t code = 0;
    Vorn::CallErrorSlot(ms_threadErrorCallback, &DefaultErrorCallback, true, code);
    return code;
}

// --- console -----------------------------------------------------------------

namespace {

// Three states: off, armed (useAtNextOutput) and on (inUse). Output makes the step from armed to
// on.
struct SafeLock {
    BlockingLock lock;
    bool inUse = false;
    bool useAtNextOutput = false;
};

// Slots 0 to count - 1 are filled without gaps, in calling order. The default output takes slot 0,
// hence the starting count of 1.
struct Console {
    ConsoleHook hooks[ConsoleOut::kMaxHooks] = {&ConsoleOut::DefaultConsoleOutput};
    uint32_t count = 1;
    SafeLock lock;
};

// Built at first use, so text printed from a static constructor finds a console whatever the order
// of initialisation.
Console& TheConsole() {
    static Console console;
    return console;
}

}  // namespace

void NativeDebugOutput(const char* text) {
    if (RunTimeConfig::g_CurrentConfig.nativeDebugOutput != RunTimeConfig::DEBUG_OUTPUT_OS_REPORT ||
        text == nullptr) {
        return;
    }
    // With the scheduler off, no other thread is switched in halfway through the report.
    OSDisableScheduler();
    OSReport("%s", text);
    OSEnableScheduler();
}

void ConsoleOut::DefaultConsoleOutput(uint32_t channelMask, const char* text) {
    // The top eight bits don't count here: 0x01000000 alone prints nothing, 0x01000001 prints.
    if ((channelMask & 0x00FFFFFFu) != 0) NativeDebugOutput(text);
}

void ConsoleOut::Output(uint32_t channelMask, const char* text) {
    Console& console = TheConsole();
    if (console.lock.useAtNextOutput) {
        console.lock.useAtNextOutput = false;
        console.lock.inUse = true;
    }
    if (console.lock.inUse) console.lock.lock.Lock();
    for (uint32_t i = 0; i < console.count; ++i) console.hooks[i](channelMask, text);
    if (console.lock.inUse) console.lock.lock.Unlock();
}

void ConsoleOut::Print(uint32_t channelMask, const char* format, ...) {
    char text[kPrintBytes];
    va_list args;
    va_start(args, format);
    StrFormat::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Output(channelMask, text);
}

void ConsoleOut::PrintLine(uint32_t channelMask, const char* text) { Output(channelMask, text); }

bool ConsoleOut::AddHook(ConsoleHook hook) {
    Console& console = TheConsole();
    AutoLock<BlockingLock> guard(console.lock.lock);
    // Duplicates are not refused: a hook added twice takes two slots and gets each text twice.
    if (hook == nullptr || console.count == kMaxHooks) return false;
    console.hooks[console.count++] = hook;
    return true;
}

void ConsoleOut::RemoveHook(ConsoleHook hook) {
    Console& console = TheConsole();
    AutoLock<BlockingLock> guard(console.lock.lock);
    for (uint32_t i = 0; i < console.count; ++i) {
        if (console.hooks[i] != hook) continue;
        // Closes the gap and keeps the order: removing slot 1 of 3 moves slot 2 down and leaves
        // count 2. Only the first match goes.
        for (uint32_t j = i + 1; j < console.count; ++j) console.hooks[j - 1] = console.hooks[j];
        --console.count;
        return;
    }
}

void ConsoleOut::InitializationCompleted() { TheConsole().lock.useAtNextOutput = true; }

// --- assertions ----------------------------------------------------------------

bool Assert::m_assertEnabled = true;

namespace {

// Null stands for the default handler; GetAssertFunction turns it into the real address, so its
// callers never see null.
Assert::AssertFunction g_assertFunction = nullptr;

}  // namespace

void HardwareBreak(const char* report) {
    Vorn::Platform::GetRef().VornHwBreakInit();
    OSFatal("%s", report);
}

void Assert::DefaultAssertFunction(const char* file, uint32_t line, const char* expression, const char* message) {
    if (!m_assertEnabled) return;
    char text[256];
    std::snprintf(text, sizeof text, "\n\nASSERT FAILURE: %s(%s) at %s:%u\n", expression, message, file, line);
    HardwareBreak(text);
}

Assert::AssertFunction Assert::GetAssertFunction() {
    return g_assertFunction != nullptr ? g_assertFunction : &DefaultAssertFunction;
}

// With onlyIfDefault set, a handler installed by someone else stays, and the return value tells:
// the change was made only if it is DefaultAssertFunction. Passing null as function brings the
// default back.
Assert::AssertFunction Assert::ReplaceAssertFunction(AssertFunction function, bool onlyIfDefault) {
    const AssertFunction previous = GetAssertFunction();
    if (onlyIfDefault && previous != &DefaultAssertFunction) return previous;
    g_assertFunction = function;
    return previous;
}

void ConsoleOut::ConsoleAssertCb(const char* file, uint32_t line, const char* expression, const char* message) {
    Print(CHANNEL_ASSERT, "\n\n%s(%u) : ASSERT FAILURE: %s(%s)\n", file, line, expression, message);
    HardwareBreak("ASSERT FAILURE");
}

// --- formatter -------------------------------------------------------------

namespace StrFormat {

int snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    return Vorn::StrFormat::vsnprintfDialect(buffer, size, format, args, kDialect);
}

}  // namespace StrFormat

// --- notifiers -------------------------------------------------------------

bool InitNotifier::Add(NotifyFunction callback, void* userData) {
    if (callback == nullptr || m_count == kMaxSinks) return false;
    m_sinks[m_count++] = NotifySinkInfo{callback, userData};
    return true;
}

void InitNotifier::Remove(NotifyFunction callback, void* userData) {
    for (uint32_t i = 0; i < m_count; ++i) {
        // Both halves must match, so one callback registered with two userData values is two
        // separate sinks.
        if (m_sinks[i].callback != callback || m_sinks[i].userData != userData) continue;
        for (uint32_t j = i + 1; j < m_count; ++j) m_sinks[j - 1] = m_sinks[j];
        --m_count;
        return;
    }
}

void InitNotifier::Notify(NotifyPhase phase) const {
    for (uint32_t i = 0; i < m_count; ++i) m_sinks[i].callback(phase, 0, m_sinks[i].userData);
}

InitNotifier& Initializer::StartSinks() {
    static InitNotifier sinks;
    return sinks;
}

InitNotifier& Initializer::ShutdownSinks() {
    static InitNotifier sinks;
    return sinks;
}

// --- start and shutdown ------------------------------------------------------

int32_t nbOfStartEngineCalls = 0;

namespace {

// The edition's state, in member order: the TLS, then the thread registry.
class PrivateInitializer {
public:
    // Each pRef is set before its Constructor runs, so code called from there can already reach
    // the object. Passing true keeps an assertion handler that was installed before the start.
    PrivateInitializer() {
        Tls::pRef = &m_tls;
        m_tls.Constructor();
        ThreadRegistry::pRef = &m_registry;
        m_registry.Constructor(&Error::ms_threadErrorCallback, &Error::DefaultErrorCallback);
        Assert::ReplaceAssertFunction(&ConsoleOut::ConsoleAssertCb, true);
        ConsoleOut::InitializationCompleted();
    }
    ~PrivateInitializer() {
        m_registry.Destructor();
        ThreadRegistry::pRef = nullptr;
        m_tls.Destructor();
        Tls::pRef = nullptr;
        // A handler installed since the start is left alone; only our own is replaced by the
        // default.
        if (Assert::GetAssertFunction() == &ConsoleOut::ConsoleAssertCb) {
            Assert::ReplaceAssertFunction(nullptr, false);
        }
    }

private:
    Tls m_tls;
    ThreadRegistry m_registry;
};

// Static storage for placement new: the object needs no heap block, and no destructor runs by
// itself at program exit.
alignas(PrivateInitializer) unsigned char g_initializerBuffer[sizeof(PrivateInitializer)];
PrivateInitializer* g_initializer = nullptr;

}  // namespace

void StartEngine() {
    if (nbOfStartEngineCalls++ != 0) return;
    g_initializer = new (g_initializerBuffer) PrivateInitializer();
    Initializer::StartSinks().Notify(NOTIFY_START);
}

void ShutDownEngine() {
    // A shutdown without a start is ignored; otherwise the count would drop below 0 and the next
    // StartEngine would build nothing.
    if (nbOfStartEngineCalls == 0) return;
    if (--nbOfStartEngineCalls != 0) return;
    Initializer::ShutdownSinks().Notify(NOTIFY_SHUTDOWN);
    g_initializer->~PrivateInitializer();
    g_initializer = nullptr;
}

// Follows the built object, not the count: false while the constructor still runs, true inside
// both the start and the shutdown sinks.
bool IsEngineStarted() { return g_initializer != nullptr; }

}  // namespace SndVorn
