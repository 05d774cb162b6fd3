// Set-up and tear-down of the command side's engine state.
#include "sound/api/snd_engine_state.h"

#include <cstring>

#include "sound/api/snd_callback_registration.h"
#include "sound/api/snd_notifications.h"
#include "sound/api/snd_requests.h"
#include "sound/api/snd_object_volume.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_string.h"
#include "sound/dsp/snd_hwvoice.h"

namespace Vusk::Private {

// Sets up and tears down what the command side works on: the type table, the listener list, the
// volume lines and the hooks by which the playback layer reaches them. InitObjectType installs the
// hooks and registers the default type; InitMicro makes one listener, whose place goes from the
// game's callback object to the renderer and is sent again by UpdateSoundMicrosInfo. The end must
// keep its order: associations die while their hooks still answer, then the hooks are cleared,
// then object records, type records and the table go.
MicroList g_microsSound;
uint32_t g_ulNbActiveMicros = 0;
VolumeLineList g_volumeLines;
uint32_t g_ulNbVolumeLines = 0;

namespace {

void RetMicroSoundSndVectorFloatDefault(void*, void*, SND_tdstVectorFloat& out) { out = {0.0f, 0.0f, 0.0f}; }
void RetMicroSoundNormalDefault(void*, void*, SND_tdstVectorFloat& out) { out = {0.0f, 0.0f, 1.0f}; }
void RetMicroSoundTangeantDefault(void*, void*, SND_tdstVectorFloat& out) { out = {1.0f, 0.0f, 0.0f}; }

const SND_tdstAllRetSoundMicro kDefaultMicros = {&RetMicroSoundSndVectorFloatDefault,
                                                 &RetMicroSoundSndVectorFloatDefault, &RetMicroSoundNormalDefault,
                                                 &RetMicroSoundTangeantDefault};

void* Refused() { return reinterpret_cast<void*>(intptr_t{-1}); }

// --- what the associations ask of the type table and the listeners ---
CTypeObjectInfos* Infos(void* infos) { return static_cast<CTypeObjectInfos*>(infos); }
// The hooks hand a type's record around as a bare pointer. This one gives null for an unknown
// type, and the adapters below use the record untested, so the caller has to check it first.
void* FindInfos(void* objectType) { return FindTypeObjectInfos(objectType); }
SndReal TypeVolume(void* infos) { return Infos(infos)->GetTypeVolume(SND_VOLUME_CURRENT); }
SndReal ObjectVolumeOf(void* infos, void* gameObject) {
    return Infos(infos)->GetObjectVolume(gameObject, SND_VOLUME_CURRENT);
}
void SetObjectVolumeOf(void* infos, void* gameObject, SndReal level, float seconds, int32_t fadeType) {
    Infos(infos)->SetObjectVolume(gameObject, level, seconds, fadeType);
}
void DeleteObjectVolumeOf(void* infos, void* gameObject) { Infos(infos)->DeleteObjectVolumeContainer(gameObject); }
void IncObjectVolumeAssoRef(void* infos, void* gameObject) {
    Infos(infos)->IncrementObjectVolumeContainerAssoRef(gameObject);
}
void DecObjectVolumeAssoRef(void* infos, void* gameObject) {
    Infos(infos)->DecrementObjectVolumeContainerAssoRef(gameObject);
}
void* VolumeLineOf(void* infos) {
    void* line = Infos(infos)->m_pVolumeLine;
    return line == reinterpret_cast<void*>(kNoVolumeLine) ? nullptr : line;
}
void* FirstMicro() { return g_microsSound.pHead != nullptr ? g_microsSound.pHead->hMicro : nullptr; }
uint32_t ActiveMicros() { return g_ulNbActiveMicros; }
int32_t SendEventEffect(const SND_tdstBlockEvent& event) {
    SetSoundEffect(event.aulWords[8 / 4]);
    return 1;
}
// Filled by position, so the entries must stay in the order of the fields of SND_tdstAssoHooks.
const SND_tdstAssoHooks kAssoHooks = {
    &FindInfos,          &GetVuskFXChainInfo,     &TypeVolume,   &ObjectVolumeOf,  &SetObjectVolumeOf,
    &DeleteObjectVolumeOf, &IncObjectVolumeAssoRef, &DecObjectVolumeAssoRef, &VolumeLineOf,
    &GarbageCollectVolumeChangedObject, &FirstMicro, &ActiveMicros, &SendEventEffect, &SendEventChangeVolume,
    &PostDeadSoundRequest,
};

// Object records first: a type record does not walk them.
void DeleteTypeRecord(CTypeObjectInfos* record) {
    if (record == nullptr) return;
    // DeleteVolumeStructure spares a record that has associations, or a volume other than 0
    // without leave to go. This call and the zeroed count in the loop lift both guards, so the
    // object records are freed before their type record.
    record->EnableAllObjectVolumesDeletion();
    ObjectVolume* r = record->m_Objects.pHead;
    while (r != nullptr) {
        ObjectVolume* next = r->pNext;
        r->m_lAssoCount = 0;
        DeleteVolumeStructure(*r);
        r = next;
    }
    VuskExt::Memory::Delete(record);
}

}  // namespace

void* SND_fn_hAddSoundObjectTypeImpl(void* objectType, const SND_tdstAllRetSoundObject* callbacks, void* volumeLine) {
    // Made before the table is touched: when memory fails here, the old record stays in its slot.
    CTypeObjectInfos* record = VuskExt::Memory::New<CTypeObjectInfos>(objectType);
    if (record == nullptr) return Refused();
    record->m_pVolumeLine = volumeLine;
    CTypeObjectInfos** slot = g_typeObjectSoundInfosMap.FindOrInsert(objectType);
    if (slot == nullptr) {
        VuskExt::Memory::Delete(record);
        return Refused();
    }
    // Registering a type again must not strand its old record.
    DeleteTypeRecord(*slot);
    *slot = record;
    const SND_tdstAllRetSoundObject none{};
    SetRetSoundObjectType(objectType, callbacks != nullptr ? *callbacks : none);
    return objectType;
}

bool GetWiimoteSpeakerFlags(uint32_t objectType, uint32_t id0, uint32_t id2, uint32_t id4, uint32_t* flags) {
    // The request keeps its words 32 bits wide; the game's pointers go back
    // the way they came.
    CTypeObjectInfos* record = FindTypeObjectInfos(reinterpret_cast<void*>(uintptr_t{objectType}));
    if (record == nullptr || record->m_pfnWiimoteSpeaker == nullptr || flags == nullptr) return false;
    // The callback writes to a local that starts at 0, so *flags changes only on success. True
    // with a mask of 0 means that the type has a callback and it named no remote.
    uint32_t mask = 0;
    record->m_pfnWiimoteSpeaker(reinterpret_cast<void*>(uintptr_t{id0}), reinterpret_cast<void*>(uintptr_t{id2}),
                                static_cast<int32_t>(id4), mask);
    *flags = mask;
    return true;
}

void* InitObjectType() {
    g_typeObjectSoundInfosMap.Free();
    (void)g_typeObjectSoundInfosMap.Reserve(kTypeTableCapacity);
    // The hooks are set before the repository is asked for, so they are in place even when this
    // returns -1.
    SND_g_pfnGetWiimoteSpeakerFlags = &GetWiimoteSpeakerFlags;
    SND_g_AssoHooks = kAssoHooks;
    SND_g_pfnPostWaveMarker = &PostWaveMarker;
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return Refused();
    void* type = repository->m_ObjectTypes.CreateObjectType();
    return SND_fn_hAddSoundObjectTypeImpl(type, &g_astTypeObjectSoundInfosDefault, nullptr);
}

void InitMicro() {
    SetRetSoundMicros(&kDefaultMicros);
    // Clears any listener of an earlier start, so the list never holds more than one afterwards.
    DesInitMicro();
    MICRO_DESCRIPTION_* micro = VuskExt::Memory::New<MICRO_DESCRIPTION_>();
    if (micro == nullptr) return;
    g_microsSound.Append(micro);
    // Must come before GetMicroParam, which looks the callback object up by this handle.
    if (MicroManager* manager = TheMicroManager()) (void)manager->RegisterMicroHandle(micro);
    _MicroParam param{};
    GetMicroParam(micro, &param);
    micro->hMicro = SND_fn_hCreateMicroSnd(&param);
    ++g_ulNbActiveMicros;
}

// Writes all four vectors or none: without a manager, or a callback object for this listener,
// param keeps what the caller put in it.
void GetMicroParam(MICRO_DESCRIPTION_* micro, _MicroParam* param) {
    MicroManager* manager = TheMicroManager();
    if (manager == nullptr) return;
    SndVorn::RefCountedPtr<MicroCallbackObject> object = manager->GetMicroCallbackObject(micro);
    if (!object) return;
    param->stPosition = *object->GetPosition();
    param->stSpeed = *object->GetSpeed();
    param->stNormal = *object->GetNormal();
    param->stTangent = *object->GetTangeant();
}

void UpdateSoundMicrosInfo() {
    for (MICRO_DESCRIPTION_* micro = g_microsSound.pHead; micro != nullptr; micro = micro->pNext) {
        // Made afresh for each listener, so that one without a callback object does not inherit
        // the place of the one before.
        _MicroParam param{};
        GetMicroParam(micro, &param);
        SND_fn_vSetMicroParamSnd(micro->hMicro, &param);
    }
}

void DesInitMicro() {
    MICRO_DESCRIPTION_* micro = g_microsSound.pHead;
    while (micro != nullptr) {
        // Unlink clears pNext and Delete frees the node, so the successor is saved first.
        MICRO_DESCRIPTION_* next = micro->pNext;
        SND_fn_vDestroyMicroSnd(micro->hMicro);
        // The manager may be gone by now; the listener is then freed without being unregistered.
        if (MicroManager* manager = CDynamicSingleton<MicroManager>::Peek()) manager->UnregisterMicroHandle(micro);
        g_microsSound.Unlink(micro);
        VuskExt::Memory::Delete(micro);
        --g_ulNbActiveMicros;
        micro = next;
    }
    g_microsSound = MicroList{};
}

void InitEngineSettings() {
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return;
    repository->m_lEngineSettings.store(1);
    // Asked in the order 3, 1, 0, stored as 0, 1, 3.
    const bool mode3 = SND_fn_bIsAudioModeSupportedSnd(SND_AUDIO_MODE_3);
    const bool mode1 = SND_fn_bIsAudioModeSupportedSnd(SND_AUDIO_MODE_1);
    const bool mode0 = SND_fn_bIsAudioModeSupportedSnd(SND_AUDIO_MODE_0);
    repository->m_alAudioModeSupported[0].store(mode0 ? 1 : 0);
    repository->m_alAudioModeSupported[1].store(mode1 ? 1 : 0);
    repository->m_alAudioModeSupported[2].store(mode3 ? 1 : 0);
}

// Asks the repository, not the type table the command side owns. Without a repository no type is
// valid.
bool ValidateObjectType(void* objectType) {
    VuskRepository* repository = TheRepository();
    return repository != nullptr && repository->m_ObjectTypes.DoesEntryExist(objectType);
}

void DesInitSoundObjectTypes() {
    SND_g_pfnGetWiimoteSpeakerFlags = nullptr;
    // No fade and no spared request: every association ends at once. Ending one may still go
    // through the hooks to the type's record, so both have to exist here.
    KillAllSoundObjectTypesWithFade(0.0f, 0, nullptr, 0);
    // The associations are gone: nothing asks the table any more.
    SND_g_AssoHooks = {};
    SND_g_pfnPostWaveMarker = nullptr;
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        if (e->value != nullptr) e->value->EnableAllObjectVolumesDeletion();
    }
    // Frees the object records that have no association left; DeleteTypeRecord below forces out
    // those whose count is not 0.
    GarbageCollectVolumeChangedObject();
    for (auto* e = g_typeObjectSoundInfosMap.Begin(); e != g_typeObjectSoundInfosMap.End(); ++e) {
        DeleteTypeRecord(e->value);
        e->value = nullptr;
    }
    g_typeObjectSoundInfosMap.Free();
}

