// Shared by the memory tests: a fixture that starts the memory system on
// fresh arenas and stops it again, and a recorder for the fatal hook.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "platform/os/os.h"

namespace memtest {

// Records fatal messages instead of aborting; the caller then carries on
// with its failure result.
class FatalRecorder {
public:
    FatalRecorder() : m_previous(OSSetFatalHook(&Record)) { Count() = 0; }
    ~FatalRecorder() { OSSetFatalHook(m_previous); }
    int Fired() const { return Count(); }
    const std::string& Message() const { return Last(); }

private:
    static int& Count() {
        static int count = 0;
        return count;
    }
    static std::string& Last() {
        static std::string last;
        return last;
    }
    static void Record(const char* message) {
        ++Count();
        Last() = message;
    }
    OSFatalHook m_previous;
};

// Starts the memory system on arenas put back to their whole range; the
// configuration is restored afterwards.
class MemSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Vorn::MemIsRunning()) << "another test left the memory system running";
        m_savedConfig = Vorn::RunTimeConfig::Get();
        Configure(Vorn::RunTimeConfig::Get());
        OSResetArenas();
        Vorn::MemStartUp();
    }
    void TearDown() override {
        Vorn::MemShutDown();
        Vorn::RunTimeConfig::Get() = m_savedConfig;
    }
    virtual void Configure(Vorn::RunTimeConfig&) {}

private:
    Vorn::RunTimeConfig m_savedConfig;
};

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
