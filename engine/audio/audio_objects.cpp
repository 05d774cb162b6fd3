// The audio object pool and the stream server. A released stream only
// becomes free once its sound has stopped and its object is removed, so a
// request that finds none waits in the pending ring.
#include "engine/audio/audio_objects.h"

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_vusk.h"
#include "engine/world/object/obj.h"

// Tracks sounds in a fixed pool of audio objects and lends them streams from a second fixed pool.
// RequestStream hands out a free stream or, when there is none, starts the release of one in use
// and returns null; the sound can then wait as a pending object until ActivatePendingObject gives
// it a stream. Update notices sounds that have ended and removes their objects, which is what
// frees their streams. An object holds its stream's index and the stream points back at its
// object, so links and counts must change together, through the link and unlink methods.
CAudioObjectManager* CAudioObjectManager::ms_Instance = nullptr;
// Slots are reused, so a kept pointer may later stand for another sound; the global id tells them
// apart.
CAudioObject CAudioObjectManager::ms_AudioObjectPool[AUDIO_Cl_ObjectPoolSize];
int32_t CAudioObjectManager::ms_iObjectCount = 0;
int32_t CAudioObjectManager::ms_iObjectCountByType[32] = {};
// ResetPool leaves this running, so an id kept from before a restart does not match a new object.
// The first id is 1, since AddObject increments before use.
int32_t CAudioObjectManager::ms_iNewObjectId = 0;

int32_t CStream::ms_iNumStreams = 0;
CStreamServer* CStreamServer::ms_Instance = nullptr;
CStream CStreamServer::ms_StreamPool[AUDIO_Cl_StreamPoolSize];
int32_t CStreamServer::ms_iStreamCountByType[2] = {};

namespace {

// Guards the per-type count array. An object of a type outside the range still counts in the
// total.
bool IsCountedType(int32_t audioType) { return audioType >= 0 && audioType < AUDIO_Cl_AudioTypeCount; }

bool BelongsTo(const CAudioObject& object, int32_t masterType) {
    return CAudioInfo::GetAudioType_MasterType(object.GetAudioType()) == masterType;
}

// Group status changes skip these two: a free slot would look taken, and a pending object would no
// longer be waiting for its start.
bool InAGroup(const CAudioObject& object) {
    return object.GetStatus() != AUDIO_Status_Free && object.GetStatus() != AUDIO_Status_Pending;
}

}  // namespace

// --- audio objects ---

void CAudioObject::Reset() {
    SimpleFill(K_SoundEventId_None, 0, nullptr, K_SoundRequestId_None, AUDIO_Source_Unknown, -1, -1, -1,
               AUDIO_Status_Free);
    // SimpleFill does not touch these three, so a reused slot relies on this reset for a clean
    // start.
    m_iKind = 0;
    m_bStopRequested = 0;
    m_bSharingStream = 0;
}

// Writes fields only; counting the object and linking its stream are left to the callers.
void CAudioObject::SimpleFill(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                              int32_t request, eEventSource source, int32_t streamIndex, int32_t poolIndex,
                              int32_t globalId, eAudioObject_Status status) {
    m_eStatus = status;
    m_ulEventId = eventId;
    m_pGameObject = object;
    m_eAudioType = audioType;
    m_iRequestId = request;
    m_eSource = source;
    m_iStreamIndex = streamIndex;
    m_iPoolIndex = poolIndex;
    m_iGlobalId = globalId;
}

void CAudioObjectManager::CreateInstance() {
    if (ms_Instance != nullptr) return;
    ms_Instance = new CAudioObjectManager();
    ResetPool();
}

void CAudioObjectManager::DeleteInstance() {
    // The static pool stays as it is until the next CreateInstance resets it.
    delete ms_Instance;
    ms_Instance = nullptr;
}

void CAudioObjectManager::ResetPool() {
    for (CAudioObject& object : ms_AudioObjectPool) object.Reset();
    for (int32_t& count : ms_iObjectCountByType) count = 0;
    ms_iObjectCount = 0;
}

int32_t CAudioObjectManager::FindFreeObjectIndex() {
    for (int32_t i = 0; i < AUDIO_Cl_ObjectPoolSize; ++i) {
        // The Free status alone marks a slot as available, and the lowest such slot is taken
        // first.
        if (ms_AudioObjectPool[i].GetStatus() == AUDIO_Status_Free) return i;
    }
    return -1;
}

