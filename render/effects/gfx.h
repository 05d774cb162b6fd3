// Visual effects, particles and grass as the engine calls them. Not built
// yet: every call does nothing.
#pragma once

struct GFX_tdst_List_;

void GFX_Free(GFX_tdst_List_** list, int mode);
void GRA_GrassField_Reset();
