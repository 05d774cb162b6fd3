// The audio manager's one entry point and the road an event takes from a
// message to a sound request: the master type's policy, a stream when the
// event streams from the disc, the audio object that tracks it, the request
// through the adapter, and the ring that retries what cannot play at once.
// Main thread (the world loader only while the main thread waits for it).
#include <cstdint>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_mixer.h"
#include "engine/audio/audio_master_types.h"
#include "engine/audio/audio_objects.h"
#include "engine/audio/audio_vusk.h"
#include "engine/base/timemanager.h"
#include "platform/os/os.h"

// Turns messages into calls on the sound adapter and keeps the audio objects in step with them.
// SendMessage holds the lock, picks a Process function by the message's group, then runs an
// update. A play passes through SendEvent, EvaluatePlayRequest and SendSoundRequestId; if it must
// wait, a pending object goes into the ring, which UpdatePendingEvents walks until the event
// starts or is given up. Stops, pauses and resumes go to the adapter first and then set the
// objects' status. The ring's write index lives in the manager's instance, so queueing needs that
// instance to exist.
CAudioManager::SQueuedEvent CAudioManager::ms_stPendingEventList[CAudioManager::kPendingSlots];
int32_t CAudioManager::g_hPauseResumeRequestId = -1;

namespace {

constexpr int32_t kLastMessage = 30;
constexpr uint32_t kPauseJingle = 5166, kResumeJingle = 5167;
constexpr int32_t kFallbackAudioType = 13;
constexpr int32_t kKeptPriority = 3;
constexpr float kRetryPeriod = 0.5f;
constexpr float kGiveUpAfter = 10.0f;
constexpr float kShortestStopFade = 0.5f;
constexpr float kPauseRequestStopFade = 0.02f;

// Type 0 is refused: playable types run from 1 to AUDIO_Cl_AudioTypeCount - 1.
bool IsPlayableType(int32_t audioType) { return audioType >= 1 && audioType < AUDIO_Cl_AudioTypeCount; }

int32_t MasterOf(int32_t audioType) { return CAudioInfo::GetAudioType_MasterType(audioType); }

// The audio type names a master type that has its manager and sound types.
bool HasMaster(int32_t audioType) { return IsPlayableType(audioType) && CAudioInfo::IsMasterType(MasterOf(audioType)); }

CMasterTypeManager* ManagerOf(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? CAudioManager::ms_pMasterTypeManagers[masterType] : nullptr;
}

// The pointer carries the number itself, not an address: master type 3 arrives as the pointer
// value 3. It must never be dereferenced.
int32_t AsInteger(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

void* AsSoundObject(const OBJ_tdst_GameObject_* object) { return const_cast<OBJ_tdst_GameObject_*>(object); }

CAudioManager::SQueuedEvent& Slot(int32_t index) { return CAudioManager::ms_stPendingEventList[index]; }

int32_t& WriteIndex() { return CAudioManager::ms_pInstance->m_iPendingWriteIndex; }

// A negative stream index means the object has no stream, and the answer is null.
CStream* StreamOf(const CAudioObject* object) {
    return object->GetStreamIndex() >= 0 ? CStreamServer::GetStream(object->GetStreamIndex()) : nullptr;
}

int32_t ProcessEventMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object, int32_t audioType,
                            void* data) {
    // The answer is the global id that later stop, pause and resume messages pass back in i_Param.
    // A waiting event has one too, since SendEvent returns its pending object; -1 means that
    // nothing was started or queued.
    if (message == AUDIO_Cl_MsgPlay) {
        const CAudioObject* played = CAudioManager::SendEvent(eventId, audioType, object, -1);
        return played != nullptr ? played->GetGlobalId() : -1;
    }
    const auto* params = static_cast<const SParams_Event*>(data);
    // Null parameters and an id that no object carries any more end the same way, with -1 and no
    // effect.
    CAudioObject* target = params != nullptr ? CAudioObjectManager::FindObjectWithGlobalId(params->i_Param) : nullptr;
    if (target == nullptr) return -1;
    if (message == AUDIO_Cl_MsgStop) CAudioManager::StopEvent(target, params->f_Param);
    if (message == AUDIO_Cl_MsgPause) CAudioManager::PauseEvent(target, params->f_Param);
    if (message == AUDIO_Cl_MsgResume) CAudioManager::ResumeEvent(target, params->f_Param);
    return params->i_Param;
}

int32_t ProcessGameObjectMessage(int32_t message, const OBJ_tdst_GameObject_* object) {
    // Null must stop here: RemoveQueuedEventsOnGameObject compares pointers, so a null object
    // would match and cancel each queued event that belongs to no object.
    if (object == nullptr) return 1;
    if (message == AUDIO_Cl_MsgPauseObject) return CAudioManager::PauseAllSoundsOnGameObject(object);
    if (message == AUDIO_Cl_MsgResumeObject) return CAudioManager::ResumeAllSoundsOnGameObject(object);
    return CAudioManager::StopAllSoundsOnGameObject(object);
}

// Messages 29 and 30 take any value; the others need a master type that has
// a manager, gate and sound types, and refuse any other.
int32_t ProcessMasterTypeMessage(int32_t message, int32_t masterType) {
    if (message > AUDIO_Cl_MsgStopType) return 1;
    if (!CAudioInfo::IsMasterType(masterType)) return 0;
    switch (message) {
        case AUDIO_Cl_MsgOpenGate: CAudioMixer::SetMasterTypeGate(masterType, true); break;
        case AUDIO_Cl_MsgCloseGate: CAudioMixer::SetMasterTypeGate(masterType, false); break;
        case AUDIO_Cl_MsgEnableType: ManagerOf(masterType)->SetEnabled(1); break;
        case AUDIO_Cl_MsgDisableType:
            // Disabling only makes the manager refuse later requests. Sounds already playing and
            // events in the ring need the stop that follows, and enabling the type again does not
            // bring them back.
            ManagerOf(masterType)->SetEnabled(0);
            CAudioManager::StopAllSoundsOfType(masterType);
            break;
        case AUDIO_Cl_MsgPauseType: CAudioManager::PauseAllSoundsOfType(masterType); break;
        case AUDIO_Cl_MsgResumeType: CAudioManager::ResumeAllSoundsOfType(masterType); break;
        default: CAudioManager::StopAllSoundsOfType(masterType); break;
    }
    return 1;
}

int32_t ProcessGlobalMessage(int32_t message, const SParams_Global* params) {
    if (message == AUDIO_Cl_MsgPauseAll) {
        CAudioManager::PauseAllSounds_FadeByType();
    } else if (message == AUDIO_Cl_MsgResumeAll) {
        CAudioManager::ResumeAllSounds_FadeByType();
    } else {
        // The fade comes from the message here, 0 without parameters, while pausing and resuming
        // everything use each master type's own fade times.
        CVuskInterface::StopAllSounds(params != nullptr ? params->f_Value : 0.0f);
        CAudioManager::RemoveAllQueuedEvents();
        CAudioObjectManager::SetStatusAll(AUDIO_Status_Stopping);
    }
    return 1;
}

int32_t ProcessStateMessage(int32_t message, int32_t state) {
    // The result of the push or pop is dropped: the sender gets 1 even when the stack was full or
    // empty and nothing changed.
    if (message == AUDIO_Cl_MsgPushState) (void)CAudioStateStack::PushState(state);
    else (void)CAudioStateStack::PopState();
    return 1;
}

}  // namespace

