// The public requests, controls and registrations: the checks made before
// anything is posted and the fields each command gets.
#include "sound/api/snd_control.h"

#include "sound/api/snd_commands.h"
#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_requests.h"
#include "sound/playback/snd_asso.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_real.h"
#include "sound/base/snd_repository.h"

namespace {

using namespace Vusk::Private;
using Vusk::TheRepository;
using Vusk::VuskRepository;

// Stands in the object field of orders that address a whole type. Null is not used for this.
void* const kNoSingleObject = reinterpret_cast<void*>(intptr_t{-2});
// Not null, because type 0 is the engine's default type. Callers must compare the returned type
// with -1.
void* const kRefusedType = reinterpret_cast<void*>(intptr_t{-1});

// Works on its by-value copy, which the validation corrects in place: 3.0 comes back as 0.0 and
// -120.0 as -96.0. It runs before the push, so the command already carries a volume in range.
float Clamped(float dB) {
    (void)SND_fn_vValidateVolumedB(dB);
    return dB;
}

// The fields take the fade type before the fade time, the reverse of the parameters. Both are
// numbers, so keep to this order when adding an order.
template <class C>
void PostRequestOrder(int32_t request, float fadeTime, int32_t fadeType) {
    (void)PushPublicCommand<C>(SoundRequestFields{request, fadeType, fadeTime});
}

// The kind says which of the pointers count: 0 takes the type and the object, 1 the type alone, 2
// neither. The callers pass null for those that do not count.
void PostKill(int32_t kind, void* objectType, void* soundObject, float fadeTime, int32_t fadeType,
              const int32_t* spared, uint32_t sparedCount) {
    (void)PushPublicCommand<KillSoundObjectCommand>(
        KillSoundObjectFields{kind, objectType, soundObject, fadeType, fadeTime, spared, sparedCount});
}

// Scope and object go together: scope 0 comes with a real object, scope 1 with kNoSingleObject.
// The variant does not follow from the scope, since the pause and resume of a type pass 2 while
// its volume order passes 1.
template <class C>
void PostObjectOrder(int32_t variant, void* objectType, float fadeTime, int32_t fadeType, int32_t scope,
                     void* soundObject) {
    (void)PushPublicCommand<C>(ObjectFields{variant, objectType, fadeType, fadeTime, scope, soundObject});
}

bool VolumeLineExists(void* line) {
    VuskRepository* repository = TheRepository();
    // Without a repository no line exists, so a type that names one is refused.
    return repository != nullptr && repository->m_VolumeLines.DoesEntryExist(line);
}

}  // namespace

int32_t SND_fn_lSendSoundRequest(void* soundObject, void* objectType, const SNDObjectHandle& event, float fadeTime,
                                 int32_t fadeType, uint32_t mask, void* userData, int32_t playValue, uint32_t flags) {
    // Held until the request number has been obtained. The calls that merely push an order do not
    // take this lock here.
    const VuskApiAutoLock scope;
    // The argument order differs from the public one: the user data moves ahead of the event, and
    // the 0 before the flags is the excitation, which a plain request does not have.
    return SendSoundRequest(soundObject, objectType, userData, event, playValue, fadeTime, fadeType, mask, 0, flags);
}

int32_t SND_fn_lSendSynthSoundRequest(void* soundObject, void* objectType, const SNDObjectHandle& event,
                                      float fadeTime, int32_t fadeType, void* userData, int32_t playValue,
                                      uint32_t flags, int32_t excitation) {
    const VuskApiAutoLock scope;
    // The caller has no mask to give here, so a fixed 0xFFF fills its place.
    return SendSoundRequest(soundObject, objectType, userData, event, playValue, fadeTime, fadeType, 0xFFF, excitation,
                            flags);
}

bool SND_fn_bIsSynthesisEvent(const SNDObjectHandle& event) {
    const VuskApiAutoLock scope;
    // The data lock is taken after the interface lock and before the event is looked up. The
    // reference is declared after both, so it is destroyed first, while they are still held, and
    // the record is read under the lock too.
    VuskDataAutoLock lock;
    const SndEventRef ref(ObjManager()->GetObjectHandleNoCreate(event.GetId()));
    const SND_tdstBlockEvent* record = ref.GetNativePtr();
    // 60 / 4 picks word 15 of the record. An event without a record counts as not synthesised.
    return record != nullptr && record->aulWords[60 / 4] != 0;
}

void SND_fn_vPauseSoundRequest(int32_t request, float fadeTime, int32_t fadeType) {
    PostRequestOrder<PauseRequestCommand>(request, fadeTime, fadeType);
}
void SND_fn_vResumeSoundRequest(int32_t request, float fadeTime, int32_t fadeType) {
    PostRequestOrder<ResumeRequestCommand>(request, fadeTime, fadeType);
}
void SND_fn_vStopSoundRequestWithFade(int32_t request, float fadeTime, int32_t fadeType) {
    PostRequestOrder<KillRequestCommand>(request, fadeTime, fadeType);
}
void SND_fn_vChangeVolumeSoundRequest(int32_t request, float volume, float fadeTime, int32_t fadeType) {
    (void)PushPublicCommand<ChangeVolumeRequestCommand>(SoundRequestFields{request, fadeType, fadeTime},
                                                        Clamped(volume));
}

float SND_fn_fGetPosSoundRequest(int32_t request) {
    // Answered without taking the lock. The same -1.0 is given for a request that has not started,
    // so the value alone does not tell the two apart.
    if (request == -1) return -1.0f;
    const VuskApiAutoLock scope;
    return SND_fn_fGetPosSoundRequestImpl(request);
}

