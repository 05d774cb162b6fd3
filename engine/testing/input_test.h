// Test support: a fixture over the engine's input module. Each test starts
// with the OS, the host remotes and the foundation library fresh and the
// critical sections made; it fills m_script and starts m_input over it when
// it wants remotes. Main thread.
#pragma once

#include <gtest/gtest.h>

#include "engine/base/cs.h"
#include "engine/base/input/ino.h"
#include "engine/testing/input_session.h"
#include "foundation/testing/library_start.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_host.h"

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        WPADHostReset();
        ASSERT_TRUE(m_library.Start(nullptr));
        CriticalSections::Initialize();
    }
    void TearDown() override {
        m_input.Stop();
        INO_gul_InputLogFlags = 0;
        CriticalSections::Shutdown();
        m_library.Stop();
        OSResetArenas();
        WPADHostReset();
    }

    testkit::LibraryStart m_library;
    WPADHostScript m_script;
    InputSession m_input;
};
