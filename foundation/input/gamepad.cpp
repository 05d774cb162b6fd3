// The interactive-device base and the base gamepads: identity by type-name
// texts, the state-change listeners, and timed vibration bookkeeping.
// Main thread (the device manager's update).
#include <cstring>

#include "foundation/input/gamepad.h"

namespace Vorn {

// ---------------------------------------------------------------------------
// InteractiveDevice
// ---------------------------------------------------------------------------

InteractiveDevice::~InteractiveDevice() = default;

const char* InteractiveDevice::GetObjectTypeName() const { return kTypeName; }

// The end of the IsAKindOf chain: each class compares its own name and then asks its base, so a
// name that no class matched gives false here. The name goes straight to strcmp and must not be
// null.
bool InteractiveDevice::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0;
}

void* InteractiveDevice::GetPlatformSpecificData() { return nullptr; }

void InteractiveDevice::CallCapabilitiesChangeFunctor() {}

GamePadInterface::~GamePadInterface() = default;

// ---------------------------------------------------------------------------
// GamePad
// ---------------------------------------------------------------------------

GamePad::GamePad() {
    // With a dead zone of 0 and an out zone of 1 on both sticks, a component between -1 and 1 is
    // kept as is until a caller sets other zones.
    SetDeadZone(Vector2<float>(0.0f, 0.0f));
    SetOutZone(Vector2<float>(1.0f, 1.0f));
}

GamePad::~GamePad() { m_stateChange.Clear(); }

bool GamePad::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || InteractiveDevice::IsAKindOf(name);
}

void GamePad::CallCapabilitiesChangeFunctor() {
    if (!m_capabilitiesChange.IsEmpty()) m_capabilitiesChange(this, GetID());
}

InteractiveDevice* GamePad::GetAddon(ConnectionStateMask) const { return nullptr; }

// Does no probing of its own: the time is ignored and the stored flag is translated into the mask.
InteractiveDevice::ConnectionStateMask GamePad::UpdateConnectionState(uint32_t) {
    return m_connected ? kConnected : kNotConnected;
}

void GamePad::Update(uint32_t time) {
    // Must come before InternalUpdate; the other way round, the bits set by this update's reading
    // would be wiped and no listener would be called.
    m_state.InitChanges();
    InternalUpdate(time);
    if (!m_state.SomeValueChanged()) return;
    // A listener may add or remove listeners: index, and re-read the size.
    for (uint32_t i = 0; i < m_stateChange.Size(); ++i) {
        // A copy, not a reference: the listener may change the list while it runs, which could
        // move or overwrite the entry being called.
        const PadFunctor f = m_stateChange[i];
        if (!f.IsEmpty()) f(this, m_id);
    }
}

void GamePad::SetCapabilitiesChangeFunctor(const PadFunctor& functor) {
    m_capabilitiesChange = functor;
}

void GamePad::SetDeadZone(const Vector2<float>& zone) {
    m_state.SetDeadZone(kStick0, zone);
    m_state.SetDeadZone(kStick1, zone);
}

void GamePad::SetOutZone(const Vector2<float>& zone) {
    m_state.SetOutZone(kStick0, zone);
    m_state.SetOutZone(kStick1, zone);
}

void GamePad::SetDeadZone(Stick stick, const Vector2<float>& zone) {
    m_state.SetDeadZone(stick, zone);
}

void GamePad::SetOutZone(Stick stick, const Vector2<float>& zone) {
    m_state.SetOutZone(stick, zone);
}

void GamePad::AddStateChangeFunctor(const PadFunctor& functor) {
    m_stateChange.PushBack(functor);
}

// Compacts in place and keeps the call order. Removing A from A, B, A, C writes B to slot 0 and C
// to slot 1, so kept ends at 2 and the two leftover entries are popped.
void GamePad::RemoveStateChangeFunctor(const PadFunctor& functor) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_stateChange.Size(); ++i) {
        if (!m_stateChange[i].SameTarget(functor)) m_stateChange[kept++] = m_stateChange[i];
    }
    while (m_stateChange.Size() > kept) m_stateChange.PopBack();
}

void GamePad::ClearStateChangeFunctor() { m_stateChange.Clear(); }

// ---------------------------------------------------------------------------
// HardwareGamePad, VibrationEnabledGamePad
// ---------------------------------------------------------------------------

HardwareGamePad::~HardwareGamePad() { m_buttonPairs.Clear(); }

bool HardwareGamePad::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || GamePad::IsAKindOf(name);
}

bool VibrationEnabledGamePad::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || HardwareGamePad::IsAKindOf(name);
}

void VibrationEnabledGamePad::InternalUpdate(uint32_t time) {
    // An end time of 0 means that no timer is running. With a last update at 1000 and a duration
    // of 200 the end is 1200: an update at 1190 leaves the motor on, one at 1216 stops it.
    if (m_lowEndTime != 0 && time >= m_lowEndTime) {
        m_lowEndTime = 0;
        SetLowVibrationDuration(0, 0);
    }
    if (m_highEndTime != 0 && time >= m_highEndTime) {
        m_highEndTime = 0;
        SetHighVibrationDuration(0, 0);
    }
    m_currentTime = time;
}

// Sets both motors with a single UpdateVibration call. Durations count from the time of the last
// update, and a duration of 0 leaves the value standing until another call changes it.
void VibrationEnabledGamePad::SetVibrationDuration(uint32_t low, uint32_t high,
                                                   uint32_t lowDuration, uint32_t highDuration) {
    m_lowValue = low;
    m_highValue = high;
    m_lowEndTime = lowDuration == 0 ? 0 : m_currentTime + lowDuration;
    m_highEndTime = highDuration == 0 ? 0 : m_currentTime + highDuration;
    UpdateVibration();
}

void VibrationEnabledGamePad::SetLowVibrationDuration(uint32_t value, uint32_t duration) {
    m_lowValue = value;
    m_lowEndTime = duration == 0 ? 0 : m_currentTime + duration;
    UpdateVibration();
}

void VibrationEnabledGamePad::SetHighVibrationDuration(uint32_t value, uint32_t duration) {
    m_highValue = value;
    m_highEndTime = duration == 0 ? 0 : m_currentTime + duration;
    UpdateVibration();
}

// Values and end times are kept while vibration is off, so timers still run out.
void VibrationEnabledGamePad::SetVibrationEnabled(bool on) {
    if (m_vibrationEnabled == on) return;
    m_vibrationEnabled = on;
    UpdateVibration();
}

}  // namespace Vorn
