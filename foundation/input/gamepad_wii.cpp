// The remote gamepad: samples from the remote library, connection from
// the device manager's probe table, buttons and motion into the pad state,
// and the rumble motor. Main thread (the device manager's update).
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/input/gamepad_wii.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"

namespace Vorn {

namespace {

struct ButtonBit {
    uint32_t bit;
    GamePadInterface::Button button;
};

// The remote's buttons, in the order they are set.
constexpr ButtonBit kButtonMap[] = {
    {KPAD_BUTTON_1, GamePadInterface::kButton1},
    {KPAD_BUTTON_2, GamePadInterface::kButton2},
    {KPAD_BUTTON_A, GamePadInterface::kButton3},
    {KPAD_BUTTON_B, GamePadInterface::kButton4},
    {KPAD_BUTTON_LEFT, GamePadInterface::kPadLeft},
    {KPAD_BUTTON_RIGHT, GamePadInterface::kPadRight},
    {KPAD_BUTTON_DOWN, GamePadInterface::kPadDown},
    {KPAD_BUTTON_UP, GamePadInterface::kPadUp},
    {KPAD_BUTTON_PLUS, GamePadInterface::kStart},
    {KPAD_BUTTON_MINUS, GamePadInterface::kSelect},
    {KPAD_BUTTON_HOME, GamePadInterface::kButtonHome},
};

// Rounds up to the hundredth, in single precision.
float RoundUpHundredth(float v) { return std::ceil(100.0f * v) / 100.0f; }

// Vibration values at or below this do not run the motor.
constexpr uint32_t kMotorDeadValue = 6400;
constexpr uint32_t kMotorFullRange = 59135;  // 65535 - 6400
constexpr uint32_t kMotorPeriod = 200;

bool Absent(const KPADStatus& status) { return status.error == WPAD_ERR_NO_CONTROLLER; }

}  // namespace

// Reads the channel's statuses as KPADRead does (newest first), up to
// `capacity`, but ends the read with a press of HOME: the statuses after it
// wait for the next read. The HOME menu opens on the frame whose read
// holds the press and takes the remotes' statuses from there, so the game
// gets every status up to the press and none after it, however many a
// late frame finds: what the game counts as its frames does not depend on
// the host's pace (a recording's replay then gives the game the same).
// A read holds either the remote's statuses or those of the frames it was
// away, never both (the first of the other kind waits for the next read):
// whoever counts a read's frames, in its samples or in its frames without
// the remote, then counts every frame, in order.
int32_t GamePadWii::ReadUpToHome(KPADStatus* samples, int32_t capacity) {
    int32_t count = 0;
    KPADStatus status;
    while (count < capacity) {
        if (m_waiting) {
            status = m_waitingStatus;
            m_waiting = false;
        } else if (KPADRead(m_platformData.channel, &status, 1) != 1) {
            break;
        }
        if (count > 0 && Absent(status) != Absent(samples[0])) {
            m_waitingStatus = status;
            m_waiting = true;
            break;
        }
        std::memmove(static_cast<void*>(samples + 1), samples, sizeof(KPADStatus) * size_t(count));
        samples[0] = status;
        ++count;
        if (status.pressedButtons & KPAD_BUTTON_HOME) break;
    }
    return count;
}

GamePadWii::GamePadWii() : m_platform(&m_platformData) {
    m_platformData = PlatformData{nullptr, 0, 0, 255, nullptr};
    m_connected = false;
    m_vibrationEnabled = true;
    SetButtonDownThreshold(kDefaultThreshold);
    SetDeadZone(Vector2<float>(0.2f, 0.2f));
    const uint32_t count = RunTimeConfig::Get().wiiRemoteSampleCount;
    KPADStatus* samples = MemHelperAlloc<KPADStatus>(MEM_KIND_ALLOC_RAW, count, DefaultAllocator(),
                                                     this, "GamePadWii", "samples", __LINE__,
                                                     __FILE__);
    // Without its buffer the pad reads nothing and stays as it is.
    if (samples != nullptr) {
        std::memset(static_cast<void*>(samples), 0, sizeof(KPADStatus) * count);
        m_platformData.samples = samples;
        m_sampleCapacity = count;
    }
}

GamePadWii::~GamePadWii() {
    if (m_platformData.samples != nullptr) {
        MemHelperFastFree(MEM_KIND_FREE_RAW, m_platformData.samples, DefaultAllocator(), __LINE__,
                          __FILE__);
        m_platformData.samples = nullptr;
    }
    if (GamePadWii* addon = m_platformData.addon) {
        if (addon->m_connected) addon->m_connected = false;
        MemHelperFastDelete(addon, DefaultAllocator(), __LINE__, __FILE__);
        m_platformData.addon = nullptr;
    }
}

bool GamePadWii::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || VibrationEnabledGamePad::IsAKindOf(name);
}

