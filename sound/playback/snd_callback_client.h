// Callback clients: what an association, a voice or the micro manager keeps
// its callback objects in, one client per kind, with the sound object type
// whose flyweight managers serve them. A client gets its objects from the
// manager of its type and kind, registers the dynamic ones with the callback
// server, exchanges them when its user turns dynamic or not, and releases
// them all when destroyed. Every change runs under the server's lock.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"
#include "sound/playback/snd_callback_kinds.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/base/snd_fastmap.h"

namespace Vusk {

struct McArrayTag {};
struct McMapTag {};

// Slots > 0: that many counted pointers in place. Slots == 0: a growable
// array indexed by number.
template <class X, uint32_t Slots>
class MetamorphicArray {
public:
    using Ptr = SndVorn::RefCountedPtr<X>;
    uint32_t Count() const { return Slots; }
    Ptr& At(uint32_t i) { return m_Slots[i]; }
    Ptr* Begin() { return m_Slots; }
    Ptr* End() { return m_Slots + Slots; }

private:
    Ptr m_Slots[Slots];
};

template <class X>
class MetamorphicArray<X, 0> {
public:
    using Ptr = SndVorn::RefCountedPtr<X>;
    uint32_t Count() const { return m_Slots.Size(); }
    Ptr& At(uint32_t i) { return m_Slots[i]; }
    Ptr* Begin() { return m_Slots.begin(); }
    Ptr* End() { return m_Slots.end(); }
    // The slot of the index, the array grown with null slots to reach it;
    // null when the memory had no room.
    Ptr* Get(int32_t index) {
        if (index < 0) return nullptr;
        while (m_Slots.Size() <= static_cast<uint32_t>(index)) {
            if (!m_Slots.PushBack(Ptr())) return nullptr;
        }
        return &m_Slots[static_cast<uint32_t>(index)];
    }
    bool Set(int32_t index, const Ptr& object) {
        Ptr* slot = Get(index);
        if (slot == nullptr) return false;
        *slot = object;
        return true;
    }

private:
    SndVorn::SacVector<Ptr> m_Slots;
};

// A map from an id to counted pointers; asking for a missing key adds it
// with a null pointer.
template <class K, class X>
class MetamorphicAssociativeContainer {
public:
    using Ptr = SndVorn::RefCountedPtr<X>;
    explicit MetamorphicAssociativeContainer(uint32_t capacity) : m_Map(capacity) {}
    uint32_t Count() const { return m_Map.Size(); }
    uint32_t Capacity() const { return m_Map.Capacity(); }
    Ptr& At(uint32_t i) { return m_Map.Begin()[i].value; }
    // Null only when the memory had no room.
    Ptr* Get(const K& key) { return m_Map.FindOrInsert(key); }
    bool Set(const K& key, const Ptr& object) {
        Ptr* slot = Get(key);
        if (slot == nullptr) return false;
        *slot = object;
        return true;
    }

private:
    VuskFastMap<K, Ptr> m_Map;
};

template <class X, class Storage>
class CallbackClient {
public:
    using Ptr = SndVorn::RefCountedPtr<X>;

    template <class... StorageArgs>
    explicit CallbackClient(void* type, StorageArgs... storageArgs) : m_Storage(storageArgs...), m_pType(type) {}
    CallbackClient(const CallbackClient&) = delete;
    CallbackClient& operator=(const CallbackClient&) = delete;
    // Makes no server at shutdown: without one, no object is registered.
    virtual ~CallbackClient() {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(ExistingCallbackServerLock());
        for (uint32_t i = 0; i < m_Storage.Count(); ++i) m_Storage.At(i).Reset();
    }

    void* GetType() const { return m_pType; }
    Storage& GetStorage() { return m_Storage; }

    // The manager of kind X for the client's type; null when the type never
    // had callbacks of that kind installed.
    FlyweightManager<X>* GetFlyweightManager() const {
        CallbackServer* server = TheCallbackServer();
        return server != nullptr ? server->template GetFlyweightManager<X>(m_pType) : nullptr;
    }

    // The user turned dynamic (shared, registered objects) or not (private
    // copies that keep their values and never refresh).
    void SetDynamic(int32_t dynamic) {
        FlyweightManager<X>* manager = GetFlyweightManager();
        CallbackServer* server = TheCallbackServer();
        if (manager == nullptr || server == nullptr) return;
        for (uint32_t i = 0; i < m_Storage.Count(); ++i) {
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(server->GetLock());
            Ptr& slot = m_Storage.At(i);
            if (!slot) continue;
            manager->ChangeMode(slot, GetFlyweightManagerMode(dynamic));
            if (dynamic != 0) {
                server->Register(slot.GetPtr());
            } else {
                slot->TurnOffUnsafe();
            }
        }
    }

protected:
    Storage m_Storage;
    void* m_pType;
};

template <class X>
class SingleCallbackClient : public CallbackClient<X, MetamorphicArray<X, 1>> {
public:
    using Base = CallbackClient<X, MetamorphicArray<X, 1>>;
    explicit SingleCallbackClient(void* type) : Base(type) {}

    // Fills the slot with the key's object: shared and registered when
    // dynamic, private otherwise; a new object is refreshed at once unless
    // noRefresh. Returns the object now in the slot, or null (slot
    // unchanged) when the type has no manager of this kind or the memory
    // had no room.
    X* InitCallbackObject(int32_t index, const typename X::Key& key, int32_t dynamic, int32_t noRefresh) {
        CallbackServer* server = TheCallbackServer();
        if (server == nullptr || index != 0) return nullptr;
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(server->GetLock());
        FlyweightManager<X>* manager = this->GetFlyweightManager();
        if (manager == nullptr) return nullptr;
        typename Base::Ptr object = manager->GetObject(key, GetFlyweightManagerMode(dynamic));
        if (!object) return nullptr;
        object->SetTypeId(this->m_pType);
        if (dynamic != 0) server->Register(object.GetPtr());
        if (!object->IsSharedUnsafe() && noRefresh == 0) object->UpdateUnsafe();
        this->m_Storage.At(0) = object;
        return this->m_Storage.At(0).GetPtr();
    }

    X* Get() { return this->m_Storage.At(0).GetPtr(); }
};

template <class X, class K, class Tag>
class MultipleCallbackClient;

template <class X, class K>
class MultipleCallbackClient<X, K, McArrayTag> : public CallbackClient<X, MetamorphicArray<X, 0>> {
public:
    explicit MultipleCallbackClient(void* type) : CallbackClient<X, MetamorphicArray<X, 0>>(type) {}
};

template <class X, class K>
class MultipleCallbackClient<X, K, McMapTag> : public CallbackClient<X, MetamorphicAssociativeContainer<K, X>> {
public:
    MultipleCallbackClient(void* type, uint32_t capacity)
        : CallbackClient<X, MetamorphicAssociativeContainer<K, X>>(type, capacity) {}
};

}  // namespace Vusk
