// Theme channels, the theme manager and the play layer's theme entries.
#include "sound/playback/snd_theme_manager.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme_transition.h"

// Plays themes on channels: a channel owns its themes and feeds one voice part after part, and the
// manager owns the channels and finds them by id or theme pointer. For a switch, the imminent
// callback picks and queues the next part; the effective callback then credits the finished part
// and hands over to a new theme if there is one. A theme leaving play waits in the finished list
// until a later poll, parameter call or stop deletes it. The theme pointer is the caller's handle,
// and 0 from IsThemePlaying or SetParam means it must no longer be used.
CThemeManager* g_pThemeManager = nullptr;

namespace {

using ToolLock = VuskToolAutoLock;

// Takes no reference, so the pointer may be used only while the data lock is held.
const _tdstBlockResourceMem* Mem(_tduRefRes reference) {
    return static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{reference.ulIndex}.GetObjectInternal());
}

// Null and SND_C_NoTransition both mean that the channel has no voice.
bool IsNoTransition(void* transition) { return transition == nullptr || transition == SND_C_NoTransition; }

// The theme resource of a theme, under the data lock.
const SND_tdstThemeMem* ThemeMem(const CTheme* theme) {
    // A null theme is accepted, because a channel can be left without a current theme when a fade
    // is asked for.
    const _tdstBlockResourceMem* mem = theme != nullptr ? Mem(theme->GetThemeRefRes()) : nullptr;
    return mem != nullptr && mem->ulKind == SND_RESOURCE_THEME ? &mem->stTheme : nullptr;
}

}  // namespace

void SND_fn_vPostResourcePlayInfo(uint32_t key, const SND_tdstResourcePlayInfoOccurence& occurrence) {
    // An occurrence whose key has no pending list is dropped.
    if (auto* pending = ResourcePlaySubjects::Instance().Pending(key)) pending->push_back(occurrence);
}

// --- the channel --------------------------------------------------------------------

CThemeChannel::~CThemeChannel() {
    // The voice goes first: it was started with this channel as its owner, the pointer its
    // callbacks receive, and it plays parts of the themes deleted below.
    if (!IsNoTransition(m_pTransition)) SND_fn_vStopTransitionSnd(m_pTransition);
    m_PartInfos.Clear();
    auto drop = [](CTheme*& theme) {
        if (theme != nullptr) VuskExt::Memory::Delete(theme);
        theme = nullptr;
    };
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) drop(m_Finished[i]);
    m_Finished.Clear();
    // Both slots may hold the same theme; clearing one keeps it from being deleted twice.
    if (m_pNextTheme == m_pCurrentTheme) m_pNextTheme = nullptr;
    drop(m_pCurrentTheme);
    drop(m_pNextTheme);
}

// Parks a theme so that the handle its caller holds stays valid until the next poll. A theme
// already parked is not added again, or it would be deleted twice. When the list cannot grow the
// theme is deleted at once, so the caller of Finish must not read it afterwards.
void CThemeChannel::Finish(CTheme* theme) {
    if (theme == nullptr) return;
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) {
        if (m_Finished[i] == theme) return;
    }
    if (!m_Finished.PushBack(theme)) {
        // Nowhere to keep it: its part infos go with it.
        DeleteFinished(theme);
    }
}

// The voice is left running, so the part that sounds can play out and its last effective callback
// can still arrive. The ended state makes GetNextPart refuse further parts.
void CThemeChannel::EndChannel() {
    Finish(m_pCurrentTheme);
    m_pCurrentTheme = nullptr;
    m_eState = STATE_ENDED;
}

// A theme leaving the channel takes its part infos with it, so that no info
// points at a freed theme.
void CThemeChannel::DeleteFinished(CTheme* theme) {
    // Backwards, so that erasing an entry does not skip the one behind it.
    for (uint32_t i = m_PartInfos.Size(); i-- > 0;) {
        if (m_PartInfos[i].pTheme == theme) m_PartInfos.Erase(i);
    }
    for (uint32_t i = m_Finished.Size(); i-- > 0;) {
        if (m_Finished[i] == theme) m_Finished.Erase(i);
    }
    if (m_pPlayingTheme == theme) m_pPlayingTheme = nullptr;
    if (m_pCurrentTheme == theme) m_pCurrentTheme = nullptr;
    if (m_pNextTheme == theme) m_pNextTheme = nullptr;
    // The effective and current parts may belong to this theme and would be freed with it. The
    // outro is compared apart because it is not in the part list.
    const bool ownsParts = m_pEffectivePart != nullptr || m_pCurrentPart != nullptr;
    if (ownsParts) {
        for (uint32_t i = 0; i < theme->GetNbPart(); ++i) {
            if (theme->GetPart(i) == m_pEffectivePart) m_pEffectivePart = nullptr;
            if (theme->GetPart(i) == m_pCurrentPart) m_pCurrentPart = nullptr;
        }
        if (theme->GetOuttroPart() == m_pEffectivePart) m_pEffectivePart = nullptr;
        if (theme->GetOuttroPart() == m_pCurrentPart) m_pCurrentPart = nullptr;
    }
    VuskExt::Memory::Delete(theme);
}