float CAudioManager::CurrentTime() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    // The clock counts microseconds, so 2500000 becomes 2.5 seconds. Without a clock the time
    // stands at 0.
    return clock != nullptr ? static_cast<float>(clock->GetTime_s64()) * 1e-6f : 0.0f;
}

int32_t CAudioManager::SendMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                                   int32_t audioType, void* data) {
    int32_t result = 0;
    bool checkMedia = false;
    {
        // The inner block ends the lock before the media check below. The mutex is recursive, so a
        // message sent on this same thread while another is being handled does not block on
        // itself.
        const std::lock_guard<std::recursive_mutex> lock(ms_Lock);
        const CHeldByThisThread held;
        // Before the manager is initialized, and for a number outside 1 to 30, the answer is 0 and
        // no update runs.
        if (ms_bIsInitialized == 0) return 0;
        if (message < 1 || message > kLastMessage) {
            if (ms_bVerbose != 0) OSReport("Invalid message was sent to AudioManager: %d\n", int(message));
            return 0;
        }
        // The group decides how data is read: a pointer to SParams_Event or SParams_Global, or a
        // plain number for master types and states. The sender must match it, since nothing here
        // can check the pointer's type.
        switch (CAudioInfo::GetMessageType(message)) {
            case AUDIO_Cl_GroupEvent: result = ProcessEventMessage(message, eventId, object, audioType, data); break;
            case AUDIO_Cl_GroupGameObject: result = ProcessGameObjectMessage(message, object); break;
            case AUDIO_Cl_GroupMasterType: result = ProcessMasterTypeMessage(message, AsInteger(data)); break;
            case AUDIO_Cl_GroupGlobal:
                result = ProcessGlobalMessage(message, static_cast<SParams_Global*>(data));
                break;
            case AUDIO_Cl_GroupState: result = ProcessStateMessage(message, AsInteger(data)); break;
            default: break;
        }
        // Runs after each message in range, still under the lock. Its answer is kept in a variable
        // outside the block so that the check can happen once the lock is released.
        checkMedia = UpdateLocked(0);
    }
    // As the frame's: the disc check waits at the gate without the lock.
    if (checkMedia && AUDIO_g_AdapterHooks.CheckMediaError != nullptr) AUDIO_g_AdapterHooks.CheckMediaError();
    return result;
}

