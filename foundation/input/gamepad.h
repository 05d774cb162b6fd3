// Gamepads: the interface every pad and pad decorator implements, the state
// snapshot with its change flags, the capabilities, and the base classes of
// physical pads (listeners, button threshold, timed vibration).
// Main thread only: the device manager updates pads once a frame.
#pragma once

#include <cstdint>

#include "foundation/container/sac_vector.h"
#include "foundation/input/functor.h"
#include "foundation/input/interactive_device.h"
#include "foundation/input/vector.h"

namespace Vorn {

// A forward declaration is enough, since the interface only passes pointers to it.
class ControllerScheme;

class GamePadInterface {
public:
    // The values double as indices into the button arrays of PadState and Capabilities, so
    // renumbering an entry changes which slot is read.
    enum Button : int32_t {
        kButton1 = 0,
        kButton2 = 1,
        kButton3 = 2,
        kButton4 = 3,
        kPadDown = 4,
        kPadLeft = 5,
        kPadUp = 6,
        kPadRight = 7,
        kSelect = 8,
        kButton9 = 9,
        kButtonHome = 10,
        kStart = 11,
        kShoulderLeft1 = 12,
        kShoulderLeft2 = 13,
        kShoulderRight1 = 14,
        kShoulderRight2 = 15,
        kLeftStickButton = 16,
        kRightStickButton = 17,
        kButtonAccept = 18,
        kButtonDecline = 19,
        kButtonForward = 20,
        kButtonBack = 21,
    };
    // Larger than the named buttons need: these end at 21, so slots 22 to 25 exist in the arrays
    // without an enumerator.
    static constexpr int32_t kButtonCount = 26;
    // Indexes the stick values as well as their dead and out zones in PadState.
    enum Stick : int32_t { kStick0 = 0, kStick1 = 1 };
    enum Accelerometer : int32_t { kMainUnit = 0, kExtension = 1 };

    // Every control value of a pad, with the change bits of the last update.
    struct PadState {
        // Lies outside kChangeMask, so it is a lasting fact about the buttons array and survives
        // InitChanges, unlike the change bits below.
        static constexpr uint32_t kButtonsAllZero = 0x1;
        static constexpr uint32_t kChangedAverageWeightValid = 0x200;
        static constexpr uint32_t kChangedSomethingOnBoard = 0x400;
        static constexpr uint32_t kChangedMotion = 0x2000;
        static constexpr uint32_t kChangedStick = 0x4000;
        static constexpr uint32_t kChangedButton = 0x8000;
        // Covers bits 9 to 16, which includes each kChanged bit above. A new change bit has to lie
        // in this range, or InitChanges won't clear it and SomeValueChanged won't see it.
        static constexpr uint32_t kChangeMask = 0x1FE00;

        PadState();

        // Zeroes every value (buttons only when not already known zero);
        // dead and out zones stay.
        void Reset();
        // Drops the change bits and keeps the rest: flags of 0x4001 (stick changed, buttons all
        // zero) become 0x1.
        void InitChanges() { flags &= ~kChangeMask; }
        bool SomeValueChanged() const { return (flags & kChangeMask) != 0; }
        bool SomeButtonValueChanged() const { return (flags & kChangedButton) != 0; }
        bool SomethingValidOnBoardValueChanged() const {
            return (flags & kChangedSomethingOnBoard) != 0;
        }
        bool AverageWeightValidValueChanged() const {
            return (flags & kChangedAverageWeightValid) != 0;
        }

        void SetButton(int32_t button, uint8_t value);
        // Below the dead zone reads 0, above the out zone +-1, between as is.
        void SetStickComponent(int32_t stick, int32_t axis, float value);
        void SetAcceleration(int32_t accelerometer, const Vector3<float>& value);
        void SetOrientation(const Vector2<float>& value);
        void SetPosition(const Vector2<float>& value);
        void SetDistance(float value);
        // Only stores the zone: the stick value already held is not recomputed and no change bit
        // is set. The stick index is not checked and must be 0 or 1.
        void SetDeadZone(int32_t stick, const Vector2<float>& zone) { deadZones[stick] = zone; }
        void SetOutZone(int32_t stick, const Vector2<float>& zone) { outZones[stick] = zone; }

