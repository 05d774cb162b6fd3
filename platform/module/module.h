// The console's module linker (OSLink, OSLinkFixed, OSUnlink) on the host.
// A module file on the disc is a native shared object; the caller reads it
// from the disc (so it can only come from the disc folder) and hands its
// bytes to OSLink, which loads them from memory with the host's
// shared-object loader and finds the module's entry points by name
// ("_prolog", "_epilog", "_unresolved"). The static mode registers a module
// linked into the binary under its disc name: OSLink then takes its entry
// points without loading anything. Main thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/os/os.h"

using OSModuleEntry = void (*)();

constexpr uint32_t OS_MODULE_HOST_NAME_SIZE = 64;

// A module as the linker keeps it. The caller fills the host fields with
// OSHostModuleInit; OSLink fills the rest. The console header's fields keep
// their names; on the host they describe the shared object: numSections and
// sectionInfoOffset are its section count and section-table offset (0 for a
// static module), the name is the disc name (nameOffset 0), the loader does
// the relocations (relOffset, impOffset, impSize and fixSize stay 0), and id
// counts the modules linked since start, from 1.
struct OSModuleHeader {
    uint32_t id;
    uint32_t numSections;
    uint32_t sectionInfoOffset;
    uint32_t nameOffset;
    uint32_t nameSize;
    uint32_t version;
    uint32_t bssSize;  // the host module keeps its own zero-initialised data
    uint32_t relOffset;
    uint32_t impOffset;
    uint32_t impSize;
    OSModuleEntry prolog;
    OSModuleEntry epilog;
    OSModuleEntry unresolved;
    uint32_t align;     // version 2 on
    uint32_t bssAlign;  // version 2 on
    uint32_t fixSize;   // version 3 on
    // Host
    const void* hostImage;
    uint32_t hostImageSize;
    char hostName[OS_MODULE_HOST_NAME_SIZE];
    void* hostHandle;  // the loader's handle; null for a static module
    BOOL hostLinked;
};

// Non-zero when the module is linked and has a prolog; 0 (the reason in
// OSHostModuleError) otherwise. bss may be null on the host. While a loaded
// module is linked, a processor fault in its code (or in code it called)
// ends the process with a line on standard error naming the module and the
// offset in it, and exit code 1; other faults reach the handler there before.
BOOL OSLink(OSModuleHeader* module, void* bss);
BOOL OSLinkFixed(OSModuleHeader* module, void* bss);
// Unloads a linked module; 0 when it was not linked.
BOOL OSUnlink(OSModuleHeader* module);

// Host control.
// Prepares a module record: its disc name (kept to 63 characters) and, for
// a loaded module, the file's bytes, which must stay alive while it is linked.
void OSHostModuleInit(OSModuleHeader* module, const char* name, const void* image, uint32_t imageSize);
// Static mode: a module linked into the binary, found by its disc name
// (compared without regard to the case of 'A'-'Z'). 0 when the table of
// eight is full or the prolog is null.
BOOL OSHostRegisterStaticModule(const char* name, OSModuleEntry prolog, OSModuleEntry epilog);
BOOL OSHostIsStaticModule(const char* name);
void OSHostClearStaticModules();
// Null when a module file's structures that the host loader reads (its
// header, program and section tables, dynamic section, string, symbol, hash
// and version tables and relocations) lie within the file and the memory
// its segments take; otherwise what is wrong. OSLink refuses a module that
// fails it, before the loader sees it.
const char* OSHostCheckModuleImage(const void* bytes, uint64_t size);
// The watchdog over the calling thread: while progress() (a count of ended
// frames) stays the same for the given seconds and the thread is found in
// a linked module's code, the process ends with a line on standard error
// naming the module and where it is stuck, and exit code 1. A null
// progress or 0 seconds stops it; a second call replaces the first.
void OSHostModuleWatchdog(uint32_t (*progress)(), uint32_t seconds);
// Marks the calling thread as inside a call from the program into a linked
// module's routine while it lives (calls nest). A routine that ends in a
// jump to where no code is (a tail call through a null pointer) leaves no
// trace of itself on the stack; the fault handler names the routine's module
// from this mark. Callers wrap each call of a module's routine
// (OSHostCallModule does).
class OSHostModuleCall {
public:
    explicit OSHostModuleCall(const void* routine);
    ~OSHostModuleCall();
    OSHostModuleCall(const OSHostModuleCall&) = delete;
    OSHostModuleCall& operator=(const OSHostModuleCall&) = delete;

private:
    const void* outer_;
};
// Calls a linked module's routine (its start or end routine, a routine it
// handed to the program) marked as above: every call from the program into
// a module goes through here.
template <typename Result, typename... Parameters, typename... Arguments>
Result OSHostCallModule(Result (*routine)(Parameters...), Arguments&&... arguments) {
    OSHostModuleCall call(reinterpret_cast<const void*>(routine));
    return routine(std::forward<Arguments>(arguments)...);
}
// Why the last OSLink or OSUnlink failed ("" after a success).
const char* OSHostModuleError();
