// Not built yet: the morphing modifier.
#include "engine/modifiers/mdf_morph.h"

// Not built yet: no object carries a morphing modifier.
MDF_Morphing* MDF_Morphing::Get(OBJ_tdst_GameObject_*) { return nullptr; }