int32_t SND_fn_bIsSoundRequestPlaying(int32_t request) {
    const VuskApiAutoLock scope;
    // Request -1 is not filtered here as it is for the position; the call below gets it as it is.
    return SND_fn_bIsSoundRequestPlayingImpl(request);
}

void SND_fn_vKillSoundObject(void* soundObject, void* objectType, const int32_t* spared, uint32_t sparedCount) {
    PostKill(0, objectType, soundObject, 0.0f, 0, spared, sparedCount);
}
void SND_fn_vKillAllSoundObjectsWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* spared,
                                         uint32_t sparedCount) {
    PostKill(1, objectType, nullptr, fadeTime, fadeType, spared, sparedCount);
}
void SND_fn_vKillAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType, const int32_t* spared,
                                             uint32_t sparedCount) {
    PostKill(2, nullptr, nullptr, fadeTime, fadeType, spared, sparedCount);
}

void SND_fn_vPauseSoundObject(void* soundObject, void* objectType) {
    // An order for one object has no fade parameters, so time and type are 0.
    PostObjectOrder<PauseObjectTypeCommand>(1, objectType, 0.0f, 0, 0, soundObject);
}
void SND_fn_vResumeSoundObject(void* soundObject, void* objectType) {
    PostObjectOrder<ResumeObjectTypeCommand>(1, objectType, 0.0f, 0, 0, soundObject);
}
void SND_fn_vPauseSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    PostObjectOrder<PauseObjectTypeCommand>(2, objectType, fadeTime, fadeType, 1, kNoSingleObject);
}
void SND_fn_vResumeSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    PostObjectOrder<ResumeObjectTypeCommand>(2, objectType, fadeTime, fadeType, 1, kNoSingleObject);
}
void SND_fn_vChangeVolumeSoundObjectType(void* objectType, float volume) {
    (void)PushPublicCommand<ChangeVolumeObjectTypeCommand>(ObjectFields{1, objectType, 0, 0.0f, 1, kNoSingleObject},
                                                           Clamped(volume));
}

void* SND_fn_hAddSoundVolumeLine() {
    const VuskApiAutoLock scope;
    return SND_fn_hAddSoundVolumeLineImpl();
}

void SND_fn_vSetSoundVolumeLine(void* volumeLine, float volume) {
    // A volume out of range is dropped and the line keeps its old one, unlike the request and type
    // volumes, which are clamped. Both ends are accepted: 0.0 and -96.0 pass, 0.5 does not.
    if (volume > 0.0f || volume < -96.0f) return;
    const VuskApiAutoLock scope;
    // Set directly in the repository under the lock, with no command pushed.
    if (VuskRepository* repository = TheRepository()) (void)repository->m_VolumeLines.SetVolume(volumeLine, volume);
}

void SND_fn_vSetSoundEffect(uint32_t effect) {
    // The repository gets the new effect before the command is pushed, so the value is already
    // there when the command runs. Without a repository the command is still pushed.
    if (VuskRepository* repository = TheRepository())
        (void)repository->m_lCurrentGlobalEffect.exchange(static_cast<int32_t>(effect));
    (void)PushPublicCommand<SetSoundEffectCommand>(effect);
}

uint32_t SND_fn_vGetSoundEffect() {
    const VuskApiAutoLock scope;
    return SND_fn_vGetEffectSnd();
}

void SND_fn_vSetRetSoundMicros(const SND_tdstAllRetSoundMicro* callbacks) {
    // The table is dereferenced for the command below, so null has to leave first.
    if (callbacks == nullptr) return;
    (void)PushPublicCommand<SetRetSoundMicrosCommand>(*callbacks);
}

void* SND_fn_hAddSoundObjectType(const SND_tdstAllRetSoundObject* callbacks, void* volumeLine) {
    const VuskApiAutoLock scope;
    if (callbacks == nullptr) return kRefusedType;
    // A null line is allowed and means the type has none; only a line that is given must exist.
    if (volumeLine != nullptr && !VolumeLineExists(volumeLine)) return kRefusedType;
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return kRefusedType;
    // Every refusal comes before this line, because creating the type uses up its number. Keep new
    // checks above it.
    void* type = repository->m_ObjectTypes.CreateObjectType();
    (void)PushPublicCommand<AddSoundObjectTypeCommand>(type, *callbacks, volumeLine);
    // The type comes from the repository and not from the command, so the caller has it whether or
    // not the command has run yet.
    return type;
}

void SND_fn_vSetRetInfoSoundObjectType(void* objectType, SND_tdfnRetInfoSoundObject callback) {
    if (!ValidateObjectType(objectType) || callback == nullptr) return;
    (void)PushPublicCommand<SetRetInfoSoundObjectTypeCommand>(objectType, callback);
}

void SND_fn_vSetRetRolloffSoundObjectType(void* objectType, SND_tdfnRetRolloffSoundObject callback) {
    if (!ValidateObjectType(objectType) || callback == nullptr) return;
    (void)PushPublicCommand<SetRetRolloffSoundObjectTypeCommand>(objectType, callback);
}

void SND_fn_vSetRetSoundWiimoteSpeaker(void* objectType, SND_tdfnRetSoundWiimoteSpeaker callback) {
    // Type 0 is the null pointer and a valid type, so it needs a test of its own to be kept out.
    if (!ValidateObjectType(objectType) || callback == nullptr || objectType == nullptr) return;
    (void)PushPublicCommand<SetRetSoundWiimoteSpeakerCommand>(objectType, callback);
}

void SND_fn_vRegisterWaveMarkerCallback(void* objectType, SND_tdfnWaveMarkerCallback callback) {
    // A null callback is let through, unlike in the three setters above, since here it is the way
    // to remove one.
    if (!ValidateObjectType(objectType)) return;
    (void)PushPublicCommand<RegisterWaveMarkerCallbackCommand>(objectType, callback);
}
