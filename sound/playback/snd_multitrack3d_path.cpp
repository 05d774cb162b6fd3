// The 3-D multitrack paths: one-shot and looping.
#include "sound/playback/snd_multitrack3d_path.h"

#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_sound_manager.h"

namespace {

// Holds a summed volume between the floor and 0. Callers add the two volumes as 64-bit integers
// first, so the sum cannot wrap before it is limited: -300 and -200 give -500, while 150 and -100
// give 50, which is held to 0.
SndReal ClampVolume(int64_t v) {
    if (v > 0) return 0;
    if (v < SND_C_VolumeFloordB) return SND_C_VolumeFloordB;
    return static_cast<SndReal>(v);
}

}  // namespace

// --- the one-shot kind -------------------------------------------------------------

int32_t OneShotMULTITRACK3DPath::Create_OneShotMULTITRACK3DPath(OneShotMULTITRACK3DPath** out,
                                                                const _SND_tdstToolSourceFormat& source,
                                                                const _SND_tdstToolFormat* formats,
                                                                const SndResourceRef& resource, _SoundParam* params,
                                                                const VUSKFXCHAININFO* fx) {
    // Builds the path in a fixed order: read the track layout, take the formats, convert the
    // parameters, then create and connect the tools. The formats array, and params and fx when
    // given, must hold one entry per track of the resource. On failure -1 comes back and *out is
    // left untouched.
    SND_tdstMttInfo info;
    if (formats == nullptr || !SND_fn_bReadMultiTrackInfo(resource, info)) return -1;
    auto* path = SND_NewPath<OneShotMULTITRACK3DPath>();
    if (path == nullptr) return -1;
    // Paired with SND_fn_vReleaseSourceFormat in the destructor, so the format is held as long as
    // the path is.
    SND_fn_vTakeSourceFormat(path->m_stSourceFormat, source);
    path->CPath::SetResource(resource);
    path->m_stInfo = info;
    path->m_ulChannel = info.ulChannel;
    path->m_ulNbTracks = info.ulNbTracks;
    path->m_ulNbOutputs = info.ulNbTracks;
    bool ok = true;
    // Stops at the first format that is refused. The -1 indices mean "not connected", which
    // ResetOneTrack relies on when it decides what to detach.
    for (uint32_t t = 0; t < info.ulNbTracks && ok; ++t) {
        ok = path->IsFormatValid(formats[t]);
        path->m_astFormats[t] = formats[t];
        path->m_abInitVolume[t] = true;
        path->m_alBranchInFader[t] = path->m_alMttInDecoder[t] = -1;
        // Neutral defaults for a caller that passes no parameters: pitch one, volume 0, centre
        // pan.
        path->m_astPrivate[t] = _PrivateSoundParam{SND_C_RealOne, 0, SND_POSITION_PAN, SND_C_PanCentre, {}, 0};
    }
    if (ok) path->m_stOutputFormat = formats[0];
    for (uint32_t t = 0; ok && t < info.ulNbTracks; ++t) {
        // Must follow the resource and m_stInfo being set, as ConvertParam reads both, and must
        // come before the tools are created, as their setup applies the converted values.
        if (params != nullptr) path->ConvertParam(&params[t], t);
        if (fx != nullptr) (void)path->m_aFx[t].CopyFrom(fx[t]);
    }
    // Creation can fail half way; deleting the path then lets the destructor remove whatever had
    // been built.
    if (!ok || !path->CreateMultiTrack3DPath(resource)) {
        SND_DeletePath(path);
        return -1;
    }
    *out = path;
    return 0;
}

OneShotMULTITRACK3DPath::~OneShotMULTITRACK3DPath() {
    SND_fn_vReleaseSourceFormat(m_stSourceFormat);
    RemovePath();
    for (VUSKFXCHAININFO& fx : m_aFx) fx.Clear();
}