bool AddVolumeLineNode(void* line) {
    VolumeLineNode* node = VuskExt::Memory::New<VolumeLineNode>();
    if (node == nullptr) return false;
    node->hLine = line;
    g_volumeLines.Append(node);
    ++g_ulNbVolumeLines;
    return true;
}

void DesInitVolumeLines() {
    VolumeLineNode* node = g_volumeLines.pHead;
    while (node != nullptr) {
        VolumeLineNode* next = node->pNext;
        g_volumeLines.Unlink(node);
        VuskExt::Memory::Delete(node);
        node = next;
    }
    g_volumeLines = VolumeLineList{};
    g_ulNbVolumeLines = 0;
}

// Splits the text at its first two dots: "34.0.10" becomes "34", "0" and "10", read as 34, 0 and
// 10. With one dot, as in "34.5", major is 34 but minor stays 0, because it is read only once a
// second dot is found; without a dot all three stay 0. The result pointers must not be null.
void GetSoundEngineVersionFromString(int32_t* major, int32_t* minor, int32_t* patch, const char* text) {
    *major = *minor = *patch = 0;
    if (text == nullptr) return;
    char buffer[16];
    SND_fn_vStrncpy(buffer, text, sizeof buffer);
    // A text of 16 characters or more may leave the copy without a terminator, and strchr would
    // then run past the buffer.
    buffer[15] = '\0';
    char* first = std::strchr(buffer, '.');
    if (first == nullptr) return;
    *first = '\0';
    *major = SND_fn_lStringToLong(buffer);
    char* second = std::strchr(first + 1, '.');
    if (second == nullptr) return;
    *second = '\0';
    *minor = SND_fn_lStringToLong(first + 1);
    *patch = SND_fn_lStringToLong(second + 1);
}

void SetSoundEffect(uint32_t effect) { SND_fn_vSetEffectSnd(effect); }

}  // namespace Vusk::Private
