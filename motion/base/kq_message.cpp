// Kit messages and the halt, over the platform's report function and its one
// fatal hook; the static-cleanup list.
#include "motion/base/kq_message.h"

#include <cstdio>
#include <cstring>

#include "platform/os/os.h"

namespace Kiviq {

namespace {

// Prints the kit's messages through the kqPrintF hook and halts on fatal ones. A consoleMsgClass
// adjusts the global verbosity when it is built, vprint reads it to show or drop the text, and the
// destructor halts if needed and then puts the old verbosity back. kqFatalAt runs that whole
// sequence, which ends in kqExit and OSFatal. Cleanup objects link themselves into a separate list
// that cleanupAll walks.
constexpr int kMessageBufferSize = 2048;

}  // namespace

kqPrintFunction kqPrintF = &dolphinPrintF;

void dolphinPrintF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The kit's banner and messages are for its developers: diagnostics.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OSHostDetail("%s", text);
}

int kqVSPrintF(char* buffer, int size, const char* format, va_list args) {
    if (!buffer || size <= 0) return 0;
    return std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
}

namespace consoleExceptionUtil {

int verbose = 0;
bool showWarnings = true;
bool prolix = false;
bool fatalWarnings = false;
const char* lastMessageFile = nullptr;
int lastMessageLine = 0;

int getVerbose() { return verbose; }

void setVerbose(int value) { verbose = value; }

consoleMsgClass::consoleMsgClass(bool fatalMessage, bool warningMessage, const char* file,
                                 int line)
    : fatal(fatalMessage), warning(warningMessage), savedVerbose(verbose) {
    lastMessageFile = file;
    lastMessageLine = line;
    if (fatal || (warning && showWarnings)) {
        verbose = -1;
    } else if (warning) {
        // A hidden warning forces 0, so vprint drops it even when the verbosity was 2 or more.
        verbose = 0;
    }
}

consoleMsgClass::~consoleMsgClass() {
    // The halt depends on the flags alone: with fatalWarnings set, even a hidden warning stops
    // here.
    if (fatal || (warning && fatalWarnings)) kqError();
    verbose = savedVerbose;
}

consoleMsgClass& consoleMsgClass::printBacktrace(int) { return *this; }

void consoleMsgClass::operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void consoleMsgClass::vprint(const char* format, va_list args) {
    if (verbose != -1 && verbose < 2) return;
    char buffer[kMessageBufferSize] = {};
    if (verbose == -1 || prolix) kqPrintF("Kiviq: ");
    kqVSPrintF(buffer, kMessageBufferSize, format, args);
    // The finished text goes in as an argument, so percent signs in it are not read as
    // conversions.
    kqPrintF("%s", buffer);
    if (format[0] != '\0') kqPrintF("\n");
}

void ignoref(const char*, ...) {}

}  // namespace consoleExceptionUtil

void kqExit(int status) {
    kqPrintF("Machine halt.\n");
    const char* file = consoleExceptionUtil::lastMessageFile;
    OSFatal("Kiviq: machine halt (status %d) after a message from %s:%d", status,
            file ? file : "?", consoleExceptionUtil::lastMessageLine);
}

void kqError() { kqExit(1); }

void kqFatalAt(const char* file, int line, const char* format, ...) {
    // The halt comes from this object's destructor, at the end of the function, so the text is
    // printed first.
    consoleExceptionUtil::consoleMsgClass message(true, false, file, line);
    va_list args;
    va_start(args, format);
    message.printBacktrace(1).vprint(format, args);
    va_end(args);
}

// Constant-initialised, so it is already null when static cleanup objects in other source files
// link themselves.
cleanupObject* cleanupObject::first = nullptr;

cleanupObject::cleanupObject() : next(first) { first = this; }

cleanupObject::~cleanupObject() = default;

void cleanupObject::cleanupAll() {
    for (cleanupObject* object = first; object; object = object->next) object->cleanup();
}

}  // namespace Kiviq
