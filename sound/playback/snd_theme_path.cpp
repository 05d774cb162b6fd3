// The theme path.
#include "sound/playback/snd_theme_path.h"

#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_theme_ext.h"

namespace {

// Plays a chain of parts through one TTransition per track, fed by a current sub-path and, near a
// part change, a next one. SetNextTransition names the coming part from the command side. The
// imminent callback then makes sure its path exists, and the effective callback moves the tracks
// across one by one and promotes the next path on the last track. The audible callback queues the
// theme-level notice once per part change. Part references are assigned under VuskDataAutoLock,
// and transitions must let go of a sub-path's tools before that sub-path is deleted.
ThemePath::Callback g_pfnImminentTransitionCallback = nullptr;
ThemePath::Callback g_pfnEffectiveTransitionCallback = nullptr;

// Hands the callback to the theme extension instead of calling it here, because the transition
// callbacks arrive inside the mixing pass. Without a callback or an extension the notice is
// dropped.
void Queue(ThemePath::Callback callback, void* parameter) {
    if (callback == nullptr) return;
    if (ThemeExt* ext = SND_fn_pGetThemeExt()) (void)ext->AddCallBack(callback, parameter);
}

// The source format of a part: its own for a sample or a multitrack.
_SND_tdstToolSourceFormat SourceFormat(const SndResourceRef& part) {
    // The lock covers the lookup and the reads through mem, not just the fetch of the pointer. An
    // unresolved part, or one of another kind, gives a value-initialised format.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = part.GetNativePtr();
    if (mem == nullptr) return {};
    if (mem->ulKind == SND_RESOURCE_SAMPLE) return SND_fn_stSampleSourceFormat(mem->stSample);
    if (mem->ulKind == SND_RESOURCE_MULTITRACK) return SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
    return {};
}

// Serves as the test for "is there a part": SndResourceRef() is assigned wherever a slot is
// emptied, and such a slot must not resolve.
bool Resolves(const SndResourceRef& part) {
    VuskDataAutoLock lock;
    return part.GetNativePtr() != nullptr;
}

}  // namespace

// One callback serves all theme paths; m_pCallbackParameter tells it which one is meant. While it
// is null, ImminentTransitionCallback does not raise m_bInTransition.
void ThemePath::SetImminentTransitionCallback(Callback callback) { g_pfnImminentTransitionCallback = callback; }
void ThemePath::SetEffectiveTransitionCallback(Callback callback) { g_pfnEffectiveTransitionCallback = callback; }

// formats and params must hold one entry per track, as must fx when it is given. The track count
// is checked before any per-track member is indexed: 0 or 17 gives -1, 1 to 16 goes on. out is
// written only on success. next may be unresolved; it is stored as it is, and no path is built for
// it here.
int32_t ThemePath::Create_ThemePath(ThemePath** out, const _SND_tdstToolFormat* formats, const SndResourceRef& part,
                                    const SndResourceRef& next, _SoundParam* params, const VUSKFXCHAININFO* fx,
                                    uint32_t tracks) {
    if (formats == nullptr || params == nullptr || tracks == 0 || tracks > 16 || !Resolves(part)) return -1;
    auto* path = SND_NewPath<ThemePath>(tracks);
    if (path == nullptr) return -1;
    {
        VuskDataAutoLock lock;
        path->m_Next = next;
    }
    path->SetCurrent(part);
    bool ok = true;
    // Formats, parameters and effects must be stored before CreatePath, since CreateSubPath builds
    // from these members. The loop ends at the first track that fails.
    for (uint32_t t = 0; t < tracks && ok; ++t) {
        ok = path->IsFormatValid(formats[t]);
        path->m_astFormats[t] = formats[t];
        path->m_astParams[t] = params[t];
        if (fx != nullptr) ok = ok && path->m_aFx[t].CopyFrom(fx[t]);
    }
    if (ok) path->m_stOutputFormat = formats[0];
    if (!ok || !path->CreatePath()) {
        // The destructor runs RemovePath, so whatever CreatePath had already built is released
        // with the path.
        SND_DeletePath(path);
        return -1;
    }
    *out = path;
    return 0;
}

ThemePath::~ThemePath() { RemovePath(); }

