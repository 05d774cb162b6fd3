// The effect modifiers the script library steers: the character-effects
// modifier and its reference (mdf_cfx.h), the beam generator (mdf_beamgen.h),
// the alpha occluders' global switch and the 3-D sound modifier's stop
// (mdf_audio.h).
// Main thread.
#pragma once

#include <cstdint>

#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_beamgen.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/world/object/mdf.h"

// Registers (or with remove, withdraws) the character-effects, beam, trail
// and transform kinds, and fills the object time step of the particles.
void MDF_EffectKinds_Register(bool remove);

// The occluders' global switch lives with them.
#include "engine/modifiers/mdf_alpha.h"