// A track enters its branch with the channel count and rate stored in the resource and leaves it
// with those the caller asked for, so any conversion between the two falls to the branch.
_SND_tdstToolFormat OneShotMULTITRACK3DPath::TrackInput(uint32_t t) const {
    return _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, m_stInfo.aTracks[t].ulChannels, m_stInfo.aTracks[t].ulSampleRate};
}
_SND_tdstToolFormat OneShotMULTITRACK3DPath::TrackOutput(uint32_t t) const {
    return _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, m_astFormats[t].ulNbChannels, m_astFormats[t].ulSampleRate};
}

void OneShotMULTITRACK3DPath::ConvertParam(_SoundParam* param, uint32_t t) {
    {
        // The lock covers the time the native resource pointer is in use. The pitch limit below
        // needs only the path's own fields, so it stands outside.
        VuskDataAutoLock lock;
        const SndResourceRef resource = GetResourceRef();
        SND_fn_vBestConvertionForSndParToPrivSndPar(param, &m_astPrivate[t], SND_fn_eGetToolPositionFormat(),
                                                    resource.GetNativePtr(), static_cast<int32_t>(t));
    }
    // A streamed resource may be slowed down but not sped up: a pitch above one is played at one.
    if (m_stInfo.bStreamed && m_astPrivate[t].rPitch > SND_C_RealOne) m_astPrivate[t].rPitch = SND_C_RealOne;
}

// Connects the chain from the input end: one source feeds one multitrack, which feeds a branch per
// track, and each branch feeds its own fader, the track's output. Tools that already exist are
// kept and updated. A false return leaves the partly built chain to the caller, which deletes the
// path.
bool OneShotMULTITRACK3DPath::CreateMultiTrack3DPath(const SndResourceRef& resource) {
    if (m_pSource == nullptr && CSource::Create_Source(&m_pSource, m_stSourceFormat, resource) != 0) return false;
    if (m_pMultiTrack == nullptr && TMultiTrack::Create_TMultiTrack(&m_pMultiTrack, m_ulNbTracks) != 0) return false;
    m_lSourceIndex = m_pMultiTrack->AddChild(m_pSource);
    if (m_lSourceIndex == -1) return false;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr) {
            if (!m_apBranch[t]->UpdateBranchPath(TrackInput(t), TrackOutput(t), t, resource)) return false;
        } else if (BranchPath::Create_BranchPath(&m_apBranch[t], TrackInput(t), TrackOutput(t), t, resource) != 0) {
            return false;
        }
    }
    // Each decoder is tied to its track number before the multitrack becomes the branch's input,
    // so the shared multitrack can tell which track a branch stands for.
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (!m_pMultiTrack->Associate(m_apBranch[t]->GetDecoder(), t)) return false;
        m_alMttInDecoder[t] = m_apBranch[t]->AddChild(m_pMultiTrack);
        // The multitrack has to be the branch's first input; any index other than 0, including -1,
        // counts as failure.
        if (m_alMttInDecoder[t] != 0) return false;
    }
    // The faders come last because each one takes its format from the last tool of a finished
    // branch.
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        CTool* last = m_apBranch[t]->GetLastTool();
        if (last == nullptr) return false;
        if (m_apFader[t] != nullptr) {
            if (!m_apFader[t]->SetOutputFormat(last->OutputFormat())) return false;
        } else if (TFader::Create_TFader(&m_apFader[t], last->OutputFormat()) != 0) {
            return false;
        }
        m_alBranchInFader[t] = m_apFader[t]->AddChild(last);
        if (m_alBranchInFader[t] != 0) return false;
    }
    InitMultiTrackParameters();
    return true;
}