// New entries go to the front, so the tail is the part that finishes next. EffectiveTransition
// relies on this order.
void CThemeChannel::AddPartInfo(CThemePart* part, CTheme* theme) { (void)m_PartInfos.Insert(0, stPartInfo{part, theme}); }

// Takes ownership of the theme, which must not be null. Without a current theme it becomes current
// and waits for Play; otherwise it waits as the next theme until the voice asks for a part.
void CThemeChannel::SetNextTheme(CTheme* theme, _SoundParam* params) {
    if (params != nullptr) m_stParams = *params;
    if (m_pCurrentTheme == nullptr) {
        m_pCurrentTheme = theme;
    } else {
        if (m_pNextTheme != nullptr) {
            // A theme replaced before it ever played is marked ended, so the next poll for it
            // returns 0 and deletes it.
            m_pNextTheme->SetCumulPos(-2.0f);
            Finish(m_pNextTheme);
        }
        m_pNextTheme = theme;
        // With transition type 3 the old theme's tracks fade out, so the fade is arranged now
        // rather than at the switch.
        if (m_pCurrentTheme->GetTransitionType() == 3) StartFadeOut();
    }
    theme->SetStartingPartIdx(params != nullptr ? params->ulStartingPart : CTheme::kNoStartingPart);
}

// Tells whether enough data is loaded to start the part. Unstreamed sound needs its data; streamed
// sound needs its head only when the resource says it has one. Resources that are neither a sample
// nor a multitrack are refused.
bool CThemeChannel::IsPartPlayable(const CThemePart* part) const {
    if (part == nullptr) return false;
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = Mem(part->GetRefRes());
    if (mem == nullptr) return false;
    if (mem->ulKind == SND_RESOURCE_SAMPLE) {
        const SND_tdstSampleMem& s = mem->stSample;
        if (s.ulStreamed == 0) return s.hData.GetNativePtr() != nullptr;
        return s.ulHead == 0 || s.hHead.GetNativePtr() != nullptr;
    }
    if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
        const SND_tdstMultiTrackMem& m = mem->stMultiTrack;
        if (m.ulStreamed == 0) return m.hData.GetNativePtr() != nullptr;
        return m.ulHead == 0 || m.hHead.GetNativePtr() != nullptr;
    }
    return false;
}

// Chooses what follows the current part and reports the kind of step in state, without carrying it
// out. Its one side effect is on m_fPositionOffset, which gathers the time skipped in a waiting
// theme. A waiting theme takes priority over the rest of the current one.
CThemePart* CThemeChannel::GetNextPart(eThemeChannelState& state) {
    if (m_eState == STATE_ENDED) {
        state = STATE_ENDED;
        return nullptr;
    }
    CThemePart* part = nullptr;
    if (m_pNextTheme != nullptr) {
        const bool aligned = m_pCurrentTheme != nullptr && m_pCurrentTheme->GetTransitionType() == 3;
        const bool outro = m_pCurrentTheme != nullptr && m_pCurrentTheme->GetOuttroPart() != nullptr &&
                           m_pCurrentPart != m_pCurrentTheme->GetOuttroPart();
        float start = 0.0f;
        if (m_pNextTheme->GetStartingPartIdx() == CTheme::kNoStartingPart) {
            if (aligned) {
                // An aligned switch keeps the place in the list: after part 2 of the old theme
                // comes part 3 of the new one, and the offset grows by the lengths of parts 0 to
                // 2. An index past the new theme's end falls back to part 0.
                part = m_pNextTheme->GetPartFromIdx(m_pCurrentTheme->GetNbPlayedPart() + 1, start);
                m_fPositionOffset = start == -1.0f ? -1.0f : m_fPositionOffset + start;
                state = STATE_ALIGNED;
            } else if (outro) {
                part = m_pCurrentTheme->GetOuttroPart();
                state = STATE_OUTRO;
            } else {
                part = m_pNextTheme->GetFirstPart();
                state = STATE_NEXT_THEME;
            }
        } else {
            part = m_pNextTheme->GetPartFromIdx(m_pNextTheme->GetStartingPartIdx(), start);
            m_fPositionOffset = start == -1.0f ? -1.0f : m_fPositionOffset + start;
            state = aligned ? STATE_ALIGNED : outro ? STATE_OUTRO : STATE_NEXT_THEME;
        }
    } else if (m_pCurrentTheme == nullptr) {
        state = STATE_ENDED;
        return nullptr;
    } else if (m_pCurrentPart == nullptr) {
        part = m_pCurrentTheme->GetFirstPart();
        state = STATE_SAME_THEME;
    } else {
        // Null past the last part of a theme that does not loop, and also after the outro, which
        // is not in the list.
        part = m_pCurrentTheme->GetNextPart(m_pCurrentPart);
        if (part == nullptr) {
            // The played flag keeps the outro from following itself for ever.
            if (m_pCurrentTheme->GetOuttroPart() != nullptr && !m_pCurrentTheme->IsOuttroPlayed()) {
                state = STATE_OUTRO;
                return m_pCurrentTheme->GetOuttroPart();
            }
            state = STATE_ENDED;
            return nullptr;
        }
        state = STATE_SAME_THEME;
    }
    // A part that cannot start ends the channel instead of being queued on the voice.
    if (!IsPartPlayable(part)) {
        state = STATE_ENDED;
        return nullptr;
    }
    return part;
}

