// The notification subjects, their passes and the wave-marker registration.
// Only wave-marker callbacks can be registered, so the other two kinds drop
// what they are given and their passes deliver nothing.
#include "sound/api/snd_notifications.h"

#include "sound/base/snd_memory.h"
#include "sound/base/snd_timer.h"

namespace Vusk::Private {

// Queues occurrences by sound object type and hands them to the registered callback later, one
// list per subject. Producers append to a subject's pending store; a pass first collects all the
// stores into a delivery and then calls the observers from it, so producing never runs a callback
// itself. Lists change owner on the way: PrepareNotification makes one, the delivery carries it,
// and Notify frees it, or Deliver does when the key has no subject any more. The maps hold raw
// pointers, so each removal frees its subject or observer by hand.
template <class Record>
CMultipleDataSubject<Record>::~CMultipleDataSubject() {
    DestroyObservers();
    m_Pending.Clear();
}

template <class Record>
bool CMultipleDataSubject<Record>::AddObserver(Callback callback) {
    // Registering the same callback twice succeeds and still leaves one observer, so it is called
    // once per list.
    if (m_Callbacks.Find(callback) != m_Callbacks.end()) return true;
    Observer* observer = VuskExt::Memory::New<Observer>(callback);
    if (observer == nullptr) return false;
    if (!m_Callbacks.Insert(callback, observer).second) {
        VuskExt::Memory::Delete(observer);
        return false;
    }
    // The map and the set must name the same observers, so a failure here takes the map entry back
    // before the observer is freed.
    if (!m_Observers.InsertUnique(observer).second) {
        m_Callbacks.Erase(callback);
        VuskExt::Memory::Delete(observer);
        return false;
    }
    return true;
}

template <class Record>
void CMultipleDataSubject<Record>::DestroyObservers() {
    for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it) {
        // Both containers point at the one observer; it leaves the set before it is freed, and the
        // map is cleared after the walk.
        m_Observers.Erase(it->second);
        VuskExt::Memory::Delete(it->second);
    }
    m_Callbacks.Clear();
}

template <class Record>
typename CMultipleDataSubject<Record>::List* CMultipleDataSubject<Record>::PrepareNotification() {
    if (m_Pending.Empty()) return nullptr;
    List* list = VuskExt::Memory::New<List>();
    // Without room the occurrences stay pending for the next pass.
    if (list == nullptr) return nullptr;
    // Reserving the full capacity up front means the copies below need no more memory, so their
    // results can be ignored. With 3 occurrences pending in room for 8, the list gets room for 8
    // and holds 3.
    if (!list->Reserve(m_Pending.Capacity())) {
        VuskExt::Memory::Delete(list);
        return nullptr;
    }
    for (const Record& occurrence : m_Pending) (void)list->PushBack(occurrence);
    m_Pending.Clear();
    return list;
}

template <class Record>
void CMultipleDataSubject<Record>::Notify(List* list) {
    if (list == nullptr) return;
    for (auto it = m_Observers.begin(); it != m_Observers.end(); ++it) (*it)->Update(*list);
    VuskExt::Memory::Delete(list);
}

template <class Record>
CTypedMultipleDataSubject<Record>::~CTypedMultipleDataSubject() {
    for (auto it = m_Subjects.begin(); it != m_Subjects.end(); ++it) VuskExt::Memory::Delete(it->second);
    m_Subjects.Clear();
}

template <class Record>
typename CTypedMultipleDataSubject<Record>::Subject* CTypedMultipleDataSubject<Record>::Find(void* key) {
    auto it = m_Subjects.Find(key);
    return it != m_Subjects.end() ? it->second : nullptr;
}

template <class Record>
void CTypedMultipleDataSubject<Record>::Remove(void* key) {
    Subject* subject = Find(key);
    if (subject == nullptr) return;
    subject->DestroyObservers();
    VuskExt::Memory::Delete(subject);
    m_Subjects.Erase(key);
}

template <class Record>
void CTypedMultipleDataSubject<Record>::Register(void* key, typename Subject::Callback callback) {
    // The old subject goes first, whatever follows: if memory then fails, the type is left without
    // a callback, not with its former one.
    Remove(key);
    if (callback == nullptr) return;
    Subject* subject = VuskExt::Memory::New<Subject>();
    if (subject == nullptr) return;
    // The insert may have worked and only the observer failed, so the entry is erased before the
    // subject it points to is freed.
    if (!m_Subjects.Insert(key, subject).second || !subject->AddObserver(callback)) {
        m_Subjects.Erase(key);
        VuskExt::Memory::Delete(subject);
    }
}