InteractiveDevice* GamePadWii::GetAddon(ConnectionStateMask mask) const {
    if ((mask & kAboutAddon) == 0 || m_platformData.addon == nullptr) return nullptr;
    return m_platformData.addon;
}

bool GamePadWii::SetActiveSample(uint8_t index) {
    if (index >= m_sampleCount) return false;
    if (index != m_activeSample) {
        m_activeSample = index;
        CopyState(m_platformData.samples[index]);
    }
    return true;
}

InteractiveDevice::ConnectionStateMask GamePadWii::UpdateConnectionState(uint32_t) {
    const int32_t channel = m_platformData.channel;
    m_sampleCount = 0;
    if (m_platformData.samples != nullptr) {
        const int32_t read = ReadUpToHome(m_platformData.samples, static_cast<int32_t>(m_sampleCapacity));
        m_sampleCount = static_cast<uint8_t>(read > 0 ? read : 0);
        // The pad's buttons are the newest sample's. A frame that comes late
        // reads several samples; a press that began and ended among the older
        // ones would never be seen (a short press of HOME or A on a slow
        // host), so the newest holds, for this frame, every button pressed
        // since the last read.
        KPADStatus& newest = m_platformData.samples[0];
        for (uint8_t older = 1; older < m_sampleCount; ++older) {
            const uint32_t pressed = m_platformData.samples[older].pressedButtons;
            newest.heldButtons |= pressed;
            newest.pressedButtons |= pressed;
        }
    }
    const InteractiveDeviceManagerProbe::ProbeData& probe =
        InteractiveDeviceManagerProbe::m_ProbeData[channel & 3];
    const bool now = probe.status.load(std::memory_order_relaxed) != -1 &&
                     probe.deviceType.load(std::memory_order_relaxed) != WPAD_DEV_BALANCE_BOARD;
    const bool justConnected = !m_connected && now;
    const bool justDisconnected = m_connected && !now;
    m_connected = now;

    ConnectionStateMask result = 0;
    if (m_platformData.samples != nullptr &&
        m_platformData.samples[0].deviceType != m_platformData.deviceType) {
        result = DeviceTypeChanged(m_platformData.samples[0].deviceType);
    }
    if (now) result |= kConnected;
    if (justConnected) result |= kJustConnected;
    if (justDisconnected) result |= kJustDisconnected;
    if (justConnected) m_state.Reset();
    m_platformData.connectionMask = result;
    return result;
}

