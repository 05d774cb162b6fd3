// The callback server's registry and its per-frame passes.
#include "sound/playback/snd_callback_server.h"

namespace Vusk {

using Lock = SndVorn::AutoLock<SndVorn::BlockingLock>;

// Keeps two maps under one lock: flyweight managers by sound object type, and registered callback
// objects grouped by object-type key. Register files an object under its key and adds the server
// to the object's manager set, which is how a dying object comes back through Detach and leaves
// its group. The marking pass makes each group dirty once and lets go of the lock between groups,
// while the forced pass holds it throughout and refreshes at once. m_bChanged links registration
// to the marking pass: it says that the pass's position among the keys may no longer hold.
SndVorn::BlockingLock* ExistingCallbackServerLock() {
    CallbackServer* server = CDynamicSingleton<CallbackServer>::Peek();
    return server != nullptr ? &server->GetLock() : nullptr;
}

bool CallbackObjectVector::Insert(CallbackObjectBase* object) {
    return m_Objects.Contains(object) || m_Objects.PushBack(object);
}

// The flag, not the caller, remembers that this group was handled, so a pass that restarts from
// the first key walks over it without marking twice. It stays at 1 until ClearNotified.
int32_t CallbackObjectVector::NotifyCallbackObjects() {
    if (m_bNotified != 0) return 0;
    for (uint32_t i = 0; i < m_Objects.Size(); ++i) m_Objects[i]->Notify();
    m_bNotified = 1;
    return 1;
}

CallbackServer::CallbackServer() : m_FlyweightManagersByType(kTypeCapacity), m_CallbackObjectsByKey(kKeyCapacity) {}

// DestroyType removes the entry it is given, so the loop takes the first entry afresh each time
// instead of keeping an iterator.
CallbackServer::~CallbackServer() {
    while (!m_FlyweightManagersByType.IsEmpty()) DestroyType(m_FlyweightManagersByType.Begin()->key);
}

bool CallbackServer::Register(CallbackObjectBase* object) {
    Lock lock(m_Lock);
    const ObjectTypeKey key = object->GetObjectTypeKey();
    // Fails when the object's manager set is full; nothing has been added to the map by then.
    if (!object->RegisterManager(this)) return false;
    CallbackObjectVector* objects = m_CallbackObjectsByKey.FindOrInsert(key);
    if (objects == nullptr || !objects->Insert(object)) {
        // An empty group here is one that FindOrInsert has just made. Removing it keeps the rule
        // that a key in the map has at least one object.
        if (objects != nullptr && objects->IsEmpty()) m_CallbackObjectsByKey.Remove(key);
        return false;
    }
    m_bChanged = 1;
    return true;
}

void CallbackServer::Detach(const CDataSource* source) {
    Lock lock(m_Lock);
    // The downcast holds because Register, which puts the server in a source's manager set,
    // accepts callback objects only.
    auto* object = const_cast<CallbackObjectBase*>(static_cast<const CallbackObjectBase*>(source));
    const ObjectTypeKey key = object->GetObjectTypeKey();
    CallbackObjectVector* objects = m_CallbackObjectsByKey.Find(key);
    // Also the way out for an object whose Register stopped after RegisterManager and left no key
    // behind.
    if (objects == nullptr) return;
    objects->Erase(object);
    // Only the loss of a whole key shifts the positions the marking pass counts by; losing one
    // object of several does not, so the flag stays as it is.
    if (objects->IsEmpty()) {
        m_CallbackObjectsByKey.Remove(key);
        m_bChanged = 1;
    }
}

void CallbackServer::NotifyCallbackObjects() {
    {
        Lock lock(m_Lock);
        // Makes the first turn below start at key 0 and clear the flag.
        m_bChanged = 1;
    }
    // One key a turn, the lock given up between turns; a key set that moved
    // meanwhile restarts the walk, and marked keys answer 0.
    uint32_t cursor = 0;
    for (;;) {
        Lock lock(m_Lock);
        if (m_bChanged != 0) {
            m_bChanged = 0;
            cursor = 0;
        }
        bool marked = false;
        while (!marked && cursor < m_CallbackObjectsByKey.Size()) {
            // The cursor stays on a key just marked; the next turn gets 0 from it and moves on.
            // With two keys, turn one marks key 0, turn two passes it and marks key 1, and turn
            // three finds nothing left and ends the loop.
            if (m_CallbackObjectsByKey.Begin()[cursor].value.NotifyCallbackObjects() != 0) {
                marked = true;
            } else {
                ++cursor;
            }
        }
        if (!marked) break;
    }
    Lock lock(m_Lock);
    // Without this reset every group would still answer 0 in the next pass and its objects would
    // not be marked again.
    for (auto* entry = m_CallbackObjectsByKey.Begin(); entry != m_CallbackObjectsByKey.End(); ++entry) {
        entry->value.ClearNotified();
    }
}

void CallbackServer::ForceUpdateCallbackObjects() {
    Lock lock(m_Lock);
    // By index: the game's functions run inside and entries may move.
    for (uint32_t k = 0; k < m_CallbackObjectsByKey.Size(); ++k) {
        // Both bounds and Begin() are read again at each step, since an update may remove objects
        // or even the last key.
        for (uint32_t i = 0; k < m_CallbackObjectsByKey.Size() && i < m_CallbackObjectsByKey.Begin()[k].value.Size();
             ++i) {
            CallbackObjectBase* object = m_CallbackObjectsByKey.Begin()[k].value[i];
            // Update does nothing on a clean object, so it is made dirty first.
            object->Notify();
            Lock inner(m_Lock);
            object->Update();
        }
    }
}

void CallbackServer::DestroyType(void* type) {
    Lock lock(m_Lock);
    ManagerSlots* slots = m_FlyweightManagersByType.Find(type);
    if (slots == nullptr) return;
    // Peek does not create a factory merely to destroy managers with it.
    FlyweightManagerFactory* factory = CDynamicSingleton<FlyweightManagerFactory>::Peek();
    for (uint32_t i = 0; i < slots->Size(); ++i) {
        // Slots are indexed by kind id, so gaps are normal: a type whose first installed kind has
        // id 3 gets four slots, the first three null.
        if ((*slots)[i] == nullptr) continue;
        if (factory != nullptr) {
            factory->Destroy((*slots)[i]);
        }
    }
    m_FlyweightManagersByType.Remove(type);
}

bool CallbackServer::IsMarkedAsNonDynamic(void* type, void* object) const {
    Lock lock(m_Lock);
    return m_NonDynamic.Find(MakeTupleObjectType(type, object)) != m_NonDynamic.end();
}

void CallbackServer::MarkAsNonDynamic(void* type, void* object, bool nonDynamic) {
    Lock lock(m_Lock);
    if (nonDynamic) {
        m_NonDynamic.InsertUnique(MakeTupleObjectType(type, object));
    } else {
        m_NonDynamic.Erase(MakeTupleObjectType(type, object));
    }
}

bool CallbackServer::IsRegistered(const CallbackObjectBase* object) const {
    Lock lock(m_Lock);
    // Compares addresses across all groups and never reads through the pointer, so the answer does
    // not depend on the object's key.
    for (auto* entry = m_CallbackObjectsByKey.Begin(); entry != m_CallbackObjectsByKey.End(); ++entry) {
        for (uint32_t i = 0; i < entry->value.Size(); ++i) {
            if (entry->value[i] == object) return true;
        }
    }
    return false;
}

uint32_t CallbackServer::KeyCount() const {
    Lock lock(m_Lock);
    return m_CallbackObjectsByKey.Size();
}

uint32_t CallbackServer::KeyCapacity() const {
    Lock lock(m_Lock);
    return m_CallbackObjectsByKey.Capacity();
}

bool CallbackServer::Changed() const {
    Lock lock(m_Lock);
    return m_bChanged != 0;
}

bool CallbackServer::KnowsType(void* type) const {
    Lock lock(m_Lock);
    return m_FlyweightManagersByType.Find(type) != nullptr;
}

}  // namespace Vusk
