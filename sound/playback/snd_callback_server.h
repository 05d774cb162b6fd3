// The callback server: the registry of the game's callbacks per sound object
// type (through one flyweight manager per callback-object kind) and of the
// dynamic callback objects, which it marks dirty or refreshes once per engine
// update. One recursive lock guards both maps, the object vectors and every
// callback object's cached values and dirty bits; the kinds' getters take it,
// and so do users around every sequence that makes, exchanges or releases
// callback objects. The marking pass gives it up between keys.
#pragma once

#include <cstdint>

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_suid.h"
#include "sound/base/sndvorn.h"
#include "sound/playback/snd_callback_object.h"
#include "sound/base/snd_fastmap.h"
#include "sound/playback/snd_flyweight.h"
#include "sound/playback/snd_ptrarray.h"

namespace Vusk {

// The registered objects of one object-type key, each once, in the order
// they came; holds no references.
class CallbackObjectVector {
public:
    CallbackObjectVector() = default;
    CallbackObjectVector(CallbackObjectVector&&) noexcept = default;

    // False when the memory had no room.
    bool Insert(CallbackObjectBase* object);
    void Erase(CallbackObjectBase* object) { m_Objects.Erase(object); }
    bool IsEmpty() const { return m_Objects.IsEmpty(); }
    uint32_t Size() const { return m_Objects.Size(); }
    CallbackObjectBase* operator[](uint32_t i) const { return m_Objects[i]; }
    // 1 when it marked its objects now, 0 when it had in this pass already.
    int32_t NotifyCallbackObjects();
    void ClearNotified() { m_bNotified = 0; }

private:
    int32_t m_bNotified = 0;
    SndPtrArray<CallbackObjectBase> m_Objects;
};

class CallbackServer final : public IDataSourceManager {
public:
    struct CallbackScope {};
    static constexpr uint32_t kTypeCapacity = 65;
    static constexpr uint32_t kKeyCapacity = 14;

    // The small id of a callback-object kind: its manager's slot in a type's
    // vector.
    template <class X>
    static uint32_t KindId() {
        return Suid<X, CallbackScope>::Value();
    }

    CallbackServer();
    ~CallbackServer() override;

    SndVorn::BlockingLock& GetLock() const { return m_Lock; }

    // Makes a dynamic object known, so that the per-frame pass reaches it.
    // Registering again changes nothing. False when the memory had no room.
    bool Register(CallbackObjectBase* object);
    void Detach(const CDataSource* source) override;
    // Marks every registered object dirty; they refresh at their next read.
    void NotifyCallbackObjects();
    // Marks every registered object dirty and refreshes it now.
    void ForceUpdateCallbackObjects();

    // Installs the game's functions of kind X for a type, making the type's
    // manager of that kind on first use. False when the memory had no room.
    template <class X>
    bool SetCallbacks(void* type, const typename X::Record& callbacks) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        const uint32_t id = KindId<X>();
        ManagerSlots* slots = m_FlyweightManagersByType.FindOrInsert(type);
        if (slots == nullptr) return false;
        if (id >= slots->Size() && !slots->Resize(id + 1)) return false;
        if ((*slots)[id] == nullptr) {
            FlyweightManagerFactory* factory = TheFlyweightManagerFactory();
            if (factory == nullptr) return false;
            (*slots)[id] = factory->Create<FlyweightManager<X>>();
            if ((*slots)[id] == nullptr) return false;
        }
        static_cast<FlyweightManager<X>*>((*slots)[id])->SetSharedData(callbacks);
        return true;
    }

    // The type's manager of kind X; null for a type whose callbacks of that
    // kind were never installed.
    template <class X>
    FlyweightManager<X>* GetFlyweightManager(void* type) const {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        const ManagerSlots* slots = m_FlyweightManagersByType.Find(type);
        const uint32_t id = KindId<X>();
        if (slots == nullptr || id >= slots->Size()) return nullptr;
        return static_cast<FlyweightManager<X>*>((*slots)[id]);
    }

    // Destroys every manager of the type and forgets the type.
    void DestroyType(void* type);

    // Pairs whose users asked for private objects only (the micros).
    bool IsMarkedAsNonDynamic(void* type, void* object) const;
    void MarkAsNonDynamic(void* type, void* object, bool nonDynamic);

    // What the tests look at.
    bool IsRegistered(const CallbackObjectBase* object) const;
    uint32_t KeyCount() const;
    uint32_t KeyCapacity() const;
    bool Changed() const;
    bool KnowsType(void* type) const;

private:
    using ManagerSlots = SndPtrArray<FlyweightManagerBase>;

    // Finds behind a cache: reading is a change of the map.
    mutable VuskFastMap<void*, ManagerSlots> m_FlyweightManagersByType;
    mutable VuskFastMap<ObjectTypeKey, CallbackObjectVector> m_CallbackObjectsByKey;
    int32_t m_bChanged = 0;
    mutable SndVorn::BlockingLock m_Lock;
    mutable SndVorn::SacSet<ObjectTypeKey> m_NonDynamic;
};

// The server singleton, created on first use (null only when the sound
// memory has no room).
inline CallbackServer* TheCallbackServer() { return CDynamicSingleton<CallbackServer>::Instance(); }

}  // namespace Vusk
