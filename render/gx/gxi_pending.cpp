// Texture reloads that this device calls but that are not built yet: empty
// bodies with their final names.
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"

// Not built yet.
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_*) {}
// Not built yet.
void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_*) {}
