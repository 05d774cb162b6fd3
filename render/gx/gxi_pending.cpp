// Material set-up, primitive drawing and after-effects that this device calls
// but that are not built yet: empty bodies with their final names.
#include "render/gx/gxi_init.h"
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
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_*) {}
// Not built yet.
void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_*) {}
