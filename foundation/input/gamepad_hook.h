// Hooks: decorators that stand in front of a pad, forward every operation to
// it and may override some. The device manager keeps the outermost hook as
// the port's top hook. TimeFilteredGamePad adds the previous frame's state
// and per-button press times, from which it answers pressed, released and
// held. Main thread only.
#pragma once

#include <cstdint>

#include "foundation/input/gamepad.h"

namespace Vorn {

// The device half of a hook: forwards the device operations.
class InteractiveDeviceHook : public InteractiveDevice {
public:
    explicit InteractiveDeviceHook(InteractiveDevice* attached) : m_attached(attached) {}

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;
    uint8_t GetID() const override { return m_attached->GetID(); }
    bool IsConnected() const override { return m_attached->IsConnected(); }
    void ResetState() override {
        if (m_attached != nullptr) m_attached->ResetState();
    }
    void* GetPlatformSpecificData() override { return m_attached->GetPlatformSpecificData(); }
    InteractiveDevice* GetAddon(ConnectionStateMask mask) const override {
        return m_attached->GetAddon(mask);
    }
    void Update(uint32_t time) override { m_attached->Update(time); }
    ConnectionStateMask UpdateConnectionState(uint32_t time) override {
        return m_attached->UpdateConnectionState(time);
    }
    void SetID(uint8_t id) override { m_attached->SetID(id); }
    virtual InteractiveDevice* GetAttachedDevice() const { return m_attached; }

    static constexpr const char* kTypeName = "InteractiveDeviceHook";

protected:
    InteractiveDevice* m_attached;
};

// A hook over one interface, linked in a chain of hooks (lower: toward the
// pad, upper: toward the top). Leaving the chain gives the port back.
template <class I>
class InteractiveDeviceHookBase : public InteractiveDeviceHook, public I {
public:
    InteractiveDeviceHookBase(InteractiveDevice* device, I* attached)
        : InteractiveDeviceHook(device), m_attachedInterface(attached) {}
    ~InteractiveDeviceHookBase() override { RemoveFromChain(); }

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;
    void RemoveFromChain();

    static constexpr const char* kTypeName = "InteractiveDeviceHookBase";

protected:
    InteractiveDeviceHookBase* m_lower = nullptr;
    InteractiveDeviceHookBase* m_upper = nullptr;
    I* m_attachedInterface;
};

// The plain forwarding gamepad hook. Built over a pad that has an identifier,
// it becomes the port's top hook.
class GamePadHook : public InteractiveDeviceHookBase<GamePadInterface> {
public:
    explicit GamePadHook(GamePad* pad);

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;

    const Capabilities& GetCapabilities() const override;
    void SetCapabilitiesChangeFunctor(const PadFunctor& functor) override;
    // The hook's own IsDown, so a hook overriding IsDown changes both.
    bool GetButtonDown(Button button) const override { return IsDown(button); }
    bool IsDown(Button button) const override;
    uint8_t GetButton(Button button) const override;
    const Vector2<float>& GetStick(Stick stick) const override;
    const Vector2<float>& GetPosition() const override;
    float GetDistance() const override;
    const Vector3<float>& GetAcceleration(Accelerometer accelerometer) const override;
    const Vector2<float>& GetOrientation() const override;
    const float* GetWeightValues() const override;
    const float& GetAverageWeightValue() const override;
    bool IsSomethingValidOnBoard() const override;
    bool IsAverageWeightValid() const override;
    const int32_t& GetBattery() const override;
    const Vector3<float>& GetAngularSpeed() const override;
    const Vector3<float>& GetAngle() const override;
    const Vector3<float>* GetDirection() const override;
    uint8_t GetActiveSampleCount() const override;
    bool SetActiveSampleIndex(uint8_t index) override;
    uint8_t GetActiveSampleIndex() const override;
    void SetButtonDownThreshold(uint8_t threshold) override;
    uint8_t GetButtonDownThreshold() const override;
    void SetDeadZone(const Vector2<float>& zone) override;
    void SetOutZone(const Vector2<float>& zone) override;
    void SetDeadZone(Stick stick, const Vector2<float>& zone) override;
    void SetOutZone(Stick stick, const Vector2<float>& zone) override;
    void EnableAnalogButtons(bool on) override;
    void EnableAccelerometer(bool on) override;
    void SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                              uint32_t highDuration) override;
    void SetLowVibrationDuration(uint32_t value, uint32_t duration) override;
    void SetHighVibrationDuration(uint32_t value, uint32_t duration) override;
    void SetVibrationEnabled(bool on) override;
    void StopVibration() override;
    ControllerScheme* GetControllerScheme() const override;
    void SetControllerScheme(ControllerScheme* scheme) override;
    void AddStateChangeFunctor(const PadFunctor& functor) override;
    void RemoveStateChangeFunctor(const PadFunctor& functor) override;
    void ClearStateChangeFunctor() override;
    uint8_t GetHardwarePortNumber() const override;
    const PadState& GetPadState() const override;

