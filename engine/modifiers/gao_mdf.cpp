// Not built yet: beams and the alpha-occluder manager.
#include "engine/modifiers/gao_mdf.h"

GAO_ModifierAlphaOccluderManager* GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;

// Not built yet.
void GAO_ModifierBeamGen_DrawAllBeams() {}