// Returns the playing object, the pending one if the event has to wait, or null if it was refused
// or could not be tracked. A caller that needs to know whether sound has started must look at the
// object's status.
CAudioObject* CAudioManager::SendEvent(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                       int32_t forcedGlobalId) {
    if (ms_bIsInitialized == 0 || eventId == K_SoundEventId_None || eventId == 0 || !IsPlayableType(audioType))
        return nullptr;
    // A playable type without a usable master type is played as type 13 instead of being lost. The
    // object is recorded with 13 as well, so its fades and priority come from that type.
    if (!HasMaster(audioType)) audioType = kFallbackAudioType;
    const eEventSource source = static_cast<eEventSource>(CVuskInterface::FindEventSource(eventId));
    CStream* stream = nullptr;
    CAudioObject* pending = nullptr;
    // On a refusal pending is still null, so this one return serves both the refused and the
    // waiting event.
    if (EvaluatePlayRequest(eventId, audioType, object, source, &stream, &pending) != AUDIO_Request_PlayNow)
        return pending;
    const int32_t request = SendSoundRequestId(eventId, audioType, object);
    if (request == K_SoundRequestId_None) return nullptr;
    CAudioObject* played = CAudioObjectManager::AddActiveObject(eventId, audioType, object, request, source, stream);
    // Without an object the sound could not be found by a later message, so the request just made
    // is ended at once.
    if (played == nullptr) {
        CVuskInterface::StopSoundRequest(request, 0.0f);
        return nullptr;
    }
    // -1 leaves the object the id it already has; any other value replaces it.
    if (forcedGlobalId != -1) played->ForceGlobalId(forcedGlobalId);
    return played;
}

