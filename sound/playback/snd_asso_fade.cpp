// What every association kind shares: the volume fade record, pause and
// resume counted in nesting levels, a request's own volume change, the
// position and length published to the sound request repository, the game
// data pulled each frame and the set-up of the callback objects. Runs where
// the associations run; callback objects are read under the server's lock.
#include "sound/playback/snd_asso.h"

#include "sound/base/snd_repository.h"

namespace Vusk::Private {

// --- the fade record -----------------------------------------------------------------------

void AssoFade::Settle() {
    // With no timer this returns before touching any field, so rFrom and lDirection keep their
    // values. Retarget therefore sets both itself on its immediate path instead of relying on this
    // call.
    if (hTimer == SND_C_InvalidTimer) return;
    SND_fn_vDestroyTimer(hTimer);
    hTimer = SND_C_InvalidTimer;
    rDuration = 0;
    eFadeType = 0;
    rFrom = rTo;
    lDirection = 0;
}

// Reading the level can also end the fade: once the duration has elapsed the timer is destroyed
// and lDirection drops to 0. Callers that care must look at lDirection before the call and at
// HasTimer() after it.
SndReal AssoFade::Current() {
    if (!HasTimer()) return rTo;
    const SndReal t = SND_fn_rGetCurrentTime(hTimer);
    // The ratio stays below one here. With a duration of 0, any time from 0 up fails the test and
    // goes to Settle, so the division is not reached.
    if (t < rDuration) return fn_rGetVolFadeAttenuationFromTo(SND_fn_rDivRealRealSnd(t, rDuration), eFadeType, rFrom, rTo);
    Settle();
    return rTo;
}

// Compares with the stored duration, which Settle zeroes and Retarget may have shortened. Asking
// again for a fade that was shortened or has ended can therefore answer false, and the caller
// retargets.
bool AssoFade::Targets(SndReal target, float seconds, int32_t fadeType) const {
    return rTo == target && rDuration == SND_fn_rSecondsToReal(seconds) && eFadeType == fadeType;
}

void AssoFade::Retarget(SndReal target, float seconds, int32_t fadeType, bool shorten) {
    const SndReal d = SND_fn_rSecondsToReal(seconds);
    // A change at once: the level is the target from now on and no timer is left behind. rFrom is
    // set after Settle because Settle skips it when no fade was running.
    if (d <= 0) {
        rTo = target;
        rDuration = d;
        eFadeType = fadeType;
        lDirection = 0;
        Settle();
        rFrom = rTo;
        return;
    }
    // Must be read before Current(), which clears the direction when it finds the fade has
    // elapsed.
    const int32_t oldDirection = lDirection;
    const SndReal c = Current();
    const bool running = HasTimer();
    // 2 is a falling level, 1 a rising one, 0 no change. The pause and resume updates choose their
    // work by this value.
    const int32_t direction = c > target ? 2 : c < target ? 1 : 0;
    SndReal duration = d;
    // A fade already moving the same way is credited with the time it has run: 3 s asked for after
    // 1 s leaves 2 s, and 1 s asked for after 3 s is held at 0, which ends at the next read.
    if (shorten && running && direction == oldDirection) {
        duration = d - SND_fn_rGetCurrentTime(hTimer);
        if (duration < 0) duration = 0;
    }
    // Starting from the level just read, not from the old end points, keeps the volume from
    // jumping when a fade is redirected halfway.
    rFrom = c;
    rTo = target;
    eFadeType = fadeType;
    lDirection = direction;
    rDuration = duration;
    // The reset has to follow the elapsed-time reading above, which it would otherwise wipe out.
    if (running) SND_fn_vResetTimer(hTimer);
    else hTimer = SND_fn_hCreateTimer();
    // No timer could be made: the fade behaves as settled.
    if (!HasTimer()) {
        hTimer = SND_C_InvalidTimer;
        rFrom = rTo;
        lDirection = 0;
    }
}

// --- pause, resume and volume change --------------------------------------------------------

void Asso::PauseWithFade(float fadeTime, int32_t fadeType) {
    fadeTime = AtOnceWhenBelowATick(fadeTime);
    // Counted before the early return, so each pause needs its own resume: two pauses and one
    // resume leave the count at 1 and the sound paused.
    ++m_lPauseCount;
    // A nested pause has nothing to add once the first has finished fading. While a fade still
    // runs it may change it, so a pause without fade cuts a long pause fade short.
    if (m_lPauseCount > 1 && !m_stPauseFade.HasTimer()) return;
    if (!m_stPauseFade.Targets(SND_C_VolumeFloordB, fadeTime, fadeType))
        m_stPauseFade.Retarget(SND_C_VolumeFloordB, fadeTime, fadeType, true);
    // Cancels a resume that SetParamAsso has not carried out yet; otherwise the next update would
    // restart a voice that was just paused.
    m_bResumePending = 0;
    // With a fade the voice keeps playing for now, and UpdateVolFadeOutForPause pauses it when the
    // floor is reached.
    if (fadeTime == 0.0f) PauseAsso();
}

void Asso::ResumeWithFade(float fadeTime, int32_t fadeType) {
    if (m_lPauseCount > 0) {
        if (--m_lPauseCount > 0) return;
        // A pause fade may have run out without any update reading it since. Settling it here
        // makes it count as finished in the next test.
        if (m_stPauseFade.HasTimer() && SND_fn_rGetCurrentTime(m_stPauseFade.hTimer) >= m_stPauseFade.rDuration)
            m_stPauseFade.Settle();
        // Has to be decided before Retarget creates a new timer. No timer means the pause was
        // complete and the voice must be restarted; a running timer means the voice still sounds
        // and only its fade turns round.
        m_bResumePending = m_stPauseFade.HasTimer() ? 0 : 1;
        if (!m_stPauseFade.Targets(0, fadeTime, fadeType)) m_stPauseFade.Retarget(0, fadeTime, fadeType, true);
        return;
    }
    // Nothing is paused here, so the count stays at 0 and does not go negative. A resume fade
    // still under way can be given a new length.
    if (m_stPauseFade.HasTimer() && !m_stPauseFade.Targets(0, fadeTime, fadeType))
        m_stPauseFade.Retarget(0, fadeTime, fadeType, true);
}

void Asso::UpdateVolFadeOutForPause() {
    // This test also makes the pause below happen once per fade, since settling resets the
    // direction and later frames stop here.
    if (m_stPauseFade.lDirection != 2) return;
    m_stSoundParam.rVolume = AddClamped(m_stSoundParam.rVolume, m_stPauseFade.Current());
    // Current() above may just have settled the fade; the missing timer is the sign that it ended
    // in this frame.
    if (!m_stPauseFade.HasTimer()) PauseAsso();
}

void Asso::UpdateVolFadeInForResume() {
    // Nothing has to be done when the fade ends: its target is 0, which adds nothing to the volume
    // sum.
    if (m_stPauseFade.lDirection != 1) return;
    m_stSoundParam.rVolume = AddClamped(m_stSoundParam.rVolume, m_stPauseFade.Current());
}

void Asso::ChangeVolumeWithFade(SndReal level, float fadeTime, int32_t fadeType) {
    // Passing false gives each volume change its full length, unlike pause and resume, which
    // subtract time already spent in the same direction.
    if (!m_stVolumeChangeFade.Targets(level, fadeTime, fadeType))
        m_stVolumeChangeFade.Retarget(level, fadeTime, fadeType, false);
    m_rVolumeChange = m_stVolumeChangeFade.Current();
    m_rVolumeChangeTarget = level;
}

SndReal Asso::GetVolume(int32_t valueType) {
    // A valueType of 1 asks for the level being headed for, even in the middle of a fade. Other
    // values get the level of the moment.
    if (m_stVolumeChangeFade.lDirection == 0 || valueType == 1) return m_rVolumeChangeTarget;
    const SndReal level = m_stVolumeChangeFade.Current();
    if (!m_stVolumeChangeFade.HasTimer()) m_rVolumeChange = m_rVolumeChangeTarget;
    return level < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : level;
}

// --- the repository and the position ---------------------------------------------------------

void Asso::UpdateSoundRequestRepository() {
    // Set before the repository test, so that the cached position is renewed on the next read even
    // when there is nowhere to publish it.
    m_bPositionDirty = 1;
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return;
    if ((m_ulRequestFlags & SND_C_RequestPublishPosition) != 0) {
        float p = GetPlaybackPosition();
        // The marker for several positions is internal to the associations; readers of the
        // repository get -1 instead.
        if (p == SND_C_PositionSeveral) p = -1.0f;
        (void)repository->m_SoundRequests.SetPos(m_lSoundRequest, p);
    }
    // The length is sent once per association, and the flag is set whatever SetLength answers.
    if (m_bLengthPublished == 0) {
        (void)repository->m_SoundRequests.SetLength(m_lSoundRequest, GetLength());
        m_bLengthPublished = 1;
    }
}

float Asso::GetPlaybackPosition() {
    // Between two repository updates all callers share one computed value, so the voice is not
    // asked again on each read.
    if (m_bPositionDirty != 0) {
        m_fPlaybackPosition = ComputePlaybackPosition();
        m_bPositionDirty = 0;
    }
    return m_fPlaybackPosition;
}

// --- the game's data --------------------------------------------------------------------------

void Asso::GetObjectParam(int32_t update3D) {
    _SoundParam& p = m_stSoundParam;
    // The frame's volume is a sum that later steps add to. Without this reset each frame would
    // pile its fades and levels on top of the last one's.
    p.rVolume = 0;
    p.ulMicroLinked = 1;
    if (MicroLinkCallbackObject* link = m_MicroLinkClient.Get()) {
        const int32_t* linked = link->GetIsLinked();
        if (linked != nullptr) p.ulMicroLinked = static_cast<uint32_t>(*linked);
    }
    void* micro = SND_g_AssoHooks.GetFirstMicro != nullptr ? SND_g_AssoHooks.GetFirstMicro() : nullptr;
    p.ulAsso = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(micro));
    if (IsDynamic() != 0) p.ulFlags |= 8u;
    else p.ulFlags &= ~8u;
    // Without a 3-D update, the position, speed and pan from the previous pass stay in place.
    if (update3D == 0) return;
    if (m_pGameObject == SND_C_NoGameObject) {
        p.ucPan = SND_C_PanCentre;
        p.ulFlags |= SND_C_SoundParamNoPosition | SND_C_SoundParamNoDoppler;
        p.stPosition = SND_tdstVectorFloat{};
        p.stSpeed = SND_tdstVectorFloat{};
        return;
    }
    GetObjectPosition(&p.stPosition);
    GetObjectSpeed(&p.stSpeed);
    p.ucPan = SND_C_PanCentre;
}

