// Test support: the foundation's memory started on arenas put back to their
// whole range, and stopped again, with the run-time configuration restored.
// Main thread; one memory system at a time.
#pragma once

#include <gtest/gtest.h>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "platform/os/os.h"

namespace memtest {

// A fixture for tests of the memory system itself. Configure() may change
// the configuration before the start.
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

// For code above the memory system: starts memory when no earlier test left
// it running and stops only what it started.
class MemoryInUse {
public:
    MemoryInUse() {
        if (Vorn::MemIsRunning()) return;
        OSInit();
        OSResetArenas();
        Vorn::MemStartUp();
        m_started = true;
    }
    ~MemoryInUse() {
        if (m_started) Vorn::MemShutDown();
    }
    MemoryInUse(const MemoryInUse&) = delete;
    MemoryInUse& operator=(const MemoryInUse&) = delete;

private:
    bool m_started = false;
};

}  // namespace memtest