// Starts the current theme, on a new voice or on the one the channel still has. SetNextTheme must
// have run first, since it supplies the theme and its starting part.
void* CThemeChannel::Play(_SoundParam* params, int32_t priority, int32_t quietVirtualisable,
                          const VUSKFXCHAININFO& fx) {
    if (params != nullptr) m_stParams = *params;
    // The second identity word is the key of the subject that receives markers, the first the
    // request they belong to.
    m_stMarkers.pKey = reinterpret_cast<void*>(uintptr_t{m_stParams.aulIds[1]});
    m_stMarkers.pRequest = reinterpret_cast<void*>(uintptr_t{m_stParams.aulIds[0]});
    if (m_pCurrentTheme == nullptr) return SND_C_NoTransition;
    CThemePart* part = nullptr;
    const uint32_t starting = m_pCurrentTheme->GetStartingPartIdx();
    if (starting != CTheme::kNoStartingPart) {
        float start = 0.0f;
        part = m_pCurrentTheme->GetPartFromIdx(starting, start);
        // The counter has to match the part chosen, as aligned switches count on from it.
        m_pCurrentTheme->SetNbPlayedPart(starting);
        m_fPositionOffset = start == -1.0f ? -1.0f : m_fPositionOffset + start;
    } else {
        part = m_pCurrentTheme->GetFirstPart();
    }
    // Only the state is wanted from this call; the part to play was chosen above.
    eThemeChannelState state = STATE_ENDED;
    (void)GetNextPart(state);
    m_eState = state;
    if (state == STATE_ALIGNED) StartFadeOut();
    // A theme without a part has nothing to hand over.
    if (part == nullptr) {
        EndChannel();
        return SND_C_NoTransition;
    }
    if (IsNoTransition(m_pTransition)) {
        // The channel passes itself as owner, and the transition callbacks get that pointer back
        // as their data.
        m_pTransition = SND_fn_lPlayTransitionSnd(m_pCurrentTheme->GetThemeRefRes(), part->GetRefRes(), _tduRefRes{0},
                                                  &m_stParams, priority, quietVirtualisable, this, fx);
        PushResourceNotification(m_pCurrentTheme);
        PushResourceNotification(m_pCurrentTheme, part);
    } else {
        if (SND_fn_bSetParamTransitionSnd(m_pTransition, &m_stParams, fx) == 0) {
            // A voice that refuses its parameters has been deleted by the call, so the handle is
            // dropped without a stop.
            m_pTransition = SND_C_NoTransition;
            return SND_C_NoTransition;
        }
        // A voice still running gets the part queued behind what it plays; if it refuses, the
        // channel ends.
        if (SND_fn_bSetNextTransitionSnd(m_pTransition, part->GetRefRes()) == 0) EndChannel();
    }
    // EndChannel above may have cleared the current theme, hence the null test that follows.
    m_pPlayingTheme = m_pCurrentTheme;
    if (m_pPlayingTheme != nullptr) m_pPlayingTheme->SetPlaying(true);
    AddPartInfo(part, m_pCurrentTheme);
    // The two are equal at the start. Later the current part runs ahead from the imminent callback
    // until the effective one.
    m_pCurrentPart = m_pEffectivePart = part;
    return m_pTransition;
}

// Runs while the old part still sounds: it picks the next part, moves to the waiting theme if the
// step calls for it, and queues the part on the voice. What the listener hears changes later, in
// EffectiveTransition.
void CThemeChannel::TransitToNextPart() {
    eThemeChannelState state = STATE_ENDED;
    CThemePart* part = GetNextPart(state);
    if (part == nullptr) {
        EndChannel();
        return;
    }
    if (m_pCurrentTheme == nullptr) return;
    if (state == STATE_NEXT_THEME || state == STATE_ALIGNED) {
        // The new theme's counter is set before the themes are swapped, because the aligned case
        // reads the old theme's counter and Finish may delete that theme.
        const uint32_t starting = m_pNextTheme->GetStartingPartIdx();
        if (starting != CTheme::kNoStartingPart) {
            m_pNextTheme->SetNbPlayedPart(starting);
        } else if (state == STATE_ALIGNED) {
            // Same index as GetNextPart chose: with the old counter at 2, the new theme counts
            // from 3, or from 0 when it has fewer than 4 parts.
            m_pNextTheme->SetNbPlayedPart(m_pCurrentTheme->GetNbPlayedPart() + 1);
        }
        m_pCurrentPart = part;
        // The old theme is parked, not stopped: its part info is still in the list, and
        // EffectiveTransition stops it once its last part has really ended.
        Finish(m_pCurrentTheme);
        m_pCurrentTheme = m_pNextTheme;
        m_pNextTheme = nullptr;
    } else if (state == STATE_OUTRO) {
        // Marked when queued, so the next choice finds the outro used and ends the channel.
        m_pCurrentTheme->SetPartOuttroToPlayed();
        m_pCurrentPart = part;
    } else {
        m_pCurrentPart = part;
    }
    if (SND_fn_bSetNextTransitionSnd(m_pTransition, part->GetRefRes()) == 0) {
        EndChannel();
        return;
    }
    // A fade put off because the old part was too near its end may now start in the new part;
    // SynchroTheme skips it until this flag is cleared.
    m_bFadeOutDeferred = false;
    // Added only after the voice took the part, so that each entry has a switch to consume it.
    AddPartInfo(part, m_pCurrentTheme);
}

