// Operations on every association of a selection at once: stop, pause,
// resume and volume change by game object, by type, for all types or all but
// one; the stop of one event with its propagation into children; the stop of
// what references an object being unloaded; and the lookups of a request's
// association, a game object's count and a new play's voice channel. They
// walk the global list head to tail on the thread that executes commands.
#include "sound/playback/snd_asso.h"

namespace Vusk::Private {

namespace {

// Stops each selected association: destroyed at once (and the walk starts
// over) without a fade, else its stop fade starts and it stays listed.
template <class Select>
void StopSelected(float fadeTime, int32_t fadeType, Select select) {
    // Brings very short fades to exactly 0, which the comparison in the loop relies on to choose
    // between destroying and fading.
    fadeTime = AtOnceWhenBelowATick(fadeTime);
    Asso* a = Asso::m_AssociationList.m_pHead;
    while (a != nullptr) {
        if (!select(*a)) {
            a = a->m_pNext;
            continue;
        }
        if (fadeTime == 0.0f) {
            Asso::KillAndDestroyAsso(a);
            // Destroying one association can take others with it, so a saved successor might be
            // gone. The restart still ends, because each one removes a selected association from
            // the list.
            a = Asso::m_AssociationList.m_pHead;
        } else {
            a->StopWithFade(fadeTime, fadeType);
            a = a->m_pNext;
        }
    }
}

template <class Select>
void PauseSelected(float fadeTime, int32_t fadeType, bool pause, Select select) {
    // The successor is read after the call, so pausing or resuming must not unlink the association
    // it is applied to.
    for (Asso* a = Asso::m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (!select(*a)) continue;
        if (pause) a->PauseWithFade(fadeTime, fadeType);
        else a->ResumeWithFade(fadeTime, fadeType);
    }
}

template <class Select>
void ChangeVolumeSelected(float volume, float fadeTime, int32_t fadeType, Select select) {
    if (SND_g_AssoHooks.SetObjectVolume == nullptr) return;
    // Converts to the 16.16 fixed-point form of SndReal: -1.5 becomes -98304.
    const SndReal level = static_cast<SndReal>(volume * 65536.0f);
    const bool fade = fadeTime != 0.0f;
    for (Asso* a = Asso::m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (!select(*a) || a->m_pTypeInfos == nullptr) continue;
        // The level is given to the type and game object, not to the association. An object with
        // three selected associations gets the same call three times, and one with none in the
        // list is not reached.
        SND_g_AssoHooks.SetObjectVolume(a->m_pTypeInfos, a->m_pGameObject, level, fade ? fadeTime : 0.0f,
                                        fade ? fadeType : 0);
    }
}

}  // namespace

int32_t Asso::IsAssoToStop(const int32_t* except, uint32_t count) const {
    // A null list spares nothing, whatever count says. With the list {4, 9} and count 2, request 9
    // gives 0 and is spared while request 5 gives 1.
    if (except == nullptr) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (except[i] == m_lSoundRequest) return 0;
    }
    return 1;
}

void Asso::StopObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType, const int32_t* except,
                                  uint32_t count) {
    // The exceptions are request numbers, checked after the type matches, so a listed request of
    // another type has no effect.
    StopSelected(fadeTime, fadeType,
                 [&](const Asso& a) { return a.m_pObjectType == objectType && a.IsAssoToStop(except, count) != 0; });
}

void Asso::StopAllSoundWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType,
                                const int32_t* except, uint32_t count) {
    StopSelected(fadeTime, fadeType, [&](const Asso& a) {
        return a.m_pGameObject == gameObject && a.m_pObjectType == objectType && a.IsAssoToStop(except, count) != 0;
    });
}

// The slot reports the outcome: it is null on return if the association was destroyed, which the
// caller must check before using its pointer again.
void Asso::StopSoundEventWithFadeRecursive(Asso** slot, const SndEventRef& event, float fadeTime, int32_t fadeType) {
    Asso*& a = *slot;
    if (a == nullptr) return;
    fadeTime = AtOnceWhenBelowATick(fadeTime);
    // A match on the association's own event stops it as a whole, and its children are not asked
    // separately.
    if (a->m_hEvent == event) {
        if (fadeTime == 0.0f) KillAndDestroyAsso(a);
        else a->StopWithFade(fadeTime, fadeType);
        return;
    }
    // The event may still belong to something played inside this association. A non-zero answer
    // means the association is to go too.
    if (a->PropagateStopSoundEventWithFade(event, fadeTime, fadeType) != 0) KillAndDestroyAsso(a);
}

void Asso::StopSoundEventWithFade(void* gameObject, void* objectType, const SndEventRef& event, float fadeTime,
                                  int32_t fadeType) {
    Asso* a = m_AssociationList.m_pHead;
    while (a != nullptr) {
        if (a->m_pGameObject != gameObject || a->m_pObjectType != objectType) {
            a = a->m_pNext;
            continue;
        }
        // Taken before the call because the association may not exist afterwards.
        Asso* next = a->m_pNext;
        Asso* slot = a;
        StopSoundEventWithFadeRecursive(&slot, event, fadeTime, fadeType);
        // The saved successor is used only if the association survived. After a destruction the
        // walk starts again from the head, as in StopSelected.
        a = slot == nullptr ? m_AssociationList.m_pHead : next;
    }
}

