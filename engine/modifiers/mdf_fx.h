// The effect modifiers the script library steers: the character-FX
// modifier (numbered effect groups, alpha and particle entries), its
// reference from another object, the beam generator's parameters, the
// alpha occluders' global switch and the 3-D sound modifier's stop. Not
// built yet: the records hold the fields the library reads and writes; the
// operations find nothing and do nothing. Main thread.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Sound3D = 15;
constexpr uint32_t MDF_C_CFXGroup_Triggered = 0x4;
constexpr uint32_t MDF_C_CFXEntry_Triggered = 0x2;
constexpr int32_t MDF_C_BeamGenParameters = 13;

struct MDF_tdst_CharacterFXGroup_ {
    uint32_t ul_Flags;
    float f_Duration;  // seconds; -1.0: until stopped
    OBJ_tdst_GameObject_* pst_Target;
};

// An alpha or a particle entry.
struct MDF_tdst_CharacterFXEntry_ {
    uint32_t ul_Flags;
    float f_Value;
};

class MDF_CharacterFX : public MDF_Modifier {
public:
    explicit MDF_CharacterFX(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) { i_Type = MDF_C_Modifier_CharacterFX; }
    // -1 accepts any range.
    bool ContainsGroupID(int32_t group) const {
        return group == -1 || (l_GroupMin <= group && group <= l_GroupMax);
    }

    int32_t l_GroupMin = 0;
    int32_t l_GroupMax = 0;
};

// Names the character-FX modifier of another object.
class MDF_CharacterFxRef : public MDF_Modifier {
public:
    explicit MDF_CharacterFxRef(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) {
        i_Type = MDF_C_Modifier_CharacterFxRef;
    }
    MDF_CharacterFX* pst_CharacterFX = nullptr;
};

class MDF_BeamGen : public MDF_Modifier {
public:
    explicit MDF_BeamGen(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) { i_Type = MDF_C_Modifier_BeamGen; }
    int32_t GetBeamIndex() const override { return l_Index; }

    int32_t l_Index = 0;
    float af_Parameters[MDF_C_BeamGenParameters] = {};
};

void AUDIO_ModifierSound_Stop(MDF_Modifier* modifier);

MDF_tdst_CharacterFXGroup_* GAO_ModifierCharacterFX_FindSuitableGroup(MDF_CharacterFX* modifier, int32_t group,
                                                                      int32_t a, int32_t b);
void GAO_ModifierCharacterFX_StopGroup(OBJ_tdst_GameObject_* object, MDF_CharacterFX* modifier,
                                       MDF_tdst_CharacterFXGroup_* group, int kill);
void GAO_ModifierCharacterFX_StopGroupAll(OBJ_tdst_GameObject_* object, MDF_CharacterFX* modifier, int kill);
void GAO_ModifierCharacterFX_FreezeObjectFX(MDF_CharacterFX* modifier, int32_t value);
void GAO_ModifierCharacterFX_UnFreezeObjectFX(MDF_CharacterFX* modifier, int32_t value);
MDF_tdst_CharacterFXEntry_* GAO_ModifierCharacterFX_FindAlpha(MDF_CharacterFX* modifier, int32_t id);
MDF_tdst_CharacterFXEntry_* GAO_ModifierCharacterFX_FindParticle(MDF_CharacterFX* modifier, int32_t id);

// The occluders' global switch lives with them.
#include "engine/modifiers/mdf_alpha.h"
