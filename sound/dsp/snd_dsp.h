// The sound output's calls the program makes. Not built yet.
#pragma once

void SND_fn_vSuspendSample();
void SND_fn_vResumeSample();
