// The foundation's memory road: the allocator interface, the hook chain, the
// global allocation lock and the entry functions that every library and
// engine allocation goes through. Any thread may call the entry functions;
// hooks are pushed and removed only while the main thread runs alone (start
// and shutdown). Page sources and the concrete allocators: mem_pages.h and
// mem_allocators.h.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/os/os.h"

namespace Vorn {

class MemPageInterface;
class MemPageMarker;
class MemStackInterface;

// The kind argument that travels with every request down the hook chain.
// Kind 3 blocks carry a header in front of the first element whose first
// 32-bit word is the element count (see MemArrayHeaderSize).
enum MemKind : int32_t {
    MEM_KIND_ALLOC_RAW = 1,
    MEM_KIND_ALLOC_OBJECT = 2,
    MEM_KIND_ALLOC_ARRAY = 3,
    MEM_KIND_FREE_RAW = 4,
    MEM_KIND_FREE_OBJECT = 5,
    MEM_KIND_FREE_ARRAY = 6,
};

// The page-marker slot of an allocator that is not registered.
constexpr uint8_t MEM_NO_MARKER_INDEX = 255;

// ---------------------------------------------------------------------------
// Allocators
// ---------------------------------------------------------------------------

class MemInterface {
public:
    MemInterface() = default;
    MemInterface(const MemInterface&) = delete;
    MemInterface& operator=(const MemInterface&) = delete;
    virtual ~MemInterface();

    virtual void* InternalAlloc(uint32_t size) = 0;
    virtual void* InternalAllocAligned(uint32_t size, uint32_t alignment) = 0;
    virtual void* InternalRealloc(void* p, uint32_t size) = 0;
    virtual void* InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) = 0;
    virtual void InternalFree(void* p) = 0;
    virtual uint32_t GetMaxAllocationSize() const = 0;
    // Size of the block holding p, overhead included; writes the per-block
    // overhead when overhead is not null.
    virtual uint32_t GetAllocatedSize(void* p, uint32_t* overhead) const = 0;
    virtual uint32_t GetAlignment() const = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetVersion() const;  // "3.14.01"
    virtual uint32_t GetMinOverhead() const;
    virtual uint32_t GetMaxOverhead() const;
    virtual uint32_t GetAllocDir() const;
    virtual void TrimUnusedPages();

    uint8_t GetPageMarkerIndex() const { return m_pageMarkerIndex; }
    bool IsDestroyed() const { return m_destroyed; }
    // Bytes of pages held through the page marker.
    uint32_t GetPageBytes() const { return m_pageBytes; }
    // Two allocators are the same when their page-marker slots are.
    bool IsSameAllocator(const MemInterface& other) const {
        return this == &other || (m_pageMarkerIndex != MEM_NO_MARKER_INDEX &&
                                  m_pageMarkerIndex == other.m_pageMarkerIndex);
    }

private:
    friend class MemPageMarker;
    friend class MemoryHookDefault;

    uint8_t m_pageMarkerIndex = MEM_NO_MARKER_INDEX;
    bool m_destroyed = false;
    uint32_t m_pageBytes = 0;
};

// Marker (stack) allocators: allocation moves a top, FreeMarker rolls it back.
class MemStackInterface : public MemInterface {
public:
    virtual void* GetMarker() = 0;
    virtual void FreeMarker(void* marker) = 0;
    virtual uint32_t GetCurrentAllocatedMemory() const = 0;
    virtual void* GetIndex() = 0;
};

// ---------------------------------------------------------------------------
// The hook chain. Requests enter the top hook; each hook serves, changes or
// passes a request to its lower link; the bottom (default) hook talks to the
// allocator. The call-site arguments (context, tag, text, line, file) are
// passed along for hooks that keep statistics; none in this program does.
// ---------------------------------------------------------------------------

class MemoryHook {
public:
    MemoryHook() = default;
    MemoryHook(const MemoryHook&) = delete;
    MemoryHook& operator=(const MemoryHook&) = delete;
    virtual ~MemoryHook();

