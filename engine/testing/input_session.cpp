// Test support: the input module over the host remotes (input_session.h).
#include "engine/testing/input_session.h"

#include "engine/base/cs.h"
#include "engine/base/input/ino.h"
#include "engine/base/timemanager.h"
#include "foundation/input/interactive_device.h"
#include "platform/os/os.h"

InputSession::~InputSession() { Stop(); }

bool InputSession::Start(WPADHostSource* source) {
    if (m_started || Vorn::InteractiveDeviceManager::pRef == nullptr) return false;
    OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(1000));
    WPADHostSetSource(source);
    if (CTimeManager::GetInstance() == nullptr) m_clock = new CTimeManager();
    INO_InitModule();
    m_started = true;
    return true;
}

void InputSession::Stop() {
    if (!m_started) return;
    INO_CloseModule();
    delete m_clock;
    m_clock = nullptr;
    WPADHostSetSource(nullptr);
    OSSetClockMode(OSClockMode::Real);
    m_started = false;
}

void InputSession::Frame(uint32_t ms) {
    OSAdvanceVirtualClock(OSMillisecondsToTicks(ms));
    FrameAtCurrentTime();
}

void InputSession::FrameAtCurrentTime() {
    // The engine clock reads the virtual clock: its real frame time is the
    // time the caller moved it by.
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->Update();
    static_cast<void>(WPADHostStepFrame());
    INO_Update();
}
