// After-effects and texture reloads that this device calls but that are not
// built yet: empty bodies with their final names.
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"

// Not built yet.
void GXI_AfterFX_Init() {}
// Not built yet.
void AfterFX_TextureInit() {}
// Not built yet.
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_*) {}
// Not built yet.
void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_*) {}
