// The allocator interface's base behaviour, the hook chain (base hooks pass
// down, the default hook calls the allocator), the chain manager, the user
// memory-hook manager, the global lock and the generic free. The chain is
// walked under the global allocation lock; it changes only at start/shutdown.
#include <cassert>

#include "foundation/memory/mem_pages.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"

namespace Vorn {

// Sends allocator calls down a chain of hooks to the allocator that serves them. A call enters at
// the top hook; a hook that does not handle it hands it to m_lower, until the default hook turns
// it into the allocator's own Internal method and drops the tags, file and line. The chain manager
// puts that default hook in first, so the walk has an end. MemHelperFree shows the whole path for
// a free: the page marks name the owner, the lock is taken, then the top hook gets the call.
MemHook* MemHook::pRef = nullptr;
UserMemoryHookManager* UserMemoryHookManager::pRef = nullptr;
SingleAccessMemoryLocker* SingleAccessMemoryLocker::pRef = nullptr;

// ---------------------------------------------------------------------------
// MemInterface
// ---------------------------------------------------------------------------

MemInterface::~MemInterface() = default;
const char* MemInterface::GetVersion() const { return "3.14.01"; }
uint32_t MemInterface::GetMinOverhead() const { return 0; }
uint32_t MemInterface::GetMaxOverhead() const { return 0; }
uint32_t MemInterface::GetAllocDir() const { return 0; }
// Does nothing unless an allocator overrides it, so a caller cannot count on any memory coming
// back.
void MemInterface::TrimUnusedPages() {}

// ---------------------------------------------------------------------------
// MemoryHook: everything after Free passes down unchanged.
// ---------------------------------------------------------------------------

MemoryHook::~MemoryHook() = default;

void* MemoryHook::GetMarker(MemStackInterface& stack, uint32_t line, const char* file) {
    // Forwarding needs a lower link. The hook at the bottom of the chain has none and must answer
    // the call itself, as MemoryHookDefault does for every method forwarded here.
    assert(m_lower != nullptr && "a hook without a lower link must override GetMarker");
    return m_lower->GetMarker(stack, line, file);
}

void MemoryHook::FreeMarker(void* marker, MemStackInterface& stack, uint32_t line,
                            const char* file) {
    assert(m_lower != nullptr && "a hook without a lower link must override FreeMarker");
    m_lower->FreeMarker(marker, stack, line, file);
}

uint32_t MemoryHook::GetAllocatedSize(void* p, MemInterface& allocator, uint32_t* overhead) const {
    assert(m_lower != nullptr && "a hook without a lower link must override GetAllocatedSize");
    return m_lower->GetAllocatedSize(p, allocator, overhead);
}

uint32_t MemoryHook::GetDebugOverHead(uint32_t size) const {
    assert(m_lower != nullptr);
    return m_lower->GetDebugOverHead(size);
}

// Push and pop travel the chain separately, so a hook that overrides one to keep a tag stack needs
// to override the other too.
void MemoryHook::PushTagContext(const char* tag) const {
    assert(m_lower != nullptr);
    m_lower->PushTagContext(tag);
}

void MemoryHook::PopTagContext() const {
    assert(m_lower != nullptr);
    m_lower->PopTagContext();
}

void MemoryHook::LogSnapshot(const char* name) const {
    assert(m_lower != nullptr);
    m_lower->LogSnapshot(name);
}

// ~MemAllocFixedBase calls this on the top hook before it frees its pages and gives up its marker
// slot, so a hook on the way down can still find the owner of the allocator's blocks.
void MemoryHook::AllocatorDestruction(MemInterface& allocator) {
    assert(m_lower != nullptr);
    m_lower->AllocatorDestruction(allocator);
}

uint32_t MemoryHook::GetWastedMemory(const void* p) const {
    assert(m_lower != nullptr);
    return m_lower->GetWastedMemory(p);
}

uint32_t MemoryHook::GetAllocationNumber(const void* p) const {
    assert(m_lower != nullptr);
    return m_lower->GetAllocationNumber(p);
}

// ---------------------------------------------------------------------------
// MemoryHookDefault
// ---------------------------------------------------------------------------

void* MemoryHookDefault::Alloc(int32_t, uint32_t size, MemInterface& allocator, const void*,
                               const char*, const char*, uint32_t, const char*) {
    // Calls the Internal method directly and not a hooked entry point: going back through the top
    // hook from here would walk the chain again without end.
    return allocator.InternalAlloc(size);
}

void* MemoryHookDefault::AllocAligned(int32_t, uint32_t size, uint32_t alignment,
                                      MemInterface& allocator, const void*, const char*,
                                      const char*, uint32_t, const char*) {
    return allocator.InternalAllocAligned(size, alignment);
}

void* MemoryHookDefault::Realloc(void* p, uint32_t size, MemInterface& allocator, uint32_t,
                                 const char*) {
    // What a null p or a zero size means is left to the allocator. The fixed-size one allocates
    // for a null p and frees for a zero size.
    return allocator.InternalRealloc(p, size);
}

void* MemoryHookDefault::ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                                        MemInterface& allocator, uint32_t, const char*) {
    return allocator.InternalReallocAligned(p, size, alignment);
}

