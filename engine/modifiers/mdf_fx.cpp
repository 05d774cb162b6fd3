// Not built yet: the character-FX, beam and 3-D sound modifiers'
// operations.
#include "engine/modifiers/mdf_fx.h"

// Not built yet.
void AUDIO_ModifierSound_Stop(MDF_Modifier*) {}
// Not built yet: no group is found.
MDF_tdst_CharacterFXGroup_* GAO_ModifierCharacterFX_FindSuitableGroup(MDF_CharacterFX*, int32_t, int32_t, int32_t) {
    return nullptr;
}
// Not built yet.
void GAO_ModifierCharacterFX_StopGroup(OBJ_tdst_GameObject_*, MDF_CharacterFX*, MDF_tdst_CharacterFXGroup_*, int) {}
// Not built yet.
void GAO_ModifierCharacterFX_StopGroupAll(OBJ_tdst_GameObject_*, MDF_CharacterFX*, int) {}
// Not built yet.
void GAO_ModifierCharacterFX_FreezeObjectFX(MDF_CharacterFX*, int32_t) {}
// Not built yet.
void GAO_ModifierCharacterFX_UnFreezeObjectFX(MDF_CharacterFX*, int32_t) {}
// Not built yet: no entry is found.
MDF_tdst_CharacterFXEntry_* GAO_ModifierCharacterFX_FindAlpha(MDF_CharacterFX*, int32_t) { return nullptr; }
// Not built yet: no entry is found.
MDF_tdst_CharacterFXEntry_* GAO_ModifierCharacterFX_FindParticle(MDF_CharacterFX*, int32_t) { return nullptr; }

