// Starting a request and the orders that follow it, on the command side.
// The associations own a started request's registration and release it when
// they end; a start that fails releases it once, here or in the association
// layer, never both.
#include "sound/api/snd_requests.h"

#include "sound/api/snd_commands.h"
#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_object_volume.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/playback/snd_play_layer.h"

namespace Vusk::Private {

// Starting a sound is split in two: SendSoundRequest enters the request in the repositories and
// pushes a command, and the command's Execute checks the project, the event and the type before
// the association layer takes over. Pause, resume and stop then act on the request's association,
// while volume orders go to the records in the type table and, for all objects of a type, to the
// associations too. Kills stop the associations first and only then let the object volume records
// go. UpdateMTTChannelInfo stands apart and copies channel volumes to the repository.
SND_tdfnSynchroStepObserver g_pfnSynchroStepObserver = nullptr;

namespace {

constexpr uint32_t kEventClass = 0x10000000u;
// Bit 0 of the request's flags: SendSoundRequest then skips the first SetPos.
constexpr uint32_t kFlagNoInitialPosition = 1u;
// In a change-volume event this track index means that no single track is addressed, so the order
// goes to an object or a whole type.
constexpr int32_t kNoTrack = -1;

// The association of a live request, or null.
Asso* RequestAsso(int32_t request) { return request == -1 ? nullptr : Asso::GetAssoFromSoundRequest(request); }

}  // namespace

// Registration comes before the push because the command's failure path takes these same steps
// back; pushed first, it would release what had not been counted yet.
int32_t SendSoundRequest(void* soundObject, void* objectType, void* userData, const SNDObjectHandle& event,
                         int32_t playValue, float fadeTime, int32_t fadeType, uint32_t /*mask*/, int32_t excitation,
                         uint32_t flags) {
    VuskRepository* repository = TheRepository();
    // Without a scheduler the command could not run, nor release what the
    // registration counted: nothing is registered then.
    if (repository == nullptr || DualScheduler() == nullptr) return -1;
    SendSoundRequestFields fields;
    fields.m_lRequest = repository->m_SoundRequests.CreateRequestHandle();
    // The stored -3.0 differs from the -1.0 and -2.0 that a position read gives for handles
    // without an entry, so a registered request can be told from both.
    if ((flags & kFlagNoInitialPosition) == 0) (void)repository->m_SoundRequests.SetPos(fields.m_lRequest, -3.0f);
    repository->m_GameObjects.RegisterGameObject(objectType, soundObject, true);
    (void)repository->m_ObjectTypes.IncSoundRequestCount(objectType);
    // Last of the four steps that Asso::UndoRegistration takes back. A step added here needs its
    // undo there, or failed starts leave it behind.
    repository->m_lNbLiveSoundRequests.fetch_add(1);
    fields.m_pObjectType = objectType;
    fields.m_pSoundObject = soundObject;
    fields.m_pUserData = userData;
    // The command carries the event's id and not the caller's handle; Execute looks the object up
    // again under the data lock.
    fields.m_ulEventId = GetAtomicIdFromPublicObjectHandle(event);
    fields.m_lPlayValue = playValue;
    fields.m_eFadeType = fadeType;
    fields.m_fFadeTime = fadeTime;
    fields.m_ulMask = SND_C_NoStartingPart;
    fields.m_eExcitationType = excitation;
    fields.m_ulFlags = flags;
    const int32_t request = fields.m_lRequest;
    // An answer of 1 matches Execute's failure value. The registration is released by then, so the
    // caller gets -1 and has nothing to clean up.
    return PushPublicCommand<SendSoundRequestCommand>(fields) == 1 ? -1 : request;
}

// Gives 0 for a started request and 1 for a refused one. Each check before CreateAsso leaves
// through fail; after that call fail must not be used, because the live counter and the type's
// count would go down twice.
int32_t SendSoundRequestCommand::Execute() {
    // The registration's four steps undone, as an association undoes them
    // when it ends.
    const auto fail = [this] {
        Asso::UndoRegistration(m_pSoundObject, m_pObjectType, m_lRequest);
        return 1;
    };
    if (!SND_fn_bIsProjectInitialisedImpl()) return fail();
    SndEventRef event;
    uint32_t userData = 0;
    {
        // The lock covers the lookup, the type check and the read of the user data. The steps
        // after this block work only from event and the copied userData.
        VuskDataAutoLock lock;
        ObjectInfoHandle object = SND_GetAtomicObjectImpl(m_ulEventId);
        if (!object) return fail();
        // An entry is enough: a type registered but not yet given a record
        // still plays.
        if (g_typeObjectSoundInfosMap.Find(m_pObjectType) == nullptr) return fail();
        // The cast hands object over as an rvalue, so object must not be read after this line.
        event = SndEventRef(static_cast<ObjectInfoHandle&&>(object));
        if (event.GetNativePtr() == nullptr) return fail();
        userData = event.GetUserData();
    }
    // With the class mask applied the user data must equal the event class exactly, so an id that
    // names another kind of object is refused.
    if ((userData & SND_C_ObjectClassMask) != kEventClass) return fail();
    if (!SND_VerifyAtomicDependenciesAfterLazyPrefetch(event.GetObjectId(), 0)) return fail();
    Asso* asso = nullptr;
    // From here the association layer owns the registration, also when it
    // refuses.
    if (Asso::CreateAsso(m_pSoundObject, m_pObjectType, m_pUserData, 1, nullptr, event, m_fFadeTime, m_eFadeType,
                         m_ulMask, m_lPlayValue, m_eExcitationType, m_lRequest, 1, m_ulFlags, asso) == 0) {
        return 1;
    }
    // The pointer is tested apart from the result: a success that leaves asso null still counts as
    // a start and still records the event below.
    if (asso != nullptr) asso->AddAsso();
    // Recorded only after a successful start, so a refused request leaves the type's earlier event
    // in place.
    SetLastEventForSoundObjectType(m_pObjectType, event.GetObjectId());
    return 0;
}

// --- one request ---------------------------------------------------------------------------

void SND_fn_vPauseSoundRequestImpl(int32_t request, float fadeTime, int32_t fadeType) {
    if (Asso* asso = RequestAsso(request)) asso->PauseWithFade(fadeTime, fadeType);
}

void SND_fn_vResumeSoundRequestImpl(int32_t request, float fadeTime, int32_t fadeType) {
    if (Asso* asso = RequestAsso(request)) asso->ResumeWithFade(fadeTime, fadeType);
}

void SND_fn_vStopSoundRequestWithFadeImpl(int32_t request, float fadeTime, int32_t fadeType) {
    Asso* asso = RequestAsso(request);
    if (asso == nullptr) return;
    // Any fade other than 0, a negative one included, takes the StopWithFade path. After
    // KillAndDestroyAsso the pointer must not be used.
    if (fadeTime == 0.0f) Asso::KillAndDestroyAsso(asso);
    else asso->StopWithFade(fadeTime, fadeType);
}

float SND_fn_fGetPosSoundRequestImpl(int32_t request) {
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return -1.0f;
    // This -1.0 answers when GetPos writes nothing. The -2.0 for an ended request can only come
    // from GetPos itself, which is why its result is ignored and the value is returned either way.
    float position = -1.0f;
    (void)repository->m_SoundRequests.GetPos(request, position);
    return position;
}

int32_t SND_fn_bIsSoundRequestPlayingImpl(int32_t request) {
    VuskRepository* repository = TheRepository();
    bool playing = false;
    if (repository != nullptr) (void)repository->m_SoundRequests.GetIsPlaying(request, playing);
    return playing ? 1 : 0;
}

void* SND_fn_hAddSoundVolumeLineImpl() {
    VuskRepository* repository = TheRepository();
    return repository != nullptr ? repository->m_VolumeLines.CreateVolumeLine() : nullptr;
}

// --- objects and types ----------------------------------------------------------------------

void SND_fn_vChangeVolumeSoundObjectWithFadeImpl(void* objectType, void* soundObject, float volume, float fadeTime,
                                                 int32_t fadeType) {
    // The record takes 16.16 dB while the fade stays in float seconds: a volume of -6.0 becomes -6
    // x 65536 = -393216.
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType))
        record->SetObjectVolume(soundObject, FixedVolume(volume), fadeTime, fadeType);
}

