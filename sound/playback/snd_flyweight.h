// Flyweight managers: for one sound object type and one callback-object
// kind, the game's functions of that kind and the one shared object per key,
// so that every dynamic user of a key reads the same cache and the game is
// called once per key. Private objects for non-dynamic users are made here
// too. Managers are made and destroyed by the one factory. Every operation
// runs under the callback server's lock, taken by the callers; the map holds
// plain pointers (no reference), and a dying shared object removes its key.
#pragma once

#include <cstdint>

#include "sound/base/snd_singleton.h"
#include "sound/base/sndvorn.h"
#include "sound/playback/snd_callback_object.h"
#include "sound/base/snd_fastmap.h"

namespace Vusk {

class FlyweightManagerBase : public IDataSourceManager {};

// The callback server's lock, or null when no server exists (then no other
// thread can reach a manager).
SndVorn::BlockingLock* ExistingCallbackServerLock();

// X provides Key, Record, New(key parts...), New(const X&) (a copy), GetKey()
// and SetSharedData(const Record*).
template <class X>
class FlyweightManager final : public FlyweightManagerBase {
public:
    using Key = typename X::Key;
    using Record = typename X::Record;
    using Ptr = SndVorn::RefCountedPtr<X>;
    static constexpr uint32_t kInitialCapacity = 256;

    FlyweightManager() : m_SharedObjects(kInitialCapacity) {}

    // The key's shared object (made when the key has none), or a private
    // one; null for another mode or when the memory has no room. A new
    // object starts dirty and points at this manager's functions.
    Ptr GetObject(const Key& key, FlyweightManagerMode mode) {
        if (mode == eFlyweightShared) {
            if (X** found = m_SharedObjects.Find(key)) return Ptr(*found);
            Ptr made = NewObject(key);
            if (!made) return made;
            made->RegisterManager(this);
            made->SetSharedData(&m_SharedData);
            made->Notify();
            if (X** slot = m_SharedObjects.Find(key)) {
                *slot = made.GetPtr();
            } else {
                m_SharedObjects.InternalInsert(key, made.GetPtr());
            }
            return made;
        }
        if (mode == eFlyweightUnshared) {
            Ptr made = NewObject(key);
            if (!made) return made;
            made->SetSharedData(&m_SharedData);
            made->Notify();
            return made;
        }
        return Ptr();
    }

    // Exchanges the user's object for one of the given mode: a private copy
    // (same key, type, functions, dirty bits and values) or the key's shared
    // object. The caller then turns the copy off or registers the shared one.
    void ChangeMode(Ptr& ptr, FlyweightManagerMode mode) {
        if (!ptr) return;
        if (mode == eFlyweightUnshared) {
            Ptr copy = X::New(*ptr.GetPtr());
            if (copy) ptr = copy;
        } else if (mode == eFlyweightShared) {
            Ptr shared = GetObject(ptr->GetKey(), eFlyweightShared);
            if (shared) ptr = shared;
        }
    }

    // Also from a holder on another thread that dropped the last reference
    // without the lock: the map is changed under it all the same.
    void Detach(const CDataSource* source) override {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(ExistingCallbackServerLock());
        m_SharedObjects.Remove(static_cast<const X*>(source)->GetKey());
    }

    // Installs the game's functions: every shared object is pointed at them
    // and marked dirty; private objects read them at their next fetch.
    void SetSharedData(const Record& record) {
        m_SharedData = record;
        for (auto* entry = m_SharedObjects.Begin(); entry != m_SharedObjects.End(); ++entry) {
            entry->value->SetSharedData(&m_SharedData);
            entry->value->Notify();
        }
    }
    const Record& GetSharedData() const { return m_SharedData; }

    uint32_t SharedObjectCount() const { return m_SharedObjects.Size(); }
    uint32_t SharedObjectCapacity() const { return m_SharedObjects.Capacity(); }

private:
    static Ptr NewObject(const Key& key) {
        if constexpr (requires { key.third; }) {
            return X::New(key.first, key.second, key.third);
        } else {
            return X::New(key.first, key.second);
        }
    }

    VuskFastMap<Key, X*> m_SharedObjects;
    Record m_SharedData{};
};

class FlyweightManagerFactory {
public:
    FlyweightManagerFactory() = default;
    FlyweightManagerFactory(const FlyweightManagerFactory&) = delete;
    FlyweightManagerFactory& operator=(const FlyweightManagerFactory&) = delete;
    virtual ~FlyweightManagerFactory();

    // The new manager, listed; null when the memory has no room.
    template <class M>
    M* Create() {
        M* manager = VuskExt::Memory::New<M>();
        if (manager == nullptr) return nullptr;
        if (!m_Managers.InsertUnique(manager).second) {
            VuskExt::Memory::Delete(manager);
            return nullptr;
        }
        return manager;
    }
    // Unlists and destroys the manager (also one it did not list); null does
    // nothing.
    void Destroy(FlyweightManagerBase* manager);
    uint32_t ManagerCount() const { return m_Managers.Size(); }

private:
    SndVorn::SacSet<FlyweightManagerBase*> m_Managers;
};

inline FlyweightManagerFactory* TheFlyweightManagerFactory() {
    return CDynamicSingleton<FlyweightManagerFactory>::Instance();
}

}  // namespace Vusk
