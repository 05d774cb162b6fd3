// Not built yet: the play layer's surround conversions (see the header).
#include "sound/playback/snd_surround.h"

int32_t SND_fn_lSoundAngleToDolbyAngle(int32_t, int32_t newAngle) { return newAngle; }

void SND_fn_vDolbyCoefficients(int32_t, float* lt, float* rt) {
    *lt = 0.70710677f;
    *rt = 0.70710677f;
}
