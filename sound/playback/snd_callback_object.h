// The common ground of every callback object: the keys, the base with the
// game object, emitter and sound object type it belongs to, the dirty-mask
// helper and the pointer to the game's functions that the type's flyweight
// manager shares. Operations named Unsafe expect the callback server's lock.
#pragma once

#include <cstdint>
#include <functional>

#include "sound/playback/snd_datasource.h"

namespace Vusk {

// Key tuples of the callback objects: (game object, emitter) and, for the
// kinds that need one, a third part.
struct Tuple2 {
    void* first = nullptr;
    void* second = nullptr;
    bool operator==(const Tuple2&) const = default;
};
template <class T3>
struct Tuple3 {
    void* first = nullptr;
    void* second = nullptr;
    T3 third{};
    bool operator==(const Tuple3&) const = default;
};
inline Tuple2 MakeTuple(void* first, void* second) { return Tuple2{first, second}; }
template <class T3>
Tuple3<T3> MakeTuple(void* first, void* second, T3 third) {
    return Tuple3<T3>{first, second, third};
}

// The key under which the callback server files registered objects: every
// kind of one game object and one sound object type shares it.
struct ObjectTypeKey {
    void* type = nullptr;
    void* object = nullptr;
    bool operator==(const ObjectTypeKey&) const = default;
    bool operator<(const ObjectTypeKey& other) const {
        const std::less<void*> less;
        if (type != other.type) return less(type, other.type);
        return less(object, other.object);
    }
};
inline ObjectTypeKey MakeTupleObjectType(void* typeId, void* object) { return ObjectTypeKey{typeId, object}; }

// The type id of an object not yet given to a type.
inline void* const kNoTypeId = reinterpret_cast<void*>(intptr_t{-1});

// The way a user wants its object: the key's one shared object, or a
// private one. Other values yield no object.
enum FlyweightManagerMode : int32_t {
    eFlyweightShared = 0,
    eFlyweightUnshared = 1,
};
inline FlyweightManagerMode GetFlyweightManagerMode(int32_t dynamic) {
    return dynamic != 0 ? eFlyweightShared : eFlyweightUnshared;
}

class CallbackObjectBase : public CDataSource {
public:
    CallbackObjectBase(void* gameObject, void* emitter) : m_pGameObject(gameObject), m_pEmitter(emitter) {}
    CallbackObjectBase(const CallbackObjectBase& other)
        : CDataSource(other),
          m_pGameObject(other.m_pGameObject),
          m_pEmitter(other.m_pEmitter),
          m_pTypeId(other.m_pTypeId) {}

    bool IsSharedUnsafe() const { return RefCount() > 1; }
    void SetTypeId(void* typeId) { m_pTypeId = typeId; }
    void* GetTypeId() const { return m_pTypeId; }
    void* GetGameObject() const { return m_pGameObject; }
    void* GetEmitter() const { return m_pEmitter; }
    ObjectTypeKey GetObjectTypeKey() const { return MakeTupleObjectType(m_pTypeId, m_pGameObject); }
    // The object keeps its cached values and no longer refreshes on reads.
    void TurnOffUnsafe() { UnsetDirty(); }
    void UpdateUnsafe() { Update(); }

protected:
    void* m_pGameObject;
    void* m_pEmitter;
    void* m_pTypeId = kNoTypeId;
};

// A callback object with an N-bit dirty mask.
template <uint32_t N>
class CallbackObjectHelper : public DataSourceHelper<N, CallbackObjectBase> {
public:
    CallbackObjectHelper(void* gameObject, void* emitter)
        : DataSourceHelper<N, CallbackObjectBase>(gameObject, emitter) {}
};

// The pointer to the game's functions of a kind for a type, owned by the
// type's flyweight manager; null until the manager hands the object out.
template <class T>
class FlyweightObjectHelper {
public:
    virtual ~FlyweightObjectHelper() = default;
    void SetSharedData(const T* table) { m_pSharedData = table; }
    const T* GetSharedData() const { return m_pSharedData; }

protected:
    const T* m_pSharedData = nullptr;
};

// A new object of kind X in the sound memory, held once; null when the
// memory has no room.
template <class X, class... Args>
SndVorn::RefCountedPtr<X> NewCallbackObject(Args&&... args) {
    return SndVorn::RefCountedPtr<X>(VuskExt::Memory::New<X>(std::forward<Args>(args)...));
}

}  // namespace Vusk