void MemoryHookDefault::Free(int32_t, void* p, MemInterface& allocator, uint32_t, const char*) {
    allocator.InternalFree(p);
}

void* MemoryHookDefault::GetMarker(MemStackInterface& stack, uint32_t, const char*) {
    return stack.GetMarker();
}

void MemoryHookDefault::FreeMarker(void* marker, MemStackInterface& stack, uint32_t,
                                   const char*) {
    stack.FreeMarker(marker);
}

uint32_t MemoryHookDefault::GetAllocatedSize(void* p, MemInterface& allocator,
                                             uint32_t* overhead) const {
    return allocator.GetAllocatedSize(p, overhead);
}

// Adds no bytes of its own to a block, so a chain made of this hook alone reports no debug
// overhead.
uint32_t MemoryHookDefault::GetDebugOverHead(uint32_t) const { return 0; }
void MemoryHookDefault::PushTagContext(const char*) const {}
void MemoryHookDefault::PopTagContext() const {}
void MemoryHookDefault::LogSnapshot(const char*) const {}
void MemoryHookDefault::AllocatorDestruction(MemInterface& allocator) {
    // End of the notification: the flag is set after the hooks above have passed the call down.
    allocator.m_destroyed = true;
}
uint32_t MemoryHookDefault::GetWastedMemory(const void*) const { return 0; }
uint32_t MemoryHookDefault::GetAllocationNumber(const void*) const { return 0; }

// ---------------------------------------------------------------------------
// Managers and the lock
// ---------------------------------------------------------------------------

void MemHook::Constructor() {
    m_top = nullptr;
    // With the default hook in place from the start, GetTopHook has a hook to return even when no
    // other is ever pushed.
    PushHook(m_defaultHook);
}

void MemHook::Destructor() {}

void UserMemoryHookManager::Constructor() {
    // The callback is kept in m_callback so that Destructor calls the same function with false
    // that got true here, even if the runtime configuration changes in between.
    m_callback = RunTimeConfig::Get().userMemoryHook;
    if (m_callback != nullptr) m_callback(true);
}

void UserMemoryHookManager::Destructor() {
    if (m_callback != nullptr) m_callback(false);
}

void SingleAccessMemoryLocker::Constructor() { OSInitMutex(&m_mutex); }
void SingleAccessMemoryLocker::Destructor() {}

void MemHelperFree(int32_t kind, void* p, uint32_t line, const char* file) {
    if (p == nullptr) return;
    // The owner is looked up before the lock is taken. That works because marks are read
    // atomically and the pages of a block still in use keep their marks.
    MemInterface* owner = MemPageMarker::GetAllocatorFromData(p);
    if (owner == nullptr) {
        OSFatal("MemHelperFree: %p belongs to no allocator", p);
        return;
    }
    // Held until the function returns, so it covers the hook chain as well as the allocator's own
    // free list work.
    MemAutoLock lock;
    MemHook::Instance().GetTopHook()->Free(kind, p, *owner, line, file);
}

}  // namespace Vorn
