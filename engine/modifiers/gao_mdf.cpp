// Not built yet: beams, wind and the alpha-occluder manager.
#include "engine/modifiers/gao_mdf.h"

#include "render/effects/pag.h"

GAO_ModifierAlphaOccluderManager* GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;

// Not built yet.
void GAO_ModifierBeamGen_DrawAllBeams() {}
namespace {
// Not built yet (wind system, CWindManager::GetWind): no wind anywhere.
bool CWindManager_GetWind(OBJ_tdst_GameObject_*, int32_t, MATH_tdst_Vector_*) { return false; }
}  // namespace

// Particles read the wind through the entry the wind manager fills.
void WIND_InitWindManager() { PAG_g_Services.pfn_GetWind = &CWindManager_GetWind; }
void WIND_CloseWindManager() { PAG_g_Services.pfn_GetWind = nullptr; }
