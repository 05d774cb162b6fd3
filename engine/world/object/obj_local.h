// Shared by the game object's .cpp files only.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"

// Zeroed engine-heap block; null when memory is out.
inline void* OBJ_p_AllocZero(uint32_t size, const char* tag) {
    void* p = _MEM_p_Alloc(size, tag);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}
template <typename T>
T* OBJ_AllocZero(const char* tag) {
    return static_cast<T*>(OBJ_p_AllocZero(sizeof(T), tag));
}

// Matrices the block holds for an identity word.
inline uint32_t OBJ_ul_MatrixCount(uint32_t identity) {
    return 1u + ((identity & OBJ_C_IdentityFlag_HasInitialPos) != 0) +
           ((identity & OBJ_C_IdentityFlag_FlashMatrix) != 0);
}

// --- obj_create.cpp ---
// A matrix block of n identity matrices (type bits 0x3C cleared), MEM2 first.
MATH_tdst_Matrix_* OBJ_pst_AllocMatrixBlock(uint32_t count);
// A volume record for the identity word (oriented with 0x80000), zeroed.
float* OBJ_pf_AllocBV(uint32_t identity);
OBJ_tdst_Hierarchy_* OBJ_pst_CreateHierarchy();
ANI_st_GameObjectAnim* OBJ_pst_CreateAnim();
void OBJ_FreeAnim(OBJ_tdst_GameObject_* object, int flag);
DYN_tdst_Dyna_* OBJ_pst_CreateDyna(OBJ_tdst_GameObject_* object);
COL_tdst_Base_* OBJ_pst_GetOrCreateColBase(OBJ_tdst_GameObject_* object);
void OBJ_AllocDetectionList(OBJ_tdst_GameObject_* object);
// Frees gizmo entries, extra buffer and record (each once).
void OBJ_FreeGizmo(OBJ_tdst_Base_* base);

// --- obj_delete.cpp ---
// Frees every part the object owns, then the record; no registration is
// undone. The visual is left alone when the delayed ring took it.
void OBJ_FreeOwnedParts(OBJ_tdst_GameObject_* object, int flag, bool visualQueued);
void OBJ_FreeEvents(OBJ_tdst_GameObject_* object);

// --- obj_identity.cpp ---
// Cached identity words refreshed and entries of the part's tables removed.
void OBJ_CleanTablesAfterLoss(OBJ_tdst_GameObject_* object, uint32_t lost);