// Runs when the voice has gone over to the queued part. The oldest part info is settled, then
// removed; a second entry tells whether the theme changed as well.
void CThemeChannel::EffectiveTransition() {
    if (m_PartInfos.Size() == 0) return;
    // The part queued by TransitToNextPart is now the one heard.
    m_pEffectivePart = m_pCurrentPart;
    // Copied, since the entry itself is erased at the end.
    const stPartInfo tail = m_PartInfos[m_PartInfos.Size() - 1];
    CTheme* finished = tail.pTheme;
    // The finished theme advances its own counter and position here, and after its last part this
    // is where it can become ended.
    if (finished != nullptr) finished->EffectiveTransition(m_pTransition, tail.pPart, m_stMarkers);
    // An ended channel queued nothing new, so there is no next part to announce.
    if (m_eState != STATE_ENDED && m_pEffectivePart != nullptr) {
        SND_EffectiveTransition(m_pTransition, m_pEffectivePart->GetRefRes());
        PushResourceNotification(finished, m_pEffectivePart);
    }
    if (m_PartInfos.Size() >= 2) {
        // With entries B (new theme) and A (old theme), A is the tail and B, just before it, names
        // the theme that takes over.
        CTheme* following = m_PartInfos[m_PartInfos.Size() - 2].pTheme;
        if (following != finished && following != nullptr) {
            // The fade-in comes only after a fade-out that really began, and it uses the new
            // theme's settings because the current theme was swapped at the imminent step.
            if (m_bFadeOutStarted) StartFadeIn();
            // Marks the old theme ended, so the next poll for it can delete it.
            if (finished != nullptr) finished->Stop();
            m_pPlayingTheme = following;
            following->SetPlaying(true);
            PushResourceNotification(finished);
            // A theme entered in the middle starts at the time of the parts skipped: if they last
            // 12.5 seconds, its position becomes 12.5. The offset is then used up; left in place,
            // it would be added to a later switch.
            if (m_fPositionOffset != 0.0f) {
                following->SetCumulPos(m_fPositionOffset);
                m_fPositionOffset = 0.0f;
            }
        }
    }
    m_PartInfos.Erase(m_PartInfos.Size() - 1);
    // The switch is over, so PlayTheme may use an ended channel again.
    m_bImminent = false;
}

// Starts a volume fade on the tracks chosen by the theme's bit mask: mask 5 fades tracks 0 and 2.
// With others set, the remaining tracks go to volume 0 in no time. Returns false without touching
// a track when the current part is not a multitrack or a resource is gone. The values are copied
// first, so no fade starts under the data lock.
bool CThemeChannel::FadeTracks(SndReal volume, SndReal time, bool others) {
    uint32_t tracks = 0, channel = 0, mask = 0;
    int32_t type = 0;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* part = m_pCurrentPart != nullptr ? Mem(m_pCurrentPart->GetRefRes()) : nullptr;
        const SND_tdstThemeMem* theme = ThemeMem(m_pCurrentTheme);
        if (part == nullptr || part->ulKind != SND_RESOURCE_MULTITRACK || theme == nullptr) return false;
        tracks = part->stMultiTrack.GetNbTracks();
        channel = part->stMultiTrack.ulChannel;
        mask = theme->ulFadedTracks;
        type = theme->lFadeType;
    }
    // The mask has 32 bits, and shifting it by 32 or more would be undefined.
    for (uint32_t t = 0; t < tracks && t < 32; ++t) {
        const bool faded = (mask >> t & 1u) != 0;
        if (faded) SND_fn_vStartIndexFadeSnd(volume, time, type, static_cast<int32_t>(t), channel);
        else if (others) SND_fn_vStartIndexFadeSnd(0, 0, type, static_cast<int32_t>(t), channel);
    }
    return true;
}

// Time left in the current part: length 30.0 at position 27.5 leaves 2.5 seconds. An unknown
// length or position counts as no time left, so the fades are not kept waiting for it.
SndReal CThemeChannel::RemainingTime() {
    if (m_pCurrentPart == nullptr) return 0;
    const float length = SND_fn_fGetLengthSnd(m_pCurrentPart->GetRefRes());
    const float position = SND_fn_fGetPosTransitionSnd(m_pTransition);
    if (length == -1.0f || position == -1.0f || position == -2.0f) return 0;
    return SND_fn_rConvertFloatTimeToRealTime(length) - SND_fn_rConvertFloatTimeToRealTime(position);
}