// Sets the starting volumes in three steps: fades, static volumes, then the full parameters. Fades
// are set only for tracks whose m_abInitVolume is still true, so running this again would not
// overwrite a fade in progress.
void OneShotMULTITRACK3DPath::InitMultiTrackParameters() {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (!m_abInitVolume[t]) continue;
        // The branch starts from the fade volume kept for this channel and track, so a level set
        // earlier carries over to the new path. The track's own fader starts at 0.
        m_apBranch[t]->InitFadeVolume(SND_fn_rGetFadeVolumeTrack(m_ulChannel, static_cast<int32_t>(t)));
        m_apFader[t]->InitFadeVolume(0);
    }
    // Must come before SetVolPan, which adds the static volume to the dynamic one.
    SetTrackStaticVolumes();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        SetVolPan(t);
        m_abInitVolume[t] = false;
    }
}

void OneShotMULTITRACK3DPath::SetTrackStaticVolumes() {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] == nullptr) continue;
        // The static volume is the one stored with the track in the resource; the dynamic one
        // comes from the game's parameters. The branch gets the limited sum of both.
        m_alStaticVolume[t] = m_stInfo.aTracks[t].lVolume;
        const _PrivateSoundParam p{SND_C_RealOne,
                                   ClampVolume(int64_t{m_alDynamicVolume[t]} + m_alStaticVolume[t]),
                                   SND_POSITION_PAN, SND_C_PanCentre, {}, 0};
        m_apBranch[t]->SetPrivateSndParam(&p);
    }
}

void OneShotMULTITRACK3DPath::SetVolPan(uint32_t t) {
    if (m_apBranch[t] == nullptr) return;
    m_alDynamicVolume[t] = m_astPrivate[t].rVolume;
    // Works on a copy so that m_astPrivate keeps the volume without the static part. With a
    // parameter of -400 and a static volume of -600 each call gives -1000; writing the sum back
    // would lower the track further on every call.
    _PrivateSoundParam p = m_astPrivate[t];
    p.rVolume = ClampVolume(int64_t{m_alDynamicVolume[t]} + m_alStaticVolume[t]);
    m_apBranch[t]->SetPrivateSndParam(&p);
    m_apBranch[t]->SetUserEffectParams(m_aFx[t]);
    m_apBranch[t]->SetOccObstParams(&p.stOccObst);
}

SndReal OneShotMULTITRACK3DPath::GetTrackVolume(uint32_t t) const {
    // Leaves out both fades; a track out of range reads as silent.
    return t < m_ulNbTracks ? ClampVolume(int64_t{m_alDynamicVolume[t]} + m_alStaticVolume[t]) : SND_C_VolumeFloordB;
}

void OneShotMULTITRACK3DPath::SetPublicSndParam(_SoundParam* param, uint32_t t) {
    if (param == nullptr || t >= m_ulNbTracks) return;
    ConvertParam(param, t);
    // Also hands over any effect chain that SetUserEffectParams has stored since the last call.
    SetVolPan(t);
}

void OneShotMULTITRACK3DPath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t t) {
    // Besides a parameter change, the next ResetOneTrack applies the stored chain too, since both
    // end in SetVolPan.
    if (t < m_ulNbTracks) (void)m_aFx[t].CopyFrom(fx);
}

void OneShotMULTITRACK3DPath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                             uint32_t channel) {
    // The sign is tested before the cast, as -1 would otherwise become a huge unsigned index. This
    // fade runs in the branch, apart from the one IndexedFadeTrack runs in the track's fader, so
    // neither replaces the other.
    if (track >= 0 && static_cast<uint32_t>(track) < m_ulNbTracks && m_apBranch[track] != nullptr &&
        channel == m_ulChannel)
        m_apBranch[track]->StartFade(duration, type, volume);
}

void OneShotMULTITRACK3DPath::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                               uint32_t channel) {
    if (track >= 0 && static_cast<uint32_t>(track) < m_ulNbTracks && m_apBranch[track] != nullptr &&
        m_apFader[track] != nullptr && channel == m_ulChannel)
        m_apFader[track]->StartFade(duration, type, volume);
}