// Goes straight to the adapter: no policy, no stream and no audio object, so no message can
// address it by global id. It plays on the master type's not stopable sound type, which
// PauseAllSoundsOfType reaches and StopAllSoundsOfType does not. Unlike SendEvent, it has no
// fallback type.
int32_t CAudioManager::SendPAGEvent(uint32_t eventId, int32_t audioType, void* generator) {
    if (ms_bIsInitialized == 0 || eventId == K_SoundEventId_None || eventId == 0 || !HasMaster(audioType)) return 0;
    return CVuskInterface::SendRequestSoundId(eventId, nullptr, GetMasterFromSubType(audioType, false),
                                              CAudioInfo::GetAudioType_FadeIn(audioType), generator);
}

int32_t CAudioManager::EvaluatePlayRequest(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                           int32_t source, CStream** stream, CAudioObject** pending) {
    CMasterTypeManager* manager = ManagerOf(MasterOf(audioType));
    // While the source is unknown the policy is not asked at all; the event waits, and
    // SendQueuedEvent looks the source up again.
    int32_t status = AUDIO_Request_SourceUnknown;
    if (source != AUDIO_Source_Unknown) {
        status = manager != nullptr
                     ? manager->EvaluatePlayRequest(eventId, audioType, object, static_cast<eEventSource>(source))
                     : AUDIO_Request_Refused;
        // A stream is sought only after the policy has accepted, so a refused event never takes
        // one. An accepted song with no stream free turns from PlayNow into WaitStream here and
        // goes to the ring.
        if (status != AUDIO_Request_Refused && source == AUDIO_Source_Stream)
            status = GetStreamForRequest(status, audioType, source, stream);
    }
    // SendQueuedEvent passes no pending pointer because its object is already in the ring; going
    // on would make a second object for the same event at each retry.
    if (status == AUDIO_Request_Refused || status == AUDIO_Request_PlayNow || pending == nullptr) return status;
    // The index is stored in the object so that StreamOf can find the stream again when the wait
    // is over.
    const int32_t streamIndex = stream != nullptr && *stream != nullptr ? (*stream)->GetPoolIndex() : -1;
    CAudioObject* waiting = CAudioObjectManager::AddPendingObject(eventId, audioType, object,
                                                                  static_cast<eEventSource>(source), streamIndex);
    // If no pending object could be made, nothing is queued and pending becomes null, although the
    // status returned still says that the event waits.
    if (waiting != nullptr) QueueEvent(waiting, status);
    *pending = waiting;
    return status;
}

int32_t CAudioManager::GetStreamForRequest(int32_t status, int32_t audioType, int32_t source, CStream** stream) {
    const int32_t masterType = MasterOf(audioType);
    CMasterTypeManager* manager = ManagerOf(masterType);
    // A master type that shares, as music does, first tries a stream whose sound is paused. It
    // still has to wait, because that sound may not have finished its pause fade;
    // SendQueuedEventOnSharedStream counts that time.
    if (manager != nullptr && manager->IsStreamSharingAllowed() != 0) {
        if (CStream* shared = CStreamServer::GetPausedStream(masterType)) {
            if (stream != nullptr) *stream = shared;
            return AUDIO_Request_WaitSharedStream;
        }
    }
    CStream* obtained = CStreamServer::RequestStream(audioType, static_cast<eEventSource>(source));
    if (stream != nullptr) *stream = obtained;
    // A stream in hand leaves the policy's own answer as it was; none turns it into a wait.
    return obtained != nullptr ? status : AUDIO_Request_WaitStream;
}