// Keeps m_Current and the base class's resource in step; setting one alone would make them name
// different parts.
void ThemePath::SetCurrent(const SndResourceRef& part) {
    VuskDataAutoLock lock;
    m_Current = part;
    CPath::SetResource(part);
}

SndResourceRef ThemePath::GetCurrentPart() const {
    VuskDataAutoLock lock;
    return m_Current;
}

SndResourceRef ThemePath::GetPreviousPart() const {
    VuskDataAutoLock lock;
    return m_Previous;
}

// Uses the stored formats, parameters and effects of the theme, so each part starts with the
// latest settings. Only the source format depends on the part.
bool ThemePath::CreateSubPath(OneShotPath** out, const SndResourceRef& part) {
    return Create_OneShotPath(out, SourceFormat(part), m_astFormats, part, m_astParams, m_aFx) == 0;
}

// Returns at the first failure without undoing anything; the caller has to delete the path.
bool ThemePath::CreatePath() {
    if (!CreateSubPath(&m_pCurrentPath, GetCurrentPart())) return false;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (TTransition::Create_TTransition(&m_apTransition[t], m_astFormats[t]) != 0) return false;
        TTransition* tr = m_apTransition[t];
        // The transition keeps the address of this record to find its track and path again, so the
        // records must stay in place as long as the transitions exist.
        m_aRecords[t] = Record{t, this};
        tr->SetImminentEndOfStreamingCallback(&ImminentTransitionCallback, &m_aRecords[t]);
        tr->SetPrepareNextPathCallback(&PrepareNextPathCallback, &m_aRecords[t]);
        tr->SetEffectiveTransitionCallback(&EffectiveTransitionCallback, &m_aRecords[t]);
        tr->SetEndOfFadeCallback(&EndOfFadeCallback, &m_aRecords[t]);
        // Gets the path rather than a record, because AudibleTransitionCallback only counts tracks
        // and need not know which one called.
        tr->SetAudibleTransitionCallback(&AudibleTransitionCallback, this);
        m_alChildIndex[t] = tr->AddChild(m_pCurrentPath->GetLastTool(t));
        if (m_alChildIndex[t] == -1) return false;
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) RefreshPublicParam(t);
    return true;
}

// Pushes stored settings to the current sub-path. Without one nothing is lost: the values stay in
// the members and are used when a path is next built or refreshed. Occlusion and obstruction come
// from track 0 for each track, so t = 3 applies the parameters of entry 3 but the stOccObst of
// entry 0.
void ThemePath::RefreshPublicParam(uint32_t t) {
    if (m_pCurrentPath == nullptr || t >= m_ulNbTracks) return;
    m_pCurrentPath->SetPublicSndParam(&m_astParams[t], t);
    m_pCurrentPath->SetUserEffectParams(m_aFx[t], t);
    m_pCurrentPath->SetOccObstParams(&m_astParams[0].stOccObst);
}

// Transitions still holding tools of a path about to go would pull freed
// tools in the next mix.
void ThemePath::DisconnectTransitions() {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // A transition can be null here when creation stopped halfway.
        if (m_apTransition[t] != nullptr) (void)m_apTransition[t]->RemoveChild(0);
        m_alChildIndex[t] = -1;
    }
}

// Call DisconnectTransitions first. The pointers are nulled because the other methods take null to
// mean that there is no path.
void ThemePath::DestroyPaths() {
    SND_DeletePath(m_pCurrentPath);
    SND_DeletePath(m_pNextPath);
    m_pCurrentPath = m_pNextPath = nullptr;
}

// The order matters: tools are disconnected, then the sub-paths that own them go, then the
// transitions. The last two loops run over the whole arrays, not just the tracks in use.
void ThemePath::RemovePath() {
    DisconnectTransitions();
    DestroyPaths();
    for (TTransition*& tr : m_apTransition) TTransition::Destroy_TTransition(&tr);
    for (VUSKFXCHAININFO& fx : m_aFx) fx.Clear();
    VuskDataAutoLock lock;
    m_Current = m_Next = m_Queued = m_Previous = SndResourceRef();
    CPath::SetResource(SndResourceRef());
}

bool ThemePath::IsCurrentPart3D() const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Current.GetNativePtr();
    return mem != nullptr && SND_fn_bIsMultitrack3DResource(*mem);
}

