// Shared by the GX device's tests: the engine memory start, the device's
// public headers and the device fixture. The one place that includes the
// engine's test support.
#pragma once

#include "engine/testing/engine_memory.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "platform/sc/sc.h"
#include "render/gx/gxi_request.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/model/gdi_hooks.h"

// The device on the trace and raster back-ends, with the retraces on the
// auto-advancing virtual clock.
class GXDeviceTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        m_device = GXTestRig_Start();
    }
    void TearDown() override {
        delete m_device;
        GDI_g_Hooks = GDI_tdst_Hooks_{};
        SCHostSetSettings(SCHostSettings{});
        GXTestRig_Stop();
        memtest::EngineMemoryTest::TearDown();
    }
    GXInterface* m_device = nullptr;
};