int32_t CAudioObjectManager::GetObjectCountOfType(int32_t audioType) {
    return IsCountedType(audioType) ? ms_iObjectCountByType[audioType] : 0;
}

namespace {

// Shared by the active and pending ways in. The counters and the id change only after a slot is
// found, so a full pool returns null and leaves them untouched.
CAudioObject* AddObject(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object, int32_t request,
                        eEventSource source, int32_t streamIndex, eAudioObject_Status status, int32_t* newId,
                        int32_t* count, int32_t* countByType) {
    const int32_t index = CAudioObjectManager::FindFreeObjectIndex();
    if (index < 0) return nullptr;
    CAudioObject* audio = CAudioObjectManager::GetObject(index);
    audio->SimpleFill(eventId, audioType, object, request, source, streamIndex, index, ++*newId, status);
    ++*count;
    if (IsCountedType(audioType)) ++countByType[audioType];
    if (object != nullptr) {
        // Marks the game object as having audio state; the cast is needed because audio objects
        // refer to it through a const pointer.
        const_cast<OBJ_tdst_GameObject_*>(object)->uw_RuntimeFlags |= OBJ_C_Runtime_AudioState;
    }
    return audio;
}

}  // namespace

CAudioObject* CAudioObjectManager::AddActiveObject(uint32_t eventId, int32_t audioType,
                                                   const OBJ_tdst_GameObject_* object, int32_t request,
                                                   eEventSource source, CStream* stream) {
    const int32_t streamIndex = stream != nullptr ? stream->GetPoolIndex() : -1;
    CAudioObject* audio = AddObject(eventId, audioType, object, request, source, streamIndex, AUDIO_Status_Playing,
                                    &ms_iNewObjectId, &ms_iObjectCount, ms_iObjectCountByType);
    // Linked only once the object exists: with a full object pool the stream stays free and
    // uncounted.
    if (audio != nullptr && stream != nullptr) CStreamServer::LinkStreamToAudioObject(streamIndex, audio, source);
    return audio;
}

CAudioObject* CAudioObjectManager::AddPendingObject(uint32_t eventId, int32_t audioType,
                                                    const OBJ_tdst_GameObject_* object, eEventSource source,
                                                    int32_t streamIndex) {
    // A stream index given here is only noted. The stream is not linked, so it stays with its
    // present owner until activation.
    return AddObject(eventId, audioType, object, K_SoundRequestId_None, source, streamIndex, AUDIO_Status_Pending,
                     &ms_iNewObjectId, &ms_iObjectCount, ms_iObjectCountByType);
}

// The object keeps its slot, global id and place in the counts, all given when it was added as
// pending; only its status, request and stream change.
void CAudioObjectManager::ActivatePendingObject(CAudioObject* object, CStream* stream, int32_t request) {
    object->m_eStatus = AUDIO_Status_Playing;
    object->m_iRequestId = request;
    object->m_bSharingStream = 0;
    if (stream != nullptr) {
        object->m_iStreamIndex = stream->GetPoolIndex();
        CStreamServer::LinkStreamToAudioObject(object->m_iStreamIndex, object, object->m_eSource);
    }
}

void CAudioObjectManager::RemoveSimpleObject(CAudioObject* object) {
    // The index alone does not prove ownership, since a pending object can carry the index of a
    // stream it was never linked to; hence the check of the stream's own pointer.
    if (object->m_iStreamIndex >= 0 && object->m_iKind == 0) {
        // A stream that another sound took over is no longer this object's.
        if (CStreamServer::GetStream(object->m_iStreamIndex)->GetAudioObject() == object)
            CStreamServer::UnlinkStreamFromAudioObject(object->m_iStreamIndex);
    }
    // The type and the stream index must be used before Reset wipes them. Reset then makes the
    // slot free for FindFreeObjectIndex.
    if (IsCountedType(object->m_eAudioType)) --ms_iObjectCountByType[object->m_eAudioType];
    --ms_iObjectCount;
    object->Reset();
}

