// Test support: a memory hook that passes every call on to the hook below
// it, so that a test's recording hook overrides only the calls it records,
// and a scope that keeps such a hook on top of the chain.
#pragma once

#include <cstdint>

#include "foundation/memory/memory.h"

namespace memtest {

class ForwardingHook : public Vorn::MemoryHook {
public:
    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context, const char* tag,
                const char* text, uint32_t line, const char* file) override {
        return GetLowerHook()->Alloc(kind, size, allocator, context, tag, text, line, file);
    }
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment, Vorn::MemInterface& allocator,
                       const void* context, const char* tag, const char* text, uint32_t line,
                       const char* file) override {
        return GetLowerHook()->AllocAligned(kind, size, alignment, allocator, context, tag, text, line, file);
    }
    void* Realloc(void* p, uint32_t size, Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        return GetLowerHook()->Realloc(p, size, allocator, line, file);
    }
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment, Vorn::MemInterface& allocator, uint32_t line,
                         const char* file) override {
        return GetLowerHook()->ReallocAligned(p, size, alignment, allocator, line, file);
    }
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        GetLowerHook()->Free(kind, p, allocator, line, file);
    }
};

// Pushed for one scope, taken out again before the road stops.
class ScopedHook {
public:
    explicit ScopedHook(Vorn::MemoryHook& hook) : m_hook(hook) { Vorn::MemHook::Instance().PushHook(hook); }
    ~ScopedHook() { Vorn::MemHook::Instance().RemoveHook(m_hook); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    Vorn::MemoryHook& m_hook;
};

}  // namespace memtest
