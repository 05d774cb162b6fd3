// Test support of the GX device for the tests of every layer above it: the
// device on the host's trace and raster back-ends, its retraces on the
// auto-advancing virtual clock, and the tear-down that lets the next test
// start it again in the same process. Main thread.
#pragma once

#include "platform/gx/gx.h"

class GXInterface;

// A new device (not attached, not made current) on the back-end; the caller
// deletes it before GXTestRig_Stop.
GXInterface* GXTestRig_Start(GXHostBackEnd backEnd = GXHostBackEnd::TraceAndRaster);
// Everything GXTestRig_Start set up, back to the real clock.
void GXTestRig_Stop();
