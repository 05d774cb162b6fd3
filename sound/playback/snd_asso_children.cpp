// The three association kinds that play nothing themselves: the switch (the
// event a game-given value selects), the stop-and-go (a stop with a fade,
// then another event) and the multi-event (several events together). Their
// children never enter the global list; the parent updates them, forwards
// every question to them and destroys them with itself.
#include "sound/playback/snd_asso.h"

#include <cstring>
#include <vector>

#include "sound/base/snd_dataload.h"
#include "sound/base/snd_memory.h"

namespace Vusk::Private {

namespace {

// Assembles a word from four stored bytes, most significant first, whatever the byte order of the
// machine: the bytes 00 00 01 02 give 0x102, that is 258. Each byte is widened to 32 bits before
// its shift, so a high first byte cannot shift into a sign bit.
uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The event whose element carries the value, else the default event (the
// element table keeps its stored byte order and names events by id).
SndEventRef GetSwitchEventElement(const SndEventRef& event, uint32_t value) {
    uint32_t defaultReference = 0;
    uint32_t chosenId = SND_C_NullObjectId;
    {
        // The lock covers the reading of the record and its table. What is needed later, the
        // default reference and the chosen id, is copied into locals, so the object lookup below
        // runs after the lock is released.
        VuskDataAutoLock lock;
        const SND_tdstBlockEvent* record = event.GetNativePtr();
        if (record == nullptr) return SndEventRef();
        defaultReference = record->aulWords[16 / 4];
        const uint32_t offset = record->aulWords[20 / 4];
        const uint32_t count = record->aulWords[24 / 4];
        if (offset != SND_C_EventNoArray) {
            // The word at 20 is an offset counted from the end of the fixed record, not from its
            // start.
            const uint8_t* table = reinterpret_cast<const uint8_t*>(record) + sizeof(SND_tdstBlockEvent) + offset;
            // Elements are 12 bytes long, with the event id at byte 0 and the switch value at byte
            // 8. For i = 2 the value is read at byte 32 and the id at byte 24. The first match
            // wins, so a later element with the same value has no effect.
            for (uint32_t i = 0; i < count; ++i) {
                if (Be32(table + 12 * i + 8) == value) {
                    chosenId = Be32(table + 12 * i);
                    break;
                }
            }
        }
    }
    if (chosenId != SND_C_NullObjectId) {
        ObjectManager* manager = ObjManager();
        ObjectInfoHandle handle = manager != nullptr ? manager->GetObjectHandleNoCreate(chosenId) : ObjectInfoHandle();
        // An id that matched but has no object in the manager is not an error: control falls
        // through to the default event, as if no element had matched.
        if (handle.GetObjectInternal() != nullptr) return SndEventRef(std::move(handle));
    }
    return SND_fn_hEventFromReference(defaultReference);
}

// Creates a child from its parent's request and parameters.
int32_t CreateChild(Asso& parent, const SndEventRef& event, float fadeTime, int32_t fadeType, uint32_t startingPart,
                    int32_t priority, Asso*& child) {
    // The child carries its parent's request handle and is not registered as a request of its own;
    // it is also created without death notification. The excitation is passed as 0, so a synthesis
    // excitation given to the parent stops there.
    return Asso::CreateAsso(parent.m_pGameObject, parent.m_pObjectType, parent.m_pEmitter, 0, &parent.m_stSoundParam,
                            event, fadeTime, fadeType, startingPart, priority, 0, parent.m_lSoundRequest, 0,
                            parent.m_ulRequestFlags, child);
}

// Copies the whole record upwards, replacing what the parent held. The parent's next update hands
// the same record down again.
void CopyChildParams(Asso& parent, const Asso& child) { parent.m_stSoundParam = child.m_stSoundParam; }

}  // namespace

// --- the switch ---------------------------------------------------------------------------------

AssoSwitch::AssoSwitch(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                       const _SoundParam* params, const SndEventRef& event, int32_t soundRequest, int32_t registered,
                       uint32_t requestFlags, int32_t& status)
    : Asso(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered, requestFlags,
           status),
      m_SwitchClient(objectType) {
    m_lAssoKind = 2;
    // The flag must be set before InitCallbackObjects runs, because that method asks IsDynamic to
    // choose the refresh setting. The call is made from the constructor, so it reaches this
    // class's version, and m_pChild is still null at that point.
    m_bDynamic = 1;
    if (status >= 0) status = InitCallbackObjects();
}

AssoSwitch::~AssoSwitch() { KillAndDestroyAsso(m_pChild); }

int32_t AssoSwitch::InitCallbackObjects() {
    if (CDynamicSingleton<CallbackServer>::Peek() == nullptr) return SND_C_CallbackFailure;
    // The event's word at 8 decides whether the value is refreshed while the sound lives; an
    // association that is not dynamic gets 0 whatever the event says. The game object, the emitter
    // and the word at 12 together form the key of the callback object.
    const int32_t refresh = IsDynamic() != 0 ? static_cast<int32_t>(EventWord(8)) : 0;
    return m_SwitchClient.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter, EventWord(12)), refresh, 0) !=
                   nullptr
               ? 0
               : SND_C_CallbackFailure;
}

