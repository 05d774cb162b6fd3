// The sound manager's multitrack extension: the loading of multitrack
// resources, the current volume of every track of every multitrack channel,
// kept in the project settings so that a path built later starts its
// tracks there, the track-volume changes and indexed track fades handed to
// every live tool voice's path (the paths of the named channel act on
// them), and the game's user-bus callback that places the tracks it
// positions. The volume operations take the tool lock; the loader runs
// under the data lock of the atomic loader.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"

struct _tdstBlockResourceDisk;
struct _tdstBlockResourceMem;

// (game object, emitter, track's speaker, position to fill).
using SND_tdfnUserBusCallback = void (*)(void* gameObject, void* emitter, unsigned long speaker,
                                         SND_tdstVectorFloat& position);

class MultitrackExt {
public:
    // False, holding no reference, for a track count outside 2 to 16, a
    // track table or marker list outside the data, or a track of neither
    // one nor two channels or of no sample rate.
    static bool LoadMultiTrackResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                       const char* extra, uint8_t* payload);
    // Stores the volume (16.16 dB) of track 0 to 15 of a channel the project
    // knows, then every path of the channel fades the track to it over the
    // duration (16.16 s), also for a track that is not stored.
    static void ChangeTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
    static void UpdateTrackVolumes(SndReal volume, uint32_t track, uint32_t channel);
    // The theme channels' track fades: nothing is stored.
    static void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);

    // Null at construction: the tracks the game positions keep the
    // position of their request. Under the tool lock, so that no voice is
    // deriving its parameters meanwhile.
    void SetUserBusCallback(SND_tdfnUserBusCallback callback);
    // The callback may overwrite the position; without one nothing happens.
    // No lock of its own: the voices call it with the tool lock held.
    void CallUserBusCallback(void* gameObject, void* emitter, unsigned long speaker,
                             SND_tdstVectorFloat& position) const;

private:
    SND_tdfnUserBusCallback m_pfnUserBus = nullptr;
};

// The play layer's track-volume entry of multitracks.
void SND_fn_vChangeTrackVolumeSxd(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel);