// Three cases. After the imminent transition (m_bPrepared), a part goes to m_Queued if m_Next is
// taken, otherwise it becomes m_Next. Before it, while a part is current, the new part replaces
// m_Next. With no current part, the chain is started again from this part. False means that a path
// could not be built or connected.
bool ThemePath::SetNextTransition(const SndResourceRef& part) {
    if (m_bPrepared) {
        if (Resolves(m_Next)) {
            VuskDataAutoLock lock;
            m_Queued = part;
            return true;
        }
        {
            VuskDataAutoLock lock;
            m_Next = part;
        }
        // The imminent transition has already passed and will not build this path, so it has to be
        // built now.
        if (m_pNextPath == nullptr && !CreateSubPath(&m_pNextPath, part)) {
            DisconnectTransitions();
            SND_DeletePath(m_pCurrentPath);
            m_pCurrentPath = nullptr;
            return false;
        }
        return true;
    }
    if (Resolves(m_Current)) {
        {
            VuskDataAutoLock lock;
            m_Next = part;
        }
        // Between the tracks of a part change the next path is the one the
        // transitions move to: it is not replaced.
        if (!m_bInTransition) BuildNextPathAhead();
        return true;
    }
    // The theme ran out (or never started): the part starts the chain again.
    SND_DeletePath(m_pCurrentPath);
    m_pCurrentPath = nullptr;
    if (!CreateSubPath(&m_pCurrentPath, part)) return false;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // Reset comes before AddChild, so that a transition which has run out can take the new
        // path's tool.
        m_apTransition[t]->Reset();
        m_alChildIndex[t] = m_apTransition[t]->AddChild(m_pCurrentPath->GetLastTool(t));
        if (m_alChildIndex[t] == -1) {
            DisconnectTransitions();
            SND_DeletePath(m_pCurrentPath);
            m_pCurrentPath = nullptr;
            return false;
        }
    }
    // Set only once each track is connected. After a failure m_Current stays unresolved, and the
    // next call tries to start the chain again.
    SetCurrent(part);
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) RefreshPublicParam(t);
    return true;
}

// The next part's path is built here, by the voice on the command side,
// rather than by the imminent transition: that one runs inside the mixing
// pass, which would then allocate a whole path (a multitrack's every track)
// while the command side waits for its locks. A path built for a part that
// was replaced before it played goes; one that cannot be built now is built
// by the imminent transition, as it would have been.
void ThemePath::BuildNextPathAhead() {
    SND_DeletePath(m_pNextPath);
    m_pNextPath = nullptr;
    if (!CreateSubPath(&m_pNextPath, m_Next)) m_pNextPath = nullptr;
}

// Called for each track, but the theme-level notice must go out once per part change. With two
// tracks, the first call sets both flags and queues. The second is held back by m_bPrepared or, if
// track one has already made its effective transition and cleared that flag, by m_bInTransition.
void ThemePath::ImminentTransitionCallback(void* data) {
    ThemePath* path = static_cast<Record*>(data)->pPath;
    if (Resolves(path->m_Next) && path->m_pNextPath == nullptr) (void)path->CreateSubPath(&path->m_pNextPath, path->m_Next);
    if (g_pfnImminentTransitionCallback != nullptr && !path->m_bPrepared && !path->m_bInTransition) {
        // EffectiveTransitionCallback moves to the next part only while this flag is set;
        // otherwise it ends the chain.
        path->m_bInTransition = true;
        path->m_bPrepared = true;
        Queue(g_pfnImminentTransitionCallback, path->m_pCallbackParameter);
    }
    path->m_bPrepared = true;
}

