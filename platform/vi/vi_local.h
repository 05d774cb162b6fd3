// Shared only by platform/vi's own files: the window that shows presented
// frames.
#pragma once

#include "platform/vi/vi.h"

// ---- vi_window.cpp ----
// Starts the window thread (SDL2 is used only on it). Without a display it
// logs one line and the run goes on without a window.
void vi_WindowStart(const VIHostConfig& config);
// Stops the thread and closes the window.
void vi_WindowStop();
// Hands a presented frame to the window (the latest one wins); called under
// the global interrupt lock, so it only copies.
void vi_WindowPresent(const VIHostFrame& frame);