int32_t CAudioManager::SendSoundRequestId(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object) {
    if (!HasMaster(audioType)) return K_SoundRequestId_None;
    // Each master type has two sound types in the adapter. This choice decides whether
    // StopAllSoundsOfType will reach the sound, as it stops only the stopable one.
    void* master = GetMasterFromSubType(audioType, CAudioInfo::IsAudioType_Stopable(audioType));
    const int32_t request = CVuskInterface::SendRequestSoundId(eventId, object, master,
                                                               CAudioInfo::GetAudioType_FadeIn(audioType), nullptr);
    // Each send overwrites this, so it names a jingle's request only while that jingle is the last
    // event sent; any other event sets it back to -1. PauseAllSoundsOfType reads it.
    g_hPauseResumeRequestId = eventId == kPauseJingle || eventId == kResumeJingle ? request : -1;
    if (ms_bVerbose != 0) OSReport("audio: event %08x type %d: request %d\n", eventId, int(audioType), int(request));
    return request;
}

// --- the ring of pending events ---

void CAudioManager::IncreasePendingEventListIndex() { WriteIndex() = (WriteIndex() + 1) % kPendingSlots; }

void CAudioManager::QueueEvent(CAudioObject* object, int32_t status) {
    // Walks from the write index to the first slot that is empty or holds an event of priority
    // below 3, which is cancelled and replaced. With priorities 4, 3 and 1 ahead, the first two
    // are kept and the third gives way. If all are kept, the index has gone full circle and is
    // back where it began.
    for (int32_t examined = 0; examined < kPendingSlots; ++examined) {
        CAudioObject* queued = Slot(WriteIndex()).pAudioObject;
        if (queued == nullptr) break;
        if (CAudioInfo::GetAudioType_Priority(queued->GetAudioType()) < kKeptPriority) {
            queued->SetStatus(AUDIO_Status_Cancelled);
            break;
        }
        IncreasePendingEventListIndex();
    }
    // A ring full of kept events loses the one at the write index: it is
    // cancelled too, else its pending object would hold its pool slot for
    // ever.
    if (CAudioObject* overwritten = Slot(WriteIndex()).pAudioObject) overwritten->SetStatus(AUDIO_Status_Cancelled);
    // The time stored here is the start of the wait; the retries measure from it and do not renew
    // it.
    Slot(WriteIndex()).Fill(object, CurrentTime(), status);
    IncreasePendingEventListIndex();
}

void CAudioManager::UpdatePendingEvents() {
    const float now = CurrentTime();
    // Called more often than this, the ring is still walked at most once per half second, so the
    // waits below end on the first pass after their time, not exactly on it.
    if (now - ms_pInstance->m_fLastPendingPass < kRetryPeriod) return;
    ms_pInstance->m_fLastPendingPass = now;
    for (SQueuedEvent& slot : ms_stPendingEventList) {
        if (slot.pAudioObject == nullptr) continue;
        // The pool may have freed the object while the slot still pointed at it. The slot is
        // dropped before anything is sent for an object that is no longer in use.
        if (slot.pAudioObject->GetStatus() == AUDIO_Status_Free) {
            slot.Clear();
            continue;
        }
        // The reason for waiting picks the way on. An event waiting to resume already has a
        // request, so it must not take the default path, which would send a new one.
        switch (slot.eRequestStatus) {
            case AUDIO_Request_WaitResume: (void)SendQueuedEventResume(&slot); break;
            case AUDIO_Request_WaitSharedStream: (void)SendQueuedEventOnSharedStream(&slot); break;
            default: (void)SendQueuedEvent(&slot); break;
        }
    }
}

namespace {

// A request the adapter refuses drops the event: its object is cancelled so
// that the next update frees it.
void Activate(CAudioObject* object, CStream* stream, int32_t request) {
    if (request != K_SoundRequestId_None) CAudioObjectManager::ActivatePendingObject(object, stream, request);
    else object->SetStatus(AUDIO_Status_Cancelled);
}

}  // namespace

