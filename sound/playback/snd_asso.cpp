// The association list, the creation of an association by its event's kind,
// its destruction and the frame's update of every association. Runs on the
// thread that executes sound commands; see snd_asso.h.
#include "sound/playback/snd_asso.h"

#include <cstring>

#include "sound/base/snd_repository.h"
#include "sound/dsp/snd_effect.h"

// Zeroed at start, so each hook is null until it is filled in from elsewhere. The calls here test
// the pointer first and fall back to a neutral result, such as no effect chain or zero listeners.
SND_tdstAssoHooks SND_g_AssoHooks = {};

namespace Vusk::Private {

AssoList Asso::m_AssociationList;

namespace {

// The chain of a type without a record, or of a play layer started alone.
VUSKFXCHAININFO g_NoFxChain;

// The constructor reports failure through status, so the caller must look at it before using the
// object. The memory comes from VuskExt::Memory and has to go back the same way, as in
// KillAndDestroyAsso.
template <class Kind>
Asso* NewAsso(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
              const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags,
              int32_t& status) {
    return VuskExt::Memory::New<Kind>(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest,
                                      registered, requestFlags, status);
}

}  // namespace

// --- the list ------------------------------------------------------------------------

void AssoList::Append(Asso* asso) {
    // The links live in the association itself, so it can be in one list at a time; appending it
    // twice would break the chain.
    asso->m_pPrev = m_pTail;
    asso->m_pNext = nullptr;
    if (m_pTail != nullptr) m_pTail->m_pNext = asso;
    else m_pHead = asso;
    m_pTail = asso;
    // The destructor reads this back to know whether, and from which list, to unlink.
    asso->m_pList = this;
    ++m_lCount;
}

// The association at the insertion point must already be in this list. If it was the tail, the new
// one becomes the tail.
void AssoList::InsertAfter(Asso* at, Asso* asso) {
    asso->m_pPrev = at;
    asso->m_pNext = at->m_pNext;
    if (at->m_pNext != nullptr) at->m_pNext->m_pPrev = asso;
    else m_pTail = asso;
    at->m_pNext = asso;
    asso->m_pList = this;
    ++m_lCount;
}

// The association must be in this list. A missing neighbour means it stood at that end, so the
// head or tail moves instead; removing the only one leaves both null. Nothing is freed here.
void AssoList::Unlink(Asso* asso) {
    if (asso->m_pPrev != nullptr) asso->m_pPrev->m_pNext = asso->m_pNext;
    else m_pHead = asso->m_pNext;
    if (asso->m_pNext != nullptr) asso->m_pNext->m_pPrev = asso->m_pPrev;
    else m_pTail = asso->m_pPrev;
    --m_lCount;
    asso->m_pNext = asso->m_pPrev = nullptr;
    asso->m_pList = nullptr;
}

void SND_fn_vForgetSynthCallbacks();

// Replaces the list with an empty one without destroying what was linked, so the associations must
// be gone before the call.
void Asso::InitAsso() {
    m_AssociationList = AssoList{};
    SND_fn_vForgetSynthCallbacks();
}

// Keeps associations with the same game object, object type and emitter next to each other. A
// newcomer goes right behind the first of its group, not at the group's end: with A1, A2, B1 in
// the list, A3 gives A1, A3, A2, B1. Without a match it goes to the tail.
void Asso::AddAsso() {
    Asso* first = m_AssociationList.m_pHead;
    while (first != nullptr && !(first->m_pGameObject == m_pGameObject && first->m_pObjectType == m_pObjectType &&
                                 first->m_pEmitter == m_pEmitter))
        first = first->m_pNext;
    if (first != nullptr) m_AssociationList.InsertAfter(first, this);
    else m_AssociationList.Append(this);
}

// The destructor takes the association out of the list, so a loop over the list has to fetch the
// next one before calling this. Only the pointer passed in is nulled; other copies of it dangle.
void Asso::KillAndDestroyAsso(Asso*& asso) {
    if (asso == nullptr) return;
    VuskExt::Memory::Delete(asso);
    asso = nullptr;
}

// --- events ------------------------------------------------------------------------------

SndEventRef SND_fn_hEventFromReference(uint32_t reference) {
    // Zero and SND_C_NullObjectId both stand for no event and give an empty reference.
    if (reference == 0 || reference == SND_C_NullObjectId) return SndEventRef();
    return SndEventRef(ObjectInfoHandle(reference));
}

// The offset is in bytes and must be a multiple of 4 inside the record: 40 reads aulWords[10]. The
// lock is held from finding the record until the word is copied. A missing record reads as 0, just
// like a field that holds 0.
uint32_t Asso::EventWord(uint32_t offset) const {
    VuskDataAutoLock lock;
    const SND_tdstBlockEvent* event = m_hEvent.GetNativePtr();
    return event != nullptr ? event->aulWords[offset / 4] : 0;
}

namespace {

// Does the work of EventWord for a reference that no association holds. Each call takes the lock
// anew, so two calls are two separate looks at the record.
uint32_t Word(const SndEventRef& event, uint32_t offset) {
    VuskDataAutoLock lock;
    const SND_tdstBlockEvent* record = event.GetNativePtr();
    return record != nullptr ? record->aulWords[offset / 4] : 0;
}

// The byte offsets of an event's default fade (duration, type) by kind.
bool FadeOffsets(uint32_t kind, uint32_t& duration, uint32_t& type) {
    // The fade sits at a different place in the record for different kinds. For a kind without one
    // the outputs are left untouched.
    switch (kind) {
        case kEventPlay: duration = 20, type = 24; return true;
        case 5: case 6: case 7: case kEventPlayCallbacks: duration = 28, type = 32; return true;
        case kEventStop: duration = 12, type = 16; return true;
        case kEventStopAll: duration = 8, type = 12; return true;
        case kEventStopNGo: duration = 16, type = 20; return true;
        default: return false;
    }
}

}  // namespace

// The word at byte 4 is the kind. The duration is 16.16 fixed point: a stored 98304 gives 1.5. A
// kind without a fade, or an event without a record, gives 0.
float GetFadeDuration(const SndEventRef& event) {
    uint32_t duration = 0, type = 0;
    if (!FadeOffsets(Word(event, 4), duration, type)) return 0.0f;
    return static_cast<float>(static_cast<SndReal>(Word(event, duration))) / 65536.0f;
}

// A duration of zero gives type 0 whatever the record holds, so a type is reported only where
// there is time to fade over.
int32_t GetTypeOfFade(const SndEventRef& event) {
    uint32_t duration = 0, type = 0;
    if (!FadeOffsets(Word(event, 4), duration, type) || Word(event, duration) == 0) return 0;
    return static_cast<int32_t>(Word(event, type));
}

// The word at byte 8 refers to the event to stop, while the fade comes from the stop event itself.
// The result is 1 whether or not anything was playing.
int32_t SendEventStop(void* gameObject, void* objectType, const SndEventRef& event) {
    const SndEventRef stopped = SND_fn_hEventFromReference(Word(event, 8));
    Asso::StopSoundEventWithFade(gameObject, objectType, stopped, GetFadeDuration(event), GetTypeOfFade(event));
    return 1;
}

int32_t SendEventStopAll(void* gameObject, void* objectType, const SndEventRef& event) {
    Asso::StopAllSoundWithFade(gameObject, objectType, GetFadeDuration(event), GetTypeOfFade(event), nullptr, 0);
    return 1;
}

bool IsAtomicObjectReferencedByRolloff(const UnionFriendlyObjectHandle<tdstRolloff>& rolloff, uint32_t objectId,
                                       SND_AtomicVUSKObjectType objectClass) {
    VuskDataAutoLock lock;
    return objectClass == SND_C_ObjectClassRolloff && rolloff && rolloff.GetNativePtr() != nullptr &&
           rolloff.GetObjectId() == objectId;
}

bool IsAtomicObjectReferencedByEvent(const SndEventRef& event, uint32_t objectId,
                                     SND_AtomicVUSKObjectType objectClass) {
    VuskDataAutoLock lock;
    const SND_tdstBlockEvent* record = event.GetNativePtr();
    if (record == nullptr) return false;
    // For the event class the question is whether this is the event itself; for a rolloff it is
    // whether the record points at it.
    if (objectClass == SND_C_ObjectClassEvent) return event.GetObjectId() == objectId;
    if (objectClass != SND_C_ObjectClassRolloff) return false;
    uint32_t offset = 0;
    // The rolloff reference is not at the same place in every playing kind: kEventPlay has it at
    // byte 28, word 7, the others at byte 24, word 6.
    switch (record->aulWords[1]) {
        case kEventPlay: offset = 28; break;
        case 5: case 6: case 7: case kEventPlayCallbacks: offset = 24; break;
        default: return false;
    }
    const auto rolloff = UnionFriendlyObjectHandle<tdstRolloff>::FromIndex(record->aulWords[offset / 4]);
    // The lock is still held here and the callee takes it again, so VuskDataAutoLock has to allow
    // nesting on one thread.
    return IsAtomicObjectReferencedByRolloff(rolloff, objectId, objectClass);
}

// Without a hook or a chain for the type the result is the one shared g_NoFxChain, so callers need
// no null test.
const VUSKFXCHAININFO& Asso::FxChain() const {
    VUSKFXCHAININFO* chain = SND_g_AssoHooks.GetFxChain != nullptr ? SND_g_AssoHooks.GetFxChain(m_pObjectType) : nullptr;
    return chain != nullptr ? *chain : g_NoFxChain;
}

// --- creation and destruction ------------------------------------------------------------

int32_t Asso::RegisterSoundRequest(void* gameObject, void* objectType) {
    // What is counted here must be undone by exactly one UndoRegistration: from CreateAsso when no
    // association was built, otherwise from the association's destructor. Without a repository
    // nothing is counted and the result is -1.
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return -1;
    const int32_t request = repository->m_SoundRequests.CreateRequestHandle();
    // Not started yet: reads as -1.0 until an association publishes.
    (void)repository->m_SoundRequests.SetPos(request, -3.0f);
    repository->m_lNbLiveSoundRequests.fetch_add(1);
    (void)repository->m_ObjectTypes.IncSoundRequestCount(objectType);
    repository->m_GameObjects.RegisterGameObject(objectType, gameObject, true);
    return request;
}

void Asso::UndoRegistration(void* gameObject, void* objectType, int32_t soundRequest) {
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return;
    repository->m_lNbLiveSoundRequests.fetch_sub(1);
    (void)repository->m_ObjectTypes.DecSoundRequestCount(objectType);
    (void)repository->m_GameObjects.UnregisterGameObject(objectType, gameObject, true);
    repository->m_SoundRequests.DecRefCount(soundRequest);
}

// On return the out pointer is the live association or null, and the result alone does not tell
// which: a stop event that was accepted returns 1 with null. A registration passed in is taken
// over in either case, so the caller must not undo it.
int32_t Asso::CreateAsso(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                         const _SoundParam* params, const SndEventRef& event, float fadeTime, int32_t fadeType,
                         uint32_t startingPart, int32_t priority, int32_t excitation, int32_t soundRequest,
                         int32_t registered, uint32_t requestFlags, Asso*& out) {
    out = nullptr;
    int32_t result = 0;
    const auto refuse = [&] {
        if (registered != 0) UndoRegistration(gameObject, objectType, soundRequest);
        return 0;
    };
    if (m_AssociationList.m_lCount > SND_C_MaxAssociations - 1) return refuse();
    // A type the table does not know would play without its volumes and
    // effects: refused like an invalid event.
    if (SND_g_AssoHooks.FindTypeInfos != nullptr && SND_g_AssoHooks.FindTypeInfos(objectType) == nullptr)
        return refuse();
    uint32_t kind = 0;
    {
        // The kind is copied out so that this lock is released before an association is
        // constructed.
        VuskDataAutoLock lock;
        const SND_tdstBlockEvent* record = event.GetNativePtr();
        if (record == nullptr || record->aulWords[52 / 4] == 0) return refuse();
        kind = record->aulWords[1];
    }
    int32_t status = 0;
    Asso* asso = nullptr;
    // The pointer passed in is null and never read; only its type matters, as it selects the class
    // to build.
    const auto make = [&](auto* kindTag) {
        using Kind = std::remove_pointer_t<decltype(kindTag)>;
        asso = NewAsso<Kind>(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered,
                             requestFlags, status);
    };
    switch (kind) {
        case kEventPlay: case 5: case 6: case 7: case kEventPlayCallbacks:
            if (Word(event, 60) != 0) make(static_cast<AssoPlaySynth*>(nullptr));
            else make(static_cast<AssoPlay*>(nullptr));
            break;
        // The two stop kinds act at once and build nothing, so the null test below undoes the
        // registration and still returns their 1.
        case kEventStop: result = SendEventStop(gameObject, objectType, event); break;
        case kEventStopAll: result = SendEventStopAll(gameObject, objectType, event); break;
        case kEventStopNGo: make(static_cast<AssoStopNGo*>(nullptr)); break;
        case kEventEffect:
        case kEventChangeVolume: {
            // The hooks get the record itself and not a copy, so the lock stays held until they
            // return.
            VuskDataAutoLock lock;
            const SND_tdstBlockEvent* record = event.GetNativePtr();
            if (record == nullptr) break;
            if (kind == kEventEffect) {
                result = SND_g_AssoHooks.SendEventEffect != nullptr ? SND_g_AssoHooks.SendEventEffect(*record) : 0;
            } else {
                result = SND_g_AssoHooks.SendEventChangeVolume != nullptr
                             ? SND_g_AssoHooks.SendEventChangeVolume(gameObject, objectType, *record)
                             : 0;
            }
            break;
        }
        case kEventSwitch: make(static_cast<AssoSwitch*>(nullptr)); break;
        case kEventMulti: make(static_cast<AssoMultiEvent*>(nullptr)); break;
        default: break;
    }
    if (asso == nullptr) {
        if (registered != 0) UndoRegistration(gameObject, objectType, soundRequest);
        return result;
    }
    // A negative status means the constructor gave up. Initialize is then skipped, the result is
    // still 0, and the next test destroys the association.
    if (status >= 0) result = asso->Initialize(fadeTime, fadeType, startingPart, priority, excitation);
    // The two stop excitations leave nothing to keep, so their association goes even when
    // Initialize succeeded, and the caller sees its result with a null pointer. The destructor
    // undoes the registration; calling UndoRegistration here as well would count it down twice.
    if (result == 0 || excitation == SND_SYNTH_EXCITATION_STOP_ROLLING ||
        excitation == SND_SYNTH_EXCITATION_STOP_SCRAPING) {
        KillAndDestroyAsso(asso);
    }
    out = asso;
    return result;
}

Asso::Asso(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath, const _SoundParam* params,
           const SndEventRef& event, int32_t soundRequest, int32_t registered, uint32_t requestFlags, int32_t& status)
    : m_hEvent(event),
      m_pGameObject(gameObject),
      m_pObjectType(objectType),
      m_pEmitter(emitter),
      m_lSoundRequest(soundRequest),
      m_bNotifyDeath(notifyDeath),
      m_bDynamic(0),
      m_bRegistered(registered),
      m_ulRequestFlags(requestFlags),
      m_PosSpeedClient(objectType),
      m_PitchPanVolClient(objectType),
      m_RolloffClient(objectType),
      m_OccObstClient(objectType),
      m_MicroLinkClient(objectType) {
    m_bDynamic = static_cast<int32_t>(EventWord(40));
    m_pTypeInfos = SND_g_AssoHooks.FindTypeInfos != nullptr ? SND_g_AssoHooks.FindTypeInfos(objectType) : nullptr;
    // The volume reference is taken before anything can fail, because the destructor gives it back
    // under the same conditions whatever the status says.
    if (registered != 0 && m_pTypeInfos != nullptr) {
        if (SND_g_AssoHooks.DeleteObjectVolume != nullptr) SND_g_AssoHooks.DeleteObjectVolume(m_pTypeInfos, gameObject);
        if (SND_g_AssoHooks.IncObjectVolumeAssoRef != nullptr)
            SND_g_AssoHooks.IncObjectVolumeAssoRef(m_pTypeInfos, gameObject);
    }
    status = Asso::InitCallbackObjects();
    if (status < 0) return;
    if (params != nullptr) {
        m_stSoundParam = *params;
    } else {
        m_stSoundParam = _SoundParam{};
        m_stSoundParam.ulNbListeners =
            SND_g_AssoHooks.GetNbActiveMicros != nullptr ? SND_g_AssoHooks.GetNbActiveMicros() : 0;
        GetObjectParam(1);
    }
    // Written after both branches, so ids in the caller's parameters are replaced. The casts keep
    // the low 32 bits: a 64-bit pointer 0x7F0012345678 becomes 0x12345678, so an id cannot be
    // turned back into its pointer.
    m_stSoundParam.aulIds[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gameObject));
    m_stSoundParam.aulIds[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(objectType));
    m_stSoundParam.aulIds[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(emitter));
    m_stSoundParam.aulIds[3] = static_cast<uint32_t>(soundRequest);
    m_stSoundParam.aulIds[4] = m_hEvent.GetObjectId();
}