    virtual void* Alloc(int32_t kind, uint32_t size, MemInterface& allocator, const void* context,
                        const char* tag, const char* text, uint32_t line, const char* file) = 0;
    virtual void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment,
                               MemInterface& allocator, const void* context, const char* tag,
                               const char* text, uint32_t line, const char* file) = 0;
    virtual void* Realloc(void* p, uint32_t size, MemInterface& allocator, uint32_t line,
                          const char* file) = 0;
    virtual void* ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                                 MemInterface& allocator, uint32_t line, const char* file) = 0;
    virtual void Free(int32_t kind, void* p, MemInterface& allocator, uint32_t line,
                      const char* file) = 0;
    // The operations below pass the call unchanged to the lower link.
    virtual void* GetMarker(MemStackInterface& stack, uint32_t line, const char* file);
    virtual void FreeMarker(void* marker, MemStackInterface& stack, uint32_t line,
                            const char* file);
    virtual uint32_t GetAllocatedSize(void* p, MemInterface& allocator, uint32_t* overhead) const;
    virtual uint32_t GetDebugOverHead(uint32_t size) const;
    virtual void PushTagContext(const char* tag) const;
    virtual void PopTagContext() const;
    virtual void LogSnapshot(const char* name) const;
    virtual void AllocatorDestruction(MemInterface& allocator);
    virtual uint32_t GetWastedMemory(const void* p) const;
    virtual uint32_t GetAllocationNumber(const void* p) const;

    MemoryHook* GetUpperHook() const { return m_upper; }
    MemoryHook* GetLowerHook() const { return m_lower; }
    MemoryHook** GetOwnerSlot() const { return m_owner; }

private:
    template <class H>
    friend class BaseHookMgr;

    MemoryHook* m_upper = nullptr;  // toward the top; null for the top hook
    MemoryHook* m_lower = nullptr;  // the hook requests are passed to
    MemoryHook** m_owner = nullptr; // the chain's top pointer
};

// The bottom hook: calls the allocator directly.
class MemoryHookDefault final : public MemoryHook {
public:
    void* Alloc(int32_t kind, uint32_t size, MemInterface& allocator, const void* context,
                const char* tag, const char* text, uint32_t line, const char* file) override;
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment, MemInterface& allocator,
                       const void* context, const char* tag, const char* text, uint32_t line,
                       const char* file) override;
    void* Realloc(void* p, uint32_t size, MemInterface& allocator, uint32_t line,
                  const char* file) override;
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment, MemInterface& allocator,
                         uint32_t line, const char* file) override;
    void Free(int32_t kind, void* p, MemInterface& allocator, uint32_t line,
              const char* file) override;
    void* GetMarker(MemStackInterface& stack, uint32_t line, const char* file) override;
    void FreeMarker(void* marker, MemStackInterface& stack, uint32_t line,
                    const char* file) override;
    uint32_t GetAllocatedSize(void* p, MemInterface& allocator, uint32_t* overhead) const override;
    uint32_t GetDebugOverHead(uint32_t size) const override;
    void PushTagContext(const char* tag) const override;
    void PopTagContext() const override;
    void LogSnapshot(const char* name) const override;
    void AllocatorDestruction(MemInterface& allocator) override;
    uint32_t GetWastedMemory(const void* p) const override;
    uint32_t GetAllocationNumber(const void* p) const override;
};

// Chain maintenance. Not locked: hooks change only at start-up and shutdown.
template <class H>
class BaseHookMgr {
public:
    H* GetTopHook() const { return m_top; }

    // Puts hook on top of the chain.
    void PushHook(H& hook) {
        H* top = m_top;
        hook.m_owner = &m_top;
        hook.m_upper = top != nullptr ? top->m_upper : nullptr;
        hook.m_lower = top;
        if (top != nullptr) top->m_upper = &hook;
        if (hook.m_upper == nullptr) m_top = &hook;
    }

