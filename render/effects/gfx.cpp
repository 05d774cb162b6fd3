// Not built yet: effect lists and grass fields.
#include "render/effects/gfx.h"

// Not built yet.
void GFX_Free(GFX_tdst_List_**, int) {}
// Not built yet.
void GRA_GrassField_Reset() {}
// Not built yet: no effect is made.
int GFX_i_AddSorted(GFX_tdst_List_**, char, int, OBJ_tdst_GameObject_*) { return -1; }
// Not built yet.
GFX_tdst_Effect_* GFX_pst_FindById(GFX_tdst_List_**, int) { return nullptr; }
// Not built yet.
int GFX_i_SetDeath(GFX_tdst_List_**, GFX_tdst_Effect_*) { return 0; }
// Not built yet.
void GFX_Seti(GFX_tdst_List_**, int, int, int) {}
// Not built yet.
void GFX_Setf(GFX_tdst_List_**, int, int, float) {}
// Not built yet.
int GFX_FlagSet(GFX_tdst_List_**, int, int, int) { return 0; }
