// The engine log. The sink pointer is the only state; it starts at the
// console report and is changed by tests and debugging tools while no other
// thread logs.
#include "engine/base/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/os/os.h"

namespace {

std::atomic<LOG_tdpfn_Sink> g_sink{&LOG_ConsoleSink};
thread_local uint32_t t_errorsSaid = 0;

// 73 asterisks, then the engine's version line.
constexpr char kStartText[] =
    "*************************************************************************"
    "\nEngine v%d-%d  Start - %s\n";
static_assert(sizeof("*************************************************************************") == 74);

}  // namespace

LOG_tdpfn_Sink LOG_SetSink(LOG_tdpfn_Sink sink) { return g_sink.exchange(sink); }

// Errors reach the console as reports; notes and warnings are diagnostics,
// printed in a verbose run only.
void LOG_ConsoleSink(uint32_t /*id*/, eMSGSeverity severity, const char* text) {
    const size_t length = std::strlen(text);
    const char* format = length > 0 && text[length - 1] == '\n' ? "%s" : "%s\n";
    if (severity >= 2) OSReport(format, text);
    else OSHostDetail(format, text);
}

void LOG_InitModule() { LOG_OpenLogFile(); }

void LOG_CloseModule() { LOG_CloseLogFile(); }

void LOG_OpenLogFile() {
    LOG_WriteToLogFile(kStartText, LOG_Cl_EngineVersion, LOG_Cl_EngineRevision, "Console");
}

void LOG_CloseLogFile() {}

void LOG_Msg(uint32_t id, eMSGSeverity severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LOG_vMsg(id, severity, format, args);
    va_end(args);
}

void LOG_vMsg(uint32_t id, eMSGSeverity severity, const char* format, va_list args) {
    char text[LOG_Cul_MessageSize];
    std::vsnprintf(text, sizeof text, format, args);
    LOG_Message(id, severity, nullptr, -1, 0, 0, text);
}

void LOG_Message(uint32_t id, eMSGSeverity severity, const char* /*file*/, int32_t /*line*/,
                 int32_t /*column*/, uint32_t /*flags*/, const char* text) {
    if (severity >= 2) ++t_errorsSaid;
    if (LOG_tdpfn_Sink sink = g_sink.load()) sink(id, severity, text);
}

void LOG_WriteToLogFile(const char* format, ...) {
    LOG_tdpfn_Sink sink = g_sink.load();
    if (sink == nullptr) return;
    char text[LOG_Cul_MessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink(0, 0, text);
}

int32_t LOG_MediaErrorHandler() { return 0; }

uint32_t LOG_ul_ErrorsSaidOnThisThread() { return t_errorsSaid; }
