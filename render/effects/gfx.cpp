// Not built yet: effect lists and grass fields.
#include "render/effects/gfx.h"

// Not built yet.
void GFX_Free(GFX_tdst_List_**, int) {}
// Not built yet.
void GRA_GrassField_Reset() {}
