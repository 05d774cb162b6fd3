// The engine log: the single entry for engine messages. Messages are
// formatted into a 2,048-byte buffer and handed to the sink, which starts at
// the console report (OSReport), so that a failure logged before anyone set
// a sink is seen. No state besides the sink: any thread may log.
#pragma once

#include <cstdarg>
#include <cstdint>

// The severity number the callers pass (0 to 3).
using eMSGSeverity = int32_t;

constexpr uint32_t LOG_Cul_MessageSize = 2048;
constexpr int32_t LOG_Cl_EngineVersion = 279;
constexpr int32_t LOG_Cl_EngineRevision = 44;

// Writes the start text.
void LOG_InitModule();
void LOG_CloseModule();
void LOG_OpenLogFile();
void LOG_CloseLogFile();

void LOG_Msg(uint32_t id, eMSGSeverity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LOG_vMsg(uint32_t id, eMSGSeverity severity, const char* format, va_list args);
// The sink: text is already formatted and is not read as a format.
void LOG_Message(uint32_t id, eMSGSeverity severity, const char* file, int32_t line, int32_t column,
                 uint32_t flags, const char* text);
void LOG_WriteToLogFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Errors (severity 2 and up) this thread has logged so far: a caller can
// tell whether a call it made said anything.
uint32_t LOG_ul_ErrorsSaidOnThisThread();
// Always 0.
int32_t LOG_MediaErrorHandler();

// Where messages go: LOG_ConsoleSink by default; null discards them. Returns
// the sink it replaces. LOG_WriteToLogFile text arrives with id 0 and
// severity 0.
using LOG_tdpfn_Sink = void (*)(uint32_t id, eMSGSeverity severity, const char* text);
LOG_tdpfn_Sink LOG_SetSink(LOG_tdpfn_Sink sink);
// The default sink: each message as one console report line.
void LOG_ConsoleSink(uint32_t id, eMSGSeverity severity, const char* text);