template <class Record>
void CTypedMultipleDataSubject<Record>::Produce(void* key, const Record& occurrence) {
    if (Subject* subject = Find(key)) (void)subject->Append(occurrence);
}

template <class Record>
typename CTypedMultipleDataSubject<Record>::Delivery* CTypedMultipleDataSubject<Record>::Collect() {
    if (m_Subjects.Empty()) return nullptr;
    using List = typename Subject::List;
    // Collected first, so that what observers produce waits for the next pass.
    Delivery* delivery = nullptr;
    for (auto it = m_Subjects.begin(); it != m_Subjects.end(); ++it) {
        List* list = it->second->PrepareNotification();
        if (list == nullptr) continue;
        if (delivery == nullptr) delivery = VuskExt::Memory::New<Delivery>();
        // PrepareNotification has already emptied the pending store, so a list that finds no place
        // in the delivery is freed and its occurrences are lost. The other subjects are still
        // tried.
        if (delivery == nullptr || !delivery->Insert(it->first, list).second) {
            VuskExt::Memory::Delete(list);
            continue;
        }
    }
    return delivery;
}

template <class Record>
void CTypedMultipleDataSubject<Record>::Deliver(Delivery* delivery) {
    if (delivery == nullptr) return;
    for (auto it = delivery->begin(); it != delivery->end(); ++it) {
        // An observer may have unregistered this key meanwhile.
        if (Subject* subject = Find(it->first)) subject->Notify(it->second);
        else VuskExt::Memory::Delete(it->second);
    }
    VuskExt::Memory::Delete(delivery);
}

// The member bodies are in this source file, not in the header, so a new occurrence kind needs its
// two lines here before other sources can link against it.
template class CMultipleDataSubject<SND_tdstWaveMarkerOccurence>;
template class CMultipleDataSubject<SND_tdstResourcePlayInfoOccurence>;
template class CMultipleDataSubject<SND_tdstDeadSoundRequestInfoOccurence>;
template class CTypedMultipleDataSubject<SND_tdstWaveMarkerOccurence>;
template class CTypedMultipleDataSubject<SND_tdstResourcePlayInfoOccurence>;
template class CTypedMultipleDataSubject<SND_tdstDeadSoundRequestInfoOccurence>;

void SND_fn_vRegisterWaveMarkerCallbackImpl(void* objectType, SND_tdfnWaveMarkerCallback callback) {
    VuskToolAutoLock lock;
    if (WaveMarkerSubjects* subjects = WaveMarkerSubjects::Instance()) subjects->Register(objectType, callback);
}

void PostWaveMarker(void* objectType, const SND_tdstWaveMarkerOccurence& occurrence) {
    VuskToolAutoLock lock;
    if (WaveMarkerSubjects* subjects = WaveMarkerSubjects::Instance()) subjects->Produce(objectType, occurrence);
}

void WaveMarkerNotificationPass() {
    WaveMarkerSubjects* subjects = nullptr;
    WaveMarkerSubjects::Delivery* delivery = nullptr;
    {
        // Held for the inner block only: it keeps the mixing pass from appending while the stores
        // are emptied, and is released before Deliver.
        VuskToolAutoLock lock;
        subjects = WaveMarkerSubjects::Instance();
        if (subjects == nullptr) return;
        delivery = subjects->Collect();
    }
    // The observers run the game's scripts, which may ask for sounds: the
    // mixing pass must not wait on them.
    subjects->Deliver(delivery);
}

void PostDeadSoundRequest(void* objectType, const SND_tdstDeadSoundRequestInfoOccurence& occurrence) {
    // Takes no tool lock: unlike wave markers, these occurrences are not produced in the mixing
    // pass.
    if (DeadRequestSubjects* subjects = DeadRequestSubjects::Instance()) subjects->Produce(objectType, occurrence);
}

void DestroyNotificationSubjects() {
    {
        VuskToolAutoLock lock;
        WaveMarkerSubjects::DestroyInstance();
    }
    ResourcePlaySubjectMap::DestroyInstance();
    DeadRequestSubjects::DestroyInstance();
}

}  // namespace Vusk::Private