int32_t AssoSwitch::Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                               int32_t /*excitation*/) {
    // A second, local client reads the starting value. It passes 1 where the member client may
    // pass 0, so the first value does not depend on the event's refresh word. It is dropped when
    // the method returns.
    SingleCallbackClient<SwitchCallbackObject> probe(m_pObjectType);
    SwitchCallbackObject* object = probe.InitCallbackObject(0, MakeTuple(m_pGameObject, m_pEmitter, EventWord(12)), 1, 0);
    if (object == nullptr) return 0;
    const int32_t* value = object->GetSwitchValue();
    const uint32_t v = value != nullptr ? static_cast<uint32_t>(*value) : 0xFFFFFFFFu;
    int32_t result = 0;
    const SndEventRef child = GetSwitchEventElement(m_hEvent, v);
    if (child) {
        m_ulSwitchValue = v;
        result = CreateChild(*this, child, fadeTime, fadeType, startingPart, priority, m_pChild);
    }
    // With no child this returns at once, and the result stays 0 so that the caller sees the
    // failure.
    GetEventParam(1);
    return result;
}

// Runs once per update. It reads the switch value again if the event asks for it, replaces the
// child when the value changed, and otherwise passes the parameters down. A return of 0 means that
// the switch has ended, because its child did or because a new one could not be started.
int32_t AssoSwitch::SetParamAsso(_SoundParam& params) {
    // The caller may pass the association's own record; the test avoids copying it onto itself.
    if (&params != &m_stSoundParam) m_stSoundParam = params;
    if (m_bDynamic != 0 && EventWord(8) != 0) {
        // Starts from the value in use, so a missing callback object or a missing value counts as
        // no change and the current child plays on.
        uint32_t v = m_ulSwitchValue;
        if (SwitchCallbackObject* object = m_SwitchClient.Get()) {
            const SndVorn::RefCountedPtr<SwitchCallbackObject> held(object);
            if (const int32_t* value = object->GetSwitchValue()) v = static_cast<uint32_t>(*value);
        }
        if (v != m_ulSwitchValue) {
            // The old child goes at once, with no fade, before the new one is created. For a
            // change from 3 to 5, the child chosen by 3 is destroyed, then the event for 5 starts
            // with no fade and with starting part and priority 0, not those given to Initialize.
            KillAndDestroyAsso(m_pChild);
            UpdateVolFadeOutForPause();
            UpdateVolFadeInForResume();
            // A pause whose fade has settled must stay silent, so no new child is started under
            // it. While the pause fade still runs, the direction is not 0 and the new child is
            // created.
            if (m_lPauseCount >= 1 && m_stPauseFade.lDirection == 0) return 1;
            const SndEventRef child = GetSwitchEventElement(m_hEvent, v);
            if (!child) return 0;
            if (CreateChild(*this, child, 0.0f, 0, 0, 0, m_pChild) == 0) return 0;
            // Stored after the child exists, so m_ulSwitchValue names the value that the child was
            // chosen by. The new child gets its first SetParamAsso on the next update.
            m_ulSwitchValue = v;
            return 1;
        }
    }
    if (m_pChild == nullptr) return 1;
    // The pause and resume fades advance before the record is handed down, so that what they
    // change in this update reaches the child in the same update.
    UpdateVolFadeOutForPause();
    UpdateVolFadeInForResume();
    if (m_pChild->SetParamAsso(m_stSoundParam) == 0) return 0;
    // The resume waits until the child has taken its new parameters, so it does not restart with
    // those from before the pause. The flag is cleared here so that one resume is passed on once.
    if (m_bResumePending != 0) {
        m_pChild->ResumeAsso();
        m_bResumePending = 0;
    }
    return 1;
}

