// Shared by the engine memory tests: the program's memory start (the MEM2
// allocator's object reserved in MEM2, the switch registered as the user
// memory hook) on fresh arenas, with a small MEM1 so that it can be filled.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/runtime_config.h"

namespace memtest {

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
        Vorn::RunTimeConfig::Get() = m_saved;
    }
    Vorn::MemAllocDl283& Mem2() { return *static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator()); }
    Vorn::MemAllocDl283& Mem1() { return Vorn::MemDefaultAllocator::Instance(); }

private:
    Vorn::RunTimeConfig m_saved;
};

class FatalRecorder {
public:
    FatalRecorder() : m_previous(OSSetFatalHook(&Record)) { Count() = 0; }
    ~FatalRecorder() { OSSetFatalHook(m_previous); }
    int Fired() const { return Count(); }

private:
    static int& Count() {
        static int count = 0;
        return count;
    }
    static void Record(const char*) { ++Count(); }
    OSFatalHook m_previous;
};

class ReportRecorder {
public:
    ReportRecorder() {
        Lines().clear();
        OSSetReportHook(&Record);
    }
    ~ReportRecorder() { OSSetReportHook(nullptr); }
    const std::vector<std::string>& Seen() const { return Lines(); }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Record(const char* text) { Lines().push_back(text); }
};

}  // namespace memtest