    // Takes hook out of the chain wherever it is; its neighbours are joined
    // and its links cleared. A hook that is not on this chain is left alone.
    void RemoveHook(H& hook) {
        if (hook.m_owner != &m_top) return;
        if (hook.m_upper != nullptr) {
            hook.m_upper->m_lower = hook.m_lower;
        } else {
            m_top = hook.m_lower;
        }
        if (hook.m_lower != nullptr) hook.m_lower->m_upper = hook.m_upper;
        hook.m_upper = nullptr;
        hook.m_lower = nullptr;
        hook.m_owner = nullptr;
    }

protected:
    H* m_top = nullptr;
};

// The chain manager singleton; its default hook is the bottom of the chain.
class MemHook : public BaseHookMgr<MemoryHook> {
public:
    static MemHook* pRef;
    static MemHook& Instance() { return *pRef; }

    // Makes the default hook the whole chain.
    void Constructor();
    void Destructor();
    MemoryHookDefault& GetDefaultHook() { return m_defaultHook; }

private:
    MemoryHookDefault m_defaultHook;
};

// Holds the user memory-hook callback of the run-time configuration: called
// with true at start (after the page marker exists, before the default
// allocator) and with false at shutdown.
class UserMemoryHookManager {
public:
    using Callback = void (*)(bool install);
    static UserMemoryHookManager* pRef;
    static UserMemoryHookManager& Instance() { return *pRef; }

    void Constructor();
    void Destructor();

private:
    Callback m_callback = nullptr;
};

// The global allocation lock: one recursive OS mutex that serialises every
// allocation, reallocation, free, size and marker call of every thread.
class SingleAccessMemoryLocker {
public:
    static SingleAccessMemoryLocker* pRef;
    static SingleAccessMemoryLocker& Instance() { return *pRef; }

    void Constructor();
    void Destructor();
    void Lock() { OSLockMutex(&m_mutex); }
    void Unlock() { OSUnlockMutex(&m_mutex); }
    // The mutex's owner and depth, for checks of the lock's accounting; only
    // the holder reads them without a race.
    const OSMutex& Mutex() const { return m_mutex; }

private:
    OSMutex m_mutex{};
};

// Holds the global allocation lock for a scope.
class MemAutoLock {
public:
    MemAutoLock() : m_lock(SingleAccessMemoryLocker::pRef) {
        assert(m_lock != nullptr && "allocation before the memory system started");
        m_lock->Lock();
    }
    ~MemAutoLock() { m_lock->Unlock(); }
    MemAutoLock(const MemAutoLock&) = delete;
    MemAutoLock& operator=(const MemAutoLock&) = delete;

private:
    SingleAccessMemoryLocker* m_lock;
};

// ---------------------------------------------------------------------------
// Singletons and the memory system's start and shutdown.
// ---------------------------------------------------------------------------

// The default allocator (the general allocator over MEM1 pages).
MemInterface& DefaultAllocator();
// The MEM1 page source.
MemPageInterface& DefaultPageAllocator();

// Builds the memory singletons in start order: the global lock, the hook
// manager with its default hook, the MEM2 then MEM1 page sources, the page
// marker, the user memory-hook manager (which calls the configured callback
// with true), the default allocator. The library's start may instead call
// the two halves around its other singletons.
void MemStartUp();
void MemShutDown();
void MemStartUpLockAndHooks();
void MemStartUpPagesAndAllocators();
void MemShutDownPagesAndAllocators();
void MemShutDownLockAndHooks();
// True between MemStartUpLockAndHooks and MemShutDownLockAndHooks.
bool MemIsRunning();

// ---------------------------------------------------------------------------
// Entry functions. Alloc and realloc return null on failure.
// ---------------------------------------------------------------------------

