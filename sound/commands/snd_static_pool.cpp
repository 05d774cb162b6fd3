// The static pool collector and the shared lock of the static pools, both
// built on first use: the collector during static construction (one thread),
// the lock at the first segment-side operation of any static pool.
#include "sound/commands/snd_static_pool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/os/os.h"

namespace Vusk::Private {

BaseStaticPoolInterface::BaseStaticPoolInterface() {
    if (!StaticPoolCollector::Instance().Register(this)) {
        OSReport("sound: more than %u static command pools; a pool is left out of the collector\n",
                 unsigned(StaticPoolCollector::kMaxPools));
    }
}

BaseStaticPoolInterface::~BaseStaticPoolInterface() { StaticPoolCollector::Instance().Unregister(this); }

StaticPoolCollector& StaticPoolCollector::Instance() {
    static StaticPoolCollector collector;
    return collector;
}

bool StaticPoolCollector::Register(BaseStaticPoolInterface* pool) {
    if (m_Count >= kMaxPools) return false;
    m_Pools[m_Count++] = pool;
    return true;
}

void StaticPoolCollector::Unregister(BaseStaticPoolInterface* pool) {
    for (uint32_t i = 0; i < m_Count; ++i) {
        if (m_Pools[i] != pool) continue;
        for (uint32_t j = i + 1; j < m_Count; ++j) m_Pools[j - 1] = m_Pools[j];
        m_Pools[--m_Count] = nullptr;
        return;
    }
}

void StaticPoolCollector::CreateAllStaticPools() {
    for (uint32_t i = 0; i < m_Count; ++i) m_Pools[i]->Initialize();
}

void StaticPoolCollector::DestroyAllStaticPools() {
    for (uint32_t i = 0; i < m_Count; ++i) m_Pools[i]->Shutdown();
}

namespace {

// The lock lives in static storage that outlives it: pools destroyed at the
// program's end after the lock read the flag, never a destroyed object.
alignas(SndVorn::BlockingLock) unsigned char g_LockStorage[sizeof(SndVorn::BlockingLock)];
std::atomic<bool> g_LockActive{false};

void DestroySharedLock() {
    g_LockActive.store(false, std::memory_order_release);
    std::launder(reinterpret_cast<SndVorn::BlockingLock*>(g_LockStorage))->~BlockingLock();
}

SndVorn::BlockingLock* SharedLock() {
    static const bool built = [] {
        new (g_LockStorage) SndVorn::BlockingLock();
        g_LockActive.store(true, std::memory_order_release);
        std::atexit(&DestroySharedLock);
        return true;
    }();
    (void)built;
    if (!g_LockActive.load(std::memory_order_acquire)) return nullptr;
    return std::launder(reinterpret_cast<SndVorn::BlockingLock*>(g_LockStorage));
}

}  // namespace

void AsyncCommandStaticMutexProxy::Lock() {
    if (SndVorn::BlockingLock* lock = SharedLock()) lock->Lock();
}

void AsyncCommandStaticMutexProxy::Unlock() {
    if (SndVorn::BlockingLock* lock = SharedLock()) lock->Unlock();
}

}  // namespace Vusk::Private
