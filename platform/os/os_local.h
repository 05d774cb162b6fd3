// Shared only by platform/os's own files.
#pragma once

#include "platform/os/os.h"

// os_thread.cpp: blocks the caller while another thread has asked it to
// suspend; called at every blocking point of the layer.
void os_SuspendPoint();

// os_time.cpp: the current time in ticks, real or virtual.
OSTime os_Now();