// Fades at once, later in this part, or in the next one. With a fade of 2 seconds, 10 seconds left
// make it pending until SynchroTheme sees 2 or less. With 1 second left and part infos in the
// list, it is put off to the next part. With no part info it runs at once over the time that is
// left.
void CThemeChannel::StartFadeOut() {
    SndReal fadeOut = 0;
    bool atOnce = false;
    {
        VuskDataAutoLock lock;
        const SND_tdstThemeMem* theme = ThemeMem(m_pCurrentTheme);
        if (theme == nullptr) return;
        fadeOut = theme->lFadeOut;
        atOnce = theme->ulFadeOutAtOnce != 0;
    }
    if (atOnce) {
        // The started flag follows the result, so a part without tracks to fade does not cause a
        // fade-in later.
        if (FadeTracks(SND_C_VolumeFloordB, fadeOut, false)) m_bFadeOutStarted = true;
        return;
    }
    const SndReal remaining = RemainingTime();
    if (remaining > fadeOut) {
        m_bFadeOutPending = true;
    } else if (m_PartInfos.Size() != 0) {
        m_bFadeOutPending = true;
        m_bFadeOutDeferred = true;
    } else if (FadeTracks(SND_C_VolumeFloordB, remaining, false)) {
        m_bFadeOutStarted = true;
    }
}

// Has to be called again and again while themes play, as a pending fade starts only from here.
void CThemeChannel::SynchroTheme() {
    if (!m_bFadeOutPending || m_bFadeOutDeferred) return;
    SndReal fadeOut = 0;
    {
        VuskDataAutoLock lock;
        const SND_tdstThemeMem* theme = ThemeMem(m_pCurrentTheme);
        if (theme == nullptr) return;
        fadeOut = theme->lFadeOut;
    }
    const SndReal remaining = RemainingTime();
    // The fade is given the time left, not its full length, so it ends with the part: a call at
    // 1.9 seconds left with a 2 second fade fades over 1.9.
    if (remaining > fadeOut) return;
    (void)FadeTracks(SND_C_VolumeFloordB, remaining, false);
    m_bFadeOutPending = false;
    m_bFadeOutStarted = true;
}

// Also brings the tracks outside the mask back to volume 0. A theme whose resource is gone gets a
// fade of no length.
void CThemeChannel::StartFadeIn() {
    SndReal fadeIn = 0;
    {
        VuskDataAutoLock lock;
        const SND_tdstThemeMem* theme = ThemeMem(m_pCurrentTheme);
        fadeIn = theme != nullptr ? theme->lFadeIn : 0;
    }
    (void)FadeTracks(0, fadeIn, true);
    m_bFadeOutStarted = false;
}

// Stops the whole channel, not just the given theme, since the themes share one voice. The others
// are parked as ended so that their holders learn of it by polling; the given theme is deleted at
// once, and its pointer must not be used afterwards.
void CThemeChannel::Stop(CTheme* theme) {
    if (!IsNoTransition(m_pTransition)) SND_fn_vStopTransitionSnd(m_pTransition);
    m_pTransition = SND_C_NoTransition;
    m_pPlayingTheme = nullptr;
    CTheme* leaving[2] = {m_pCurrentTheme, m_pNextTheme};
    // Both slots are cleared before the themes are parked, so the channel no longer counts them as
    // current or waiting.
    m_pCurrentTheme = m_pNextTheme = nullptr;
    for (CTheme* t : leaving) {
        if (t == nullptr) continue;
        t->Stop();
        Finish(t);
    }
    // Only the address is compared until a match is found, so a theme that Finish had to delete is
    // not read here.
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) {
        if (m_Finished[i] != theme) continue;
        theme->Stop();
        DeleteFinished(theme);
        break;
    }
    m_PartInfos.Clear();
    m_eState = STATE_ENDED;
}

// Returns 0 when the theme has ended or the voice refused; the theme is then deleted.
int32_t CThemeChannel::SetParam(CTheme* theme, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) {
        if (m_Finished[i] == theme && !theme->IsPlaying()) {
            DeleteFinished(theme);
            return 0;
        }
    }
    // A theme that is waiting, or not yet stopped after its switch, is left as it is and reported
    // alive; its parameters do not reach the voice.
    if (theme != m_pPlayingTheme) return 1;
    if (params != nullptr) m_stParams = *params;
    if (!IsNoTransition(m_pTransition) && SND_fn_bSetParamTransitionSnd(m_pTransition, params, fx) != 0) return 1;
    if (!IsNoTransition(m_pTransition)) SND_fn_vStopTransitionSnd(m_pTransition);
    m_pTransition = SND_C_NoTransition;
    theme->SetPlaying(false);
    DeleteFinished(theme);
    return 0;
}

// The poll that lets go of a theme: 0 means it had ended and has just been deleted. A waiting
// theme counts as playing.
int32_t CThemeChannel::IsThemePlaying(CTheme* theme, const CWaveMarkerParams& markers) {
    if (theme == nullptr) return 0;
    // Markers are collected before the ended test, because that test may delete the theme.
    if (markers.pKey != reinterpret_cast<void*>(~uintptr_t{0}))
        (void)theme->GetWaveMarkerOccurenceList(m_pTransition, markers);
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) {
        if (m_Finished[i] == theme && !theme->IsPlaying()) {
            DeleteFinished(theme);
            return 0;
        }
    }
    return 1;
}

