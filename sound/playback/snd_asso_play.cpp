// The play association: one voice of the play layer for a play event. Each
// frame it rebuilds the voice's pitch, volume sum, pan, 3-D flags, occlusion
// and roll-off, runs its fade-in from the frame the voice really plays and
// its stop fade, after which it ends. Runs where the associations run.
#include "sound/playback/snd_asso.h"

#include "sound/base/snd_repository.h"
#include "sound/playback/snd_play_layer.h"

namespace Vusk::Private {

namespace {

// Zero and the null id both mean no reference, and both come out as the null id, so callers have
// one value to test.
uint32_t IdOfReference(uint32_t reference) {
    return reference != 0 && reference != SND_C_NullObjectId ? ObjectIndexView{reference}.GetObjectId() : SND_C_NullObjectId;
}

}  // namespace

AssoPlay::AssoPlay(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
                   const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
                   int32_t& status)
    : Asso(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered, requestFlags,
           status) {
    m_lAssoKind = 1;
    const uint32_t kind = EventKind();
    // The word that holds the detune depends on the event kind. For the callback kind words 12 and
    // 20 are switches, not amounts, so its detune is 0.
    const SndReal detune = static_cast<SndReal>(kind == kEventPlay ? EventWord(12)
                                                : kind >= 5 && kind <= 7 ? EventWord(20)
                                                                         : 0);
    // Shifts a draw out of twice the detune to be centred on one: with a detune of 0.1, a draw of
    // 0.05 gives 0.95 and a draw of 0.15 gives 1.05. It is drawn once, so the pitch does not waver
    // from frame to frame.
    m_rDetunedPitch = detune != 0 ? SND_fn_rGetRandomSnd(2 * detune) - detune + SND_C_RealOne : SND_C_RealOne;
    m_ResourceRef = _tduRefRes{EventWord(8)};
    // Starts the fade-in record at the floor, so that the Retarget in Initialize rises from
    // silence.
    m_stFadeIn.rFrom = m_stFadeIn.rTo = SND_C_VolumeFloordB;
    m_lCanalVoice = GetCanalVoice(gameObject, objectType, m_hEvent);
    // Skipped when the base constructor reported a failure through status.
    if (status >= 0) UpdateObjectRolloffInSoundParam();
}

AssoPlay::~AssoPlay() {
    if (m_pVoice != SND_C_InvalidVoice) SND_fn_vStopSnd(m_pVoice);
    m_pVoice = SND_C_InvalidVoice;
    // Settling destroys the timers, which would otherwise outlive the association.
    m_stFadeOut.Settle();
    m_stFadeIn.Settle();
}

void AssoPlay::UpdateObjectRolloffInSoundParam() {
    // The event's own roll-off is the default, read from a different word for the plain play kind
    // than for the others.
    uint32_t rolloff = IdOfReference(EventWord(EventKind() == kEventPlay ? 28 : 24));
    if (RolloffCallbackObject* object = m_RolloffClient.Get()) {
        const SndVorn::RefCountedPtr<RolloffCallbackObject> held(object);
        const int32_t* answer = object->GetReturnValue();
        const uint32_t* given = object->GetRolloff();
        // The game's roll-off replaces the event's only when the callback answered non-zero and
        // also supplied one.
        if (answer != nullptr && *answer != 0 && given != nullptr) rolloff = *given;
    }
    m_stSoundParam.ulRolloff = rolloff;
}

int32_t AssoPlay::Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                             int32_t /*excitation*/) {
    // Asks for the full pass even for a sound that is not dynamic, because later updates of such a
    // sound skip the 3-D half.
    GetEventParam(1);
    // A caller's fade of 0 means none was given, so the event's own duration and type apply.
    if (fadeTime == 0.0f) {
        fadeTime = GetFadeDuration(m_hEvent);
        fadeType = GetTypeOfFade(m_hEvent);
    }
    if (fadeTime != 0.0f) {
        if (!m_stFadeIn.Targets(0, fadeTime, fadeType)) m_stFadeIn.Retarget(0, fadeTime, fadeType, true);
        // The timer is held until SetVolFadeIn sees the voice really playing. If it ran from here,
        // a slow start would use up part of the fade unheard.
        if (m_stFadeIn.HasTimer()) SND_fn_vPauseTimer(m_stFadeIn.hTimer);
        // Overrides the sum built by GetEventParam, so the voice does not begin with a burst at
        // full level.
        m_stSoundParam.rVolume = SND_C_VolumeFloordB;
    }
    m_stSoundParam.ulStartingPart = startingPart;
    if (priority == SND_C_PriorityFromEvent) priority = static_cast<int32_t>(EventWord(36));
    // The parameters are handed over here, so everything the voice must start with has to be in
    // place before this call.
    m_pVoice = SND_fn_lPlaySnd(m_ResourceRef, m_lCanalVoice, &m_stSoundParam, priority,
                               static_cast<int32_t>(EventWord(64)), FxChain());
    return m_pVoice != SND_C_InvalidVoice ? 1 : 0;
}