Asso::~Asso() {
    // Posted first, while the request is still registered. This also happens for an association
    // that CreateAsso destroys right after building it.
    if (m_bNotifyDeath != 0 && SND_g_AssoHooks.PostDeadSoundRequest != nullptr) {
        SND_g_AssoHooks.PostDeadSoundRequest(
            m_pObjectType, SND_tdstDeadSoundRequestInfoOccurence{m_pGameObject, m_pEmitter, m_hEvent.GetObjectId(),
                                                                 m_lSoundRequest});
    }
    if (m_bRegistered != 0) {
        if (m_pTypeInfos != nullptr && SND_g_AssoHooks.DecObjectVolumeAssoRef != nullptr)
            SND_g_AssoHooks.DecObjectVolumeAssoRef(m_pTypeInfos, m_pGameObject);
        UndoRegistration(m_pGameObject, m_pObjectType, m_lSoundRequest);
    }
    // Null when the association was never added to the list, as can happen when its creation fails
    // early.
    if (m_pList != nullptr) m_pList->Unlink(this);
    m_stVolumeChangeFade.Settle();
    m_stPauseFade.Settle();
    // The clients release their callback objects as members, in the reverse
    // of their declaration: micro link first, position and speed last.
}

void Asso::SynchroAsso() {
    // A pass of its own, so that each association has published its state before the next loop can
    // destroy any of them.
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) a->UpdateSoundRequestRepository();
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr;) {
        // Fetched now because the association, and its link with it, is gone once SetParamAsso
        // returns 0 and it is destroyed.
        Asso* next = a->m_pNext;
        a->GetObjectParam(a->IsDynamic());
        if (a->SetParamAsso(a->m_stSoundParam) == 0) KillAndDestroyAsso(a);
        a = next;
    }
    // Associations of one type can share a chain, so its change marks are cleared only after the
    // loop above has updated them all; clearing them inside that loop could hide a change from the
    // later ones.
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        VUSKFXCHAININFO* chain =
            SND_g_AssoHooks.GetFxChain != nullptr ? SND_g_AssoHooks.GetFxChain(a->m_pObjectType) : nullptr;
        if (chain == nullptr) continue;
        chain->ulChainChanged = 0;
        chain->aulSettingsChanged[0] = chain->aulSettingsChanged[1] = 0;
    }
    // Comes last, when the associations destroyed above have already dropped their volume
    // references.
    if (SND_g_AssoHooks.GarbageCollectVolumes != nullptr) SND_g_AssoHooks.GarbageCollectVolumes();
}

}  // namespace Vusk::Private
