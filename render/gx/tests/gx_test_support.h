// Shared by the GX device's tests: the engine memory start and the device's
// public headers. The one place that includes the engine's test support.
#pragma once

#include "engine/testing/engine_memory.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"
