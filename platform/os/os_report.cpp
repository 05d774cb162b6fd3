// Debug output and the one fatal hook of the program.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/os/os_local.h"

namespace {

std::atomic<OSReportHook> g_reportHook{nullptr};
// Every thread reports (the sound thread, the disc-error thread, the main
// loop), while a hook is usually a plain function that keeps lines; it gets
// them one at a time. Recursive, so that a hook may report in turn.
std::recursive_mutex g_reportLock;

void DefaultFatal(const char* message) {
    std::fprintf(stderr, "FATAL: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

std::atomic<OSFatalHook> g_fatalHook{&DefaultFatal};

}  // namespace

void OSVReport(const char* fmt, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (OSReportHook hook = g_reportHook.load()) {
        std::lock_guard<std::recursive_mutex> serial(g_reportLock);
        hook(text);
    } else {
        std::fputs(text, stderr);
    }
}

void OSReport(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    OSVReport(fmt, args);
    va_end(args);
}

void OSSetReportHook(OSReportHook hook) { g_reportHook.store(hook); }

namespace {
std::atomic<bool> g_verbose{false};
}  // namespace

void OSHostSetVerbose(bool verbose) { g_verbose.store(verbose); }
bool OSHostIsVerbose() { return g_verbose.load(); }

void OSHostDetail(const char* fmt, ...) {
    if (g_reportHook.load() == nullptr && !g_verbose.load()) return;
    va_list args;
    va_start(args, fmt);
    OSVReport(fmt, args);
    va_end(args);
}

OSFatalHook OSSetFatalHook(OSFatalHook hook) {
    return g_fatalHook.exchange(hook ? hook : &DefaultFatal);
}

static void VFatal(const char* prefix, const char* fmt, va_list args) {
    char text[1024];
    int used = std::snprintf(text, sizeof text, "%s", prefix);
    if (used < 0) used = 0;
    if (static_cast<size_t>(used) < sizeof text) {
        std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), fmt, args);
    }
    g_fatalHook.load()(text);
}

void OSFatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VFatal("", fmt, args);
    va_end(args);
}

void OSPanic(const char* file, int line, const char* fmt, ...) {
    // The program restarts the console on any panic; the message is logged
    // first so that the cause is not lost.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt != nullptr ? fmt : "", args);
    va_end(args);
    OSReport("PANIC %s:%d: %s\n", file != nullptr ? file : "?", line, text);
    OSResetSystem(OS_RESET_RESTART, 0, 0);
}

namespace {
std::atomic<OSResetHook> g_resetHook{nullptr};
}  // namespace

OSResetHook OSSetResetHook(OSResetHook hook) { return g_resetHook.exchange(hook); }

void OSResetSystem(int32_t reset, uint32_t resetCode, BOOL forceMenu) {
    if (OSResetHook hook = g_resetHook.load()) {
        hook(reset, resetCode, forceMenu);
        return;
    }
    OSFatal("OSResetSystem(%d, %u, %d): the host has no console to restart", reset, resetCode,
            forceMenu);
}
