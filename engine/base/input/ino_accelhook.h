// The engine's acceleration hook: the top hook of every remote port. On
// top of the time-filtered pad it keeps, per accelerometer, a gravity
// estimate (taken while the remote rests) and the jerk of the last frame, 64
// extra digital buttons and 10 slash detectors (buttons 56-129), and polls
// the remote's battery. Updated by the device manager on the main thread; the
// battery answer arrives on the remote library's callback (under the global
// interrupt lock) and only writes the per-channel poll state.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/input/ino_slash.h"
#include "foundation/input/gamepad_hook.h"
#include "platform/wpad/wpad.h"

namespace Vorn {

// Battery poll state per channel, shared by every hook on that channel.
enum PadInfoState : int32_t {
    kPadInfoIdle = 0,
    kPadInfoWaiting = 1,
    kPadInfoArrived = 2,
    kPadInfoFailed = 3,
};
extern std::atomic<int32_t> g_PadInfoState[4];

// The remote library's answer to a battery request.
void PadInfoCallBack(int32_t channel, int32_t result);
// epsilon >= |a - b|.
inline bool IsEqualWithEpsilon(float a, float b, float epsilon) {
    const float d = a - b;
    return epsilon >= (d < 0.0f ? -d : d);
}

class WIIAccelerationHook : public TimeFilteredGamePad {
public:
    static constexpr int32_t kExtraButtonFirst = 56;
    static constexpr int32_t kExtraButtonCount = 64;
    static constexpr int32_t kSlashButtonFirst = 120;
    static constexpr int32_t kSlashButtonCount = 10;
    // Seconds between battery polls, after a connection, and after a failure.
    static constexpr float kBatteryPollPeriod = 120.0f;
    static constexpr float kBatteryFirstPoll = 2.5f;
    static constexpr float kBatteryRetry = 10.0f;
    // A remote is still when no component moved more than this (g) since the
    // previous frame, and rests when its acceleration is within kRestBand of 1 g.
    static constexpr float kStillEpsilon = 0.3f;
    static constexpr float kRestBand = 0.15f;

    explicit WIIAccelerationHook(GamePad* pad);

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;

    void Init();
    Vector3<float> GetPadGravity(Accelerometer accelerometer) const {
        return m_gravity[accelerometer];
    }
    Vector3<float> GetPadJerk(Accelerometer accelerometer) const { return m_jerk[accelerometer]; }

    // Buttons 56-119 are the extra buttons, 120-129 the slash detectors; the
    // others are the pad's.
    bool GetButtonDown(Button button) const override;
    uint8_t GetButton(Button button) const override;
    bool ButtonHeld(Button button, uint32_t duration) const override;
    bool ButtonPressed(Button button) const override;
    bool ButtonReleased(Button button) const override;
    uint32_t GetButtonHeldTime(Button button) const override;

    // Extra buttons, detectors (on the previous frame's acceleration), the
    // pad's new sample, the battery, then gravity and jerk.
    void Update(uint32_t time) override;

    // The battery is asked for kBatteryFirstPoll seconds after a connection.
    virtual void PadJustConnected() { m_batteryCountdown = kBatteryFirstPoll; }
    virtual bool IsBatteryLow() const { return m_batteryInfoValid && m_batteryInfo.lowBattery != 0; }
    virtual void UpdateBatteryState(uint32_t time);

    // Slash button index 0-9 (buttons 120-129), for arming.
    Detector& GetDetector(int32_t index) { return m_detectors[index]; }

    static constexpr const char* kTypeName = "WIIAccelerationHook";

private:
    WPADInfo m_batteryInfo{};
    bool m_batteryInfoValid = false;
    float m_batteryCountdown = kBatteryPollPeriod;
    Vector3<float> m_gravity[2];
    Vector3<float> m_lastAcceleration[2];
    Vector3<float> m_jerk[2];
    bool m_extraNow[kExtraButtonCount] = {};
    bool m_extraBefore[kExtraButtonCount] = {};
    Detector m_detectors[kSlashButtonCount];
};

}  // namespace Vorn
