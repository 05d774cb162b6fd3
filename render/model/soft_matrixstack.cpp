// The display device's matrix stack: each push composes an object's matrix
// with the one below (its parents' and the camera's) before the device loads
// it. Main thread only (the device's stack).
#include "render/model/soft.h"

namespace {

void SetBaseIdentity(SOFT_tdst_MatrixStack_* stack) {
    MATH_SetIdentityMatrix(&stack->dst_Matrix[0]);
    stack->dst_Matrix[0].lType &= ~MATH_Ci_Not33Identity;
}

}  // namespace

int32_t SOFT_l_MatrixStack_Init(SOFT_tdst_MatrixStack_* stack) {
    if (stack == nullptr) return 0;
    stack->uw_Size = SOFT_Cuw_MatrixStackSize;
    SetBaseIdentity(stack);
    stack->uw_Depth = 0;
    stack->uw_SavedDepth = 0;
    stack->pst_CurrentMatrix = &stack->dst_Matrix[0];
    return SOFT_Cuw_MatrixStackSize;
}

void SOFT_MatrixStack_Destroy(SOFT_tdst_MatrixStack_* stack) {
    if (stack != nullptr) stack->uw_Size = 0;
}

void SOFT_MatrixStack_Reset(SOFT_tdst_MatrixStack_* stack, const MATH_tdst_Matrix_* m) {
    if (stack == nullptr || stack->uw_Size == 0) return;
    if (m == nullptr) {
        SetBaseIdentity(stack);
    } else if (m != &stack->dst_Matrix[0]) {
        MATH_CopyMatrix(&stack->dst_Matrix[0], m);
    }
    stack->uw_Depth = 0;
    stack->pst_CurrentMatrix = &stack->dst_Matrix[0];
}

int32_t SOFT_l_MatrixStack_Push(SOFT_tdst_MatrixStack_* stack, const MATH_tdst_Matrix_* m) {
    // Full when two slots are left; a destroyed stack (capacity 0) is full
    // too, so no push ever writes past the array.
    if (stack->uw_Depth + 2 >= stack->uw_Size) return 0;
    MATH_tdst_Matrix_* next = stack->pst_CurrentMatrix + 1;
    MATH_MulMatrixMatrix(next, m, stack->pst_CurrentMatrix);
    next->w = 1.0f;
    stack->pst_CurrentMatrix = next;
    return ++stack->uw_Depth;
}

int32_t SOFT_l_MatrixStack_Pop(SOFT_tdst_MatrixStack_* stack) {
    if (stack->uw_Depth == 0) return 0;
    --stack->pst_CurrentMatrix;
    return stack->uw_Depth--;
}

void SOFT_MatrixStack_PopAll(SOFT_tdst_MatrixStack_* stack) {
    stack->uw_SavedDepth = stack->uw_Depth;
    stack->uw_Depth = 0;
    stack->pst_CurrentMatrix = &stack->dst_Matrix[0];
}

void SOFT_MatrixStack_UnPopAll(SOFT_tdst_MatrixStack_* stack) {
    stack->uw_Depth = stack->uw_SavedDepth;
    stack->pst_CurrentMatrix = &stack->dst_Matrix[stack->uw_Depth];
}
