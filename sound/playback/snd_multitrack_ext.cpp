// The multitrack extension: stored track volumes and the changes and fades
// handed to the live tool voices' paths, under the tool lock, and the
// game's user-bus callback. The loader is with the other music loaders.
#include "sound/playback/snd_multitrack_ext.h"

#include "sound/base/snd_project.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_path.h"
#include "sound/playback/snd_tool_voice.h"

namespace {

// Walks the manager's voice list and applies the functor to the path of each tool voice. Voices of
// another kind, and tool voices without a path, are passed over. Both callers hold the tool lock
// for the whole walk.
template <class Apply>
void MultitrackExtEachToolPath(Apply apply) {
    for (ManagerVoice* voice = ManagerVoice::GetFirstManagerVoice(); voice != nullptr;
         voice = voice->GetNextManagerVoice()) {
        const auto* tool = dynamic_cast<const ManagerToolVoice*>(voice);
        if (CPath* path = tool != nullptr ? tool->GetPath() : nullptr) apply(*path);
    }
}

}  // namespace

// Takes no lock of its own; ChangeTrackVolume calls it with the tool lock held. A track of -1
// arrives here as 0xFFFFFFFF, so the one upper bound also keeps negative tracks out of the table.
void MultitrackExt::UpdateTrackVolumes(SndReal volume, uint32_t track, uint32_t channel) {
    VuskProjectSettings* settings = TheProjectSettings();
    Vusk::_tdstMTTrackVolume* table = settings != nullptr ? settings->GetMultitrackChannelVolume(channel) : nullptr;
    if (table == nullptr || track >= Vusk::SND_C_MaxTracks) return;
    table->alVolume[track] = volume;
}

void MultitrackExt::ChangeTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                      uint32_t channel) {
    // One lock spans the store and the walk, so no path is built between them: it either starts
    // from the new volume or is in the list to receive the fade.
    VuskToolAutoLock lock;
    UpdateTrackVolumes(volume, static_cast<uint32_t>(track), channel);
    MultitrackExtEachToolPath([&](CPath& path) { path.SetTrackVolume(volume, duration, type, track, channel); });
}

void MultitrackExt::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                     uint32_t channel) {
    VuskToolAutoLock lock;
    // The mixed multitrack path runs this fade on the track's own fader, behind the branch that
    // holds the channel volume, so the two add up and neither replaces the other.
    MultitrackExtEachToolPath([&](CPath& path) { path.IndexedFadeTrack(volume, duration, type, track, channel); });
}

void MultitrackExt::SetUserBusCallback(SND_tdfnUserBusCallback callback) {
    VuskToolAutoLock lock;
    m_pfnUserBus = callback;
}

void MultitrackExt::CallUserBusCallback(void* gameObject, void* emitter, unsigned long speaker,
                                        SND_tdstVectorFloat& position) const {
    if (m_pfnUserBus != nullptr) m_pfnUserBus(gameObject, emitter, speaker, position);
}

void SND_fn_vChangeTrackVolumeSxd(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    MultitrackExt::ChangeTrackVolume(volume, duration, type, track, channel);
}
