// Shared by the memory tests: an allocator that owns marked pages and
// deterministic numbers; the memory start and the fatal-hook recorder come
// from the foundation's test support.
#pragma once

#include <gtest/gtest.h>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "foundation/testing/memory_start.h"
#include "foundation/testing/recorders.h"
#include "platform/os/os.h"

namespace memtest {

// An allocator that only owns pages taken for it through the page marker.
class PageOwner final : public Vorn::MemInterface {
public:
    PageOwner() { Vorn::MemPageMarker::RegisterAllocator(*this); }
    ~PageOwner() override { Vorn::MemPageMarker::UnregisterAllocator(*this); }
    void* InternalAlloc(uint32_t) override { return nullptr; }
    void* InternalAllocAligned(uint32_t, uint32_t) override { return nullptr; }
    void* InternalRealloc(void*, uint32_t) override { return nullptr; }
    void* InternalReallocAligned(void*, uint32_t, uint32_t) override { return nullptr; }
    void InternalFree(void*) override {}
    uint32_t GetMaxAllocationSize() const override { return 0; }
    uint32_t GetAllocatedSize(void*, uint32_t*) const override { return 0; }
    uint32_t GetAlignment() const override { return 4096; }
    const char* GetName() const override { return "page owner"; }
};

// Deterministic numbers for the randomised tests.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t m_state;
};

}  // namespace memtest