        // Mixes the per-update change bits with the lasting kButtonsAllZero bit, so clear it
        // through InitChanges rather than by assigning 0 when only the changes should go.
        uint32_t flags = 0;
        Vector2<float> sticks[2];
        Vector3<float> accelerations[2];
        Vector2<float> position;
        float weights[4] = {};
        float averageWeight = 0.0f;
        float distance = 0.0f;
        Vector2<float> orientation;
        Vector2<float> deadZones[2];
        Vector2<float> outZones[2];
        // One byte per button, 0 to 255; GamePad compares it with its threshold to decide whether
        // the button counts as down. Code that writes here directly bypasses the bookkeeping in
        // flags.
        uint8_t buttons[kButtonCount] = {};
        bool somethingValidOnBoard = false;
        bool averageWeightValid = false;
        Vector3<float> angularSpeed;
        Vector3<float> angle;
        Vector3<float> direction[3];
        // Button 40, for example, is bit 8 of the second word.
        uint32_t extraButtons[2] = {};  // 64 digital buttons, bits 0-31 then 32-63
        int32_t battery = 0;
    };

    // Which controls a pad has. Button entries: bit 0 present, bit 1 analog.
    struct Capabilities {
        void SetButton(int32_t button, bool present);
        void SetAllButtons(bool present, bool analog);
        void SetAllSticks(bool present);
        void SetAccelerometerPresent(int32_t accelerometer, bool present);
        void SetOrientationPresent(bool present) { orientation = present ? 1 : 0; }
        void SetVibrationPresent(bool present) { vibration = present ? 1 : 0; }
        void SetPositionPresent(bool present) { position = present ? 1 : 0; }

        // By the two bits, 0 is an absent button, 1 a present digital one and 3 a present analog
        // one.
        uint8_t buttons[kButtonCount] = {};
        uint8_t sticks[2] = {};
        uint8_t accelerometers[2] = {};
        uint8_t orientation = 0;
        uint8_t vibration = 0;
        uint8_t position = 0;
        uint8_t extra[2] = {};  // no setter; read by the engine's bridge
    };

    using PadFunctor = Functor2<GamePadInterface*, uint8_t>;

    // Has to be spelled out, because declaring the copy constructor below, even as deleted,
    // suppresses the implicit default constructor.
    GamePadInterface() = default;
    // Makes every derived pad uncopyable too. Listeners receive the pad by address, so a pad has
    // to stay one object with one identity.
    GamePadInterface(const GamePadInterface&) = delete;
    GamePadInterface& operator=(const GamePadInterface&) = delete;

    virtual const Capabilities& GetCapabilities() const = 0;
    virtual void SetCapabilitiesChangeFunctor(const PadFunctor& functor) = 0;
    virtual bool GetButtonDown(Button button) const = 0;
    virtual bool IsDown(Button button) const = 0;
    virtual uint8_t GetButton(Button button) const = 0;
    virtual const Vector2<float>& GetStick(Stick stick) const = 0;
    virtual const Vector2<float>& GetPosition() const = 0;
    virtual float GetDistance() const = 0;
    virtual const Vector3<float>& GetAcceleration(Accelerometer accelerometer) const = 0;
    virtual const Vector2<float>& GetOrientation() const = 0;
    virtual const float* GetWeightValues() const = 0;
    // Returns a reference, as several getters here do. In GamePad it points into the live state,
    // so a caller who needs the value of one particular update must copy it.
    virtual const float& GetAverageWeightValue() const = 0;
    virtual bool IsSomethingValidOnBoard() const = 0;
    virtual bool IsAverageWeightValid() const = 0;
    virtual const int32_t& GetBattery() const = 0;
    virtual const Vector3<float>& GetAngularSpeed() const = 0;
    virtual const Vector3<float>& GetAngle() const = 0;
    virtual const Vector3<float>* GetDirection() const = 0;
    virtual uint8_t GetActiveSampleCount() const = 0;
    virtual bool SetActiveSampleIndex(uint8_t index) = 0;
    virtual uint8_t GetActiveSampleIndex() const = 0;
    virtual void SetButtonDownThreshold(uint8_t threshold) = 0;
    virtual uint8_t GetButtonDownThreshold() const = 0;
    virtual void SetDeadZone(const Vector2<float>& zone) = 0;
    virtual void SetOutZone(const Vector2<float>& zone) = 0;
    virtual void SetDeadZone(Stick stick, const Vector2<float>& zone) = 0;
    virtual void SetOutZone(Stick stick, const Vector2<float>& zone) = 0;
    virtual void EnableAnalogButtons(bool on) = 0;
    virtual void EnableAccelerometer(bool on) = 0;
    // Values 0-65535; durations in the time unit of Update.
    virtual void SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                                      uint32_t highDuration) = 0;
    virtual void SetLowVibrationDuration(uint32_t value, uint32_t duration) = 0;
    virtual void SetHighVibrationDuration(uint32_t value, uint32_t duration) = 0;
    virtual void SetVibrationEnabled(bool on) = 0;
    virtual void StopVibration() = 0;
    virtual ControllerScheme* GetControllerScheme() const = 0;
    virtual void SetControllerScheme(ControllerScheme* scheme) = 0;
    virtual void AddStateChangeFunctor(const PadFunctor& functor) = 0;
    virtual void RemoveStateChangeFunctor(const PadFunctor& functor) = 0;
    virtual void ClearStateChangeFunctor() = 0;
    virtual uint8_t GetHardwarePortNumber() const = 0;
    // Virtual, so that a pad can be deleted through a pointer to this interface.
    virtual ~GamePadInterface();
    virtual const PadState& GetPadState() const = 0;

