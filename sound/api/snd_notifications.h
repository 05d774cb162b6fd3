// What the sound engine tells the game: reached wave markers, started
// resources and ended requests. Producers append occurrences to the subject
// of a sound object type; once a frame a pass hands each subject's
// occurrences, as one list, to its observers. Passes and registrations run
// where sound commands execute; wave markers are also produced inside the
// mixing pass (a theme's part changing), so their subjects are touched
// under the tool lock, and their observers are called outside it.
#pragma once

#include <cstdint>

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_string.h"
#include "sound/base/sndvorn.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_play_layer.h"

namespace Vusk::Private {

template <class Record>
class CMultipleDataSubject {
public:
    using List = SndVorn::SacVector<Record>;
    using Callback = void (*)(uint32_t count, const Record* records);

    // One callback; a list reaches it only when it holds something.
    class Observer {
    public:
        explicit Observer(Callback callback) : m_pfnCallback(callback) {}
        void Update(const List& list) const {
            if (m_pfnCallback != nullptr && !list.Empty()) m_pfnCallback(list.Size(), list.begin());
        }

    private:
        Callback m_pfnCallback;
    };

    CMultipleDataSubject() = default;
    CMultipleDataSubject(const CMultipleDataSubject&) = delete;
    CMultipleDataSubject& operator=(const CMultipleDataSubject&) = delete;
    ~CMultipleDataSubject();

    // A callback already observing stays as it is. False when memory fails.
    bool AddObserver(Callback callback);
    void DestroyObservers();
    // False when memory fails: the occurrence is lost.
    bool Append(const Record& occurrence) { return m_Pending.PushBack(occurrence); }
    // The pending occurrences moved into a new list (the pending storage kept
    // for reuse); null when nothing is pending or memory fails.
    List* PrepareNotification();
    // Every observer in pointer order, then the list is freed.
    void Notify(List* list);
    uint32_t PendingCount() const { return m_Pending.Size(); }

private:
    SndVorn::SacMap<Callback, Observer*> m_Callbacks;
    SndVorn::SacSet<Observer*> m_Observers;
    List m_Pending;
};

// The subjects of one occurrence kind, by sound object type in ascending
// order; a lazily made singleton.
template <class Record>
class CTypedMultipleDataSubject {
public:
    using Subject = CMultipleDataSubject<Record>;

    static CTypedMultipleDataSubject* Instance() { return CDynamicSingleton<CTypedMultipleDataSubject>::Instance(); }
    static void DestroyInstance() { CDynamicSingleton<CTypedMultipleDataSubject>::DestroyInstance(); }

    CTypedMultipleDataSubject() = default;
    CTypedMultipleDataSubject(const CTypedMultipleDataSubject&) = delete;
    CTypedMultipleDataSubject& operator=(const CTypedMultipleDataSubject&) = delete;
    ~CTypedMultipleDataSubject();

    // Null when no subject is registered for the key.
    Subject* Find(void* key);
    // Replaces the key's subject, dropping what was pending for it; a null
    // callback only removes it.
    void Register(void* key, typename Subject::Callback callback);
    // Dropped when the key has no subject.
    void Produce(void* key, const Record& occurrence);
    using Delivery = SndVorn::SacMap<void*, typename Subject::List*>;
    // Collects every subject's pending occurrences, then delivers them in
    // ascending key order; a key unregistered meanwhile loses its list.
    void NotificationPass() { Deliver(Collect()); }
    // The pass in two halves, so that a lock can cover the collection
    // without covering the observers. Null when nothing is pending.
    Delivery* Collect();
    void Deliver(Delivery* delivery);
    uint32_t SubjectCount() const { return m_Subjects.Size(); }

private:
    void Remove(void* key);
    SndVorn::SacMap<void*, Subject*> m_Subjects;
};

using WaveMarkerSubjects = CTypedMultipleDataSubject<SND_tdstWaveMarkerOccurence>;
using ResourcePlaySubjectMap = CTypedMultipleDataSubject<SND_tdstResourcePlayInfoOccurence>;
using DeadRequestSubjects = CTypedMultipleDataSubject<SND_tdstDeadSoundRequestInfoOccurence>;

using SND_tdfnWaveMarkerCallback = CMultipleDataSubject<SND_tdstWaveMarkerOccurence>::Callback;

// Registration of a type's wave-marker callback (null removes it).
void SND_fn_vRegisterWaveMarkerCallbackImpl(void* objectType, SND_tdfnWaveMarkerCallback callback);
// The producers the playback layer reaches through its hooks.
void PostWaveMarker(void* objectType, const SND_tdstWaveMarkerOccurence& occurrence);
// The frame's pass over the wave-marker subjects.
void WaveMarkerNotificationPass();
void PostDeadSoundRequest(void* objectType, const SND_tdstDeadSoundRequestInfoOccurence& occurrence);
// The three maps, in the order the engine's end destroys them.
void DestroyNotificationSubjects();

}  // namespace Vusk::Private