void SND_fn_vChangeVolumeSoundObjectTypeWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                     int32_t fadeType) {
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType))
        record->SetTypeVolume(FixedVolume(volume), fadeTime, fadeType);
}

void SND_fn_vChangeVolumeAllSoundObjectsWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                     int32_t fadeType) {
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType))
        record->SetAllObjectVolume(FixedVolume(volume), fadeTime, fadeType);
    // Outside the record test on purpose of order: associations are changed even for a type
    // without a record, and they take the volume as float dB, not 16.16.
    Asso::ChangeVolumeAllSoundObjectsWithFade(objectType, volume, fadeTime, fadeType);
}

// The object comes before the type here, the reverse of the single-object order above. Both are
// void pointers, so the compiler does not catch a swap.
void SND_fn_vChangeVolumeAllSoundObjectsButOneWithFadeImpl(void* soundObject, void* objectType, float volume,
                                                           float fadeTime, int32_t fadeType) {
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType))
        record->SetAllObjectVolumeButOne(soundObject, FixedVolume(volume), fadeTime, fadeType);
    Asso::ChangeVolumeAllSoundObjectsButOneWithFade(soundObject, objectType, volume, fadeTime, fadeType);
}

void SND_fn_vChangeVolumeAllSoundObjectTypesWithFadeImpl(float volume, float fadeTime, int32_t fadeType) {
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        // A key may be in the table with a null record, for instance after GetVuskFXChainInfo
        // entered it, so the value is tested at each entry.
        if (e->value != nullptr) e->value->SetTypeVolume(FixedVolume(volume), fadeTime, fadeType);
    }
}