// For the theme that plays, its stored start time plus the voice position; for another, the stored
// value alone.
float CThemeChannel::GetPosTheme(CTheme* theme) {
    if (theme != m_pPlayingTheme) return theme->GetPos();
    if (IsNoTransition(m_pTransition)) return -1.0f;
    float position = SND_fn_fGetPosTransitionSnd(m_pTransition);
    if (m_pEffectivePart != nullptr) {
        const float length = SND_fn_fGetLengthSnd(m_pEffectivePart->GetRefRes());
        // The position is capped at the length of the part heard: a theme position of 10.0, a part
        // of 4.0 and a voice at 4.2 give 14.0, not 14.2.
        if (length >= 0.0f && position > length) position = length;
    }
    return theme->GetPos() + position;
}

// Covers the part being heard and the one that would follow it, so a resource about to be played
// counts as used. An ended channel uses none.
bool CThemeChannel::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) {
    if (m_eState == STATE_ENDED) return false;
    auto matches = [&](const CThemePart* part) {
        if (part == nullptr) return false;
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Mem(part->GetRefRes());
        if (mem == nullptr) return false;
        if (objectClass == SND_C_ObjectClassResource) return mem->ulId == id;
        if (objectClass != SND_C_ObjectClassSoundData) return false;
        if (mem->ulKind == SND_RESOURCE_SAMPLE) return mem->stSample.hData && mem->stSample.hData.GetObjectId() == id;
        if (mem->ulKind == SND_RESOURCE_MULTITRACK)
            return mem->stMultiTrack.hData && mem->stMultiTrack.hData.GetObjectId() == id;
        return false;
    };
    if (matches(m_pEffectivePart)) return true;
    // The query must not move the offset a waiting theme's start adds.
    const float offset = m_fPositionOffset;
    eThemeChannelState state = STATE_ENDED;
    const bool next = matches(GetNextPart(state));
    m_fPositionOffset = offset;
    return next;
}

void CThemeChannel::Pause() {
    if (!IsNoTransition(m_pTransition)) SND_fn_vPauseTransitionSnd(m_pTransition);
}

void CThemeChannel::Resume() {
    if (!IsNoTransition(m_pTransition)) SND_fn_vResumeTransitionSnd(m_pTransition);
}

// Parked themes hold the channel too, because their callers have yet to poll them.
bool CThemeChannel::CanDelete() const {
    return m_pCurrentTheme == nullptr && m_pNextTheme == nullptr && m_Finished.Size() == 0;
}

// Compares addresses and never reads the theme, so a pointer to a theme already deleted can be
// passed.
bool CThemeChannel::IsThemeUsed(const CTheme* theme) const {
    if (theme == nullptr) return false;
    if (theme == m_pCurrentTheme || theme == m_pNextTheme) return true;
    for (uint32_t i = 0; i < m_Finished.Size(); ++i) {
        if (m_Finished[i] == theme) return true;
    }
    return false;
}

int32_t CThemeChannel::GetWaveMarkerOccurenceList(const CWaveMarkerParams& markers) {
    return SND_fn_vGetWaveMarkerOccurenceListSnd(m_pTransition, markers);
}

// Announces the theme itself. The record is filled under the data lock and posted after it is
// released; the word of all ones stands where the part form puts the theme id.
void CThemeChannel::PushResourceNotification(CTheme* theme) {
    if (theme == nullptr) return;
    SND_tdstResourcePlayInfoOccurence record{};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Mem(theme->GetThemeRefRes());
        if (mem == nullptr || mem->stTheme.ulNotify == 0 || !SND_AreAllSampleResourceCallbacksReceived()) return;
        // The fifth, first, third and fourth identity words, in that order.
        record = {{mem->ulId, 0xFFFFFFFFu, m_stParams.aulIds[4], m_stParams.aulIds[0], m_stParams.aulIds[2],
                   m_stParams.aulIds[3], mem->stTheme.ulNotifyValue}};
    }
    SND_fn_vPostResourcePlayInfo(m_stParams.aulIds[1], record);
}

// Announces a part of a theme. A multitrack with its own notify flag is posted in any case, while
// a sample, or a multitrack without the flag, is posted only when notices for all sample resources
// are wanted.
void CThemeChannel::PushResourceNotification(CTheme* theme, CThemePart* part) {
    if (theme == nullptr || part == nullptr) return;
    SND_tdstResourcePlayInfoOccurence record{};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Mem(part->GetRefRes());
        const _tdstBlockResourceMem* themeMem = Mem(theme->GetThemeRefRes());
        if (mem == nullptr || themeMem == nullptr) return;
        uint32_t notify = 0, value = 0;
        if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
            notify = mem->stMultiTrack.ulNotify;
            value = mem->stMultiTrack.ulNotifyValue;
        } else if (mem->ulKind != SND_RESOURCE_SAMPLE) {
            return;
        }
        if (notify == 0 && !SND_AreAllSampleResourceCallbacksReceived()) return;
        record = {{mem->ulId, themeMem->ulId, m_stParams.aulIds[4], m_stParams.aulIds[0], m_stParams.aulIds[2],
                   m_stParams.aulIds[3], value}};
    }
    SND_fn_vPostResourcePlayInfo(m_stParams.aulIds[1], record);
}

// --- the manager --------------------------------------------------------------------

