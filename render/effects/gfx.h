// Visual effects, particles and grass as the engine calls them. Not built
// yet: every call does nothing.
#pragma once

struct GFX_tdst_List_;

void GFX_Free(GFX_tdst_List_** list, int mode);
void GRA_GrassField_Reset();

struct OBJ_tdst_GameObject_;
struct GFX_tdst_Effect_;

// The effect lists of a world are addressed by their heads
// (WOR_tdst_World_::apst_GFX). Not built yet: nothing is created or found.
// The identifier, or -1 for one of 1024 or more or already used.
int GFX_i_AddSorted(GFX_tdst_List_** list, char kind, int id, OBJ_tdst_GameObject_* owner);
GFX_tdst_Effect_* GFX_pst_FindById(GFX_tdst_List_** list, int id);
int GFX_i_SetDeath(GFX_tdst_List_** list, GFX_tdst_Effect_* effect);
void GFX_Seti(GFX_tdst_List_** list, int id, int parameter, int value);
void GFX_Setf(GFX_tdst_List_** list, int id, int parameter, float value);
int GFX_FlagSet(GFX_tdst_List_** list, int id, int flag, int on);
