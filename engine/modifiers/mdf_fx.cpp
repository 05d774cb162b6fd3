// The effect kinds' registration, the 3-D sound modifier's stop and the
// alpha occluders' switch (mdf_fx.h).
#include "engine/modifiers/mdf_fx.h"

#include "engine/modifiers/mdf_krov.h"
#include "engine/modifiers/mdf_transform.h"
#include "render/effects/pag.h"

// Not built yet: the 3-D sound modifier.
void AUDIO_ModifierSound_Stop(MDF_Modifier*) {}
// Not built yet: the alpha occluders; the switch is kept and answers 1.
static int s_alphaOccludersOn = 1;
int GAO_ModifierAlphaOccluder_SetGlobalEnable(int on) {
    s_alphaOccludersOn = on != 0 ? 1 : 0;
    return 1;
}
int GAO_ModifierAlphaOccluder_GetGlobalEnable() { return s_alphaOccludersOn; }

void MDF_EffectKinds_Register(bool remove) {
    MDF_CharacterFX_Register(remove);
    MDF_BeamGen_Register(remove);
    MDF_KROV_Register(remove);
    MDF_Transform_Register(remove);
    PAG_g_Services.pfn_GetDT = remove ? nullptr : &GAO_GetDT;
}