void AssoPlay::GetEventParam(int32_t update3D) {
    _SoundParam& p = m_stSoundParam;
    if (IsDynamic() != 0) p.ulFlags |= 8u;
    else p.ulFlags &= ~8u;
    if (m_pTypeInfos != nullptr && SND_g_AssoHooks.GetVolumeLine != nullptr) {
        if (void* line = SND_g_AssoHooks.GetVolumeLine(m_pTypeInfos)) {
            float level = 0.0f;
            // Only a result of 0 from GetVolume means that level was filled in; otherwise the line
            // adds nothing.
            if (VuskRepository* repository = TheRepository();
                repository != nullptr && repository->m_VolumeLines.GetVolume(line, level) == 0)
                p.rVolume = AddClamped(p.rVolume, static_cast<SndReal>(level * 65536.0f));
        }
    }
    // A missing hook or type counts as 0, which leaves the volume as it is.
    const SndReal t = m_pTypeInfos != nullptr && SND_g_AssoHooks.GetTypeVolume != nullptr
                          ? SND_g_AssoHooks.GetTypeVolume(m_pTypeInfos)
                          : 0;
    const SndReal o = m_pTypeInfos != nullptr && SND_g_AssoHooks.GetObjectVolume != nullptr
                          ? SND_g_AssoHooks.GetObjectVolume(m_pTypeInfos, m_pGameObject)
                          : 0;
    const SndReal c = GetVolume(0);
    // The three levels are added with clamping before they join the frame's sum: -6, -3 and 0
    // lower it by 9.
    if (t != 0 || o != 0 || c != 0) p.rVolume = AddClamped(p.rVolume, AddClamped(AddClamped(t, o), c));
    // For a sound that is not dynamic, the pitch, pan, flags and occlusion already in the
    // parameters stay in force.
    if (update3D == 0) return;
    if (EventWord(48) == 0) p.ulFlags |= SND_C_SoundParamNoDoppler;
    if (EventWord(56) == 0) p.ulFlags |= SND_C_SoundParamNoPosition;
    const uint32_t kind = EventKind();
    // Begins again from the stored detuned pitch, so the factors below do not multiply up over the
    // frames.
    p.rPitch = m_rDetunedPitch;
    // A factor of 0 is a record that never set one: it would stall the voice.
    const SndReal factor = static_cast<SndReal>(EventWord(16));
    if (kind == kEventPlay && factor != SND_C_RealOne && factor != 0)
        p.rPitch = SND_fn_rMulRealRealSnd(factor, m_rDetunedPitch);
    if (PitchPanVolCallbackObject* object = m_PitchPanVolClient.Get()) {
        const SndVorn::RefCountedPtr<PitchPanVolCallbackObject> held(object);
        const bool callbacks = kind == kEventPlayCallbacks;
        if (kind == 5 || (callbacks && EventWord(12) != 0)) {
            const SndReal* pitch = object->Get_rPitch();
            if (pitch != nullptr) {
                const SndReal product = SND_fn_rMulRealRealSnd(p.rPitch, *pitch);
                // A zero or negative product is replaced by the normal pitch, which also drops the
                // detune for this frame.
                p.rPitch = product > 0 ? product : SND_C_RealOne;
            }
        }
        if (kind == 6 || (callbacks && EventWord(16) != 0)) {
            const SndReal* volume = object->Get_rVol();
            // Below the floor the sound is silenced whatever the rest of the sum is. Values from
            // the floor to 0 are added, and positive ones are ignored, so the callback can only
            // lower the volume.
            if (volume != nullptr && *volume < SND_C_VolumeFloordB) p.rVolume = SND_C_VolumeFloordB;
            else if (volume != nullptr && *volume <= 0) p.rVolume = AddClamped(p.rVolume, *volume);
        }
        if (kind == 7 || (callbacks && EventWord(20) != 0)) {
            const uint8_t* pan = object->Get_ucPan();
            if (pan != nullptr) p.ucPan = *pan;
            // The pan comes from the game here, so positioning is switched off for the voice.
            p.ulFlags |= SND_C_SoundParamNoPosition;
        }
    }
    OccObstCallbackObject* occlusion = m_OccObstClient.Get();
    if (occlusion != nullptr && occlusion->IsSetOccObst()) {
        const SndVorn::RefCountedPtr<OccObstCallbackObject> held(occlusion);
        if (const SND_tdstOccObstParam* record = occlusion->GetOccObst()) p.stOccObst = *record;
    } else {
        // Cleared on each full pass, or the last occlusion would linger after the callback stopped
        // giving one.
        p.stOccObst.ulNbOcclusionGroups = 0;
        p.stOccObst.fObstruction = 0.0f;
    }
}

