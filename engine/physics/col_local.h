// Shared only by engine/physics's collision files.
#pragma once

#include <cstdint>

#include "engine/physics/col.h"

// ---- col_alloc.cpp ----
// Engine memory, zero-filled; null when memory runs out.
void* COL_p_AllocZero(uint32_t bytes);
// A copy of a primitive block of the kind (null for another kind).
void* COL_p_CopyShape(uint8_t kind, const void* shape);
void COL_FreeZones(COL_tdst_ZDx_* zones, uint32_t count);
void COL_FreeGameMatList(COL_tdst_GameMatList_* list);
// Frees the cob whatever its count (the loader's own failed records).
void COL_DestroyCob(COL_tdst_Cob_* cob);
// A zeroed instance with activation 0xFFFF and an identity old matrix.
COL_tdst_Instance_* COL_pst_NewInstance();
// A new instance record like source, its zone table aimed at its own copies.
COL_tdst_Instance_* COL_pst_CopyInstance(const COL_tdst_Instance_* source);
void COL_DestroyInstance(COL_tdst_Instance_* instance);
// A new map over the same cobs (each counted once more), with the source's
// mask, flags and kept byte and no event object; null without memory.
COL_tdst_ColMap_* COL_pst_CopyColMap(const COL_tdst_ColMap_* source);
