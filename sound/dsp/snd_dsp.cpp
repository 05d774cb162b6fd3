// Not built yet: the streamed samples' suspension.
#include "sound/dsp/snd_dsp.h"

// Not built yet.
void SND_fn_vSuspendSample() {}
// Not built yet.
void SND_fn_vResumeSample() {}
