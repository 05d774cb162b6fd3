// Test rig of foundation/input: the memory system, a device manager over the
// host remote model, and a frame helper (one model frame, one manager update).
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "foundation/input/gamepad_wii.h"
#include "foundation/input/interactive_device.h"
#include "foundation/memory/memory.h"
#include "platform/wpad/wpad_host.h"

namespace input_test {

// A pad whose next values the test sets; Update copies them into the state.
class FakePad : public Vorn::GamePad {
public:
    const Capabilities& GetCapabilities() const override { return m_caps; }
    void InternalUpdate(uint32_t) override {
        for (int b = 0; b < kButtonCount; ++b) m_state.SetButton(b, next.buttons[b]);
        m_state.SetAcceleration(kMainUnit, next.accelerations[kMainUnit]);
        m_state.SetStickComponent(kStick0, 0, next.sticks[kStick0].x);
        m_state.SetDistance(next.distance);
    }
    // One frame as the device manager runs it, through the given top device.
    static void Frame(Vorn::InteractiveDevice* top, uint32_t time) {
        top->UpdateConnectionState(time);
        top->Update(time);
    }
    PadState next;
    Capabilities m_caps;
};

// Records what the manager's listeners hear, as (kind, device) pairs.
struct Heard {
    char kind;  // 'n' creation, 'c' connection, 'd' disconnection
    Vorn::InteractiveDevice* device;
    bool operator==(const Heard&) const = default;
};

class Listener {
public:
    void Created(Vorn::InteractiveDevice* d) { heard.push_back({'n', d}); }
    void Connected(Vorn::InteractiveDevice* d) { heard.push_back({'c', d}); }
    void Disconnected(Vorn::InteractiveDevice* d) { heard.push_back({'d', d}); }
    std::vector<Heard> heard;
};

class InputRig : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        WPADHostReset();
        WPADHostSetSource(&script_);
        Vorn::MemStartUp();
        manager_ = new (storage_) Vorn::InteractiveDeviceManager();
        Vorn::InteractiveDeviceManager::pRef = manager_;
        manager_->Constructor();
    }
    void TearDown() override {
        manager_->Destructor();
        manager_->~InteractiveDeviceManager();
        Vorn::InteractiveDeviceManager::pRef = nullptr;
        Vorn::MemShutDown();
        OSResetArenas();
        WPADHostReset();
    }

    // One frame: the remote model, then the manager with a duration in ms.
    void Frame(uint32_t ms = 16) {
        WPADHostStepFrame();
        manager_->Update(ms);
    }
    void Listen(Listener* l, bool callNow = true) {
        using F = Vorn::InteractiveDeviceManager::DeviceFunctor;
        manager_->SetCreationFunctor(F(l, &Listener::Created), callNow);
        manager_->SetConnectionFunctor(F(l, &Listener::Connected), callNow);
        manager_->SetDisconnectionFunctor(F(l, &Listener::Disconnected));
    }
    Vorn::GamePadWii* Pad(uint8_t id) {
        return static_cast<Vorn::GamePadWii*>(manager_->GetPhysicalDevice(id));
    }

    WPADHostScript script_;
    Vorn::InteractiveDeviceManager* manager_ = nullptr;
    alignas(Vorn::InteractiveDeviceManager) unsigned char storage_[sizeof(Vorn::InteractiveDeviceManager)];
};

}  // namespace input_test