void Asso::GetObjectPosition(SND_tdstVectorFloat* out) {
    CPosSpeedCallbackObject* object = m_PosSpeedClient.Get();
    // When there is no object or no answer, out is left untouched, so the caller keeps the last
    // known position.
    if (object == nullptr) return;
    const SndVorn::RefCountedPtr<CPosSpeedCallbackObject> held(object);
    if (const SND_tdstVectorFloat* v = object->GetPosition()) *out = *v;
}

void Asso::GetObjectSpeed(SND_tdstVectorFloat* out) {
    CPosSpeedCallbackObject* object = m_PosSpeedClient.Get();
    if (object == nullptr) return;
    const SndVorn::RefCountedPtr<CPosSpeedCallbackObject> held(object);
    if (const SND_tdstVectorFloat* v = object->GetSpeed()) *out = *v;
}

// --- callback objects ---------------------------------------------------------------------------

int32_t Asso::InitCallbackObjects() {
    if (m_bCallbackObjectsReady != 0) return 0;
    // Set before the work is done: after a failure, a second call returns 0 without trying again.
    m_bCallbackObjectsReady = 1;
    // A play layer started alone has no callback server and no game data
    // to fetch; asking the clients would make a server nobody ends.
    if (CDynamicSingleton<CallbackServer>::Peek() == nullptr) return 0;
    const int32_t d = IsDynamic();
    const bool located = m_pGameObject != SND_C_NoGameObject;
    void* micro = SND_g_AssoHooks.GetFirstMicro != nullptr ? SND_g_AssoHooks.GetFirstMicro() : nullptr;
    if (located) {
        if (m_PosSpeedClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter), d, 0) == nullptr)
            return SND_C_CallbackFailure;
        if (m_MicroLinkClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter, micro), d, 0) == nullptr)
            return SND_C_CallbackFailure;
    }
    const uint32_t kind = EventKind();
    // The three words are the same ones AssoPlay::GetEventParam tests before reading pitch, volume
    // and pan. An event with all three at zero needs no object.
    const bool ppv = kind == 5 || kind == 6 || kind == 7 ||
                     (kind == kEventPlayCallbacks && (EventWord(12) != 0 || EventWord(16) != 0 || EventWord(20) != 0));
    if (ppv && m_PitchPanVolClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter, m_hEvent.GetObjectId()),
                                                      d, 0) == nullptr)
        return SND_C_CallbackFailure;
    if (located) {
        bool rolloff = false;
        {
            // The block limits the lock to reading the shared data and releases it before the
            // object is set up. With no roll-off function installed no object is made.
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(CallbackServerLock());
            FlyweightManager<RolloffCallbackObject>* manager = m_RolloffClient.GetFlyweightManager();
            rolloff = manager != nullptr && manager->GetSharedData().pfnRolloff != nullptr;
        }
        if (rolloff && m_RolloffClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter), d, 0) == nullptr)
            return SND_C_CallbackFailure;
    }
    // A type that never installed occlusion callbacks has no manager: its
    // sounds play unoccluded rather than being refused.
    if (m_OccObstClient.GetFlyweightManager() != nullptr &&
        m_OccObstClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter), d, 0) == nullptr)
        return SND_C_CallbackFailure;
    return 0;
}

void Asso::SetDynamic(int32_t dynamic) {
    m_PosSpeedClient.SetDynamic(dynamic);
    m_PitchPanVolClient.SetDynamic(dynamic);
    m_RolloffClient.SetDynamic(dynamic);
    m_OccObstClient.SetDynamic(dynamic);
    m_MicroLinkClient.SetDynamic(dynamic);
    m_bDynamic = dynamic;
}

// The event and its roll-off; what plays the event's resource answers for
// the resource and its data (the kinds' overrides ask their voices and
// children).
int32_t Asso::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    return IsAtomicObjectReferencedByEvent(m_hEvent, id, type) ? 1 : 0;
}

// Returning 0 tells StopSoundEventWithFadeRecursive to leave this association alone. A kind with
// children overrides this, and a non-zero answer has the association itself destroyed.
int32_t Asso::PropagateStopSoundEventWithFade(const SndEventRef& /*event*/, float /*fadeTime*/, int32_t /*fadeType*/) {
    return 0;
}

}  // namespace Vusk::Private
