// Not built yet: the beams.
#include "engine/modifiers/gao_mdf.h"

// Not built yet.
void GAO_ModifierBeamGen_DrawAllBeams() {}