void CAudioObjectManager::Update() {
    for (CAudioObject& object : ms_AudioObjectPool) {
        const eAudioObject_Status status = object.GetStatus();
        // A pending object has no request and would be taken for a finished sound. A paused one is
        // kept whatever the sound engine would answer. Stopping objects are not skipped, as their
        // removal is what frees a released stream.
        if (status == AUDIO_Status_Free || status == AUDIO_Status_Pending || status == AUDIO_Status_Paused) continue;
        if (!CVuskInterface::IsSoundRequestPlaying(object.GetSoundRequestId())) RemoveSimpleObject(&object);
    }
}

// For changes between states of a live sound. Freeing an object takes RemoveSimpleObject, which
// also lowers the counts and unlinks the stream.
void CAudioObjectManager::SetStatusAll(eAudioObject_Status status) {
    for (CAudioObject& object : ms_AudioObjectPool) {
        if (InAGroup(object)) object.SetStatus(status);
    }
}

void CAudioObjectManager::SetStatusOfAllInGameObject(const OBJ_tdst_GameObject_* gameObject,
                                                     eAudioObject_Status status) {
    for (CAudioObject& object : ms_AudioObjectPool) {
        // A null game object selects the sounds that were added without one.
        if (InAGroup(object) && object.GetGameObject() == gameObject) object.SetStatus(status);
    }
}

void CAudioObjectManager::SetStatusOfAllInType(int32_t masterType, eAudioObject_Status status) {
    for (CAudioObject& object : ms_AudioObjectPool) {
        // Compares master types, so sounds of different audio types under the same master type
        // change together.
        if (InAGroup(object) && BelongsTo(object, masterType)) object.SetStatus(status);
    }
}

CAudioObject* CAudioObjectManager::FindObjectWithGlobalId(int32_t globalId) {
    // Reset gives free slots the id -1, so without this line the search could return an unused
    // slot.
    if (globalId == -1) return nullptr;
    for (CAudioObject& object : ms_AudioObjectPool) {
        if (object.GetGlobalId() == globalId) return &object;
    }
    return nullptr;
}

CAudioObject* CAudioObjectManager::FindObjectOfMasterType(int32_t masterType, eAudioObject_Status status,
                                                          int32_t after) {
    // Lets a caller walk through the matches: start with -1, then pass the pool index of the last
    // one found. After a match in slot 4 the search goes on at slot 5.
    for (int32_t i = after < 0 ? 0 : after + 1; i < AUDIO_Cl_ObjectPoolSize; ++i) {
        CAudioObject& object = ms_AudioObjectPool[i];
        if (object.GetStatus() == status && BelongsTo(object, masterType)) return &object;
    }
    return nullptr;
}

// --- streams ---

void CStream::Clear() {
    m_pAudioObject = nullptr;
    m_eSource = AUDIO_Source_Unknown;
    m_iState = kFree;
}

int32_t CStream::LinkAudioObject(CAudioObject* object, eEventSource source) {
    if (object == nullptr) return 0;
    m_pAudioObject = object;
    m_eSource = source;
    // Also ends a kReleasing state, so a stream given to a new sound can be chosen for release
    // again.
    m_iState = kLinked;
    return 1;
}

void CStreamServer::CreateInstance() {
    if (ms_Instance != nullptr) return;
    ms_Instance = new CStreamServer();
    ResetPool();
}

void CStreamServer::DeleteInstance() {
    delete ms_Instance;
    ms_Instance = nullptr;
}

void CStreamServer::ResetPool() {
    for (CStream& stream : ms_StreamPool) stream.Clear();
    ms_iStreamCountByType[0] = ms_iStreamCountByType[1] = 0;
}

namespace {

// Only these two sources may index the two-entry count array.
bool Counted(eEventSource source) { return source == AUDIO_Source_Memory || source == AUDIO_Source_Stream; }

}  // namespace

void CStreamServer::LinkStreamToAudioObject(int32_t index, CAudioObject* object, eEventSource source) {
    // The owner is tested before the link overwrites it; tested afterwards, no new link would be
    // counted.
    CStream& stream = ms_StreamPool[index];
    // A stream taken over from a paused sound is already counted.
    if (stream.m_pAudioObject == nullptr && object != nullptr && Counted(source)) ++ms_iStreamCountByType[source];
    (void)stream.LinkAudioObject(object, source);
}

