// Test support for engine code: the program's memory start (the MEM2
// allocator's object reserved in MEM2, the engine's switch registered as the
// user memory hook) on fresh arenas, and a lighter fixture for engine code
// that only needs memory to be running. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/runtime_config.h"
#include "foundation/testing/memory_start.h"
#include "foundation/testing/recorders.h"
#include "platform/os/os.h"

namespace memtest {

// The engine's memory start with a small MEM1, so that it can be filled.
class EngineMemoryTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMem1Bytes = 2u << 20;

    void SetUp() override {
        ASSERT_FALSE(Vorn::MemIsRunning()) << "another test left the memory system running";
        m_saved = Vorn::RunTimeConfig::Get();
        Vorn::RunTimeConfig::Get().mem1ReserveSize = kMem1Bytes;
        OSResetArenas();
        RegisterMemoryHook();
        AllocMEM2AllocatorInMEM2();
        Vorn::MemStartUp();
    }
    void TearDown() override {
        Vorn::MemShutDown();
        // The MEM2 allocator's object lived in the arena just shut down.
        MEM2_Allocator::sm_pMEM2Instance = nullptr;
        Vorn::RunTimeConfig::Get() = m_saved;
    }
    Vorn::MemAllocDl283& Mem2() { return *static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator()); }
    Vorn::MemAllocDl283& Mem1() { return Vorn::MemDefaultAllocator::Instance(); }

private:
    Vorn::RunTimeConfig m_saved;
};

}  // namespace memtest

// For tests of engine code that allocates: memory runs during the test
// (started here unless an earlier test left it running), and fatal halts are
// recorded instead of aborting.
class EngineBaseMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_fatals.clear();
        m_previousFatalHook = OSSetFatalHook(&RecordFatal);
        m_memory = std::make_unique<memtest::MemoryInUse>();
    }
    void TearDown() override {
        m_memory.reset();
        OSSetFatalHook(m_previousFatalHook);
    }

    static std::vector<std::string>& Fatals() { return s_fatals; }

private:
    static void RecordFatal(const char* message) { s_fatals.emplace_back(message); }

    static inline std::vector<std::string> s_fatals;
    OSFatalHook m_previousFatalHook = nullptr;
    std::unique_ptr<memtest::MemoryInUse> m_memory;
};
