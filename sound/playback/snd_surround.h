// The surround placement of a software voice: the mapping of a sound's angle
// to the matrix-encoded angle and its left-total and right-total gains. They
// belong to the play layer's conversions, which are not built yet; until then
// an angle keeps its value and both gains are those of the centre.
#pragma once

#include <cstdint>

int32_t SND_fn_lSoundAngleToDolbyAngle(int32_t previousAngle, int32_t newAngle);
void SND_fn_vDolbyCoefficients(int32_t angle, float* lt, float* rt);
// The renderer's latency for the paths; set by the sound manager.
void SND_fn_vSetRendererLatencySource(float (*latency)());