void OneShotMULTITRACK3DPath::GetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info == nullptr) return;
    info->ulTrackCount = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // A track without a branch still gets an entry, of zeros, so that entry numbers stay equal
        // to track numbers, as SetFadeInfos expects. Only the branch fades are collected, not
        // those of the track faders.
        SND_tdstFadeInfoWords words{};
        if (m_apBranch[t] != nullptr) {
            SND_tdstFadeInfo_ one;
            m_apBranch[t]->GetFadeInfos(&one);
            words = one;
        }
        // When an entry cannot be added the loop ends, and the entries before it stay valid under
        // ulTrackCount.
        if (!SND_fn_bFadeInfoAppendTrack(*info, words, m_ulChannel)) return;
    }
}

void OneShotMULTITRACK3DPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info == nullptr) return;
    for (uint32_t t = 0; t < m_ulNbTracks && t < info->ulTrackCount; ++t) {
        // Entries saved for another channel are passed over. Tracks beyond the saved count keep
        // their present fade.
        if (m_apBranch[t] == nullptr || info->pTracks[t].ulChannel != m_ulChannel) continue;
        SND_tdstFadeInfo_ one;
        // Assigns only the base part of the structure; the other members of the local keep their
        // initial state.
        static_cast<SND_tdstFadeInfoWords&>(one) = info->pTracks[t].stFade;
        m_apBranch[t]->SetFadeInfos(&one);
    }
}

void OneShotMULTITRACK3DPath::Pause() const {
    // Tracks stop before the multitrack and source they share; Resume starts in the opposite
    // order, so the shared input is running before the tracks draw on it.
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr) m_apBranch[t]->Pause();
        if (m_apFader[t] != nullptr) m_apFader[t]->Pause();
    }
    if (m_pMultiTrack != nullptr) m_pMultiTrack->Pause();
    if (m_pSource != nullptr) m_pSource->Pause();
}

void OneShotMULTITRACK3DPath::Resume() const {
    if (m_pSource != nullptr) m_pSource->Resume();
    if (m_pMultiTrack != nullptr) m_pMultiTrack->Resume();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] != nullptr) m_apBranch[t]->Resume();
        if (m_apFader[t] != nullptr) m_apFader[t]->Resume();
    }
}

float OneShotMULTITRACK3DPath::GetPos() {
    uint32_t ended = 0, unknown = 0, counted = 0;
    float minimum = 1e30f;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apBranch[t] == nullptr) continue;
        ++counted;
        const float p = m_apBranch[t]->GetPos();
        // Ended tracks stay out of the minimum, as their -2.0 would otherwise win over real
        // positions. With tracks at 3.0, 2.5 and ended, the result is 2.5.
        if (p == SND_C_ToolPosEnded) {
            ++ended;
            continue;
        }
        if (p == SND_C_ToolPosUnknown) ++unknown;
        if (p < minimum) minimum = p;
    }
    if (counted == 0) return SND_C_ToolPosUnknown;
    if (ended == counted) return SND_C_ToolPosEnded;
    if (unknown == counted) return SND_C_ToolPosUnknown;
    return minimum;
}

void OneShotMULTITRACK3DPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t t) const {
    if (t >= m_ulNbTracks || m_apBranch[t] == nullptr) {
        left = right = SND_C_RealOne;
        return;
    }
    m_apBranch[t]->GetFinalVolume(left, right);
}

int32_t OneShotMULTITRACK3DPath::Prepare() {
    int32_t all = 1;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // The non-short-circuit & makes sure each fader is asked to prepare, even after one has
        // reported that it is not ready. The result is 1 only when all are.
        if (m_apFader[t] != nullptr) all = all & (m_apFader[t]->Prepare() != 0 ? 1 : 0);
    }
    return all;
}

bool OneShotMULTITRACK3DPath::PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) {
    if (m_pSource == nullptr) return false;
    // The flags are compared as true or false, so two different nonzero values count as the same
    // mode. In that case the present source can prepare itself.
    if ((format.ulStreamed != 0) == (m_stSourceFormat.ulStreamed != 0)) return m_pSource->PreSetResource(format);
    CSource::Destroy_Source(&m_pNextSource);
    return CSource::Create_Source(&m_pNextSource, format, resource) == 0;
}