int32_t AssoPlay::SetParamAsso(_SoundParam& params) {
    if (&params != &m_stSoundParam) m_stSoundParam = params;
    GetEventParam(IsDynamic());
    UpdateObjectRolloffInSoundParam();
    // 0 means the stop fade has run out and the association is to end, so the voice gets no
    // further parameters.
    if (SetVolFadeOut() == 0) return 0;
    SetVolFadeIn();
    UpdateVolFadeOutForPause();
    UpdateVolFadeInForResume();
    // Tested after the pause fade was advanced, since that may have completed the pause in this
    // very frame. A fully paused voice is left alone, and 1 keeps the association alive.
    if (m_lPauseCount > 0 && m_stPauseFade.lDirection == 0) return 1;
    const int32_t t = m_pVoice != SND_C_InvalidVoice ? SND_fn_bSetParamSnd(m_pVoice, &m_stSoundParam, FxChain()) : 0;
    if (t == 0) {
        // The play layer no longer has this voice, so the handle is dropped and the destructor
        // will not try to stop it.
        m_pVoice = SND_C_InvalidVoice;
    } else if (m_bResumePending != 0) {
        // Resumed only after the new parameters are set, so the voice comes back at the start of
        // its resume fade and not at an old level.
        ResumeAsso();
        m_bResumePending = 0;
    }
    return t;
}

void AssoPlay::SetVolFadeIn() {
    if (!m_stFadeIn.HasTimer()) return;
    const float p = GetPlaybackPosition();
    // A position of -1, meaning no voice, or 0 does not count as playing. Several positions at
    // once do.
    if (m_bFadeInStarted == 0 && (p > 0.0f || p == SND_C_PositionSeveral)) {
        SND_fn_vResumeTimer(m_stFadeIn.hTimer);
        m_bFadeInStarted = 1;
    }
    // Added even while the timer is still held, which keeps the voice down until the fade really
    // starts.
    m_stSoundParam.rVolume = AddClamped(m_stSoundParam.rVolume, m_stFadeIn.Current());
}

