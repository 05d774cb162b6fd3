// Object and type volumes, their fades, the type table and the per-frame
// publication to the repositories.
#include "sound/api/snd_object_volume.h"

#include <cmath>

#include "sound/base/snd_memory.h"
#include "sound/base/snd_repository.h"
#include "sound/api/snd_callback_registration.h"

namespace Vusk::Private {

// Keeps a volume for each type and, beneath it, for the game objects that were given one, each
// able to fade on its own timer. Setting a volume stores the target and publishes it to the
// repository in decibels; later reads work out the level and cache it. UdpateObjectAndTypeVolumes
// drops those caches and publishes again, which is what moves a fade forward. Object records are
// made on demand and leave through DeleteVolumeStructure, once nothing counts on them. The table
// starts without room and is given it at engine start.
TypeObjectSoundInfosMap g_typeObjectSoundInfosMap(0);

// --- a fading volume -----------------------------------------------------------------

FadedVolume::~FadedVolume() {
    // A timer is owned only while a fade runs.
    if (IsFading()) SND_fn_vDestroyTimer(m_hTimer);
}

// Needs a live timer. Duration and type return to 0, so the order that began the fade no longer
// matches in Set: repeated after the end, it starts a fade from the final level to that same
// level, which changes nothing.
void FadedVolume::EndFade() {
    SND_fn_vDestroyTimer(m_hTimer);
    m_hTimer = SND_C_InvalidTimer;
    m_rDuration = 0;
    m_eFadeType = 0;
    m_rStart = m_rFinal;
}

SndReal FadedVolume::Compute(_SND_tdeVolumeValueType type) {
    if (type == SND_VOLUME_FINAL || !IsFading()) return m_rFinal;
    const SndReal elapsed = SND_fn_rGetCurrentTime(m_hTimer);
    if (elapsed < m_rDuration) {
        // The duration is above 0 here, since Set starts a timer for no other. Half a second into
        // a two-second fade gives a progress of one quarter.
        const SndReal progress = SND_fn_rDivRealRealSnd(elapsed, m_rDuration);
        return fn_rGetVolFadeAttenuationFromTo(progress, m_eFadeType, m_rStart, m_rFinal);
    }
    // Reading is what ends a fade: the first computation at or past the duration frees the timer,
    // and elapsed equal to duration already counts as over.
    EndFade();
    return m_rFinal;
}

SndReal FadedVolume::Get(_SND_tdeVolumeValueType type) {
    // Slot 0 caches the current level, slot 1 the final one. Until the next SetDirty every read
    // gives the same value, even while the timer runs on.
    const int i = type == SND_VOLUME_FINAL ? 1 : 0;
    if (m_abDirty[i]) {
        m_arCached[i] = Compute(type);
        m_abDirty[i] = false;
    }
    return m_arCached[i];
}

bool FadedVolume::Set(SndReal volume, float durationSeconds, int32_t fadeType) {
    const SndReal duration = SND_fn_rSecondsToReal(durationSeconds);
    bool timerMade = true;
    // The same order again leaves a running fade where it is.
    if (volume != m_rFinal || duration != m_rDuration || fadeType != m_eFadeType) {
        if (duration <= 0) {
            m_rFinal = volume;
            m_rDuration = duration;
            m_eFadeType = fadeType;
            // EndFade also sets the duration and type just stored back to 0.
            if (IsFading()) EndFade();
        } else {
            // From the level reached now, not from the old fade's start.
            const SndReal current = Compute(SND_VOLUME_CURRENT);
            // Has to be worked out before the fields below are overwritten, and through Compute,
            // as the cache may be older. It may also find the old fade finished and free its
            // timer, which is why IsFading is asked again afterwards.
            m_rStart = current;
            m_rFinal = volume;
            m_eFadeType = fadeType;
            m_rDuration = duration;
            if (IsFading()) {
                SND_fn_vResetTimer(m_hTimer);
            } else {
                m_hTimer = SND_fn_hCreateTimer();
                // A failed timer becomes the invalid one, so IsFading is false and Compute gives
                // the target without a fade.
                if (m_hTimer == nullptr) m_hTimer = SND_C_InvalidTimer;
                timerMade = IsFading();
            }
        }
    }
    // Also after a timer failure, so that reads give the target at once.
    SetDirty();
    return timerMade;
}

// --- one game object's volume ------------------------------------------------------------

ObjectVolume::ObjectVolume(void* gameObject, void* objectType)
    : m_pGameObject(gameObject),
      m_pObjectType(objectType),
      m_lAssoCount(static_cast<int32_t>(Asso::GetNbAssoObjectType(gameObject, objectType))) {
    // The association count above starts from those that already exist, as a record may be made
    // after they began; from 0, their later decrements would take it below 0. Registering here
    // lets SetVolume publish for the object straight afterwards.
    if (VuskRepository* repository = TheRepository()) {
        repository->m_GameObjects.RegisterGameObject(objectType, gameObject, false);
    }
}

void ObjectVolume::SetVolume(SndReal volume, float durationSeconds, int32_t fadeType) {
    // A volume other than 0 is worth keeping again, so it withdraws an earlier leave to delete.
    if (volume != 0) m_bDeletionAllowed = false;
    (void)m_Volume.Set(volume, durationSeconds, fadeType);
    if (VuskRepository* repository = TheRepository()) {
        repository->m_GameObjects.SetVolumes(m_pObjectType, m_pGameObject,
                                             SND_fn_fRealToDecibels(GetVolume(SND_VOLUME_CURRENT)),
                                             SND_fn_fRealToDecibels(GetVolume(SND_VOLUME_FINAL)));
    }
}

// --- a type's record -----------------------------------------------------------------

namespace {

void PublishType(void* objectType, CTypeObjectInfos& record) {
    if (VuskRepository* repository = TheRepository()) {
        repository->m_ObjectTypes.SetVolumes(objectType,
                                             SND_fn_fRealToDecibels(record.GetTypeVolume(SND_VOLUME_CURRENT)),
                                             SND_fn_fRealToDecibels(record.GetTypeVolume(SND_VOLUME_FINAL)));
    }
}

}  // namespace

CTypeObjectInfos::CTypeObjectInfos(void* objectType) : m_pObjectType(objectType) {
    SetRetRollOffSoundObjectType(objectType, nullptr);
}

CTypeObjectInfos::~CTypeObjectInfos() = default;

void CTypeObjectInfos::SetTypeVolume(SndReal volume, float durationSeconds, int32_t fadeType) {
    // Without a timer nothing is published here; the next UdpateObjectAndTypeVolumes does it.
    if (m_Volume.Set(volume, durationSeconds, fadeType)) PublishType(m_pObjectType, *this);
}

ObjectVolume* CTypeObjectInfos::GetObjectVolumeContainer(void* gameObject) {
    for (ObjectVolume* r = m_Objects.pHead; r != nullptr; r = r->pNext) {
        if (r->m_pGameObject == gameObject) return r;
    }
    return nullptr;
}

SndReal CTypeObjectInfos::GetObjectVolume(void* gameObject, _SND_tdeVolumeValueType type) {
    ObjectVolume* record = GetObjectVolumeContainer(gameObject);
    return record != nullptr ? record->GetVolume(type) : 0;
}

void CTypeObjectInfos::SetObjectVolume(void* gameObject, SndReal volume, float durationSeconds, int32_t fadeType) {
    ObjectVolume* record = GetObjectVolumeContainer(gameObject);
    // Only a volume other than 0 earns a record, and only after the search found none, so an
    // object has one at most. If memory fails, the order is dropped.
    if (record == nullptr && volume != 0) {
        record = VuskExt::Memory::New<ObjectVolume>(gameObject, m_pObjectType);
        if (record != nullptr) m_Objects.Append(record);
    }
    // 0 dB on an object without a record: the default already.
    if (record != nullptr) record->SetVolume(volume, durationSeconds, fadeType);
}

void CTypeObjectInfos::SetAllObjectVolume(SndReal volume, float durationSeconds, int32_t fadeType) {
    for (ObjectVolume* r = m_Objects.pHead; r != nullptr; r = r->pNext) r->SetVolume(volume, durationSeconds, fadeType);
}

void CTypeObjectInfos::SetAllObjectVolumeButOne(void* gameObject, SndReal volume, float durationSeconds,
                                                int32_t fadeType) {
    for (ObjectVolume* r = m_Objects.pHead; r != nullptr; r = r->pNext) {
        if (r->m_pGameObject != gameObject) r->SetVolume(volume, durationSeconds, fadeType);
    }
}

// An object without a record is not counted; its record takes the number when it is made.
void CTypeObjectInfos::IncrementObjectVolumeContainerAssoRef(void* gameObject) {
    if (ObjectVolume* record = GetObjectVolumeContainer(gameObject)) ++record->m_lAssoCount;
}

void CTypeObjectInfos::DecrementObjectVolumeContainerAssoRef(void* gameObject) {
    if (ObjectVolume* record = GetObjectVolumeContainer(gameObject)) --record->m_lAssoCount;
}

void CTypeObjectInfos::EnableObjectVolumeContainerDeletion(void* gameObject) {
    if (ObjectVolume* record = GetObjectVolumeContainer(gameObject)) record->m_bDeletionAllowed = true;
}

void CTypeObjectInfos::EnableAllObjectVolumesDeletion() {
    for (ObjectVolume* r = m_Objects.pHead; r != nullptr; r = r->pNext) r->m_bDeletionAllowed = true;
}

void CTypeObjectInfos::DeleteObjectVolumeContainer(void* gameObject) {
    if (ObjectVolume* record = GetObjectVolumeContainer(gameObject)) DeleteVolumeStructure(*record);
}

void CTypeObjectInfos::SetDirty() {
    m_Volume.SetDirty();
    for (ObjectVolume* r = m_Objects.pHead; r != nullptr; r = r->pNext) r->m_Volume.SetDirty();
}

// --- the table and the frame -----------------------------------------------------------

CTypeObjectInfos* FindTypeObjectInfos(void* objectType) {
    // A null slot means an unknown type; a slot may also hold null, for a type that has no record.
    CTypeObjectInfos** slot = g_typeObjectSoundInfosMap.Find(objectType);
    return slot != nullptr ? *slot : nullptr;
}

VUSKFXCHAININFO* GetVuskFXChainInfo(void* objectType) {
    // An unknown type gains an entry without a record here and the answer is null, so walks over
    // the table have to test each value.
    CTypeObjectInfos** slot = g_typeObjectSoundInfosMap.FindOrInsert(objectType);
    return slot != nullptr && *slot != nullptr ? &(*slot)->m_FxChain : nullptr;
}

void DeleteVolumeStructure(ObjectVolume& record) {
    // Associations protect a record even when deletion is allowed. Without any, a final volume of
    // 0 goes, being the default, while one of -6 dB stays until deletion is allowed.
    if (record.m_lAssoCount != 0) return;
    if (record.m_Volume.Final() != 0 && !record.m_bDeletionAllowed) return;
    if (record.pOwner != nullptr) record.pOwner->Unlink(&record);
    if (VuskRepository* repository = TheRepository()) {
        (void)repository->m_GameObjects.UnregisterGameObject(record.m_pObjectType, record.m_pGameObject, false);
    }
    VuskExt::Memory::Delete(&record);
}

void GarbageCollectVolumeChangedObject() {
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        if (e->value == nullptr) continue;
        ObjectVolume* r = e->value->m_Objects.pHead;
        while (r != nullptr) {
            // DeleteVolumeStructure may free r, so the successor is read first.
            ObjectVolume* next = r->pNext;
            DeleteVolumeStructure(*r);
            r = next;
        }
    }
}

void UdpateObjectAndTypeVolumes() {
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return;
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        CTypeObjectInfos* type = e->value;
        if (type == nullptr) continue;
        // Must come before the reads below; otherwise they would publish the cached levels of the
        // last frame.
        type->SetDirty();
        PublishType(e->key, *type);
        for (ObjectVolume* r = type->m_Objects.pHead; r != nullptr; r = r->pNext) {
            repository->m_GameObjects.SetVolumes(e->key, r->m_pGameObject,
                                                 SND_fn_fRealToDecibels(r->GetVolume(SND_VOLUME_CURRENT)),
                                                 SND_fn_fRealToDecibels(r->GetVolume(SND_VOLUME_FINAL)));
        }
    }
}

}  // namespace Vusk::Private