int32_t AssoSwitch::GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) {
    return m_pChild != nullptr ? m_pChild->GetCanalVoiceAsso(gameObject, objectType, channel) : 0;
}
void AssoSwitch::SetDynamic(int32_t dynamic) {
    if (dynamic == m_bDynamic) return;
    Asso::SetDynamic(dynamic);
    // The client follows the flag only if the event asked for refreshing; making the switch
    // dynamic again does not turn on refreshing for an event whose word at 8 is 0.
    m_SwitchClient.SetDynamic(dynamic != 0 && EventWord(8) != 0 ? 1 : 0);
    if (m_pChild != nullptr) m_pChild->SetDynamic(dynamic);
}
void AssoSwitch::UpdateSoundRequestRepository() {
    Asso::UpdateSoundRequestRepository();
    if (m_pChild != nullptr) m_pChild->UpdateSoundRequestRepository();
}
void AssoSwitch::StopWithFade(float fadeTime, int32_t fadeType) {
    if (m_pChild != nullptr) m_pChild->StopWithFade(fadeTime, fadeType);
}
float AssoSwitch::ComputePlaybackPosition() {
    return m_pChild != nullptr ? m_pChild->ComputePlaybackPosition() : -1.0f;
}
// A switch whose own flag was cleared still counts as dynamic while its child is.
int32_t AssoSwitch::IsDynamic() const { return m_bDynamic != 0 || (m_pChild != nullptr && m_pChild->IsDynamic() != 0); }
void AssoSwitch::GetEventParam(int32_t update3D) {
    if (m_pChild == nullptr) return;
    m_pChild->GetEventParam(update3D);
    CopyChildParams(*this, *m_pChild);
}
void AssoSwitch::PauseAsso() {
    if (m_pChild != nullptr) m_pChild->PauseAsso();
}
void AssoSwitch::ResumeAsso() {
    if (m_pChild != nullptr) m_pChild->ResumeAsso();
}
int32_t AssoSwitch::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    if (Asso::IsAtomicObjectReferenced(id, type) != 0) return 1;
    return m_pChild != nullptr ? m_pChild->IsAtomicObjectReferenced(id, type) : 0;
}
// A switch that had no child before the stop (paused after a value change)
// is not the stopped event's: it stays.
int32_t AssoSwitch::PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) {
    if (m_pChild == nullptr) return 0;
    // The address of m_pChild is passed so that the call can clear the pointer when it destroys
    // the child. A child that remains, because it plays another event or is still fading, gives 0
    // and keeps the switch alive.
    StopSoundEventWithFadeRecursive(&m_pChild, event, fadeTime, fadeType);
    return m_pChild == nullptr ? 1 : 0;
}

// --- the stop-and-go ------------------------------------------------------------------------------

AssoStopNGo::AssoStopNGo(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                         const _SoundParam* params, const SndEventRef& event, int32_t soundRequest, int32_t registered,
                         uint32_t requestFlags, int32_t& status)
    : Asso(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered, requestFlags,
           status) {
    m_lAssoKind = 3;
    m_bDynamic = 1;
}