CAudioObject* CAudioManager::SendQueuedEvent(SQueuedEvent* slot) {
    CAudioObject* object = slot->pAudioObject;
    // Ten seconds at two passes a second gives an event about 20 tries before it is cancelled.
    if (CurrentTime() - slot->fTime >= kGiveUpAfter) {
        object->SetStatus(AUDIO_Status_Cancelled);
        slot->Clear();
        return object;
    }
    // The event's data may have become available since the last try; without a known source the
    // policy would never be asked.
    if (object->GetSource() == AUDIO_Source_Unknown)
        object->SetSource(static_cast<eEventSource>(CVuskInterface::FindEventSource(object->GetSoundEditorId())));
    CStream* stream = nullptr;
    slot->eRequestStatus = EvaluatePlayRequest(object->GetSoundEditorId(), object->GetAudioType(),
                                               object->GetGameObject(), object->GetSource(), &stream, nullptr);
    // A refusal keeps its slot too: it is stored as the status, falls under the default case at
    // the next pass and is tried again until the ten seconds are over.
    if (slot->eRequestStatus != AUDIO_Request_PlayNow) return object;
    Activate(object, stream, SendSoundRequestId(object->GetSoundEditorId(), object->GetAudioType(),
                                                object->GetGameObject()));
    slot->Clear();
    return object;
}

CAudioObject* CAudioManager::SendQueuedEventOnSharedStream(SQueuedEvent* slot) {
    CAudioObject* object = slot->pAudioObject;
    const float faded = CAudioInfo::GetMasterType_PauseFadeOutTime(MasterOf(object->GetAudioType()));
    // The paused sound on the shared stream gets its full fade-out before this one starts. With a
    // fade of 1.2 seconds, a pass at 1.0 does nothing and one at 1.5 sends the request. The policy
    // is not asked again.
    if (CurrentTime() - slot->fTime > faded) {
        Activate(object, StreamOf(object), SendSoundRequestId(object->GetSoundEditorId(), object->GetAudioType(),
                                                              object->GetGameObject()));
        slot->Clear();
    }
    return object;
}

CAudioObject* CAudioManager::SendQueuedEventResume(SQueuedEvent* slot) {
    CAudioObject* object = slot->pAudioObject;
    const int32_t masterType = MasterOf(object->GetAudioType());
    // Counted from the moment ResumeEvent queued the object, not from when it was paused.
    const float waited = CurrentTime() - slot->fTime;
    if (waited >= kGiveUpAfter) {
        // Not resumed in time: its paused request ends, and the object with
        // it, instead of holding a slot of the ring and of the pool.
        CVuskInterface::StopSoundRequest(object->GetSoundRequestId(), 0.0f);
        object->SetStatus(AUDIO_Status_Cancelled);
        slot->Clear();
    } else if (waited > CAudioInfo::GetMasterType_StopFadeOutTime(masterType)) {
        // The paused request is used again, with no new one sent. The object has to be active
        // before ResumeEvent, which brings the sound back with the master type's fade-in.
        CAudioObjectManager::ActivatePendingObject(object, StreamOf(object), object->GetSoundRequestId());
        ResumeEvent(object, CAudioInfo::GetMasterType_ResumeFadeInTime(masterType));
        slot->Clear();
    }
    return object;
}

namespace {

// Match returns true for each object to drop. Object and slot go together: the cancelled status
// ends the object, and the cleared slot keeps a later pass from sending it. The write index stays
// put, so gaps may be left in the ring.
template <typename Match>
void RemoveQueued(Match match) {
    for (CAudioManager::SQueuedEvent& slot : CAudioManager::ms_stPendingEventList) {
        if (slot.pAudioObject == nullptr || !match(*slot.pAudioObject)) continue;
        slot.pAudioObject->SetStatus(AUDIO_Status_Cancelled);
        slot.Clear();
    }
}

}  // namespace

void CAudioManager::RemoveQueuedEvent(const CAudioObject* object) {
    RemoveQueued([object](const CAudioObject& queued) { return &queued == object; });
}

void CAudioManager::RemoveQueuedEventsOnGameObject(const OBJ_tdst_GameObject_* object) {
    RemoveQueued([object](const CAudioObject& queued) { return queued.GetGameObject() == object; });
}

