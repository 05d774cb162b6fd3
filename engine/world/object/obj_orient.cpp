// Orientation and the matrices of an object: global, initial, local and
// flash matrices, sight, banking, scale, and the return to the initial
// position. Main thread.
#include "engine/base/math/mth_rotation.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_local.h"

// Reads and writes an object's placement, held in one heap block: the global matrix first, the
// optional initial and flash matrices after it. The sight, banking, horizon, scale and zoom calls
// work directly on the global matrix and expect it to exist. The initial matrix can be expressed
// relative to a father, and the restore multiplies it back into a global one. Adding a flash
// matrix replaces the whole block, so matrix pointers taken earlier become invalid.
void OBJ_SetAbsoluteMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m) {
    MATH_CopyMatrix(object->pst_GlobalMatrix, m);
}
void OBJ_MakeAbsoluteMatrix(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* m) {
    MATH_CopyMatrix(m, object->pst_GlobalMatrix);
}
void OBJ_SetAbsolutePosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v) {
    MATH_SetTranslation(object->pst_GlobalMatrix, v);
}
void OBJ_SightSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v) {
    MATH_OrientMatrix_UsingSight(object->pst_GlobalMatrix, v, nullptr);
}
void OBJ_SightGeneralSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v, const MATH_tdst_Vector_* reference) {
    MATH_OrientMatrix_UsingSight(object->pst_GlobalMatrix, v, reference);
}
void OBJ_BankingSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v) {
    MATH_OrientMatrix_UsingBanking(object->pst_GlobalMatrix, nullptr, v);
}
void OBJ_BankingGeneralSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* reference,
                           const MATH_tdst_Vector_* v) {
    MATH_OrientMatrix_UsingBanking(object->pst_GlobalMatrix, reference, v);
}
void OBJ_SightGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    MATH_GetRowJ(out, object->pst_GlobalMatrix);
    // Sight is the opposite of the matrix's J row, hence the negation; unlike banking and horizon,
    // no normalising call follows.
    MATH_NegEqualVector(out);
}
void OBJ_BankingGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    MATH_GetRowK(out, object->pst_GlobalMatrix);
    MATH_NormalizeEqualVector(out);
}
void OBJ_HorizonGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    MATH_GetRowI(out, object->pst_GlobalMatrix);
    MATH_NormalizeEqualVector(out);
}
void OBJ_ScaleSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v) {
    MATH_SetScale(object->pst_GlobalMatrix, v);
    // Must follow the matrix change, so that the current bounding volume is computed with the new
    // scale.
    OBJ_ComputeBV(object, 0, OBJ_C_BV_Current);
}
void OBJ_ZoomSet(OBJ_tdst_GameObject_* object, float f) {
    MATH_SetZoom(object->pst_GlobalMatrix, f);
    OBJ_ComputeBV(object, 0, OBJ_C_BV_Current);
}

// Writes the flash matrix, first growing the block by one when the object has none. When memory is
// out, the old block and the identity flags stay as they were.
void OBJ_SetFlashMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m) {
    const MATH_tdst_Matrix_ copy = *m;  // m may lie in the block that moves
    MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(object);
    if (flash == nullptr) {
        // Counts the matrices present now: with an initial matrix but no flash, count is 2, the
        // new block holds 3 and the flash goes to index 2.
        const uint32_t count = OBJ_ul_MatrixCount(object->ul_IdentityFlags);
        MATH_tdst_Matrix_* block = OBJ_pst_AllocMatrixBlock(count + 1);
        if (block == nullptr) return;
        for (uint32_t i = 0; i < count; ++i) block[i] = object->pst_GlobalMatrix[i];
        _MEM_Free(object->pst_GlobalMatrix);
        object->pst_GlobalMatrix = block;
        // Set only once the larger block is in place, because OBJ_ul_MatrixCount derives the
        // block's size from this flag.
        object->ul_IdentityFlags |= OBJ_C_IdentityFlag_FlashMatrix;
        flash = &block[count];
    }
    MATH_CopyMatrix(flash, &copy);
}

// Without an initial matrix, the position goes to the global matrix instead.
void OBJ_SetInitialAbsolutePosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v) {
    MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(object);
    if (init == nullptr) {
        MATH_SetTranslation(object->pst_GlobalMatrix, v);
        return;
    }
    MATH_SetTranslation(init, v);
    OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
    if (father != nullptr) {
        MATH_tdst_Matrix_ inverse;
        MATH_tdst_Matrix_ product;
        MATH_InvertMatrixForScaledAnim(&inverse, father->pst_GlobalMatrix);
        // The product goes through a local because init is also an operand.
        MATH_MulMatrixMatrixForScaledAnim(&product, init, &inverse);
        *init = product;
    }
}

// Does nothing for an object without an initial matrix. The flash matrix, if present, receives the
// matrix as passed; only the initial one is then made relative to the initial father.
void OBJ_SetInitialAbsoluteMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m) {
    MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(object);
    if (init == nullptr) return;
    // Copied first because m may point at one of the matrices overwritten below.
    const MATH_tdst_Matrix_ copy = *m;
    *init = copy;
    if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(object)) *flash = copy;
    OBJ_tdst_Hierarchy_* hie = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && object->pst_Base != nullptr
                                   ? object->pst_Base->pst_Hierarchy
                                   : nullptr;
    if (hie != nullptr && hie->pst_FatherInit != nullptr) {
        MATH_tdst_Matrix_ inverse;
        MATH_InvertMatrix(&inverse, hie->pst_FatherInit->pst_GlobalMatrix);
        MATH_MulMatrixMatrix(init, &copy, &inverse);
    }
}

// With an initial father, the global matrix is rebuilt from the local one, even when no initial
// matrix exists; otherwise the initial matrix is copied as is, or the global one stays unchanged.
void OBJ_RestoreInitialPos(OBJ_tdst_GameObject_* object) {
    MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(object);
    OBJ_tdst_Hierarchy_* hie = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && object->pst_Base != nullptr
                                   ? object->pst_Base->pst_Hierarchy
                                   : nullptr;
    const bool childOfInit = hie != nullptr && hie->pst_FatherInit != nullptr;
    if (childOfInit) {
        if (init != nullptr) hie->st_LocalMatrix = *init;
        // Uses the father's global matrix as it stands now, so a father that is also to return
        // must be restored first. With no rotation or scale, a local x of 5 under a father at 10
        // gives 15.
        MATH_MulMatrixMatrixForScaledAnim(object->pst_GlobalMatrix, &hie->st_LocalMatrix,
                                          hie->pst_FatherInit->pst_GlobalMatrix);
    } else if (init != nullptr) {
        *object->pst_GlobalMatrix = *init;
    }
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) {
        // This may reallocate the matrix block, so init must not be used afterwards.
        OBJ_SetFlashMatrix(object, childOfInit ? &hie->st_LocalMatrix : object->pst_GlobalMatrix);
    }
}
