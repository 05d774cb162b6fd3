// Test rig of engine/base/input: the memory system, the engine clock on the
// manual virtual clock, the device manager over the host remote model, and
// an acceleration hook put over every gamepad the manager creates (as the
// engine's input bridge does).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "engine/base/cs.h"
#include "engine/base/input/ino_accelhook.h"
#include "engine/base/timemanager.h"
#include "foundation/input/gamepad_wii.h"
#include "foundation/input/interactive_device.h"
#include "foundation/memory/memory.h"
#include "platform/wpad/wpad_host.h"

namespace ino_test {

class EngineInputRig : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(1000));
        WPADHostReset();
        WPADHostSetSource(&script_);
        for (auto& state : Vorn::g_PadInfoState) state = Vorn::kPadInfoIdle;
        Vorn::MemStartUp();
        CriticalSections::Initialize();
        clock_ = new CTimeManager();
        manager_ = new (storage_) Vorn::InteractiveDeviceManager();
        Vorn::InteractiveDeviceManager::pRef = manager_;
        manager_->Constructor();
        using F = Vorn::InteractiveDeviceManager::DeviceFunctor;
        manager_->SetCreationFunctor(F(this, &EngineInputRig::Created), true);
        manager_->SetConnectionFunctor(F(this, &EngineInputRig::Connected), true);
        manager_->SetDisconnectionFunctor(F(this, &EngineInputRig::Disconnected));
    }
    void TearDown() override {
        hooks_.clear();
        manager_->Destructor();
        manager_->~InteractiveDeviceManager();
        Vorn::InteractiveDeviceManager::pRef = nullptr;
        delete clock_;
        CriticalSections::Shutdown();
        Vorn::MemShutDown();
        OSResetArenas();
        WPADHostReset();
        OSSetClockMode(OSClockMode::Real);
    }

    // One engine frame of ms milliseconds: the clock, the remote model, then
    // the device manager with the frame's duration.
    void Frame(uint32_t ms = 16) {
        OSAdvanceVirtualClock(OSMillisecondsToTicks(ms));
        clock_->Update();
        WPADHostStepFrame();
        manager_->Update(static_cast<uint32_t>(clock_->GetRealDT() * 1000.0f));
    }

    // The hook standing for a remote channel, or null.
    Vorn::WIIAccelerationHook* Hook(int channel) {
        for (auto& h : hooks_) {
            if (h->GetHardwarePortNumber() == channel) return h.get();
        }
        return nullptr;
    }

    void Created(Vorn::InteractiveDevice* device) {
        if (!device->IsAKindOf("GamePad")) return;
        hooks_.push_back(
            std::make_unique<Vorn::WIIAccelerationHook>(static_cast<Vorn::GamePad*>(device)));
    }
    void Connected(Vorn::InteractiveDevice* device) {
        ++connections_;
        for (auto& h : hooks_) {
            if (h->GetAttachedDevice() == device) h->PadJustConnected();
        }
    }
    void Disconnected(Vorn::InteractiveDevice*) { ++disconnections_; }

    WPADHostScript script_;
    CTimeManager* clock_ = nullptr;
    Vorn::InteractiveDeviceManager* manager_ = nullptr;
    alignas(Vorn::InteractiveDeviceManager) unsigned char
        storage_[sizeof(Vorn::InteractiveDeviceManager)];
    std::vector<std::unique_ptr<Vorn::WIIAccelerationHook>> hooks_;
    int connections_ = 0;
    int disconnections_ = 0;
};

}  // namespace ino_test
