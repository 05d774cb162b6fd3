// The effect modifiers the script library steers: the character-effects
// modifier and its reference (mdf_cfx.h), the beam generator (mdf_beamgen.h),
// the alpha occluders' global switch and the 3-D sound modifier's stop.
// Main thread.
#pragma once

#include <cstdint>

#include "engine/modifiers/mdf_beamgen.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Sound3D = 15;

// Not built yet: the 3-D sound modifier.
void AUDIO_ModifierSound_Stop(MDF_Modifier* modifier);

// Registers (or with remove, withdraws) the character-effects, beam, trail
// and transform kinds, and fills the object time step of the particles.
void MDF_EffectKinds_Register(bool remove);

// The occluders' global switch lives with them.
#include "engine/modifiers/mdf_alpha.h"
