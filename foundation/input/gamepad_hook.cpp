// The forwarding hooks: the device half, the chain links, and the gamepad
// hook that passes every gamepad operation to the pad below it.
// Main thread only.
#include <cstring>

#include "foundation/input/gamepad_hook.h"

namespace Vorn {

// Puts a forwarding layer in front of a pad. InteractiveDeviceHook holds the device pointer,
// InteractiveDeviceHookBase adds the interface pointer and the chain links, and GamePadHook sends
// each gamepad call through the interface pointer to the next layer down. Both pointers must name
// the same object, so RemoveFromChain changes them together. The type tests climb the hook's own
// classes one name at a time and do not ask the attached pad.
bool InteractiveDeviceHook::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || InteractiveDevice::IsAKindOf(name);
}

template <class I>
bool InteractiveDeviceHookBase<I>::IsAKindOf(const char* name) const {
    // The name is the same for every interface I, so a match does not tell which interface the
    // hook carries.
    return std::strcmp(name, kTypeName) == 0 || InteractiveDeviceHook::IsAKindOf(name);
}

template <class I>
void InteractiveDeviceHookBase<I>::RemoveFromChain() {
    // With A below this hook and C above it, A's upper link becomes C here, and below C's lower
    // link and both of its attached pointers become A. With nothing above, A's upper link becomes
    // null.
    if (m_lower != nullptr) m_lower->m_upper = m_upper;
    if (m_upper != nullptr) {
        m_upper->m_lower = m_lower;
        if (m_lower != nullptr) {
            m_upper->m_attached = m_lower;
            m_upper->m_attachedInterface = m_lower;
        } else {
            // As the lowest link, this hook hands its own target to the upper one, which then
            // talks straight to the device.
            m_upper->m_attached = m_attached;
            m_upper->m_attachedInterface = m_attachedInterface;
        }
    } else {
        // Only the port's top hook gives the port back: a hook that another
        // one replaced as top must not take the port from it.
        InteractiveDeviceManager* manager = InteractiveDeviceManager::pRef;
        // GetID asks the attached device, and the destructor comes through here too, so that
        // device must outlive the hook.
        const uint8_t port = GetID();
        if (manager != nullptr && port != kNoID && port < manager->GetDeviceCount() &&
            manager->GetTopHook(port) == this) {
            manager->SetTopHook(m_lower != nullptr ? static_cast<InteractiveDevice*>(m_lower)
                                                   : m_attached);
        }
    }
    // Only the links are cleared. The attached pointers stay, so a hook taken out of the chain
    // still forwards.
    m_lower = nullptr;
    m_upper = nullptr;
}

// The template bodies live in this source file, so a hook over another interface needs its own
// instantiation here.
template class InteractiveDeviceHookBase<GamePadInterface>;

// ---------------------------------------------------------------------------
// GamePadHook
// ---------------------------------------------------------------------------

GamePadHook::GamePadHook(GamePad* pad)
    : InteractiveDeviceHookBase<GamePadInterface>(static_cast<InteractiveDevice*>(pad),
                                                  static_cast<GamePadInterface*>(pad)) {
    // The pad must not be null. The base constructor has already stored both pointers, so
    // forwarding works before the hook is registered. A pad without an identifier still gets a
    // working hook, but no port is changed.
    if (pad->GetID() != kNoID && InteractiveDeviceManager::pRef != nullptr) {
        InteractiveDeviceManager::pRef->SetTopHook(this);
    }
}

bool GamePadHook::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 ||
           InteractiveDeviceHookBase<GamePadInterface>::IsAKindOf(name);
}