bool OneShotMULTITRACK3DPath::PreSetResource() {
    return m_pSource != nullptr && m_pSource->PreSetResource(m_stSourceFormat);
}

bool OneShotMULTITRACK3DPath::SetResource() {
    if (m_pSource == nullptr || m_pMultiTrack == nullptr) return false;
    // The multitrack forgets the previous pass's file information before the source restarts. Both
    // are shared by all tracks, so this belongs once per pass, ahead of the first ResetOneTrack.
    m_pMultiTrack->ResetFileInfo();
    return m_pSource->SetResource(m_stSourceFormat, GetResourceRef());
}

bool OneShotMULTITRACK3DPath::ResetOneTrack(uint32_t t) {
    if (t >= m_ulNbTracks || m_apBranch[t] == nullptr || m_apFader[t] == nullptr) return false;
    // A failure after this point removes the whole path, the other tracks included, since a track
    // may already be detached by then.
    const auto fail = [this] {
        RemovePath();
        return false;
    };
    // Both links are cut before the branch is rebuilt, so neither the branch nor the fader keeps
    // an input from the old pass.
    if (m_alMttInDecoder[t] >= 0) (void)m_apBranch[t]->RemoveChild(m_alMttInDecoder[t]);
    if (m_alBranchInFader[t] >= 0) (void)m_apFader[t]->RemoveChild(m_alBranchInFader[t]);
    m_alMttInDecoder[t] = m_alBranchInFader[t] = -1;
    m_apFader[t]->Reset();
    const SndResourceRef resource = GetResourceRef();
    if (!m_apBranch[t]->SetBranch(TrackInput(t), TrackOutput(t), t, resource) ||
        !m_apBranch[t]->UpdateBranchPath(TrackInput(t), TrackOutput(t), t, resource))
        return fail();
    // The decoder is fetched again and tied to its track only after the branch is updated, then
    // the links are made in the same order as in CreateMultiTrack3DPath.
    if (!m_pMultiTrack->Associate(m_apBranch[t]->GetDecoder(), t)) return fail();
    m_alMttInDecoder[t] = m_apBranch[t]->AddChild(m_pMultiTrack);
    if (m_alMttInDecoder[t] != 0) return fail();
    m_alBranchInFader[t] = m_apFader[t]->AddChild(m_apBranch[t]->GetLastTool());
    if (m_alBranchInFader[t] != 0) return fail();
    // Gives the rebuilt branch the track's volume, pan, occlusion and effects, so a loop carries
    // on with the current settings.
    SetVolPan(t);
    return true;
}

void OneShotMULTITRACK3DPath::RemovePath() {
    // Runs over the full arrays and not just m_ulNbTracks, so it fits a path at any stage of
    // construction. Faders and branches go before the multitrack and source they draw from.
    for (uint32_t t = 0; t < SND_C_MttMaxTracks; ++t) {
        BranchPath::Destroy_BranchPath(&m_apBranch[t]);
        TFader::Destroy_TFader(&m_apFader[t]);
        m_alBranchInFader[t] = m_alMttInDecoder[t] = -1;
    }
    TMultiTrack::Destroy_TMultiTrack(&m_pMultiTrack);
    CSource::Destroy_Source(&m_pSource);
    CSource::Destroy_Source(&m_pNextSource);
    m_lSourceIndex = -1;
}

// --- the looping kind --------------------------------------------------------------