CThemeManager::~CThemeManager() {
    for (uint32_t i = 0; i < m_Channels.Size(); ++i) VuskExt::Memory::Delete(m_Channels[i]);
    m_Channels.Clear();
}

// Id -1 matches no channel, so a theme played with it gets a new one. A match that takes no more
// themes gives SND_C_RefusingChannel, a marker value that must be compared and not dereferenced.
CThemeChannel* CThemeManager::FindThemeChannelById(int32_t id) {
    if (id == -1) return nullptr;
    for (uint32_t i = 0; i < m_Channels.Size(); ++i) {
        if (m_Channels[i]->GetId() != id) continue;
        return m_Channels[i]->Accepts() != 0 ? m_Channels[i] : SND_C_RefusingChannel;
    }
    return nullptr;
}

CThemeChannel* CThemeManager::FindThemeChannelByTheme(const CTheme* theme) {
    for (uint32_t i = 0; i < m_Channels.Size(); ++i) {
        if (m_Channels[i]->IsThemeUsed(theme)) return m_Channels[i];
    }
    return nullptr;
}

// Returns the theme as the caller's handle. On a channel already playing, the theme only waits its
// turn, and the imminent callback brings it in; a new or ended channel is started here.
void* CThemeManager::PlayTheme(int32_t id, _tduRefRes themeRef, _SoundParam* params, int32_t priority,
                               int32_t quietVirtualisable, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    CThemeChannel* channel = FindThemeChannelById(id);
    if (channel == SND_C_RefusingChannel) return SND_C_NoTheme;
    // A channel that ended but still waits for its last switch keeps it.
    if (channel != nullptr && channel->IsImminent() && channel->GetState() == CThemeChannel::STATE_ENDED) channel = nullptr;
    if (channel == nullptr) {
        channel = VuskExt::Memory::New<CThemeChannel>(id, 1);
        if (channel == nullptr) return SND_C_NoTheme;
        // Inserted at the front, so a search by id finds this channel before an older one with the
        // same id.
        if (!m_Channels.Insert(0, channel)) {
            VuskExt::Memory::Delete(channel);
            return SND_C_NoTheme;
        }
    }
    CTheme* theme = VuskExt::Memory::New<CTheme>(themeRef);
    if (theme == nullptr) {
        // Removes a channel made just above for this theme; one that still holds themes is kept.
        if (channel->CanDelete()) CleanThemeChannelList();
        return SND_C_NoTheme;
    }
    channel->SetNextTheme(theme, params);
    const auto state = channel->GetState();
    if ((state == CThemeChannel::STATE_NEW || state == CThemeChannel::STATE_ENDED) &&
        channel->Play(params, priority, quietVirtualisable, fx) == SND_C_NoTransition)
        return SND_C_NoTheme;
    return theme;
}

void CThemeManager::StopTheme(void* theme) {
    ToolLock lock;
    auto* t = static_cast<CTheme*>(theme);
    CThemeChannel* channel = FindThemeChannelByTheme(t);
    if (channel == nullptr) return;
    channel->Stop(t);
    // The cleanup deletes the channel, so it must not be used after this.
    if (channel->CanDelete()) CleanThemeChannelList();
}

void CThemeManager::PauseTheme(void* theme) {
    ToolLock lock;
    if (CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme))) channel->Pause();
}

void CThemeManager::ResumeTheme(void* theme) {
    ToolLock lock;
    if (CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme))) channel->Resume();
}

int32_t CThemeManager::SetParam(void* theme, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme));
    const int32_t result = channel != nullptr ? channel->SetParam(static_cast<CTheme*>(theme), params, fx) : 0;
    // SetParam may have deleted the channel's last theme, and an empty channel goes right away.
    CleanThemeChannelList();
    return result;
}

int32_t CThemeManager::IsThemePlaying(void* theme, const CWaveMarkerParams& markers) {
    ToolLock lock;
    CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme));
    const int32_t result = channel != nullptr ? channel->IsThemePlaying(static_cast<CTheme*>(theme), markers) : 0;
    // This is the usual end of a channel: the poll takes its last theme and the cleanup takes the
    // channel.
    CleanThemeChannelList();
    return result;
}

float CThemeManager::GetPosTheme(void* theme) {
    ToolLock lock;
    CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme));
    return channel != nullptr ? channel->GetPosTheme(static_cast<CTheme*>(theme)) : -1.0f;
}

int32_t CThemeManager::GetWaveMarkerOccurenceList(void* theme, const CWaveMarkerParams& markers) {
    ToolLock lock;
    CThemeChannel* channel = FindThemeChannelByTheme(static_cast<CTheme*>(theme));
    return channel != nullptr && channel->GetWaveMarkerOccurenceList(markers) != 0 ? 1 : 0;
}

int32_t CThemeManager::IsAtomicObjectReferencedByTheme(void* theme, uint32_t id, uint32_t objectClass) {
    ToolLock lock;
    auto* t = static_cast<CTheme*>(theme);
    CThemeChannel* channel = FindThemeChannelByTheme(t);
    if (channel == nullptr) return 0;
    // The theme resource is asked first, then the channel for its parts.
    if (t->IsAtomicObjectReferenced(id, objectClass)) return 1;
    return channel->IsAtomicObjectReferenced(id, objectClass) ? 1 : 0;
}

