// The physical gamepad of one remote channel: reads the remote's samples
// each frame, decides its connection from the device manager's probe table,
// copies the newest clean sample into the pad state and drives the rumble
// motor. Created and owned by the device manager; main thread only.
#pragma once

#include <cstdint>

#include "foundation/input/gamepad.h"
#include "platform/wpad/wpad.h"

namespace Vorn {

class GamePadWii : public VibrationEnabledGamePad {
public:
    // The record GetPlatformSpecificData gives.
    struct PlatformData {
        KPADStatus* samples;          // the run-time configuration's count of them
        int32_t channel;
        ConnectionStateMask connectionMask;  // the last UpdateConnectionState result
        uint32_t deviceType;          // of the last sample seen; 255 at first
        GamePadWii* addon;            // an extension's pad; nothing fills it
    };

    // Accepted device types: a remote alone or with an extension, and the
    // extensions still being identified. A balance board never becomes a pad.
    static bool IsAcceptedType(uint32_t type) {
        return type == 0 || type == 1 || type == 2 || type == 251 || type == 252;
    }
    // The button threshold a new remote pad starts with.
    static constexpr uint8_t kDefaultThreshold = 235;

    GamePadWii();
    ~GamePadWii() override;

    const char* GetObjectTypeName() const override { return kTypeName; }
    bool IsAKindOf(const char* name) const override;

    void SetChannel(int32_t channel) { m_platformData.channel = channel; }
    uint8_t GetHardwarePortNumber() const override {
        return static_cast<uint8_t>(m_platformData.channel);
    }
    const Capabilities& GetCapabilities() const override { return m_capabilities; }
    InteractiveDevice* GetAddon(ConnectionStateMask mask) const override;
    uint8_t GetActiveSampleCount() const override { return m_sampleCount; }
    uint8_t GetActiveSampleIndex() const override { return m_activeSample; }

    // Reads the samples and works out the connection from the probe table.
    ConnectionStateMask UpdateConnectionState(uint32_t time) override;
    ConnectionStateMask DeviceTypeChanged(uint32_t type);
    void InternalUpdate(uint32_t time) override;
    void UpdateVibration() override;
    // Copies sample index into the state; false when there is no such sample.
    virtual bool SetActiveSample(uint8_t index);
    void* GetPlatformSpecificData() override { return m_platform; }

    // One motor: the stronger value and the longer duration.
    void SetVibrationDuration(uint32_t low, uint32_t high, uint32_t lowDuration,
                              uint32_t highDuration) override;
    void SetLowVibrationDuration(uint32_t value, uint32_t duration) override;
    void SetHighVibrationDuration(uint32_t value, uint32_t duration) override;

    // A sample with a non-zero error byte changes nothing.
    void CopyState(const KPADStatus& sample);

    // The remote's motor period in the time unit of Update.
    uint32_t GetMotorOnPeriod() const { return m_onPeriod; }
    uint32_t GetMotorOffPeriod() const { return m_offPeriod; }

    static constexpr const char* kTypeName = "GamePadWii";

private:
    void ClearPulse();
    int32_t ReadUpToHome(KPADStatus* samples, int32_t capacity);

    Capabilities m_capabilities;
    PlatformData* m_platform;
    PlatformData m_platformData;
    uint32_t m_sampleCapacity = 0;
    uint8_t m_sampleCount = 0;
    uint8_t m_activeSample = 0;
    // A status read that belongs to the next read (ReadUpToHome).
    KPADStatus m_waitingStatus{};
    bool m_waiting = false;
    uint32_t m_offPeriod = 0;
    uint32_t m_onPeriod = 0;
    bool m_motorOn = false;
    uint32_t m_nextSwitchTime = 0;
};

}  // namespace Vorn