// Runs once per track, and a part change is complete only after the last one. With two tracks, the
// first call finds none marked in m_abTransited and makes m_Next the current part, while both
// sub-paths stay alive. The second finds one track left, deletes the old sub-path and promotes the
// next.
void ThemePath::EffectiveTransitionCallback(void* data) {
    const Record* record = static_cast<Record*>(data);
    ThemePath* path = record->pPath;
    const uint32_t t = record->ulTrack;
    TTransition* tr = path->m_apTransition[t];
    // m_Next is kept until the last track has moved, because each later track's call tests it here
    // again.
    if (Resolves(path->m_Next) && path->m_bInTransition) {
        (void)tr->RemoveChild(path->m_alChildIndex[t]);
        path->m_alChildIndex[t] = -1;
        if (path->m_pNextPath != nullptr) {
            if (path->m_pCurrentPath != nullptr) {
                SND_tdstFadeInfo_ fade;
                // Fades and surround angle are carried over so that the new part continues with
                // those of the old one. The fade info filled in here has to be freed after use.
                path->m_pCurrentPath->GetFadeInfos(&fade);
                path->m_pNextPath->SetFadeInfos(&fade);
                SND_fn_vFadeInfoFree(fade);
                path->m_pNextPath->SetSurroundAngle(path->m_pCurrentPath->GetSurroundAngle());
            }
            if (path->IsFirstTrackToTransit()) {
                path->m_bInTransition = true;
                {
                    VuskDataAutoLock lock;
                    path->m_Previous = path->m_Current;
                    path->m_Queued = SndResourceRef();
                }
                path->SetCurrent(path->m_Next);
                tr->Reset();
                path->m_alChildIndex[t] = tr->AddChild(path->m_pNextPath->GetLastTool(t));
            }
            // This track is marked only further down, so a count of 1 means that it is the last.
            // Deleting the old sub-path earlier would take away tools that the remaining tracks
            // still pull.
            if (path->GetNumberOfTrackToTransit() == 1) {
                path->m_bInTransition = false;
                SND_DeletePath(path->m_pCurrentPath);
                path->m_pCurrentPath = path->m_pNextPath;
                path->m_pNextPath = nullptr;
                {
                    VuskDataAutoLock lock;
                    path->m_Next = SndResourceRef();
                }
                if (path->m_ulNbTracks > 1) {
                    tr->Reset();
                    path->m_alChildIndex[t] = tr->AddChild(path->m_pCurrentPath->GetLastTool(t));
                }
            } else {
                path->m_alChildIndex[t] = tr->AddChild(path->m_pNextPath->GetLastTool(t));
            }
        } else {
            {
                VuskDataAutoLock lock;
                path->m_Previous = path->m_Current;
            }
            path->SetCurrent(path->m_Next);
            VuskDataAutoLock lock;
            path->m_Next = path->m_Queued;
            path->m_Queued = SndResourceRef();
        }
        path->RefreshPublicParam(path->IsCurrentPart3D() ? t : 0);
    } else {
        // Nothing follows, so the theme runs out. The emptied m_Current is what makes a later
        // SetNextTransition start the chain again.
        path->m_bInTransition = false;
        {
            VuskDataAutoLock lock;
            path->m_Previous = path->m_Current;
            path->m_Next = path->m_Queued = SndResourceRef();
        }
        path->SetCurrent(SndResourceRef());
        (void)tr->RemoveChild(path->m_alChildIndex[t]);
        path->m_alChildIndex[t] = -1;
        // Other tracks may still be playing the sub-path, so it goes with the last one: of two
        // tracks, the first call counts 2 and keeps it, the second counts 1 and destroys it.
        if (path->GetNumberOfTrackToTransit() <= 1) {
            path->DisconnectTransitions();
            // A next path built ahead goes with the part it was built for.
            path->DestroyPaths();
        }
    }
    path->m_abTransited[t] = true;
    if (path->IsAllTrackTransited()) {
        // Cleared together, so that IsFirstTrackToTransit is true again at the next part change.
        for (uint32_t k = 0; k < path->m_ulNbTracks; ++k) path->m_abTransited[k] = false;
    }
    // Opens the next round: SetNextTransition may again replace m_Next, and the next imminent
    // transition counts as new.
    path->m_bPrepared = false;
    path->m_bEffective = true;
}

void ThemePath::AudibleTransitionCallback(void* data) {
    auto* path = static_cast<ThemePath*>(data);
    // Queues one notice for all tracks: with two, the first call brings the counter to 1, the
    // second to 2, which resets it and queues.
    if (++path->m_ulAudible >= path->m_ulNbTracks) {
        path->m_ulAudible = 0;
        Queue(g_pfnEffectiveTransitionCallback, path->m_pCallbackParameter);
    }
    path->m_bEffective = false;
}