    static constexpr const char* kTypeName = "GamePadHook";
};

// Remembers the state of the previous frame and when each button went down.
// Times are whatever the caller of Update passes (the engine passes frame
// durations, so only the press and release answers are meaningful there).
class TimeFilteredGamePad : public GamePadHook {
public:
    static constexpr uint32_t kNotDown = 0xFFFFFFFFu;

    explicit TimeFilteredGamePad(GamePad* pad);

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;
    // Keeps the pad's state as the previous state, then asks the pad.
    ConnectionStateMask UpdateConnectionState(uint32_t time) override;
    // Updates the pad, then records the press times.
    void Update(uint32_t time) override;
    void ResetState() override;

    virtual bool ButtonHeld(Button button, uint32_t duration) const {
        return IsHeld(button, duration);
    }
    // True on the one update at which the held time reaches duration.
    virtual bool IsHeld(Button button, uint32_t duration) const;
    virtual bool ButtonPressed(Button button) const { return HasJustBeenPressed(button); }
    virtual bool HasJustBeenPressed(Button button) const;
    virtual bool ButtonReleased(Button button) const { return HasJustBeenReleased(button); }
    virtual bool HasJustBeenReleased(Button button) const;
    virtual uint32_t GetButtonHeldTime(Button button) const { return GetHeldTime(button); }
    // kNotDown when the button is not down.
    virtual uint32_t GetHeldTime(Button button) const;
    virtual int32_t GetButtonDifference(Button button) const;
    virtual Vector2<float> GetStickDifference(Stick stick) const;
    virtual Vector3<float> GetAccelerationDifference(Accelerometer accelerometer) const;
    virtual Vector2<float> GetOrientationDifference() const;
    virtual Vector2<float> GetPositionDifference() const;
    virtual float GetDistanceDifference() const;
    virtual void GetWeightValueDifference(float (&out)[4]) const;
    virtual Vector3<float> GetAngularSpeedDifference() const;
    virtual Vector3<float> GetAngleDifference() const;
    virtual void GetDirectionDifference(Vector3<float> (&out)[3]) const;
    virtual bool GetAverageWeightValueChanged() const;
    virtual bool GetAngularSpeedValueChanged() const;
    virtual bool GetAngleValueChanged() const;
    virtual bool GetDirectionValueChanged() const;
    virtual bool ButtonValueChanged(Button button) const;
    virtual bool StickValueChanged(Stick stick) const;
    virtual bool AccelerationValueChanged(Accelerometer accelerometer) const;
    virtual bool PositionValueChanged() const;
    virtual bool DistanceValueChanged() const;
    virtual bool WeightValueChanged() const;
    virtual bool IsSomethingValidOnBoardValueChanged() const;
    virtual bool IsAverageWeightValidValueChanged() const;

    const PadState& GetPreviousState() const { return m_previous; }

    static constexpr const char* kTypeName = "TimeFilteredGamePad";

protected:
    PadState m_previous;
    uint32_t m_heldSince[kButtonCount];
    uint32_t m_previousTime = kNotDown;
    uint32_t m_currentTime = kNotDown;
};

}  // namespace Vorn