const GamePadInterface::Capabilities& GamePadHook::GetCapabilities() const {
    return m_attachedInterface->GetCapabilities();
}
void GamePadHook::SetCapabilitiesChangeFunctor(const PadFunctor& functor) {
    m_attachedInterface->SetCapabilitiesChangeFunctor(functor);
}
bool GamePadHook::IsDown(Button button) const {
    // Asks for GetButtonDown, not IsDown, because a hook's GetButtonDown calls its own IsDown.
    // With two hooks stacked, the call therefore passes through both IsDown overrides before it
    // reaches the pad.
    return m_attachedInterface->GetButtonDown(button);
}
uint8_t GamePadHook::GetButton(Button button) const {
    return m_attachedInterface->GetButton(button);
}
// The reference comes from the layer below and is not copied. An override that changes the value
// needs storage that outlives the call, such as a member.
const Vector2<float>& GamePadHook::GetStick(Stick stick) const {
    return m_attachedInterface->GetStick(stick);
}
const Vector2<float>& GamePadHook::GetPosition() const {
    return m_attachedInterface->GetPosition();
}
float GamePadHook::GetDistance() const { return m_attachedInterface->GetDistance(); }
const Vector3<float>& GamePadHook::GetAcceleration(Accelerometer accelerometer) const {
    return m_attachedInterface->GetAcceleration(accelerometer);
}
const Vector2<float>& GamePadHook::GetOrientation() const {
    return m_attachedInterface->GetOrientation();
}
const float* GamePadHook::GetWeightValues() const {
    return m_attachedInterface->GetWeightValues();
}
const float& GamePadHook::GetAverageWeightValue() const {
    return m_attachedInterface->GetAverageWeightValue();
}
bool GamePadHook::IsSomethingValidOnBoard() const {
    return m_attachedInterface->IsSomethingValidOnBoard();
}
bool GamePadHook::IsAverageWeightValid() const {
    return m_attachedInterface->IsAverageWeightValid();
}
const int32_t& GamePadHook::GetBattery() const { return m_attachedInterface->GetBattery(); }
const Vector3<float>& GamePadHook::GetAngularSpeed() const {
    return m_attachedInterface->GetAngularSpeed();
}
const Vector3<float>& GamePadHook::GetAngle() const { return m_attachedInterface->GetAngle(); }
const Vector3<float>* GamePadHook::GetDirection() const {
    return m_attachedInterface->GetDirection();
}
uint8_t GamePadHook::GetActiveSampleCount() const {
    return m_attachedInterface->GetActiveSampleCount();
}
bool GamePadHook::SetActiveSampleIndex(uint8_t index) {
    return m_attachedInterface->SetActiveSampleIndex(index);
}
uint8_t GamePadHook::GetActiveSampleIndex() const {
    return m_attachedInterface->GetActiveSampleIndex();
}
// The hook stores no settings of its own, so a threshold set here is not undone when the hook goes
// away.
void GamePadHook::SetButtonDownThreshold(uint8_t threshold) {
    m_attachedInterface->SetButtonDownThreshold(threshold);
}
uint8_t GamePadHook::GetButtonDownThreshold() const {
    return m_attachedInterface->GetButtonDownThreshold();
}
void GamePadHook::SetDeadZone(const Vector2<float>& zone) {
    m_attachedInterface->SetDeadZone(zone);
}
void GamePadHook::SetOutZone(const Vector2<float>& zone) { m_attachedInterface->SetOutZone(zone); }
void GamePadHook::SetDeadZone(Stick stick, const Vector2<float>& zone) {
    m_attachedInterface->SetDeadZone(stick, zone);
}
void GamePadHook::SetOutZone(Stick stick, const Vector2<float>& zone) {
    m_attachedInterface->SetOutZone(stick, zone);
}
void GamePadHook::EnableAnalogButtons(bool on) { m_attachedInterface->EnableAnalogButtons(on); }
void GamePadHook::EnableAccelerometer(bool on) { m_attachedInterface->EnableAccelerometer(on); }
void GamePadHook::SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                                       uint32_t highDuration) {
    // Passed on as one call so the pad can combine both halves. GamePadWii turns low 10000 for 100
    // and high 30000 for 50 into 30000 for 100; separate low and high calls would leave 30000 for
    // 50.
    m_attachedInterface->SetVibrationDuration(low, high, lowDuration, highDuration);
}
void GamePadHook::SetLowVibrationDuration(uint32_t value, uint32_t duration) {
    m_attachedInterface->SetLowVibrationDuration(value, duration);
}
void GamePadHook::SetHighVibrationDuration(uint32_t value, uint32_t duration) {
    m_attachedInterface->SetHighVibrationDuration(value, duration);
}
void GamePadHook::SetVibrationEnabled(bool on) { m_attachedInterface->SetVibrationEnabled(on); }
void GamePadHook::StopVibration() { m_attachedInterface->StopVibration(); }
ControllerScheme* GamePadHook::GetControllerScheme() const {
    return m_attachedInterface->GetControllerScheme();
}
void GamePadHook::SetControllerScheme(ControllerScheme* scheme) {
    m_attachedInterface->SetControllerScheme(scheme);
}
// Registration goes to the layer below and the hook keeps no list. Destroying the hook removes no
// functor, so whoever adds one must also remove it.
void GamePadHook::AddStateChangeFunctor(const PadFunctor& functor) {
    m_attachedInterface->AddStateChangeFunctor(functor);
}
void GamePadHook::RemoveStateChangeFunctor(const PadFunctor& functor) {
    m_attachedInterface->RemoveStateChangeFunctor(functor);
}
void GamePadHook::ClearStateChangeFunctor() { m_attachedInterface->ClearStateChangeFunctor(); }
uint8_t GamePadHook::GetHardwarePortNumber() const {
    return m_attachedInterface->GetHardwarePortNumber();
}
// Gives the state of the layer below, without passing through IsDown or GetButton. A hook that
// alters those must override this as well if the answers are to agree.
const GamePadInterface::PadState& GamePadHook::GetPadState() const {
    return m_attachedInterface->GetPadState();
}

}  // namespace Vorn