    // These three shorthands are not virtual, but they end in the virtual duration calls, so a
    // derived pad only overrides those. The duration of 0 means no timed end, and in
    // VibrationEnabledGamePad it also cancels a timer that is still running.
    void SetLowVibration(uint32_t value) { SetLowVibrationDuration(value, 0); }
    void SetHighVibration(uint32_t value) { SetHighVibrationDuration(value, 0); }
    void SetVibration(uint32_t low, uint32_t high) { SetVibrationDuration(low, high, 0, 0); }
};

// A growable list of pad listeners, called in order, empty entries skipped.
using MultiFunctor2 = SacVector<GamePadInterface::PadFunctor>;

// The base of physical pads.
class GamePad : public GamePadInterface, public InteractiveDevice {
public:
    GamePad();
    ~GamePad() override;

    // The device part.
    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;
    uint8_t GetID() const override { return m_id; }
    bool IsConnected() const override { return m_connected; }
    void CallCapabilitiesChangeFunctor() override;
    InteractiveDevice* GetAddon(ConnectionStateMask mask) const override;
    ConnectionStateMask UpdateConnectionState(uint32_t time) override;
    // Resets the control values only; zones, threshold, ID, connection flag and listeners stay.
    void ResetState() override { m_state.Reset(); }
    // Clears the change bits, reads the pad, then calls the state-change
    // listeners when something changed.
    void Update(uint32_t time) override;
    // The hook where a concrete pad reads its device, called by Update between clearing the change
    // bits and testing them. Values have to be written to m_state here: a change recorded before
    // Update starts is cleared without reaching a listener.
    virtual void InternalUpdate(uint32_t time) = 0;
    void SetID(uint8_t id) override { m_id = id; }

