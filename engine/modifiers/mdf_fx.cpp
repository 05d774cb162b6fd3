// The effect kinds' registration (mdf_fx.h).
#include "engine/modifiers/mdf_fx.h"

#include "engine/modifiers/mdf_krov.h"
#include "engine/modifiers/mdf_transform.h"
#include "render/effects/pag.h"

// Hands the same register-or-withdraw choice to four effect kinds, and sets or clears the
// time-step function the particle services call.
void MDF_EffectKinds_Register(bool remove) {
    MDF_CharacterFX_Register(remove);
    MDF_BeamGen_Register(remove);
    MDF_KROV_Register(remove);
    MDF_Transform_Register(remove);
    PAG_g_Services.pfn_GetDT = remove ? nullptr : &GAO_GetDT;
}
