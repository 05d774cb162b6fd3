// Not built yet: the morphing and leg-link modifiers.
#include "engine/modifiers/mdf_morph.h"

// Not built yet: no object carries a morphing modifier.
MDF_Morphing* MDF_Morphing::Get(OBJ_tdst_GameObject_*) { return nullptr; }
// Not built yet.
void GAO_ModifierLegLink_Compute(MATH_tdst_Matrix_*, MATH_tdst_Matrix_*, MATH_tdst_Matrix_*, float, float) {}
