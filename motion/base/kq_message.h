// The kit's three reporting channels (print hook, message object, discarding
// warning sink), its halt, and the static-cleanup list that the kit's close
// runs. Settings and the cleanup list are unguarded globals: one thread at a
// time, like every kit call.
#pragma once

#include <cstdarg>

namespace Kiviq {

// Every line the kit prints goes through this hook. Its initial value,
// dolphinPrintF, hands the text to the platform's debug report.
using kqPrintFunction = void (*)(const char* format, ...);
extern kqPrintFunction kqPrintF;
void dolphinPrintF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into buffer, never writing past size bytes (the text is cut and
// always terminated). Returns the length the whole text would have had.
int kqVSPrintF(char* buffer, int size, const char* format, va_list args);

namespace consoleExceptionUtil {

// A message shows only while the verbosity is -1 (set while a fatal message
// or a shown warning is made) or 2 and more.
extern int verbose;
extern bool showWarnings;
extern bool prolix;
extern bool fatalWarnings;
// Where the last message came from (kept, never printed).
extern const char* lastMessageFile;
extern int lastMessageLine;

int getVerbose();
void setVerbose(int value);

// One message: construct with its kind and source position, call it once
// with the text, let it go out of scope. A fatal message (and a warning while
// fatalWarnings is set) halts in the destructor.
class consoleMsgClass {
public:
    consoleMsgClass(bool fatal, bool warning, const char* file, int line);
    ~consoleMsgClass();
    consoleMsgClass(const consoleMsgClass&) = delete;
    consoleMsgClass& operator=(const consoleMsgClass&) = delete;

    consoleMsgClass& printBacktrace(int depth);
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char* format, va_list args);

private:
    bool fatal;
    bool warning;
    int savedVerbose;
};

// The sink of every non-fatal warning: formats nothing, prints nothing.
void ignoref(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace consoleExceptionUtil

// The halt: prints "Machine halt.\n" and hands the stop to the program's
// fatal hook. When that hook returns (tests), the caller carries on with a
// failure result.
void kqExit(int status);
void kqError();

// A fatal message from file:line, then the halt.
void kqFatalAt(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// An element of the static-cleanup list. Each element links itself at the
// head of the list when it is built; the kit's close runs every element's
// cleanup, newest first. A cleanup must tolerate running with nothing left
// to free, since every close runs the whole list again.
class cleanupObject {
public:
    cleanupObject();
    virtual ~cleanupObject();
    cleanupObject(const cleanupObject&) = delete;
    cleanupObject& operator=(const cleanupObject&) = delete;

    virtual void cleanup() = 0;
    // Keeps a static cleanup object in use; changes nothing.
    cleanupObject& ref() { return *this; }

    static void cleanupAll();
    static cleanupObject* first;

private:
    cleanupObject* next;
};

}  // namespace Kiviq
