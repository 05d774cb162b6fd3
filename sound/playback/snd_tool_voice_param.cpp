// The tool voice's parameters: one set per track derived from the request
// (a speaker-assigned sample at its speaker, each 3-D multitrack track at
// its own position from the game), where each set goes on a parameter
// change, and the chains per track. Under the tool lock; resource records
// under the data lock; the callback object's lists under its server's lock.
#include "sound/playback/snd_tool_voice.h"

#include <algorithm>

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_sound_manager.h"

namespace {

bool Positional(const _SoundParam& param) { return (param.ulFlags & SND_C_SoundParamNoPosition) == 0; }

// Stands for no rolloff; an element holding this value is treated like one holding zero.
constexpr uint32_t kNoRolloff = 0xFFFFFFFFu;

}  // namespace

bool ManagerToolVoice::AllocateSoundParamArray(const _SoundParam& param, SndTrackArray<_SoundParam>& out) const {
    if (!out.Allocate(m_ulNbTracks)) return false;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) ConvertPublicToPrivateSoundParam(param, t, out[t]);
    return true;
}

void ManagerToolVoice::ConvertPublicToPrivateSoundParam(const _SoundParam& param, uint32_t track,
                                                        _SoundParam& out) const {
    out = param;
    UpdateSoundParam(track, out);
}

// Outside a 3-D multitrack the track index plays no part and the voice's assigned speaker decides.
// In one, the track's element picks the mode: 0 places it at a speaker, 1 goes through the user
// bus callback, 2 takes the position the callback object holds for it, and other values end
// without a position.
void ManagerToolVoice::UpdateSoundParam(uint32_t track, _SoundParam& param) const {
    if (m_lMultitrack3D == 0) {
        const uint32_t speaker = GetAssignedSpeaker();
        if (speaker != SND_C_SpeakerNone)
            PlaceAtSpeaker(param, static_cast<int32_t>(speaker), speaker == 5 && Positional(param), true);
        return;
    }
    // Set ahead of the early return below, so a track with no element still loses Doppler but
    // otherwise keeps the request's values.
    param.ulFlags |= SND_C_SoundParamNoDoppler;
    _tdstMultiTrackElement element{};
    {
        // The element is copied out so that the data lock is released before the game's callback
        // and the callback object are used.
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* multitrack = TrackResource();
        if (multitrack == nullptr || track >= multitrack->stMultiTrack.GetNbTracks()) return;
        element = multitrack->GetTracks()[track];
    }
    const uint32_t mode = element.ulPositioning;
    bool keepDistance = false;
    if (mode == 1 || mode == 2) {
        param.ulFlags &= ~SND_C_SoundParamNoPosition;
    } else if (mode == 0) {
        // Read before the next line clears the flag; afterwards Positional would be true for any
        // request. At speaker 5, a request without a position gives false and one with a position
        // gives true.
        keepDistance = element.ulSpeaker == 5 && Positional(param);
        param.ulFlags &= ~SND_C_SoundParamNoPosition;
    }
    if (Positional(param)) {
        switch (mode) {
            case 0: PlaceAtSpeaker(param, static_cast<int32_t>(element.ulSpeaker), keepDistance, false); break;
            case 1:
                if (SndManager::HasInstance()) {
                    SndManager::Instance()->CallUserBusCallback(
                        reinterpret_cast<void*>(uintptr_t{param.aulIds[0]}),
                        reinterpret_cast<void*>(uintptr_t{param.aulIds[2]}), element.ulSpeaker, param.stPosition);
                }
                break;
            case 2: SetMtt3dParam(param, track); break;
            default: param.ulFlags |= SND_C_SoundParamNoPosition; break;
        }
    }
    // The request's own rolloff is dropped. Mode 0 at speaker 3, say, ends here with none, while
    // modes 1 and 2, and speaker 5 with its distance kept, look for a rolloff of the track.
    param.ulRolloff = kNoRolloff;
    if (mode == 1 || mode == 2 || (mode == 0 && keepDistance)) UpdateMttRolloffInSoundParam(param, track, element);
}

// Position and occlusion are looked up separately, so a track can take one from the callback
// object and keep the request's other. The first entry whose id equals the track index wins; no
// match leaves the set as it was.
void ManagerToolVoice::SetMtt3dParam(_SoundParam& param, uint32_t key) const {
    auto& client = const_cast<Vusk::SingleCallbackClient<Vusk::MTT3DCallbackObject>&>(m_Mtt3dClient);
    Vusk::MTT3DCallbackObject* object = client.Get();
    if (object == nullptr) return;
    if (object->IsSetMttPos()) {
        if (const SND_tdstMultitrack3DPosParam* positions = object->GetMttPos()) {
            const uint32_t n = std::min(positions->ulNbEntries, SND_tdstMultitrack3DPosParam::kMaxEntries);
            for (uint32_t i = 0; i < n; ++i) {
                if (positions->entries[i].ulTrackId != key) continue;
                param.stPosition = positions->entries[i].position;
                break;
            }
        }
    }
    if (const SND_tdstMultitrack3DOccObstParam* occlusions = object->GetOccObst()) {
        const uint32_t n = std::min(occlusions->ulNbEntries, SND_tdstMultitrack3DOccObstParam::kMaxEntries);
        for (uint32_t i = 0; i < n; ++i) {
            if (occlusions->entries[i].ulTrackId != key) continue;
            param.stOccObst = occlusions->entries[i].occObst;
            break;
        }
    }
}