void Asso::PauseAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType) {
    // Adds one nesting level to each association listed now; one created later does not carry it.
    PauseSelected(fadeTime, fadeType, true, [](const Asso&) { return true; });
}
void Asso::ResumeAllSoundObjectTypesWithFade(float fadeTime, int32_t fadeType) {
    // Also reaches associations that were never paused; ResumeWithFade leaves their count at 0.
    PauseSelected(fadeTime, fadeType, false, [](const Asso&) { return true; });
}
void Asso::PauseSoundObjectWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType) {
    // Every pause selection feeds the same counter. A sound paused both by its object and by its
    // type needs both resumes before it plays again.
    PauseSelected(fadeTime, fadeType, true,
                  [&](const Asso& a) { return a.m_pGameObject == gameObject && a.m_pObjectType == objectType; });
}
void Asso::ResumeSoundObjectWithFade(void* gameObject, void* objectType, float fadeTime, int32_t fadeType) {
    PauseSelected(fadeTime, fadeType, false,
                  [&](const Asso& a) { return a.m_pGameObject == gameObject && a.m_pObjectType == objectType; });
}
void Asso::PauseSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    PauseSelected(fadeTime, fadeType, true, [&](const Asso& a) { return a.m_pObjectType == objectType; });
}
void Asso::ResumeSoundObjectTypeWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    PauseSelected(fadeTime, fadeType, false, [&](const Asso& a) { return a.m_pObjectType == objectType; });
}
void Asso::PauseAllSoundObjectTypesButOneWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    PauseSelected(fadeTime, fadeType, true, [&](const Asso& a) { return a.m_pObjectType != objectType; });
}
void Asso::ResumeAllSoundObjectTypesButOneWithFade(void* objectType, float fadeTime, int32_t fadeType) {
    // Has to be given the same type as the matching pause; with another one, some associations
    // keep a level too many and others lose one they still needed.
    PauseSelected(fadeTime, fadeType, false, [&](const Asso& a) { return a.m_pObjectType != objectType; });
}

void Asso::ChangeVolumeAllSoundObjectsWithFade(void* objectType, float volume, float fadeTime, int32_t fadeType) {
    ChangeVolumeSelected(volume, fadeTime, fadeType, [&](const Asso& a) { return a.m_pObjectType == objectType; });
}

void Asso::ChangeVolumeAllSoundObjectsButOneWithFade(void* gameObject, void* objectType, float volume,
                                                     float fadeTime, int32_t fadeType) {
    // The game object is spared only within this type. Associations of other types are not
    // selected at all.
    ChangeVolumeSelected(volume, fadeTime, fadeType, [&](const Asso& a) {
        return a.m_pObjectType == objectType && a.m_pGameObject != gameObject;
    });
}

Asso* Asso::GetAssoFromSoundRequest(int32_t soundRequest) {
    // Returns the first match from the head, or null when no listed association carries the
    // request.
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (a->m_lSoundRequest == soundRequest) return a;
    }
    return nullptr;
}

uint32_t Asso::GetNbAssoObjectType(void* gameObject, void* objectType) {
    uint32_t n = 0;
    // Sounds in their stop fade are still listed, so they are counted until they are destroyed.
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext)
        n += a->m_pGameObject == gameObject && a->m_pObjectType == objectType ? 1 : 0;
    return n;
}

// Stops without a fade, since the object is about to be unloaded and cannot be played to the end
// of one. The result says whether anything was destroyed, not how many.
int32_t Asso::StopOnAtomicUnload(uint32_t atomicId, SND_AtomicVUSKObjectType type, int32_t /*unused*/) {
    int32_t destroyed = 0;
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr;) {
        if (a->IsAtomicObjectReferenced(atomicId, type) == 0) {
            a = a->m_pNext;
            continue;
        }
        // A stop-and-go that still waits takes the sounds it fades with it,
        // the successor among them perhaps: start over from the head.
        KillAndDestroyAsso(a);
        destroyed = 1;
        a = m_AssociationList.m_pHead;
    }
    return destroyed;
}

int32_t Asso::GetCanalVoice(void* gameObject, void* objectType, const SndEventRef& event) {
    uint32_t flag = 0;
    {
        VuskDataAutoLock lock;
        const SND_tdstBlockEvent* record = event.GetNativePtr();
        // The word is copied out while the data lock is held, so the record is not touched after
        // the lock ends. It is the same word that EventWord(44) reads in GetCanalVoiceAsso.
        flag = record != nullptr ? record->aulWords[44 / 4] : 0;
    }
    // A zero word, or an event without a record, asks for no channel of its own, and -1 says so.
    if (flag == 0) return -1;
    int32_t candidate = 0;
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        // Each association either supplies its channel and ends the search, or raises candidate to
        // its own channel if that is higher. With channels 3 and 5 and no match the result is 6;
        // with an empty list it is 1.
        if (a->GetCanalVoiceAsso(gameObject, objectType, candidate) != 0) return candidate;
    }
    return candidate + 1;
}

}  // namespace Vusk::Private