// Bytes of the header in front of a kind-3 array: the larger of 4 and the
// element type's alignment.
template <class T>
constexpr uint32_t MemArrayHeaderSize() {
    return alignof(T) > 4 ? static_cast<uint32_t>(alignof(T)) : 4u;
}

namespace Private {

// Alignments above 8 go through AllocAligned, the rest through Alloc.
inline void* MemHelperAlloc(int32_t kind, uint32_t size, uint32_t alignment,
                            MemInterface& allocator, const void* context, const char* tag,
                            const char* text, uint32_t line, const char* file) {
    MemAutoLock lock;
    MemoryHook* top = MemHook::Instance().GetTopHook();
    if (alignment > 8) {
        return top->AllocAligned(kind, size, alignment, allocator, context, tag, text, line, file);
    }
    return top->Alloc(kind, size, allocator, context, tag, text, line, file);
}

}  // namespace Private

// Typed allocation of count elements plus extra bytes; null when the size
// does not fit 32 bits.
template <class T>
inline T* MemHelperAlloc(int32_t kind, uint32_t count, MemInterface& allocator,
                         const void* context, const char* tag, const char* text, uint32_t line,
                         const char* file, uint32_t extraBytes = 0) {
    const uint64_t size = uint64_t{count} * sizeof(T) + extraBytes;
    if (size > 0xFFFFFFFFu) return nullptr;
    return static_cast<T*>(Private::MemHelperAlloc(kind, static_cast<uint32_t>(size),
                                                   static_cast<uint32_t>(alignof(T)), allocator,
                                                   context, tag, text, line, file));
}

inline void* MemHelperRealloc(void* p, uint32_t size, MemInterface& allocator, uint32_t line,
                              const char* file) {
    MemAutoLock lock;
    return MemHook::Instance().GetTopHook()->Realloc(p, size, allocator, line, file);
}

inline void* MemHelperReallocAligned(void* p, uint32_t size, uint32_t alignment,
                                     MemInterface& allocator, uint32_t line, const char* file) {
    MemAutoLock lock;
    return MemHook::Instance().GetTopHook()->ReallocAligned(p, size, alignment, allocator, line,
                                                            file);
}

// Frees p to the allocator that owns it (found through the page marker
// before the lock is taken). Null does nothing; a pointer that no allocator
// owns goes to the fatal hook and is otherwise ignored.
void MemHelperFree(int32_t kind, void* p, uint32_t line, const char* file);

// For callers that know the allocator: no owner lookup, no null test (a null
// pointer reaches the allocator's free, which ignores it).
inline void MemHelperFastFree(int32_t kind, void* p, MemInterface& allocator, uint32_t line,
                              const char* file) {
    MemAutoLock lock;
    MemHook::Instance().GetTopHook()->Free(kind, p, allocator, line, file);
}

// Runs p's destructor, then frees it with kind 5; null does nothing.
template <class T>
inline void MemHelperFastDelete(T* p, MemInterface& allocator, uint32_t line, const char* file) {
    if (p == nullptr) return;
    p->~T();
    MemHelperFastFree(MEM_KIND_FREE_OBJECT, const_cast<std::remove_cv_t<T>*>(p), allocator, line,
                      file);
}

// Size of the block holding p (overhead included) through the chain.
inline uint32_t MemHelperGetAllocatedSize(void* p, MemInterface& allocator, uint32_t* overhead) {
    MemAutoLock lock;
    return MemHook::Instance().GetTopHook()->GetAllocatedSize(p, allocator, overhead);
}

inline void* MemHelperGetMarker(MemStackInterface& stack, uint32_t line, const char* file) {
    MemAutoLock lock;
    return MemHook::Instance().GetTopHook()->GetMarker(stack, line, file);
}

inline void MemHelperFreeMarker(void* marker, MemStackInterface& stack, uint32_t line,
                                const char* file) {
    MemAutoLock lock;
    MemHook::Instance().GetTopHook()->FreeMarker(marker, stack, line, file);
}

}  // namespace Vorn