AssoStopNGo::~AssoStopNGo() {
    // A stop-and-go destroyed while it waits ends the sounds it was fading.
    while (m_pStoppedHead != nullptr) {
        StoppedRequestNode* node = m_pStoppedHead;
        m_pStoppedHead = node->m_pNext;
        // The list holds request handles, not pointers, because a sound being waited for can end
        // by itself in the meantime. The lookup then finds nothing, where a stored pointer would
        // dangle.
        Asso* waited = GetAssoFromSoundRequest(node->m_lSoundRequest);
        KillAndDestroyAsso(waited);
        VuskExt::Memory::Free(node, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    m_pStoppedTail = nullptr;
    m_lStoppedCount = 0;
    KillAndDestroyAsso(m_pGoChild);
}

// Forgets the waiting list without touching the sounds it names, unlike the destructor. Head, tail
// and count are reset together, since the append in GetStopAssoForStopNGo takes a null tail to
// mean an empty list.
void AssoStopNGo::FreeStoppedRequests() {
    while (m_pStoppedHead != nullptr) {
        StoppedRequestNode* node = m_pStoppedHead;
        m_pStoppedHead = node->m_pNext;
        VuskExt::Memory::Free(node, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    m_pStoppedTail = nullptr;
    m_lStoppedCount = 0;
}

// Records the requests that the stop is about to act on, and returns 1 if there is at least one.
// It walks the global list, so children held by other associations are not seen. A nonzero word at
// 28 takes any event of the same game object and type; otherwise the event must be the one named
// by the word at 8.
int32_t AssoStopNGo::GetStopAssoForStopNGo() {
    const bool all = EventWord(28) != 0;
    const SndEventRef stopped = SND_fn_hEventFromReference(EventWord(8));
    int32_t appended = 0;
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (a == this || a->m_pGameObject != m_pGameObject || a->m_pObjectType != m_pObjectType) continue;
        if (!all && !(a->m_hEvent == stopped)) continue;
        auto* node = static_cast<StoppedRequestNode*>(VuskExt::Memory::Alloc(
            sizeof(StoppedRequestNode), 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT));
        if (node == nullptr) {
            // A partial list would start the next event too early, so it is dropped. The 0
            // returned makes Initialize stop the sounds and start the next event at once instead
            // of waiting.
            FreeStoppedRequests();
            return 0;
        }
        *node = StoppedRequestNode{a->m_lSoundRequest, nullptr, m_pStoppedTail};
        if (m_pStoppedTail != nullptr) m_pStoppedTail->m_pNext = node;
        else m_pStoppedHead = node;
        m_pStoppedTail = node;
        ++m_lStoppedCount;
        appended = 1;
    }
    return appended;
}

void AssoStopNGo::ProcessStopOfStopNGo(float fadeTime, int32_t fadeType) {
    // A fade time of exactly 0 means that the caller gave none: both the duration and the type
    // then come from the event, and the caller's type is ignored.
    if (fadeTime == 0.0f) {
        fadeTime = GetFadeDuration(m_hEvent);
        fadeType = GetTypeOfFade(m_hEvent);
    }
    if (EventWord(28) != 0) {
        StopAllSoundWithFade(m_pGameObject, m_pObjectType, fadeTime, fadeType, nullptr, 0);
    } else {
        StopSoundEventWithFade(m_pGameObject, m_pObjectType, SND_fn_hEventFromReference(EventWord(8)), fadeTime,
                               fadeType);
    }
}

int32_t AssoStopNGo::Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                                int32_t /*excitation*/) {
    const bool atOnce = EventWord(16) == 0 || EventWord(24) != 0;
    int32_t result = 0;
    // The requests are recorded before the stop is issued, while the associations to be stopped
    // are still in the list. If any were found, the method succeeds with no child, and
    // SetParamAsso starts it later.
    if (!atOnce && GetStopAssoForStopNGo() != 0) {
        m_pGoChild = nullptr;
        ProcessStopOfStopNGo(fadeTime, fadeType);
        result = 1;
    } else {
        ProcessStopOfStopNGo(fadeTime, fadeType);
        // The caller's fade belongs to the stop, so the new event starts with no fade. The
        // starting part and priority reach it on this path; a start delayed until SetParamAsso
        // passes 0 for both.
        result = CreateChild(*this, SND_fn_hEventFromReference(EventWord(12)), 0.0f, 0, startingPart, priority,
                             m_pGoChild) != 0
                     ? 1
                     : 0;
    }
    if (result != 0) GetEventParam(1);
    return result;
}

// Has two states. With a child, it passes parameters down and ends with the child. Without one, it
// waits for the recorded requests to die and then starts the next event.
int32_t AssoStopNGo::SetParamAsso(_SoundParam& params) {
    if (&params != &m_stSoundParam) m_stSoundParam = params;
    if (m_pGoChild != nullptr) {
        UpdateVolFadeOutForPause();
        UpdateVolFadeInForResume();
        if (m_pGoChild->SetParamAsso(m_stSoundParam) == 0) return 0;
        if (m_bResumePending != 0) {
            m_pGoChild->ResumeAsso();
            m_bResumePending = 0;
        }
        return 1;
    }
    for (StoppedRequestNode* node = m_pStoppedHead; node != nullptr; node = node->m_pNext) {
        // One live request is enough to keep waiting. With requests 7 and 9 recorded, an update
        // that finds 9 alive returns 1; the first update that finds neither goes on to the start.
        if (GetAssoFromSoundRequest(node->m_lSoundRequest) != nullptr) return 1;
    }
    // A paused stop-and-go does not start its event even when the wait is over. The list is kept,
    // so the next update makes the same checks again until the pause count is back to 0.
    if (m_lPauseCount != 0) return 1;
    FreeStoppedRequests();
    UpdateVolFadeOutForPause();
    UpdateVolFadeInForResume();
    if (CreateChild(*this, SND_fn_hEventFromReference(EventWord(12)), 0.0f, 0, 0, 0, m_pGoChild) == 0) return 0;
    // The child was created from the parent's record; this brings the child's own values back, as
    // Initialize does for a start at once.
    GetEventParam(1);
    return 1;
}

int32_t AssoStopNGo::GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) {
    return m_pGoChild != nullptr ? m_pGoChild->GetCanalVoiceAsso(gameObject, objectType, channel) : 0;
}
void AssoStopNGo::SetDynamic(int32_t dynamic) {
    if (dynamic == m_bDynamic) return;
    Asso::SetDynamic(dynamic);
    if (m_pGoChild != nullptr) m_pGoChild->SetDynamic(dynamic);
}
void AssoStopNGo::UpdateSoundRequestRepository() {
    Asso::UpdateSoundRequestRepository();
    if (m_pGoChild != nullptr) m_pGoChild->UpdateSoundRequestRepository();
}
void AssoStopNGo::StopWithFade(float fadeTime, int32_t fadeType) {
    if (m_pGoChild != nullptr) m_pGoChild->StopWithFade(fadeTime, fadeType);
}
float AssoStopNGo::ComputePlaybackPosition() {
    // While it waits it reports position 0, as a sound about to begin, where a switch without a
    // child reports -1.
    return m_pGoChild != nullptr ? m_pGoChild->ComputePlaybackPosition() : 0.0f;
}
int32_t AssoStopNGo::IsDynamic() const {
    return m_bDynamic != 0 || (m_pGoChild != nullptr && m_pGoChild->IsDynamic() != 0);
}
void AssoStopNGo::GetEventParam(int32_t update3D) {
    if (m_pGoChild == nullptr) return;
    m_pGoChild->GetEventParam(update3D);
    CopyChildParams(*this, *m_pGoChild);
}
void AssoStopNGo::PauseAsso() {
    if (m_pGoChild != nullptr) m_pGoChild->PauseAsso();
}
void AssoStopNGo::ResumeAsso() {
    if (m_pGoChild != nullptr) m_pGoChild->ResumeAsso();
}
int32_t AssoStopNGo::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    if (Asso::IsAtomicObjectReferenced(id, type) != 0) return 1;
    return m_pGoChild != nullptr ? m_pGoChild->IsAtomicObjectReferenced(id, type) : 0;
}
// A stop-and-go still waiting has no child: a stop of another event leaves
// it (and the sounds it fades) alone.
int32_t AssoStopNGo::PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) {
    if (m_pGoChild == nullptr) return 0;
    // As in the switch, the call clears m_pGoChild through its address when the child is
    // destroyed, and the null pointer tells the caller that the parent can go too.
    StopSoundEventWithFadeRecursive(&m_pGoChild, event, fadeTime, fadeType);
    return m_pGoChild == nullptr ? 1 : 0;
}

