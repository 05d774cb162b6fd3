// Builds and destroys the memory singletons in their start order, each in a
// static buffer reached through its class's pRef (set before Constructor()
// runs). Main thread only, while no other thread allocates. Shutdown leaves
// everything clear and gives the arenas back, so that a test can start the
// memory system again.
#include <atomic>
#include <cassert>
#include <new>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_pages.h"
#include "foundation/memory/memory.h"

namespace Vorn {

namespace {

template <class T>
struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
    T* Build() { return new (bytes) T(); }
};

Slot<SingleAccessMemoryLocker> g_lock;
Slot<MemHook> g_hooks;
Slot<MemSecondaryPageAlloc> g_mem2Pages;
Slot<MemSysPage> g_mem1Pages;
Slot<MemPageMarker> g_marker;
Slot<UserMemoryHookManager> g_userHooks;
Slot<MemDefaultAllocator> g_defaultAllocator;

std::atomic<bool> g_running{false};
bool g_pagesRunning = false;

// The arena bounds before the page sources claimed them; shutdown gives the
// arenas back so that a later start finds them as the first one did.
struct ArenaBounds {
    void* mem1Lo;
    void* mem1Hi;
    void* mem2Lo;
    void* mem2Hi;
};
ArenaBounds g_arenas{};

}  // namespace

MemInterface& DefaultAllocator() {
    assert(MemDefaultAllocator::pRef != nullptr && "the memory system is not started");
    return *MemDefaultAllocator::pRef;
}

MemPageInterface& DefaultPageAllocator() {
    assert(MemSysPage::pRef != nullptr && "the memory system is not started");
    return *MemSysPage::pRef;
}

bool MemIsRunning() { return g_running.load(std::memory_order_acquire); }

void MemStartUpLockAndHooks() {
    assert(!g_running.load() && "the memory system is already started");
    SingleAccessMemoryLocker::pRef = g_lock.Build();
    SingleAccessMemoryLocker::pRef->Constructor();
    MemHook::pRef = g_hooks.Build();
    MemHook::pRef->Constructor();
    g_running.store(true, std::memory_order_release);
}

void MemStartUpPagesAndAllocators() {
    assert(g_running.load() && !g_pagesRunning && "start the lock and hooks first, once");
    g_arenas = {OSGetArenaLo(), OSGetArenaHi(), OSGetMEM2ArenaLo(), OSGetMEM2ArenaHi()};
    MemSecondaryPageAlloc::pRef = g_mem2Pages.Build();
    MemSecondaryPageAlloc::pRef->Constructor();
    MemSysPage::pRef = g_mem1Pages.Build();
    MemSysPage::pRef->Constructor();
    MemPageMarker::pRef = g_marker.Build();
    MemPageMarker::pRef->Constructor();
    UserMemoryHookManager::pRef = g_userHooks.Build();
    UserMemoryHookManager::pRef->Constructor();
    // The allocator's constructor registers in the page marker, so its pRef
    // is set right after it is built.
    MemDefaultAllocator* allocator = g_defaultAllocator.Build();
    MemDefaultAllocator::pRef = allocator;
    allocator->Constructor();
    g_pagesRunning = true;
}

void MemShutDownPagesAndAllocators() {
    if (!g_pagesRunning) return;
    MemDefaultAllocator::pRef->Destructor();
    MemDefaultAllocator::pRef->~MemDefaultAllocator();
    MemDefaultAllocator::pRef = nullptr;
    UserMemoryHookManager::pRef->Destructor();
    UserMemoryHookManager::pRef->~UserMemoryHookManager();
    UserMemoryHookManager::pRef = nullptr;
    MemPageMarker::pRef->Destructor();
    MemPageMarker::pRef->~MemPageMarker();
    MemPageMarker::pRef = nullptr;
    MemSysPage::pRef->Destructor();
    MemSysPage::pRef->~MemSysPage();
    MemSysPage::pRef = nullptr;
    MemSecondaryPageAlloc::pRef->Destructor();
    MemSecondaryPageAlloc::pRef->~MemSecondaryPageAlloc();
    MemSecondaryPageAlloc::pRef = nullptr;
    MemHeap::Reset();
    OSSetArenaLo(g_arenas.mem1Lo);
    OSSetArenaHi(g_arenas.mem1Hi);
    OSSetMEM2ArenaLo(g_arenas.mem2Lo);
    OSSetMEM2ArenaHi(g_arenas.mem2Hi);
    g_pagesRunning = false;
}

void MemShutDownLockAndHooks() {
    if (!g_running.load()) return;
    g_running.store(false, std::memory_order_release);
    MemHook::pRef->Destructor();
    MemHook::pRef->~MemHook();
    MemHook::pRef = nullptr;
    SingleAccessMemoryLocker::pRef->Destructor();
    SingleAccessMemoryLocker::pRef->~SingleAccessMemoryLocker();
    SingleAccessMemoryLocker::pRef = nullptr;
}

void MemStartUp() {
    MemStartUpLockAndHooks();
    MemStartUpPagesAndAllocators();
}

void MemShutDown() {
    MemShutDownPagesAndAllocators();
    MemShutDownLockAndHooks();
}

}  // namespace Vorn
