// SDL's subsystems are started and stopped by several of the host's threads
// (the window's, the sound's, the remotes'), while SDL's own bookkeeping of
// them, its hints and the start of its clock, are not safe to change from
// two threads at once: every start, stop and hint goes through this one lock.
#pragma once

#include <SDL2/SDL.h>

#include <mutex>

std::mutex& OSHostSdlLock();

inline int OSHostSdlStart(Uint32 subsystems) {
    const std::lock_guard<std::mutex> hold(OSHostSdlLock());
    return SDL_InitSubSystem(subsystems);
}

inline void OSHostSdlStop(Uint32 subsystems) {
    const std::lock_guard<std::mutex> hold(OSHostSdlLock());
    SDL_QuitSubSystem(subsystems);
}

// SDL's hints are a list it changes without a lock of its own.
inline void OSHostSdlSetHint(const char* name, const char* value) {
    const std::lock_guard<std::mutex> hold(OSHostSdlLock());
    SDL_SetHint(name, value);
}

// SDL whole, once no subsystem is in use.
inline void OSHostSdlQuitWhenUnused() {
    const std::lock_guard<std::mutex> hold(OSHostSdlLock());
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}