void SND_fn_vChangeVolumeAllSoundObjectTypesButOneWithFadeImpl(void* objectType, float volume, float fadeTime,
                                                               int32_t fadeType) {
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        if (e->key != objectType && e->value != nullptr)
            e->value->SetTypeVolume(FixedVolume(volume), fadeTime, fadeType);
    }
}

// --- kills ----------------------------------------------------------------------------------

void KillSoundObjectWithFade(void* soundObject, void* objectType, float fadeTime, int32_t fadeType,
                             const int32_t* spared, uint32_t sparedCount) {
    // Stopping comes before the permission. A request that is spared or still fading keeps its
    // association, and the record stays until the last such association has ended.
    Asso::StopAllSoundWithFade(soundObject, objectType, fadeTime, fadeType, spared, sparedCount);
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType))
        record->EnableObjectVolumeContainerDeletion(soundObject);
}

void KillAllSoundObjectsWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* spared,
                                 uint32_t sparedCount) {
    Asso::StopObjectTypeWithFade(objectType, fadeTime, fadeType, spared, sparedCount);
    if (CTypeObjectInfos* record = FindTypeObjectInfos(objectType)) record->EnableAllObjectVolumesDeletion();
}

void KillAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType, const int32_t* spared, uint32_t sparedCount) {
    // Types without a record are passed on too, since their associations must still stop. The loop
    // holds raw entry pointers, so nothing called from it may insert a type: growth moves the
    // table's storage.
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e)
        KillAllSoundObjectsWithFade(e->key, fadeTime, fadeType, spared, sparedCount);
}

void KillSoundObjectOnAllTypesWithFade(void* soundObject, float fadeTime, int32_t fadeType, const int32_t* spared,
                                       uint32_t sparedCount) {
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e)
        KillSoundObjectWithFade(soundObject, e->key, fadeTime, fadeType, spared, sparedCount);
}

// --- events ---------------------------------------------------------------------------------

void SetLastEventForSoundObjectType(void* objectType, uint32_t eventId) {
    if (VuskRepository* repository = TheRepository()) (void)repository->m_ObjectTypes.SetLastEventId(objectType, eventId);
}

int32_t SendEventChangeVolume(void* soundObject, void* objectType, const SND_tdstBlockEvent& event) {
    // Words +8 whole-type flag, +12 volume, +16 duration, +20 fade type,
    // +24 track index, +28 channel.
    const uint32_t* words = event.aulWords;
    const SndReal volume = static_cast<SndReal>(words[12 / 4]);
    // The duration word is 16.16 seconds, so 0x8000 becomes 0.5.
    const float seconds = static_cast<float>(static_cast<SndReal>(words[16 / 4])) / 65536.0f;
    const int32_t fadeType = static_cast<int32_t>(words[20 / 4]);
    const auto track = static_cast<int32_t>(words[24 / 4]);
    if (track != kNoTrack) {
        // One track of a multitrack channel; the channel table keeps it and
        // the frame publishes it.
        SND_fn_vChangeTrackVolumeSnd(volume, static_cast<SndReal>(words[16 / 4]), fadeType, track, words[28 / 4]);
        return 1;
    }
    // Unlike the volume orders above, the event makes an entry for a type not yet in the table. If
    // the entry or its record cannot be made, the event is dropped and still answers 1.
    CTypeObjectInfos** slot = g_typeObjectSoundInfosMap.FindOrInsert(objectType);
    if (slot == nullptr) return 1;
    // Also fills in a type that was entered without a record. The slot points into the table, so
    // it must not be kept across another insert.
    if (*slot == nullptr) *slot = VuskExt::Memory::New<CTypeObjectInfos>(objectType);
    if (*slot == nullptr) return 1;
    if (words[8 / 4] != 0) (*slot)->SetTypeVolume(volume, seconds, fadeType);
    else (*slot)->SetObjectVolume(soundObject, volume, seconds, fadeType);
    return 1;
}

// --- per frame ------------------------------------------------------------------------------

void UpdateMTTChannelInfo() {
    VuskProjectSettings* settings = TheProjectSettings();
    VuskRepository* repository = TheRepository();
    if (settings == nullptr || repository == nullptr) return;
    auto& channels = settings->GetMultitrackChannelVolumeMap();
    // Each channel's array is handed over at every call, changed or not, and a failure on one
    // channel does not stop the rest.
    for (auto* e = channels.Begin(); e != channels.End(); ++e)
        (void)repository->m_MTTChannels.SetMTTChannelVolumeArray(e->key, e->value);
}

}  // namespace Vusk::Private