int32_t CMultitrack3DLoopingPath::Create_Multitrack3DLoopingPath(CMultitrack3DLoopingPath** out,
                                                                 const _SND_tdstToolFormat* formats,
                                                                 const SndResourceRef& resource,
                                                                 _SoundParam* params, const VUSKFXCHAININFO* fx) {
    uint32_t tracks = 0;
    _SND_tdstToolSourceFormat loop{};
    {
        // Everything needed from the resource is copied to locals under the lock, so the native
        // pointer is not used once the lock is gone.
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        // The kind is checked first, because the multitrack fields have meaning only for that
        // kind. The limit on the track count protects the fixed-size arrays of the path.
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_MULTITRACK || mem->stMultiTrack.ulTrackWord <= 0x1FFFF ||
            mem->stMultiTrack.GetNbTracks() > SND_C_MttMaxTracks)
            return -1;
        tracks = mem->stMultiTrack.GetNbTracks();
        loop = SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
    }
    if (formats == nullptr) return -1;
    auto* path = SND_NewPath<CMultitrack3DLoopingPath>(tracks);
    if (path == nullptr) return -1;
    SND_fn_vTakeSourceFormat(path->m_stLoopFormat, loop);
    // CreatePath hands this reference on to the sub-path, so it must be set first.
    path->CPath::SetResource(resource);
    path->m_ulNbTracks = tracks;
    bool ok = true;
    for (uint32_t t = 0; t < tracks; ++t) {
        ok = ok && path->IsFormatValid(formats[t]);
        path->m_astFormats[t] = formats[t];
    }
    if (ok) path->m_stOutputFormat = formats[0];
    if (!ok || !path->CreatePath(params, fx)) {
        SND_DeletePath(path);
        return -1;
    }
    *out = path;
    return 0;
}

CMultitrack3DLoopingPath::~CMultitrack3DLoopingPath() {
    // The transitions go first, as they have the sub-path's faders as inputs and hold pointers
    // into m_aRecords. The loop format is released last, after the sub-path that was created from
    // it.
    for (TTransition*& transition : m_apTransition) TTransition::Destroy_TTransition(&transition);
    SND_DeletePath(m_pSubPath);
    m_pSubPath = nullptr;
    SND_fn_vReleaseSourceFormat(m_stLoopFormat);
}

bool CMultitrack3DLoopingPath::CreatePath(_SoundParam* params, const VUSKFXCHAININFO* fx) {
    // A single sub-path serves all passes; it is reset track by track and not created anew.
    if (OneShotMULTITRACK3DPath::Create_OneShotMULTITRACK3DPath(&m_pSubPath, m_stLoopFormat, m_astFormats,
                                                                GetResourceRef(), params, fx) != 0)
        return false;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (TTransition::Create_TTransition(&m_apTransition[t], m_astFormats[t]) != 0) return false;
        TTransition* tr = m_apTransition[t];
        tr->SetLooping(true);
        // The transition keeps this record's address for its callbacks, so the path must stay
        // where it is in memory while the transitions live.
        m_aRecords[t] = Record{t, this};
        tr->SetImminentEndOfStreamingCallback(&ImminentEndOfStreamingCallback, &m_aRecords[t]);
        tr->SetEffectiveTransitionCallback(&TransitionCallback, &m_aRecords[t]);
        if (tr->AddChild(m_pSubPath->GetLastTool(t)) == -1) return false;
    }
    return true;
}

void CMultitrack3DLoopingPath::ImminentEndOfStreamingCallback(void* data) {
    auto* record = static_cast<Record*>(data);
    CMultitrack3DLoopingPath* path = record->pPath;
    bool any = false;
    // The first notice of a pass prepares the shared source, and the other tracks only mark
    // themselves. If preparing fails nothing is marked, so the next track's notice tries again.
    for (uint32_t t = 0; t < path->m_ulNbTracks; ++t) any = any || path->m_abImminent[t];
    if (!any) {
        if (path->m_pSubPath == nullptr || !path->m_pSubPath->PreSetResource()) return;
        path->m_bPreSet = true;
    }
    path->m_abImminent[record->ulTrack] = true;
}

