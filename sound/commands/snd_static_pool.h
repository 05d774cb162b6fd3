// The static command pools: one per pooled command class (its static member
// PoolInstance), built before main without memory, registered with the
// collector, given their rings by CreateAllStaticPools at sound engine start
// and emptied by DestroyAllStaticPools at shutdown (both on the thread that
// starts and stops the engine, with no record out). Every static pool's
// segment side locks the one shared pool lock, taken before the memory lock.
//
// A pooled command class C declares
//     static Vusk::VuskStaticPool<C> PoolInstance;
//     static void* Allocate() { return PoolInstance.Allocate(); }
//     static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
// and defines PoolInstance with its name ("C_POOLS"), count, -1 and 0.33.
#pragma once

#include <cstdint>

#include "sound/commands/snd_pool.h"

namespace Vusk::Private {

class BaseStaticPoolInterface {
public:
    // Registers the pool with the collector; a pool destroyed before the
    // program's end leaves the list again.
    BaseStaticPoolInterface();
    virtual ~BaseStaticPoolInterface();
    BaseStaticPoolInterface(const BaseStaticPoolInterface&) = delete;
    BaseStaticPoolInterface& operator=(const BaseStaticPoolInterface&) = delete;

    // Releases the ring and every segment.
    virtual void Shutdown() = 0;
    // Makes the ring.
    virtual void Initialize() = 0;
};

class StaticPoolCollector {
public:
    static constexpr uint32_t kMaxPools = 65;

    static StaticPoolCollector& Instance();

    // False, and the pool stays out of the list (and so never gets a ring;
    // its records then all come from segments), when all places are taken.
    bool Register(BaseStaticPoolInterface* pool);
    void Unregister(BaseStaticPoolInterface* pool);
    // In registration order.
    void CreateAllStaticPools();
    void DestroyAllStaticPools();

    uint32_t GetCount() const { return m_Count; }
    BaseStaticPoolInterface* GetPool(uint32_t index) const { return index < m_Count ? m_Pools[index] : nullptr; }

private:
    BaseStaticPoolInterface* m_Pools[kMaxPools] = {};
    uint32_t m_Count = 0;
};

// The mutex type of the static pools: every one locks the same lock. From
// the lock's destruction at the program's end on, Lock and Unlock do nothing,
// so the pools destroyed after it release what is left without locking.
class AsyncCommandStaticMutexProxy {
public:
    void Lock();
    void Unlock();
};

}  // namespace Vusk::Private

namespace Vusk {

template <class T, class M = Private::AsyncCommandStaticMutexProxy>
class VuskStaticPool final : public Private::BasePool<T, Private::BaseStaticPoolInterface, M> {
    using Base = Private::BasePool<T, Private::BaseStaticPoolInterface, M>;

public:
    VuskStaticPool(const char* name, uint32_t count, uint32_t limit, float growth) : Base(name, count, limit, growth) {}

    void Initialize() override { (void)this->CreateRing(); }
    void Shutdown() override {
        this->DestroyRing();
        Base::Destroy();
    }
};

}  // namespace Vusk
