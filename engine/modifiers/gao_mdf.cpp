// Not built yet: the alpha-occluder manager.
#include "engine/modifiers/gao_mdf.h"

GAO_ModifierAlphaOccluderManager* GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;