// Two sources in rising order of precedence: the element's rolloff, then the callback object's
// entry for the track. With neither, the set keeps the kNoRolloff that UpdateSoundParam put there.
void ManagerToolVoice::UpdateMttRolloffInSoundParam(_SoundParam& param, uint32_t key,
                                                    const _tdstMultiTrackElement& element) const {
    if (element.ulRolloff != 0 && element.ulRolloff != kNoRolloff) {
        VuskDataAutoLock lock;
        param.ulRolloff = Vusk::Private::ObjectIndexView{element.ulRolloff}.GetObjectId();
    }
    auto& client = const_cast<Vusk::SingleCallbackClient<Vusk::MTT3DCallbackObject>&>(m_Mtt3dClient);
    Vusk::MTT3DCallbackObject* object = client.Get();
    if (object == nullptr || !object->IsSetMttRolloff()) return;
    const int32_t* valid = object->GetRolloffReturn();
    const SND_tdstMultitrack3DRolloffParam* rolloffs = object->GetRolloffParam();
    if (valid == nullptr || *valid == 0 || rolloffs == nullptr) return;
    const uint32_t n = std::min(rolloffs->ulNbEntries, SND_tdstMultitrack3DRolloffParam::kMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        if (rolloffs->entries[i].ulTrackId != key) continue;
        param.ulRolloff = rolloffs->entries[i].ulRolloff;
        break;
    }
}

bool ManagerToolVoice::CreateVuskFXChainInfoArray(const VUSKFXCHAININFO& fx,
                                                  SndTrackArray<VUSKFXCHAININFO>& out) const {
    if (!out.Allocate(m_ulNbTracks)) return false;
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    const bool hardwareEffects = renderer != nullptr && renderer->IsUserEffectsSupportedByHardware();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if ((!hardwareEffects || m_Tracks[t].lSoftware != 0) && !out[t].CopyFrom(fx)) {
            // A failed copy drops the chains already made, so the caller gets all of them or none.
            out.Reset();
            return false;
        }
    }
    return true;
}

// Software tracks are updated on the spot, while the sets of hardware-stream tracks are packed
// without gaps and passed on together. With tracks software, hardware, hardware, track 1 fills
// slot 0 and track 2 slot 1. m_ulNbHwParams must equal the number of hardware-stream tracks, since
// next is not checked against it.
int32_t ManagerToolVoice::SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (params == nullptr || !IsConstructed()) return 0;
    SndTrackArray<_SoundParam> hardware;
    if (m_ulNbHwParams != 0 && !hardware.Allocate(m_ulNbHwParams)) return 0;
    const VUSKFXCHAININFO& chain = ChainFor(fx);
    int32_t result = 0;
    uint32_t next = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_Tracks[t].lSoftware == 0) {
            ConvertPublicToPrivateSoundParam(*params, t, hardware[next++]);
            continue;
        }
        // An ended path is destroyed by the test; the voice is then done.
        if (TestIsPathPlaying() == 0) {
            result = 0;
            break;
        }
        _SoundParam set;
        ConvertPublicToPrivateSoundParam(*params, t, set);
        m_pPath->SetOccObstParams(&set.stOccObst);
        // The lowering changes the set's volume, so it has to come before SetPublicSndParam. Its
        // cache is per track, which keeps one track's state out of another's.
        SND_fn_vApplySoftwareOccObst(m_OccObst[t], set);
        m_pPath->SetPublicSndParam(&set, t);
        m_pPath->SetUserEffectParams(chain, 0);
        result = 1;
    }
    if (m_ulNbHwParams != 0) result = InternalSetParam(hardware.Data(), chain);
    ReportWaveMarkers(*params, result);
    return result;
}

// Expects one set per hardware-stream track, in track order, and may lower their volumes in place.
// An unconnected path takes the multiple-voice route, which answers 0, so the path is destroyed at
// the end.
int32_t ManagerToolVoice::InternalSetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (m_pPath == nullptr || params == nullptr) return 0;
    int32_t result = 0;
    if (m_lConnectedPath == 0) {
        result = MultipleSetParam(params, fx);
    } else {
        CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
        uint32_t next = 0;
        for (uint32_t t = 0; t < m_ulNbTracks && renderer != nullptr; ++t) {
            if (m_Tracks[t].lSoftware != 0) continue;
            // Taken before the checks that can skip a track, so the following sets still match
            // their tracks.
            _SoundParam& set = params[next++];
            if (TestIsPathPlaying() == 0) continue;
            if (!renderer->IsUserEffectsSupportedByHardware()) m_pPath->SetUserEffectParams(fx, 0);
            if (!renderer->IsOccObstSupportedByHardware()) {
                m_pPath->SetOccObstParams(&set.stOccObst);
                SND_fn_vApplySoftwareOccObst(m_OccObst[t], set);
            }
            if (m_Tracks[t].lConnection == kNoStreamTool) continue;
            const bool accepted =
                renderer->SetParamHardwareStreamTool(SND_HandleOfIndex(m_Tracks[t].lConnection), &set, fx);
            // A refused track is marked as having no stream tool, so later changes skip the
            // renderer for it.
            if (!accepted) m_Tracks[t].lConnection = kNoStreamTool;
            result = accepted ? 1 : 0;
        }
    }
    // Zero also covers a null renderer and the case where no track reached it.
    if (result == 0) DestroyToolPath();
    return result;
}