    // The interface's defaults.
    void SetCapabilitiesChangeFunctor(const PadFunctor& functor) override;
    bool GetButtonDown(Button button) const override { return IsDown(button); }
    // The threshold itself counts as down: with the default of 128, a value of 127 is up and 128
    // is down. A threshold of 0 makes every button read as down, even at value 0. The button is
    // used as an index unchecked.
    bool IsDown(Button button) const override { return m_state.buttons[button] >= m_threshold; }
    uint8_t GetButton(Button button) const override { return m_state.buttons[button]; }
    const Vector2<float>& GetStick(Stick stick) const override { return m_state.sticks[stick]; }
    const Vector2<float>& GetPosition() const override { return m_state.position; }
    float GetDistance() const override { return m_state.distance; }
    const Vector3<float>& GetAcceleration(Accelerometer a) const override {
        return m_state.accelerations[a];
    }
    const Vector2<float>& GetOrientation() const override { return m_state.orientation; }
    // Points at the four floats inside the state, valid as long as the pad lives.
    const float* GetWeightValues() const override { return m_state.weights; }
    const float& GetAverageWeightValue() const override { return m_state.averageWeight; }
    bool IsSomethingValidOnBoard() const override { return m_state.somethingValidOnBoard; }
    bool IsAverageWeightValid() const override { return m_state.averageWeightValid; }
    const int32_t& GetBattery() const override { return m_state.battery; }
    const Vector3<float>& GetAngularSpeed() const override { return m_state.angularSpeed; }
    const Vector3<float>& GetAngle() const override { return m_state.angle; }
    // Points at the first of three vectors inside the state.
    const Vector3<float>* GetDirection() const override { return m_state.direction; }
    uint8_t GetActiveSampleCount() const override { return 1; }
    // There is a single sample, so index 0 is accepted as already active and any other is refused.
    bool SetActiveSampleIndex(uint8_t index) override { return index == 0; }
    uint8_t GetActiveSampleIndex() const override { return 0; }
    void SetButtonDownThreshold(uint8_t threshold) override { m_threshold = threshold; }
    uint8_t GetButtonDownThreshold() const override { return m_threshold; }
    void SetDeadZone(const Vector2<float>& zone) override;
    void SetOutZone(const Vector2<float>& zone) override;
    void SetDeadZone(Stick stick, const Vector2<float>& zone) override;
    void SetOutZone(Stick stick, const Vector2<float>& zone) override;
    void EnableAnalogButtons(bool) override {}
    void EnableAccelerometer(bool) override {}
    // The base pad has no motors: vibration requests are accepted and dropped, so callers need not
    // ask first whether a pad can vibrate.
    void SetVibrationDuration(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SetLowVibrationDuration(uint32_t, uint32_t) override {}
    void SetHighVibrationDuration(uint32_t, uint32_t) override {}
    void SetVibrationEnabled(bool) override {}
    // Goes through the virtual SetVibrationDuration with all zeros. That does nothing for this
    // class, but in VibrationEnabledGamePad it clears both values and both end times and updates
    // the motors.
    void StopVibration() override { SetVibration(0, 0); }
    ControllerScheme* GetControllerScheme() const override { return nullptr; }
    void SetControllerScheme(ControllerScheme*) override {}
    void AddStateChangeFunctor(const PadFunctor& functor) override;
    // Removes every entry with the same object and function.
    void RemoveStateChangeFunctor(const PadFunctor& functor) override;
    void ClearStateChangeFunctor() override;
    uint8_t GetHardwarePortNumber() const override { return 255; }
    // A reference to the live state, not a snapshot: its values and change bits move on with the
    // next Update.
    const PadState& GetPadState() const override { return m_state; }

    // Each derived class declares its own constant that hides this one. The lookup is static,
    // which is why each class also overrides GetObjectTypeName and IsAKindOf; without that it
    // would report its base's name.
    static constexpr const char* kTypeName = "GamePad";

protected:
    PadState m_state;
    // A single slot, unlike the list below: setting a new functor replaces the old one, and an
    // empty one turns the notification off.
    PadFunctor m_capabilitiesChange;
    MultiFunctor2 m_stateChange;
    // The middle of the byte range, so a digital button that reports 0 or 255 works without any
    // setup.
    uint8_t m_threshold = 128;
    uint8_t m_id = kNoID;
    // Both IsConnected and the default UpdateConnectionState report this flag, so a pad relying on
    // them has to keep it current.
    bool m_connected = false;
};

class HardwareGamePad : public GamePad {
public:
    struct ButtonPair {
        Button first;
        Button second;
    };

    ~HardwareGamePad() override;
    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;

    static constexpr const char* kTypeName = "HardwareGamePad";

protected:
    SacVector<ButtonPair> m_buttonPairs;
};

// Timed vibration on a low and a high motor; UpdateVibration drives them.
class VibrationEnabledGamePad : public HardwareGamePad {
public:
    const char* GetObjectTypeName() const override { return kTypeName; }
    // Extends the name chain by one level, so this pad also answers to the names of
    // HardwareGamePad, GamePad and the device base.
    bool IsAKindOf(const char* name) const override;
    // Ends the vibrations whose end time has come, then takes the time.
    void InternalUpdate(uint32_t time) override;
    // Called after the values and end times are stored, so an implementation reads the fields. It
    // must check m_vibrationEnabled itself, because the setters store and call regardless of it.
    // One InternalUpdate may call it twice, when both timers end together.
    virtual void UpdateVibration() = 0;
    void SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                              uint32_t highDuration) override;
    // Leaves the high motor's value and timer untouched, so the two motors can run for different
    // times.
    void SetLowVibrationDuration(uint32_t value, uint32_t duration) override;
    void SetHighVibrationDuration(uint32_t value, uint32_t duration) override;
    void SetVibrationEnabled(bool on) override;

    static constexpr const char* kTypeName = "VibrationEnabledGamePad";

protected:
    bool m_motorUpdate = false;
    bool m_vibrationEnabled = true;
    // Absolute times on the clock passed to Update, not remaining durations; 0 means no timed end.
    uint32_t m_lowEndTime = 0;
    uint32_t m_highEndTime = 0;
    // The last requested strengths, kept while vibration is disabled so that they can be applied
    // again once it is enabled.
    uint32_t m_lowValue = 0;
    uint32_t m_highValue = 0;
    // The time of the last InternalUpdate and the base to which new durations are added. A derived
    // pad that overrides InternalUpdate must still call this class's version, or this time stands
    // still and no vibration ends by itself.
    uint32_t m_currentTime = 0;
};

}  // namespace Vorn
