/*
 * Puts the device on a virtual video clock and takes it down again in a fixed order, leaving the
 * real clock for whatever runs next.
 */
#include "render/gx/testing/gx_device_rig.h"

#include "platform/gx/gx.h"
#include "platform/os/os.h"
#include "platform/vi/vi.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"

GXInterface* GXTestRig_Start(GXHostBackEnd backEnd) {
    // Set before VIInit so that the first retraces already run on virtual time.
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    VIHostConfig vi;
    vi.source = VIRetraceSource::VirtualClock;
    VIHostSetConfig(vi);
    VIInit();
    GXHostSetConfig({backEnd});
    GXI_ComputeXFBSize();
    return new GXInterface();
}

void GXTestRig_Stop() {
    GXI_WiiStrapThread_stop();
    GXI_free_font();
    GXI_Close();
    GXI_FreeVertexSpace();
    VIHostShutdown();
    OSSetClockMode(OSClockMode::Real);
}
