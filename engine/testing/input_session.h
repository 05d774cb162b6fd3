// Test support: the engine's input module over the host remote model, on the
// manual virtual clock, for tests and benchmarks that read remotes through
// INO. Needs the foundation library started (its device manager); starts
// the engine clock only when none exists. Main thread; one session at a time.
#pragma once

#include <cstdint>

#include "platform/wpad/wpad_host.h"

class CTimeManager;

class InputSession {
public:
    InputSession() = default;
    InputSession(const InputSession&) = delete;
    InputSession& operator=(const InputSession&) = delete;
    ~InputSession();

    // The remotes play the source (not owned, must outlive the session).
    // False when the foundation's device manager is not running.
    [[nodiscard]] bool Start(WPADHostSource* source);
    void Stop();

    // One frame of ms milliseconds: the virtual clock, the engine clock, the
    // remote model, then INO_Update.
    void Frame(uint32_t ms = 16);
    // The same without moving the virtual clock (the caller moved it).
    void FrameAtCurrentTime();

private:
    bool m_started = false;
    CTimeManager* m_clock = nullptr;  // owned when the session made it
};