void CThemeManager::SynchroTheme() {
    ToolLock lock;
    for (uint32_t i = 0; i < m_Channels.Size(); ++i) m_Channels[i]->SynchroTheme();
}

void CThemeManager::CleanThemeChannelList() {
    // Backwards, so an erase does not shift channels still to be checked.
    for (uint32_t i = m_Channels.Size(); i-- > 0;) {
        if (!m_Channels[i]->CanDelete()) continue;
        VuskExt::Memory::Delete(m_Channels[i]);
        m_Channels.Erase(i);
    }
}

// Runs from the callback queue, whose sender already holds the tool lock, so none is taken here.
void CThemeManager::ImminentTransitionCallBack(void* data) {
    if (data == nullptr) return;
    auto* channel = static_cast<CThemeChannel*>(data);
    // Marked before the transit, which may end the channel: PlayTheme then sees it both ended and
    // waiting for its last switch, and opens another.
    channel->SetImminent();
    channel->TransitToNextPart();
}

// The data is the channel that Play passed as owner.
void CThemeManager::EffectiveTransitionCallBack(void* data) {
    if (data != nullptr) static_cast<CThemeChannel*>(data)->EffectiveTransition();
}

// --- the play layer's theme entries -------------------------------------------------

void SND_fn_vInitTheme() {
    // A second call changes nothing while a manager exists.
    if (g_pThemeManager != nullptr) return;
    g_pThemeManager = VuskExt::Memory::New<CThemeManager>();
    SND_fn_vSetImminentCallbackTransitionSnd(&CThemeManager::ImminentTransitionCallBack);
    SND_fn_vSetEffectiveCallbackTransitionSnd(&CThemeManager::EffectiveTransitionCallBack);
}

void SND_fn_vDesInitTheme() {
    if (g_pThemeManager == nullptr) return;
    {
        // The manager goes under the tool lock, so no theme call or queued callback can be inside
        // it. From then on the entries below see null and answer with their defaults.
        ToolLock lock;
        VuskExt::Memory::Delete(g_pThemeManager);
        g_pThemeManager = nullptr;
    }
    SND_fn_vSetImminentCallbackTransitionSnd(nullptr);
    SND_fn_vSetEffectiveCallbackTransitionSnd(nullptr);
}

void SND_fn_vSynchroTheme() {
    if (g_pThemeManager != nullptr) g_pThemeManager->SynchroTheme();
}

void* SND_fn_lPlayTheme(int32_t channel, _tduRefRes theme, _SoundParam* params, int32_t priority,
                        int32_t quietVirtualisable, const VUSKFXCHAININFO& fx) {
    {
        // The data lock is released before PlayTheme is called: that takes the tool lock first and
        // the data lock inside it, and the opposite order could deadlock.
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Mem(theme);
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_THEME) return SND_C_NoTheme;
        // One record whose resource is not loaded refuses the whole theme here, before a channel
        // or a theme is made. A theme without elements passes.
        for (uint32_t i = 0; mem->stTheme.ulElementOffset != SND_C_NoOffset && i < mem->stTheme.ulElementCount; ++i) {
            if (Vusk::Private::ObjectIndexView{mem->GetThemePart(i)[0]}.GetObjectInternal() == nullptr)
                return SND_C_NoTheme;
        }
    }
    if (g_pThemeManager == nullptr) return SND_C_NoTheme;
    return g_pThemeManager->PlayTheme(channel, theme, params, priority, quietVirtualisable, fx);
}

int32_t SND_fn_bSetParamTheme(void* theme, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    return g_pThemeManager != nullptr ? g_pThemeManager->SetParam(theme, params, fx) : 0;
}
int32_t SND_fn_bTestIsPlayingTheme(void* theme, const CWaveMarkerParams& markers) {
    return g_pThemeManager != nullptr ? g_pThemeManager->IsThemePlaying(theme, markers) : 0;
}
void SND_fn_vStopTheme(void* theme) {
    if (g_pThemeManager != nullptr) g_pThemeManager->StopTheme(theme);
}
void SND_fn_vPauseTheme(void* theme) {
    if (g_pThemeManager != nullptr) g_pThemeManager->PauseTheme(theme);
}
void SND_fn_vResumeTheme(void* theme) {
    if (g_pThemeManager != nullptr) g_pThemeManager->ResumeTheme(theme);
}
// Gives -1.0, the value for an unknown position, when there is no manager or no channel holds the
// theme.
float SND_fn_fGetPosTheme(void* theme) {
    return g_pThemeManager != nullptr ? g_pThemeManager->GetPosTheme(theme) : -1.0f;
}
int32_t THM_IsAtomicObjectReferenced(void* theme, uint32_t id, uint32_t objectClass) {
    return g_pThemeManager != nullptr ? g_pThemeManager->IsAtomicObjectReferencedByTheme(theme, id, objectClass) : 0;
}
int32_t SND_fn_vGetWaveMarkerOccurenceListTheme(void* theme, const CWaveMarkerParams& markers) {
    return g_pThemeManager != nullptr ? g_pThemeManager->GetWaveMarkerOccurenceList(theme, markers) : 0;
}