void CAudioManager::RemoveQueuedEventsOfType(int32_t masterType) {
    RemoveQueued([masterType](const CAudioObject& queued) { return MasterOf(queued.GetAudioType()) == masterType; });
}

void CAudioManager::RemoveAllQueuedEvents() {
    RemoveQueued([](const CAudioObject&) { return true; });
}

// --- one audio object ---

void CAudioManager::StopEvent(CAudioObject* object, float fade) {
    if (ms_bIsInitialized == 0 || object == nullptr) return;
    // The ring must let go first, or a later pass would start the event after its stop. If no
    // request was ever sent, the object stays cancelled and the method ends below; one waiting to
    // resume has a request, which is stopped as well.
    if (object->GetStatus() == AUDIO_Status_Pending) RemoveQueuedEvent(object);
    // Anything under half a second means the audio type's own fade-out: 0.0 and 0.02 are replaced,
    // 0.5 and 2.0 are kept. A caller therefore cannot cut a sound off by passing 0.
    if (fade < kShortestStopFade) fade = CAudioInfo::GetAudioType_FadeOut(object->GetAudioType());
    if (object->GetSoundRequestId() == K_SoundRequestId_None) return;
    CVuskInterface::StopSoundRequest(object->GetSoundRequestId(), fade);
    object->SetStatus(AUDIO_Status_Stopping);
}

void CAudioManager::PauseEvent(CAudioObject* object, float fade) {
    // An event still waiting for its first request has nothing to pause and keeps its status.
    if (ms_bIsInitialized == 0 || object == nullptr || object->GetSoundRequestId() == K_SoundRequestId_None) return;
    CVuskInterface::PauseSoundRequest(object->GetSoundRequestId(), fade);
    object->SetStatus(AUDIO_Status_Paused);
}

void CAudioManager::ResumeEvent(CAudioObject* object, float fade) {
    if (ms_bIsInitialized == 0 || object == nullptr || object->GetSoundRequestId() == K_SoundRequestId_None) return;
    // A stop asked for before the resume wins: the sound is ended, not brought back.
    if (object->IsStopRequested()) {
        StopEvent(object, 0.0f);
    } else if (object->IsSharingStream()) {
        // Another sound may be using the stream, so the resume waits in the ring. The object keeps
        // its request id, which SendQueuedEventResume needs, and the fade given here is replaced
        // by the master type's when the wait ends.
        object->SetStatus(AUDIO_Status_Pending);
        QueueEvent(object, AUDIO_Request_WaitResume);
    } else {
        CVuskInterface::ResumeSoundRequest(object->GetSoundRequestId(), fade);
        object->SetStatus(AUDIO_Status_Playing);
    }
}

// --- by master type ---

void CAudioManager::PauseAllSoundsOfType(int32_t masterType) {
    if (ms_bIsInitialized == 0 || ManagerOf(masterType) == nullptr) return;
    CMasterTypeManager* manager = ManagerOf(masterType);
    // Only the first pause touches the sounds; a nested one just ends a jingle that is still the
    // last event sent.
    if (manager->GetPauseCount() > 0) {
        if (g_hPauseResumeRequestId != -1) CVuskInterface::StopSoundRequest(g_hPauseResumeRequestId, kPauseRequestStopFade);
    } else {
        const float fade = CAudioInfo::GetMasterType_PauseFadeOutTime(masterType);
        CVuskInterface::PauseSoundType(GetMasterAudioType(masterType, true), fade);
        CVuskInterface::PauseSoundType(GetMasterAudioType(masterType, false), fade);
        CAudioObjectManager::SetStatusOfAllInType(masterType, AUDIO_Status_Paused);
    }
    // Two pauses and two resumes count 1, 2, 1, 0, and the sounds come back only at the last.
    manager->AddPause(1);
}

