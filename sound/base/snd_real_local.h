// Tables shared by the real and volume arithmetic of this folder only.
#pragma once

#include <array>

#include "sound/base/snd_real.h"

// The eleven fade curves (types 1 to 11), 128 dB reals each.
using SndFadeTable = std::array<SndReal, SND_C_FadeTableEntries>;
const SndFadeTable* SndFadeTables();

struct SndTanAngle {
    float angle;    // turns, k / 360 to 4 decimals
    float tangent;  // tan(k degrees)
};
// 91 entries, k = 0 to 90.
const SndTanAngle* SndTanAngleTable();