int32_t AssoPlay::SetVolFadeOut() {
    if (!m_stFadeOut.HasTimer()) return 1;
    m_stSoundParam.rVolume = AddClamped(m_stSoundParam.rVolume, m_stFadeOut.Current());
    // Current() above settles an elapsed fade, so the end shows up as 0 in that one call. Later
    // calls find no timer and return 1, so the caller must act on the 0 when it gets it.
    return m_stFadeOut.HasTimer() ? 1 : 0;
}

void AssoPlay::StopWithFade(float fadeTime, int32_t fadeType) {
    // Repeating the same stop each frame must not restart the fade, or it would never finish.
    if (m_stFadeOut.Targets(SND_C_VolumeFloordB, fadeTime, fadeType)) return;
    if (SND_fn_rSecondsToReal(fadeTime) <= 0) {
        // Shorter than a tick: a fade that is already over, so the next
        // update ends the voice instead of leaving it at its level.
        m_stFadeOut.Settle();
        m_stFadeOut.rFrom = m_stFadeOut.rTo = SND_C_VolumeFloordB;
        m_stFadeOut.lDirection = 2;
        m_stFadeOut.hTimer = SND_fn_hCreateTimer();
        if (!m_stFadeOut.HasTimer()) m_stFadeOut.hTimer = SND_C_InvalidTimer;
        return;
    }
    // A new stop counts the time already faded: 2 s asked for when a 4 s stop has run for 1 s ends
    // the voice 1 s from now.
    m_stFadeOut.Retarget(SND_C_VolumeFloordB, fadeTime, fadeType, true);
}

void AssoPlay::PauseAsso() {
    if (m_pVoice != SND_C_InvalidVoice) SND_fn_vPauseSnd(m_pVoice);
}

void AssoPlay::ResumeAsso() {
    if (m_pVoice != SND_C_InvalidVoice) SND_fn_vResumeSnd(m_pVoice);
}

float AssoPlay::ComputePlaybackPosition() {
    // Without a voice the answer is -1, which SetVolFadeIn takes as not yet playing.
    return m_pVoice != SND_C_InvalidVoice ? SND_fn_fGetPosSnd(m_pVoice) : -1.0f;
}

float AssoPlay::GetLength() const { return SND_fn_fGetLengthSnd(m_ResourceRef); }

int32_t AssoPlay::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    // The event and its roll-off are checked first; the voice answers for the resource it plays
    // and is asked only if they do not match.
    if (Asso::IsAtomicObjectReferenced(id, type) != 0) return 1;
    return m_pVoice != SND_C_InvalidVoice && SND_IsAtomicObjectReferencedByVoice(m_pVoice, id, type) != 0 ? 1 : 0;
}

void AssoPlay::SetDynamic(int32_t dynamic) {
    if (dynamic == m_bDynamic) return;
    Asso::SetDynamic(dynamic);
    // A result of 0 means the voice did not survive the switch, so its handle is forgotten.
    if (m_pVoice != SND_C_InvalidVoice && SNDPLAY_SetDynamicVoice(m_pVoice, dynamic) == 0) m_pVoice = SND_C_InvalidVoice;
}

int32_t AssoPlay::GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) {
    // The channel is shared only with a sound of the same object and type whose event also asks
    // for one and which is not fading out.
    if (m_pGameObject == gameObject && m_pObjectType == objectType && EventWord(44) != 0 && !m_stFadeOut.HasTimer()) {
        channel = m_lCanalVoice;
        return 1;
    }
    // A sound that is fading out still raises the maximum, so the play that replaces it gets a
    // channel of its own: if the fading one holds 2 and none is higher, the new one gets 3.
    if (m_lCanalVoice != -1 && m_lCanalVoice > channel) channel = m_lCanalVoice;
    return 0;
}

}  // namespace Vusk::Private