// --- the multi-event --------------------------------------------------------------------------------

AssoMultiEvent::AssoMultiEvent(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                               const _SoundParam* params, const SndEventRef& event, int32_t soundRequest,
                               int32_t registered, uint32_t requestFlags, int32_t& status)
    : Asso(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered, requestFlags,
           status) {
    m_lAssoKind = 4;
    m_bDynamic = 1;
}

AssoMultiEvent::~AssoMultiEvent() {
    for (Asso* c = m_Children.m_pHead; c != nullptr;) {
        // The link is read first because the child no longer exists after the destroy call.
        Asso* next = c->m_pNext;
        KillAndDestroyAsso(c);
        c = next;
    }
}

int32_t AssoMultiEvent::Initialize(float fadeTime, int32_t fadeType, uint32_t startingPart, int32_t priority,
                                   int32_t /*excitation*/) {
    // The references are copied out under the data lock and the children are created after its
    // release, so event creation does not run with the lock held. The words are used as they lie
    // in memory, without the byte swap that the switch's table needs.
    std::vector<uint32_t> references;
    {
        VuskDataAutoLock lock;
        const SND_tdstBlockEvent* record = m_hEvent.GetNativePtr();
        if (record == nullptr) return 0;
        const uint32_t offset = record->aulWords[8 / 4];
        const uint32_t count = record->aulWords[12 / 4];
        if (offset != SND_C_EventNoArray) {
            const uint8_t* table = reinterpret_cast<const uint8_t*>(record) + sizeof(SND_tdstBlockEvent) + offset;
            references.resize(count);
            std::memcpy(references.data(), table, 4 * size_t{count});
        }
    }
    // One started event is enough for success. With three references of which the second is not
    // loaded, the other two can still start and the result is 1; if none starts, it is 0.
    int32_t result = 0;
    for (const uint32_t reference : references) {
        const SndEventRef event = SND_fn_hEventFromReference(reference);
        if (!event || event.GetNativePtr() == nullptr) continue;
        Asso* child = nullptr;
        if (CreateChild(*this, event, fadeTime, fadeType, startingPart, priority, child) == 0) continue;
        // A creation that succeeds without leaving an association has nothing to append, but still
        // counts as a success below.
        if (child != nullptr) m_Children.Append(child);
        // This also copies the first child's parameters into the parent's record, which
        // CreateChild then uses for the events that follow.
        GetEventParam(1);
        result = 1;
    }
    return result;
}