void CAudioManager::ResumeAllSoundsOfType(int32_t masterType) {
    CMasterTypeManager* manager = ManagerOf(masterType);
    // A resume without a pause leaves the count at 0, so the next pause
    // still pauses.
    if (manager == nullptr || manager->GetPauseCount() <= 0) return;
    manager->AddPause(-1);
    if (manager->GetPauseCount() != 0) return;
    const float fade = CAudioInfo::GetMasterType_ResumeFadeInTime(masterType);
    CVuskInterface::ResumeSoundType(GetMasterAudioType(masterType, true), fade);
    CVuskInterface::ResumeSoundType(GetMasterAudioType(masterType, false), fade);
    CAudioObjectManager::SetStatusOfAllInType(masterType, AUDIO_Status_Playing);
}

void CAudioManager::StopAllSoundsOfType(int32_t masterType) {
    if (!CAudioInfo::IsMasterType(masterType)) return;
    // Emptied first, so that no waiting event of this type starts after the stop. Only the
    // stopable sound type is stopped below; the other is left to play on.
    RemoveQueuedEventsOfType(masterType);
    CVuskInterface::StopSoundType(GetMasterAudioType(masterType, true),
                                  CAudioInfo::GetMasterType_StopFadeOutTime(masterType));
    CAudioObjectManager::SetStatusOfAllInType(masterType, AUDIO_Status_Stopping);
}

void CAudioManager::PauseAllSounds_FadeByType() {
    // Each master type keeps its own count, so this nests with pauses of one type. Music paused
    // once on its own stands at 2 after this, and ResumeAllSounds_FadeByType brings it to 1: it
    // stays silent while the others return.
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) PauseAllSoundsOfType(t);
}

void CAudioManager::ResumeAllSounds_FadeByType() {
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) ResumeAllSoundsOfType(t);
}

// --- by game object ---

int32_t CAudioManager::PauseAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object) {
    // Both sound types of every master type are asked, as a sound on the object may use either.
    // Nothing is counted here, unlike a pause by type, so one resume undoes any number of these
    // pauses.
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) {
        CVuskInterface::PauseSoundOnObject(AsSoundObject(object), GetMasterAudioType(t, true));
        CVuskInterface::PauseSoundOnObject(AsSoundObject(object), GetMasterAudioType(t, false));
    }
    CAudioObjectManager::SetStatusOfAllInGameObject(object, AUDIO_Status_Paused);
    return 1;
}

int32_t CAudioManager::ResumeAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object) {
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) {
        CVuskInterface::ResumeSoundOnObject(AsSoundObject(object), GetMasterAudioType(t, true));
        CVuskInterface::ResumeSoundOnObject(AsSoundObject(object), GetMasterAudioType(t, false));
    }
    CAudioObjectManager::SetStatusOfAllInGameObject(object, AUDIO_Status_Playing);
    return 1;
}

int32_t CAudioManager::StopAllSoundsOnGameObject(const OBJ_tdst_GameObject_* object) {
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t)
        CVuskInterface::StopSoundOnObject(AsSoundObject(object), GetMasterAudioType(t, true));
    CAudioObjectManager::SetStatusOfAllInGameObject(object, AUDIO_Status_Stopping);
    // Waiting events may have no sound yet for the adapter to stop, so they are cancelled here;
    // otherwise a later pass would start them on the object.
    RemoveQueuedEventsOnGameObject(object);
    return 1;
}

void* CAudioManager::GetMasterFromSubType(int32_t audioType, bool stoppable) {
    // Null for a type without a usable master type, so the tables are never read with an index out
    // of range.
    return HasMaster(audioType) ? GetMasterAudioType(MasterOf(audioType), stoppable) : nullptr;
}

void* CAudioManager::GetMasterAudioType(int32_t masterType, bool stoppable) {
    if (!CAudioInfo::IsMasterType(masterType)) return nullptr;
    return stoppable ? ms_pMasterAudioTypesStopable[masterType] : ms_pMasterAudioTypesNotStopable[masterType];
}