void CStreamServer::UnlinkStreamFromAudioObject(int32_t index) {
    CStream& stream = ms_StreamPool[index];
    // A stream without an owner was never counted or is already uncounted, so a second unlink must
    // not lower the count again.
    if (stream.m_pAudioObject == nullptr) return;
    if (Counted(stream.m_eSource)) --ms_iStreamCountByType[stream.m_eSource];
    stream.Clear();
}

int32_t CStreamServer::FindFreeStream(eEventSource source) {
    // Disc streams have a limit of their own, so this can fail while the pool still has free
    // entries; other sources are limited only by the pool.
    if (source == AUDIO_Source_Stream && ms_iStreamCountByType[AUDIO_Source_Stream] >= AUDIO_Cl_MaxDiscStreams)
        return -1;
    for (const CStream& stream : ms_StreamPool) {
        // Free means without an owner, whatever the state says: a stream being released is still
        // linked and is not handed out yet.
        if (stream.m_pAudioObject == nullptr) return stream.m_iPoolIndex;
    }
    return -1;
}

// The returned stream is not reserved; until it is linked, another request can get the same one.
// Null comes back even when a release was started, because the stream is freed only later, so the
// caller has to ask again. A sound already stopping is preferred, and a lower-priority one is cut
// only if no such stream was found.
CStream* CStreamServer::RequestStream(int32_t audioType, eEventSource source) {
    const int32_t index = FindFreeStream(source);
    if (index >= 0) return &ms_StreamPool[index];
    if (FindAndReleaseFadingOutStream(source) == 0) (void)FindAndReleaseLowerPriorityStream(audioType, source);
    return nullptr;
}

int32_t CStreamServer::FindAndReleaseFadingOutStream(eEventSource source) {
    for (const CStream& stream : ms_StreamPool) {
        const CAudioObject* object = stream.m_pAudioObject;
        if (object == nullptr || object->GetStatus() != AUDIO_Status_Stopping || object->GetType() == 1) continue;
        // Streams already being released are passed over, so repeated requests do not stop the
        // same sound again.
        if (stream.m_iState != CStream::kReleasing && stream.m_eSource == source) {
            ForceReleaseOfStream(stream.m_iPoolIndex);
            return 1;
        }
    }
    return 0;
}

int32_t CStreamServer::FindAndReleaseLowerPriorityStream(int32_t audioType, eEventSource source) {
    const int32_t priority = CAudioInfo::GetAudioType_Priority(audioType);
    for (const CStream& stream : ms_StreamPool) {
        const CAudioObject* object = stream.m_pAudioObject;
        if (object == nullptr || object->GetType() == 1) continue;
        // Priority 2 outranks 0 and 1 but not another 2, while 3 outranks everything, another 3
        // included. The first match in pool order is taken, not the lowest priority.
        const bool outranked = priority == 3 || CAudioInfo::GetAudioType_Priority(object->GetAudioType()) < priority;
        // A sound with a stop requested qualifies whatever its source or stream state.
        const bool releasable =
            (stream.m_eSource == source && stream.m_iState != CStream::kReleasing) || object->IsStopRequested();
        if (outranked && releasable) {
            ForceReleaseOfStream(stream.m_iPoolIndex);
            return 1;
        }
    }
    return 0;
}

// Only starts the release: the stream keeps its object and its place in the count until
// RemoveSimpleObject unlinks it. The object must not be null, which both callers check before they
// get here.
void CStreamServer::ForceReleaseOfStream(int32_t index) {
    CStream& stream = ms_StreamPool[index];
    stream.m_iState = CStream::kReleasing;
    CAudioManager::StopEvent(stream.m_pAudioObject, 0.5f);
}

CStream* CStreamServer::GetPausedStream(int32_t masterType) {
    for (CStream& stream : ms_StreamPool) {
        CAudioObject* object = stream.m_pAudioObject;
        if (object != nullptr && object->GetStatus() == AUDIO_Status_Paused &&
            CAudioInfo::GetAudioType_MasterType(object->GetAudioType()) == masterType) {
            // The stream comes back still linked to the paused sound, which is only marked as
            // sharing. Once a new sound is linked, the stream points at that one, and removing the
            // paused object later leaves the stream alone.
            object->SetSharingStreamStatus(true);
            return &stream;
        }
    }
    return nullptr;
}