// The first track to wrap in a pass restarts the shared file, whether or
// not a notice of the coming end was seen in this pass: a file shorter than
// the notice's lead gives its notice while the last pass is still wrapping,
// and waiting for it would leave every later pass without its file.
void CMultitrack3DLoopingPath::TransitionCallback(void* data) {
    auto* record = static_cast<Record*>(data);
    CMultitrack3DLoopingPath* path = record->pPath;
    const uint32_t t = record->ulTrack;
    if (path->m_pSubPath == nullptr) return;
    bool first = true;
    // No wrapped flag set means that this track opens a new pass. With two tracks, track 1 wraps
    // first and restarts the file; track 0 then finds a flag set and leaves the file alone.
    for (uint32_t k = 0; k < path->m_ulNbTracks; ++k) first = first && !path->m_abWrapped[k];
    if (first) {
        // Prepares here only if no notice has done so. Both early returns come before the wrapped
        // flag is set, so the next track to wrap tries the restart again.
        if (!path->m_bPreSet && !path->m_pSubPath->PreSetResource()) return;
        path->m_bPreSet = false;
        if (!path->m_pSubPath->SetResource()) return;
    }
    path->m_abWrapped[t] = true;
    path->m_abImminent[t] = false;
    bool all = true;
    for (uint32_t k = 0; k < path->m_ulNbTracks; ++k) all = all && path->m_abWrapped[k];
    // Once the last track has wrapped, the flags are cleared and the next wrap counts as the first
    // of a new pass. With a single track this happens on every wrap.
    if (all) {
        for (uint32_t k = 0; k < path->m_ulNbTracks; ++k) path->m_abWrapped[k] = false;
    }
    // The transition is reset before the track behind it is rebuilt and gets its input back only
    // if the rebuild succeeds.
    path->m_apTransition[t]->Reset();
    if (path->m_pSubPath->ResetOneTrack(t)) (void)path->m_apTransition[t]->AddChild(path->m_pSubPath->GetLastTool(t));
}

void CMultitrack3DLoopingPath::Pause() const {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] != nullptr) m_apTransition[t]->Pause();
    }
    if (m_pSubPath != nullptr) m_pSubPath->Pause();
}

void CMultitrack3DLoopingPath::Resume() const {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] != nullptr) m_apTransition[t]->Resume();
    }
    if (m_pSubPath != nullptr) m_pSubPath->Resume();
}

void CMultitrack3DLoopingPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const {
    if (m_pSubPath == nullptr) {
        left = right = SND_C_RealOne;
        return;
    }
    m_pSubPath->GetFinalVolume(left, right, output);
}

int32_t CMultitrack3DLoopingPath::Prepare() {
    int32_t all = 1;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // Asks the transitions, as they are the outputs here; each is called even when an earlier
        // one is not ready.
        if (m_apTransition[t] != nullptr) all = all & (m_apTransition[t]->Prepare() != 0 ? 1 : 0);
    }
    return all;
}

void CMultitrack3DLoopingPath::SetPublicSndParam(_SoundParam* param, uint32_t output) {
    // The sub-path stores the settings, so they outlast a wrap: ResetOneTrack applies them again
    // to the rebuilt track.
    if (m_pSubPath != nullptr) m_pSubPath->SetPublicSndParam(param, output);
}
void CMultitrack3DLoopingPath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) {
    if (m_pSubPath != nullptr) m_pSubPath->SetUserEffectParams(fx, output);
}
void CMultitrack3DLoopingPath::SetOccObstParams(const SND_tdstOccObstParam* param) {
    // The one-shot kind ignores this call; occlusion reaches its branches with each track's
    // converted parameters instead.
    if (m_pSubPath != nullptr) m_pSubPath->SetOccObstParams(param);
}
void CMultitrack3DLoopingPath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                              uint32_t channel) {
    if (m_pSubPath != nullptr) m_pSubPath->SetTrackVolume(volume, duration, type, track, channel);
}
void CMultitrack3DLoopingPath::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                                uint32_t channel) {
    if (m_pSubPath != nullptr) m_pSubPath->IndexedFadeTrack(volume, duration, type, track, channel);
}