int32_t AssoMultiEvent::SetParamAsso(_SoundParam& params) {
    if (&params != &m_stSoundParam) m_stSoundParam = params;
    UpdateVolFadeOutForPause();
    UpdateVolFadeInForResume();
    int32_t result = 0;
    for (Asso* c = m_Children.m_pHead; c != nullptr;) {
        Asso* next = c->m_pNext;
        // A child that has ended is destroyed here while its siblings play on. With three children
        // of which two have ended, one stays and the result is 1; when the last one ends the
        // result is 0 and the multi-event ends with it.
        if (c->SetParamAsso(m_stSoundParam) == 0) KillAndDestroyAsso(c);
        else result = 1;
        c = next;
    }
    // Placed after the loop so that the resume reaches the children that are still alive, with
    // their new parameters already set.
    if (m_bResumePending != 0) {
        ResumeAsso();
        m_bResumePending = 0;
    }
    return result;
}

int32_t AssoMultiEvent::GetCanalVoiceAsso(void* gameObject, void* objectType, int32_t& channel) {
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) {
        // The first child that answers fills the channel and ends the search, so the order of the
        // event's references decides between several playing voices.
        if (c->GetCanalVoiceAsso(gameObject, objectType, channel) != 0) return 1;
    }
    return 0;
}
void AssoMultiEvent::SetDynamic(int32_t dynamic) {
    if (dynamic == m_bDynamic) return;
    Asso::SetDynamic(dynamic);
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) c->SetDynamic(dynamic);
}
void AssoMultiEvent::UpdateSoundRequestRepository() {
    Asso::UpdateSoundRequestRepository();
    for (Asso* c = m_Children.m_pHead; c != nullptr;) {
        Asso* next = c->m_pNext;
        c->UpdateSoundRequestRepository();
        c = next;
    }
}
void AssoMultiEvent::StopWithFade(float fadeTime, int32_t fadeType) {
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) c->StopWithFade(fadeTime, fadeType);
}
int32_t AssoMultiEvent::IsDynamic() const {
    if (m_bDynamic != 0) return 1;
    for (const Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) {
        if (c->IsDynamic() != 0) return 1;
    }
    return 0;
}
void AssoMultiEvent::GetEventParam(int32_t update3D) {
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) c->GetEventParam(update3D);
    // The children are all refreshed, but the parent can hold one record and takes that of the
    // first in the list.
    if (m_Children.m_pHead != nullptr) CopyChildParams(*this, *m_Children.m_pHead);
}
void AssoMultiEvent::PauseAsso() {
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) c->PauseAsso();
}
void AssoMultiEvent::ResumeAsso() {
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) c->ResumeAsso();
}
int32_t AssoMultiEvent::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    if (Asso::IsAtomicObjectReferenced(id, type) != 0) return 1;
    for (Asso* c = m_Children.m_pHead; c != nullptr; c = c->m_pNext) {
        if (c->IsAtomicObjectReferenced(id, type) != 0) return 1;
    }
    return 0;
}
// Only the children that play the event go; the parent goes with the last.
int32_t AssoMultiEvent::PropagateStopSoundEventWithFade(const SndEventRef& event, float fadeTime, int32_t fadeType) {
    if (m_Children.m_pHead == nullptr) return 0;
    for (Asso* c = m_Children.m_pHead; c != nullptr;) {
        Asso* next = c->m_pNext;
        // The recursive call clears the slot it is given. Here that is a local copy, so the list
        // is not changed through it; the result below relies on a destroyed child having left
        // m_Children.
        Asso* slot = c;
        StopSoundEventWithFadeRecursive(&slot, event, fadeTime, fadeType);
        c = next;
    }
    return m_Children.m_pHead == nullptr ? 1 : 0;
}

}  // namespace Vusk::Private
