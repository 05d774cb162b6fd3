// The foundation library's start and shutdown as one unit. StartEngine builds
// every singleton of the library in a fixed order from the run-time
// configuration; ShutDownEngine destroys them in reverse. Starts nest: only
// the first builds and only the matching last shutdown destroys. Main thread,
// before any library thread exists and after all have stopped.
#pragma once

#include <cstdint>

namespace Vorn {

void StartEngine();
void ShutDownEngine();
// True while the library is started.
bool IsEngineStarted();

class PrivateInitializer;
// The initializer while the library runs, else null.
extern PrivateInitializer* pVornEngine;

// Platform debugging aids.
class Platform {
public:
    static Platform& GetRef();
    // The general allocator's break hook: prepares a handler for an attached
    // debugger on its first call in a run. The host has no debug monitor, so
    // it only records that it ran.
    void VornHwBreakInit();
    bool IsBreakHookInstalled() const { return m_breakHookInstalled; }

private:
    bool m_breakHookInstalled = false;
};

}  // namespace Vorn
