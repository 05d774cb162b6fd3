// The theme voice: its path over two parts, the next part's acceptance, the
// effective part and the audible part, and the markers of the part left.
// Under the tool lock; resource references change under the data lock.
#include "sound/playback/snd_theme_voice.h"

#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_path.h"
#include "sound/playback/snd_wave_marker_ext.h"

namespace {

bool ThemeVoiceIsHardwareSample(const _tdstBlockResourceMem* mem) {
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE && mem->stSample.ulSoftware == 0;
}

// Two multitracks one path can pass between: the same track count, both or
// neither 3-D, and every track placed the same way.
bool ThemeVoiceSameLayout(const _tdstBlockResourceMem& a, const _tdstBlockResourceMem& b) {
    const uint32_t tracks = a.stMultiTrack.GetNbTracks();
    if (tracks != b.stMultiTrack.GetNbTracks()) return false;
    if (SND_fn_bIsMultitrack3DResource(a) != SND_fn_bIsMultitrack3DResource(b)) return false;
    // Tracks are compared by index, so order counts: two multitracks with the same two placements
    // in swapped order do not match.
    for (uint32_t t = 0; t < tracks; ++t) {
        if (a.GetTracks()[t].ulPositioning != b.GetTracks()[t].ulPositioning) return false;
    }
    return true;
}

}  // namespace

// The base constructor derives a path kind from samples, multitracks and silences; a theme's is
// set here. GetThemePath relies on it before casting m_pPath, so it must be in place before a path
// is built. Until SetParam has seen a path, the audible part is the theme itself.
ManagerThemeVoice::ManagerThemeVoice(const SndResourceRef& theme, const _SoundParam& param, int32_t priority,
                                     int32_t quiet)
    : ManagerToolVoice(theme, param, priority, quiet) {
    VuskDataAutoLock lock;
    m_AudiblePart = theme;
    m_lPathKind = kThemePath;
}

// The path is destroyed here, while this class is still whole, because the base destructor runs
// only the base version and would not remove the queued theme callbacks. The call is qualified
// since virtual dispatch in a destructor stops at this class anyway.
ManagerThemeVoice::~ManagerThemeVoice() {
    ManagerThemeVoice::DestroyToolPath();
    VuskDataAutoLock lock;
    m_AudiblePart = SndResourceRef();
}

ThemePath* ManagerThemeVoice::GetThemePath() const {
    return m_lPathKind == kThemePath ? static_cast<ThemePath*>(m_pPath) : nullptr;
}

SndResourceRef ManagerThemeVoice::GetAudiblePart() const {
    VuskDataAutoLock lock;
    return m_AudiblePart;
}

bool ManagerThemeVoice::PlayTransition(const SndResourceRef& part, const SndResourceRef& following,
                                       _SoundParam* param, void* owner, const VUSKFXCHAININFO& fx) {
    if (param == nullptr || !IsConstructed()) return false;
    const VUSKFXCHAININFO& chain = ChainFor(fx);
    if (!CreatePath(part, following, *param, chain)) return false;
    // The owner is set before the path is connected, because once it is pulled the path can raise
    // callbacks that carry this parameter. DestroyToolPath later uses the same value to find the
    // callbacks to remove.
    GetThemePath()->SetCallbackParameter(owner);
    SndTrackArray<_SoundParam> sets;
    if (!AllocateSoundParamArray(*param, sets)) return false;
    // No parameter sets are passed: ConnectChild accepts null when no track is on hardware.
    if (IsPureTool()) return ConnectToolVoice(nullptr, chain) != 0;
    SndTrackArray<_SoundParam> packed;
    if (!packed.Allocate(m_ulNbHwParams)) return false;
    uint32_t next = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // ConnectChild counts hardware tracks alone when it walks the sets, so software tracks
        // must be skipped here. With the tracks software, hardware, hardware, sets[1] and sets[2]
        // become packed[0] and packed[1].
        if (m_Tracks[t].lSoftware == 0) packed[next++] = sets[t];
    }
    return InternalPlay(packed.Data(), chain) != 0;
}

bool ManagerThemeVoice::CreatePath(const SndResourceRef& part, const SndResourceRef& following,
                                   const _SoundParam& param, const VUSKFXCHAININFO& fx) {
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    if (mixer == nullptr) return false;
    SndTrackArray<VUSKFXCHAININFO> chains;
    SndTrackArray<_SND_tdstToolFormat> formats;
    SndTrackArray<_SoundParam> params;
    if (!CreateVuskFXChainInfoArray(fx, chains) || !formats.Allocate(m_ulNbTracks) ||
        !AllocateSoundParamArray(param, params))
        return false;
    _tdstToolFormatPCM pcm{0, 0};
    {
        VuskDataAutoLock lock;
        // The format comes from the voice's own resource, here the theme, and not from either
        // part. If it does not resolve, the channel count and sample rate stay 0.
        if (const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr()) pcm = SND_fn_stGetResourceOutputFormat(*mem);
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_Tracks[t].lSoftware != 0) {
            // A software track's last tool becomes a child of the mixer, so it has to produce the
            // mixer's format.
            formats[t] = mixer->OutputFormat();
            continue;
        }
        formats[t] = _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, pcm.ulNbChannels, pcm.ulSampleRate};
        // The hardware voice applies the set itself: the path plays neutral.
        params[t].rVolume = 0;
        params[t].rPitch = SND_C_RealOne;
        params[t].ucPan = SND_C_PanCentre;
    }
    ThemePath* path = nullptr;
    // Zero means success here, the reverse of this function's own result. m_pPath is assigned only
    // on success, so a failure leaves no half-built path in the voice.
    if (ThemePath::Create_ThemePath(&path, formats.Data(), part, following, params.Data(), chains.Data(),
                                    m_ulNbTracks) != 0)
        return false;
    m_pPath = path;
    return true;
}