// Ends the chain at once, dropping the next and queued parts as well. The transitions are kept, so
// SetNextTransition can start again from a new part.
void ThemePath::EndOfFadeCallback(void* data) {
    ThemePath* path = static_cast<Record*>(data)->pPath;
    path->m_bFading = false;
    path->m_bPrepared = false;
    path->DisconnectTransitions();
    path->DestroyPaths();
    {
        VuskDataAutoLock lock;
        path->m_Previous = path->m_Next = path->m_Queued = SndResourceRef();
    }
    path->SetCurrent(SndResourceRef());
    // Called last, so that the callback finds the path already emptied. It is called directly, not
    // through Queue.
    if (path->m_pfnEndOfFade != nullptr) path->m_pfnEndOfFade(path->m_pEndOfFadeArgument);
}

bool ThemePath::IsAllTrackTransited() const {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (!m_abTransited[t]) return false;
    }
    return true;
}

bool ThemePath::IsFirstTrackToTransit() const {
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_abTransited[t]) return false;
    }
    return true;
}

// Counts the unmarked tracks, including the one whose callback is running: with four tracks and
// one marked, the result is 3.
uint32_t ThemePath::GetNumberOfTrackToTransit() const {
    uint32_t n = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) n += m_abTransited[t] ? 0 : 1;
    return n;
}

void ThemePath::Pause() const {
    if (m_pCurrentPath != nullptr) m_pCurrentPath->Pause();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] != nullptr) m_apTransition[t]->Pause();
    }
}

void ThemePath::Resume() const {
    if (m_pCurrentPath != nullptr) m_pCurrentPath->Resume();
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] != nullptr) m_apTransition[t]->Resume();
    }
}

void ThemePath::SetPos(SndReal seconds) {
    if (m_pCurrentPath != nullptr) m_pCurrentPath->SetPos(seconds);
}

// Reports the furthest track: 1.5 and 2.0 give 2.0. The result is never below 0, which is also the
// answer when there are no transitions.
float ThemePath::GetPos() {
    float best = 0.0f;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] == nullptr) continue;
        const float p = m_apTransition[t]->GetPos();
        if (p > best) best = p;
    }
    return best;
}

// The end is reported through the transitions' EndOfFadeCallback, which is why the sub-path gets
// no callback of its own. The callback and argument are stored before any fade starts, and a later
// StartFade replaces them.
void ThemePath::StartFade(SndReal duration, int32_t type, SndReal target, Callback callback, void* argument) {
    m_bFading = true;
    m_pfnEndOfFade = callback;
    m_pEndOfFadeArgument = argument;
    if (m_pCurrentPath != nullptr) m_pCurrentPath->StartFade(duration, type, target, nullptr, nullptr);
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        if (m_apTransition[t] != nullptr) m_apTransition[t]->StartFade(duration, type, target);
    }
}

void ThemePath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const {
    if (m_pCurrentPath == nullptr) {
        left = right = 0;
        return;
    }
    m_pCurrentPath->GetFinalVolume(left, right, output);
}

int32_t ThemePath::Prepare() {
    int32_t all = 1;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // Each transition is prepared even if an earlier one is not ready. The result is reduced
        // to 0 or 1 before the bitwise and, since 1 & 2 would give 0 for a nonzero answer.
        if (m_apTransition[t] != nullptr) all = all & (m_apTransition[t]->Prepare() != 0 ? 1 : 0);
    }
    return all;
}

void ThemePath::SetPublicSndParam(_SoundParam* param, uint32_t t) {
    if (param == nullptr || t >= m_ulNbTracks) return;
    // Stored first, so that the setting also reaches the sub-paths of later parts.
    m_astParams[t] = *param;
    RefreshPublicParam(t);
}

void ThemePath::SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t t) {
    if (t >= m_ulNbTracks) return;
    (void)m_aFx[t].CopyFrom(fx);
    RefreshPublicParam(t);
}

// Goes to both sub-paths, because the next one may already be built, and during a part change some
// tracks may already play from it. IndexedFadeTrack does the same.
void ThemePath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    if (m_pCurrentPath != nullptr) m_pCurrentPath->SetTrackVolume(volume, duration, type, track, channel);
    if (m_pNextPath != nullptr) m_pNextPath->SetTrackVolume(volume, duration, type, track, channel);
}

void ThemePath::IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    if (m_pCurrentPath != nullptr) m_pCurrentPath->IndexedFadeTrack(volume, duration, type, track, channel);
    if (m_pNextPath != nullptr) m_pNextPath->IndexedFadeTrack(volume, duration, type, track, channel);
}
