// Test support: a memory hook that passes every call on to the hook below
// it, so that a test's recording hook overrides only the calls it records,
// one that fails allocations as a heap that runs out would, and a scope that
// keeps such a hook on top of the chain.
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

// A heap that runs out, for tests of what callers do about it. Among the
// allocations that match (every one, or those of one size), the first
// `passFirst` pass; after them `failCount` fail (null) and the rest pass.
// Frees and reallocations pass. Called under the allocation lock.
class FailingHook : public ForwardingHook {
public:
    static constexpr uint32_t kAnySize = 0;
    static constexpr uint32_t kEvery = 0xFFFFFFFFu;
    struct Plan {
        uint32_t size = kAnySize;
        uint32_t passFirst = 0;
        uint32_t failCount = kEvery;
    };

    explicit FailingHook(const Plan& plan) : m_plan(plan) {}

    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context, const char* tag,
                const char* text, uint32_t line, const char* file) override {
        if (Fails(size)) return nullptr;
        return ForwardingHook::Alloc(kind, size, allocator, context, tag, text, line, file);
    }
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment, Vorn::MemInterface& allocator,
                       const void* context, const char* tag, const char* text, uint32_t line,
                       const char* file) override {
        if (Fails(size)) return nullptr;
        return ForwardingHook::AllocAligned(kind, size, alignment, allocator, context, tag, text, line, file);
    }
    // Allocations that matched the plan, and how many of them were failed.
    uint32_t Matched() const { return m_matched; }
    uint32_t Failed() const { return m_failed; }

private:
    bool Fails(uint32_t size) {
        if (m_plan.size != kAnySize && size != m_plan.size) return false;
        const uint32_t index = m_matched++;
        if (index < m_plan.passFirst || m_failed >= m_plan.failCount) return false;
        ++m_failed;
        return true;
    }

    Plan m_plan;
    uint32_t m_matched = 0;
    uint32_t m_failed = 0;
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