int32_t ManagerThemeVoice::SetParam(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (ThemePath* path = GetThemePath()) {
        // Between a part's end and the moment its successor is heard, the path's current part is
        // already the new one. If A has ended and B is still on its way to the output, A is
        // recorded as audible.
        const SndResourceRef heard = path->IsEffective() ? path->GetPreviousPart() : path->GetCurrentPart();
        VuskDataAutoLock lock;
        m_AudiblePart = heard;
    }
    return ManagerToolVoice::SetParam(params, fx);
}

bool ManagerThemeVoice::SetNextTransition(const SndResourceRef& next) {
    ThemePath* path = GetThemePath();
    bool accepted = true;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* following = next.GetNativePtr();
        // A hardware sample is refused before the path is looked at, so the answer is the same
        // whether or not a path exists.
        if (ThemeVoiceIsHardwareSample(following)) return false;
        // With no path there is nothing to queue on, and the part counts as accepted.
        if (path == nullptr) return true;
        const SndResourceRef playing = path->GetCurrentPart();
        const _tdstBlockResourceMem* current = playing.GetNativePtr();
        const auto is3D = [](const _tdstBlockResourceMem* mem) {
            return mem != nullptr && SND_fn_bIsMultitrack3DResourceDeep(*mem);
        };
        // Two multitracks must match in layout; in every other pairing neither side may be 3-D. A
        // sample may follow a 2-D multitrack but not a 3-D one. A part that does not resolve
        // counts as not 3-D.
        if (following != nullptr && current != nullptr && following->ulKind == SND_RESOURCE_MULTITRACK &&
            current->ulKind == SND_RESOURCE_MULTITRACK)
            accepted = ThemeVoiceSameLayout(*following, *current);
        else
            accepted = !is3D(following) && !is3D(current);
    }
    // The data lock has been released by now, as queueing the part may have to build a new path.
    return accepted && path->SetNextTransition(next);
}

void ManagerThemeVoice::EffectiveTransition(const SndResourceRef& part) {
    _tdstBlockResourceMem* mem = nullptr;
    {
        VuskDataAutoLock lock;
        // From here on m_Resource is the part and no longer the theme, so a later ConnectChild
        // opens its stream tools on the part that is running.
        m_Resource = part;
        mem = part.GetNativePtr();
    }
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr) return;
    // A virtual voice's tracks are disconnected: the part reaches the
    // renderer when they are connected again.
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_Tracks[t].lSoftware != 0 || m_Tracks[t].lConnection == kNoStreamTool) continue;
        renderer->UpdateResHardwareStreamTool(SND_HandleOfIndex(m_Tracks[t].lConnection), mem);
    }
}

_tdstWaveMarkerList ManagerThemeVoice::RetrieveWaveMarkerListFromResource() const {
    const _tdstBlockResourceMem* mem = m_AudiblePart.GetNativePtr();
    return mem != nullptr ? SND_fn_stGetWaveMarkerList(*mem) : _tdstWaveMarkerList{};
}

bool ManagerThemeVoice::GetWaveMarkerOccurenceListTransition(const CWaveMarkerParams& params) {
    if (m_ulWaveMarkerCount == 0) return true;
    ThemePath* path = GetThemePath();
    VuskDataAutoLock lock;
    // The part being left is asked of the path and not taken from m_AudiblePart, which is
    // refreshed only when SetParam runs.
    const SndResourceRef leaving = path != nullptr ? path->GetPreviousPart() : SndResourceRef();
    const _tdstBlockResourceMem* mem = leaving.GetNativePtr();
    if (mem == nullptr) return false;
    if (mem->ulKind == SND_RESOURCE_SAMPLE || mem->ulKind == SND_RESOURCE_MULTITRACK) {
        const _tdstWaveMarkerList list = SND_fn_stGetWaveMarkerList(*mem);
        // This reports what remains between the last reported position and the end of the part. On
        // failure the progress is kept, so the same stretch can be tried again.
        if (RetrieveWaveMarkersInsideTimeInterval(list, m_lWaveMarkerProgress, SND_C_WaveMarkerEnd,
                                                  INTERVAL_CLOSED_TOO, params) == 0)
            return false;
    } else if (mem->ulKind != SND_RESOURCE_SILENCE) {
        return false;
    }
    // The next part's markers count from its own start. With progress left at 40, a marker at 10
    // in the new part would fall before the interval. A silence has no markers to report and needs
    // just this reset.
    m_lWaveMarkerProgress = 0;
    return true;
}

int32_t ManagerThemeVoice::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) {
    return IsAtomicObjectReferencedBy(GetAudiblePart(), id, objectClass);
}

void ManagerThemeVoice::DestroyToolPath() {
    if (ThemePath* path = GetThemePath()) {
        // Queued callbacks carrying this owner are removed before the path goes, so none is
        // delivered for a path that no longer exists. After the base call m_pPath is null, and a
        // repeated call skips this step.
        if (ThemeExt* ext = CDynamicSingleton<ThemeExt>::Peek()) ext->RemoveCallbacks(path->GetCallbackParameter());
    }
    ManagerToolVoice::DestroyToolPath();
}
