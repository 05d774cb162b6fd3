// The sound output's calls the HOME menu makes: the remotes' speaker feed
// stops while the menu is open (snd_output.cpp).
#pragma once

void SND_fn_vSuspendSample();
void SND_fn_vResumeSample();
