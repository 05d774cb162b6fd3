// The sound manager's multitrack extension: the current volume of every
// track of every multitrack channel, kept in the project settings so that a
// path built later starts its tracks there, and the track-volume changes
// and indexed track fades handed to every live tool voice's path (the paths
// of the named channel act on them). Each operation takes the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"

class MultitrackExt {
public:
    // Stores the volume (16.16 dB) of track 0 to 15 of a channel the project
    // knows, then every path of the channel fades the track to it over the
    // duration (16.16 s), also for a track that is not stored.
    static void ChangeTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
    static void UpdateTrackVolumes(SndReal volume, uint32_t track, uint32_t channel);
    // The theme channels' track fades: nothing is stored.
    static void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
};

// The play layer's track-volume entry of multitracks.
void SND_fn_vChangeTrackVolumeSxd(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