InteractiveDevice::ConnectionStateMask GamePadWii::DeviceTypeChanged(uint32_t type) {
    m_capabilities.SetAllButtons(true, false);
    for (int32_t b = kShoulderLeft1; b <= kRightStickButton; ++b) m_capabilities.SetButton(b, false);
    m_capabilities.SetButton(kButtonHome, true);
    m_capabilities.SetVibrationPresent(true);
    m_capabilities.SetAccelerometerPresent(kMainUnit, true);
    m_capabilities.SetAccelerometerPresent(kExtension, false);
    m_capabilities.SetOrientationPresent(true);
    m_capabilities.SetAllSticks(false);
    m_capabilities.SetPositionPresent(true);

    ConnectionStateMask result = 0;
    GamePadWii* addon = m_platformData.addon;
    if (type != m_platformData.deviceType && addon != nullptr && addon->m_connected && type != 2) {
        m_platformData.connectionMask = kAboutAddon | kAddonJustDisconnected;
        addon->m_connected = false;
        result = kAboutAddon | kAddonJustDisconnected;
    }
    m_platformData.deviceType = type;
    CallCapabilitiesChangeFunctor();
    KPADSetAccParam(m_platformData.channel, 0.2f, 1.0f);
    return result;
}

void GamePadWii::InternalUpdate(uint32_t time) {
    m_currentTime = time;
    if (m_lowEndTime != 0) {
        if (time >= m_lowEndTime) {
            m_lowEndTime = 0;
            ClearPulse();
        }
        UpdateVibration();
    }
    m_activeSample = 0;
    if (m_sampleCount != 0) CopyState(m_platformData.samples[0]);
}

void GamePadWii::CopyState(const KPADStatus& sample) {
    if (sample.error != 0) return;
    for (const ButtonBit& b : kButtonMap) {
        m_state.SetButton(b.button, (sample.heldButtons & b.bit) != 0 ? 255 : 0);
    }
    m_state.SetAcceleration(kMainUnit, Vector3<float>(RoundUpHundredth(sample.accel.x),
                                                      RoundUpHundredth(sample.accel.y),
                                                      RoundUpHundredth(sample.accel.z)));
    m_state.SetOrientation(Vector2<float>(sample.horizon.x, sample.horizon.y));
    m_state.SetPosition(Vector2<float>(sample.pointer.x, sample.pointer.y));
    const bool pointerValid = sample.pointerValid == 1 || sample.pointerValid == 2;
    m_state.SetDistance(pointerValid ? sample.distance : -1.0f);
    m_state.SetStickComponent(kStick0, 0, 0.0f);
    m_state.SetStickComponent(kStick0, 1, 0.0f);
}

void GamePadWii::ClearPulse() {
    m_offPeriod = 0;
    m_onPeriod = 0;
    m_motorOn = false;
    m_nextSwitchTime = 0;
}

void GamePadWii::SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                                      uint32_t highDuration) {
    SetLowVibrationDuration(low > high ? low : high,
                            lowDuration > highDuration ? lowDuration : highDuration);
}

void GamePadWii::SetHighVibrationDuration(uint32_t value, uint32_t duration) {
    SetLowVibrationDuration(value, duration);
}

void GamePadWii::SetLowVibrationDuration(uint32_t value, uint32_t duration) {
    m_lowValue = value;
    const uint32_t strength = value > kMotorDeadValue ? value - kMotorDeadValue : 0;
    if (duration == 0 || strength == 0) {
        m_lowEndTime = 0;
        ClearPulse();
    } else {
        m_lowEndTime = m_currentTime + duration;
        m_onPeriod = strength >= kMotorFullRange ? duration : kMotorPeriod * value / 65535;
        m_offPeriod = kMotorPeriod - kMotorPeriod * strength / 65535;
        m_nextSwitchTime = m_currentTime;
    }
    UpdateVibration();
}

void GamePadWii::UpdateVibration() {
    if (m_lowEndTime != 0 && m_currentTime >= m_nextSwitchTime) {
        m_motorOn = true;
        m_nextSwitchTime = m_currentTime + m_onPeriod;
    }
    const bool on = m_lowEndTime != 0 && m_motorOn && m_vibrationEnabled;
    WPADControlMotor(m_platformData.channel, on ? WPAD_MOTOR_RUMBLE : WPAD_MOTOR_STOP);
    m_motorUpdate = false;
}

}  // namespace Vorn
