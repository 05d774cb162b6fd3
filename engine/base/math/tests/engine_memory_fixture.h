// A fixture for tests of engine code that allocates: starts the memory
// system when no earlier test left it running, and shuts down what it
// started. Records fatal halts instead of aborting.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "platform/os/os.h"

class EngineBaseMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_fatals.clear();
        m_previousFatalHook = OSSetFatalHook(&RecordFatal);
        if (!Vorn::MemIsRunning()) {
            OSInit();
            OSResetArenas();
            Vorn::MemStartUp();
            m_startedMemory = true;
        }
    }
    void TearDown() override {
        if (m_startedMemory) Vorn::MemShutDown();
        OSSetFatalHook(m_previousFatalHook);
    }

    static std::vector<std::string>& Fatals() { return s_fatals; }

private:
    static void RecordFatal(const char* message) { s_fatals.emplace_back(message); }

    static inline std::vector<std::string> s_fatals;
    OSFatalHook m_previousFatalHook = nullptr;
    bool m_startedMemory = false;
};
