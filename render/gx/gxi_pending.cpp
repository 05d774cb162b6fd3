// Material set-up, primitive drawing and after-effects that this device calls
// but that are not built yet: empty bodies with their final names.
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_pending.h"
#include "render/gx/gxi_request.h"

// Not built yet.
void GXI_RectangleBatcher::Flush() {}
// Not built yet.
void GXI_AfterFX_Init() {}
// Not built yet.
void GXI_DrawRectangle(float, float, float, float, uint32_t, uint32_t) {}
// Not built yet.
void GXI_DrawLine(const MATH_tdst_Vector_*, const MATH_tdst_Vector_*, uint32_t) {}
// Not built yet.
void GXI_Palette_LoadData(uint32_t, uint32_t) {}
// Not built yet.
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_*) {}
// Not built yet.
void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_*) {}

namespace {
SCHostSettings g_pendingSettings;
}  // namespace

// Not built yet.
uint8_t SCGetAspectRatio() { return g_pendingSettings.aspectRatio; }
// Not built yet.
uint8_t SCGetProgressiveMode() { return g_pendingSettings.progressiveMode; }
// Not built yet.
uint8_t SCGetEuRgb60Mode() { return g_pendingSettings.euRgb60Mode; }
// Not built yet.
void SCHostSetSettings(const SCHostSettings& settings) { g_pendingSettings = settings; }
// Not built yet: the language module is not on this branch.
int32_t GXI_l_CurrentLocaleNumber() { return 0; }
