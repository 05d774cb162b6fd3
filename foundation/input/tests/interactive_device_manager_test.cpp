/*
 * Drives the device manager frame by frame against a scripted remote model and checks which
 * devices exist, which identifier and channel they get, and what the listeners hear. A scripted
 * test writes its connections first and then steps frames; script frames count from 0, so the
 * first Frame() plays frame 0. Events are compared as one ordered list, so an extra, missing or
 * swapped callback fails the test. Hooks over a port and the remote library's heap are checked on
 * the same rig.
 */
#include <gtest/gtest.h>

#include "foundation/input/gamepad_hook.h"
#include "foundation/input/tests/input_rig.h"

namespace {

using input_test::Heard;
using input_test::Listener;
using Vorn::InteractiveDevice;

class InteractiveDeviceManagerTest : public input_test::InputRig {};

TEST_F(InteractiveDeviceManagerTest, ARemoteOnChannelTwoBecomesAGamepadOnItsChannel) {
    script_.Connect(1, 2).Length(5);
    Listener l;
    Listen(&l);
    // The script connects in frame 1, so this call plays the empty frame 0 and the next one brings
    // the remote.
    Frame();
    EXPECT_EQ(manager_->GetDeviceCount(), 0u) << "nothing before the remote connects";
    Frame();
    ASSERT_EQ(manager_->GetDeviceCount(), 1u);
    Vorn::GamePadWii* pad = Pad(0);
    EXPECT_TRUE(pad->IsAKindOf("GamePadWii"));
    EXPECT_TRUE(pad->IsAKindOf("GamePad"));
    EXPECT_TRUE(pad->IsAKindOf("InteractiveDevice"));
    EXPECT_FALSE(pad->IsAKindOf("GamePadHook"));
    EXPECT_EQ(pad->GetHardwarePortNumber(), 2) << "the pad number the engine uses";
    EXPECT_EQ(pad->GetID(), 0) << "identifiers follow first appearance";
    EXPECT_TRUE(pad->IsConnected());
    const std::vector<Heard> expected = {{'n', pad}, {'c', pad}};
    EXPECT_EQ(l.heard, expected);
}

TEST_F(InteractiveDeviceManagerTest, RemotesKeepTheirPadAcrossDisconnectionsAndBoardsAreRefused) {
    // Channel 3 joins in frame 0, leaves in frame 2 and returns in frame 4, the same frame in
    // which channel 0 first appears.
    script_.Connect(0, 3).Connect(0, 1, WPAD_DEV_BALANCE_BOARD).Disconnect(2, 3).Connect(4, 3);
    script_.Connect(4, 0).Length(8);
    Listener l;
    Listen(&l);
    for (int i = 0; i < 6; ++i) Frame();
    ASSERT_EQ(manager_->GetDeviceCount(), 2u) << "the board never becomes a device";
    InteractiveDevice* three = Pad(0);
    InteractiveDevice* zero = Pad(1);
    EXPECT_EQ(Pad(0)->GetHardwarePortNumber(), 3);
    EXPECT_EQ(Pad(1)->GetHardwarePortNumber(), 0) << "identifiers by first appearance";
    // The connection pass follows identifiers, not channels: in frame 4 pad 0 on channel 3 is
    // heard before pad 1 on channel 0. The return of channel 3 adds no second creation.
    const std::vector<Heard> expected = {
        {'n', three}, {'c', three},  // frame 0
        {'d', three},                // frame 2
        {'n', zero},  {'c', three},  // frame 4: creation in the scan, then the connection pass
        {'c', zero},
    };
    EXPECT_EQ(l.heard, expected);
    EXPECT_FALSE(WPADHostIsConnected(1)) << "the board was dropped";
}

TEST_F(InteractiveDeviceManagerTest, ListenersRegisteredLaterHearOfDevicesAlreadyThereWhenAsked) {
    // Both remotes appear in frame 0 and channel 1 is gone again in frame 1, which leaves two
    // devices, one of them connected, before anyone listens.
    script_.Connect(0, 0).Connect(0, 1).Disconnect(1, 1).Length(4);
    Frame();
    Frame();
    Listener now, later;
    Listen(&now, true);
    Listen(&later, false);
    ASSERT_EQ(manager_->GetDeviceCount(), 2u);
    const std::vector<Heard> expected = {{'n', Pad(0)}, {'n', Pad(1)}, {'c', Pad(0)}};
    EXPECT_EQ(now.heard, expected) << "creation for every device, connection for connected ones";
    EXPECT_TRUE(later.heard.empty());
    // Empty functors are kept and skipped.
    manager_->SetCreationFunctor(Vorn::InteractiveDeviceManager::DeviceFunctor(), true);
    manager_->SetErrorFunctor(Vorn::InteractiveDeviceManager::MessageFunctor());
    Frame();
}

TEST_F(InteractiveDeviceManagerTest, TheTopHookIsUpdatedAndTheListenersGetThePadUnderIt) {
    script_.Connect(0, 1).Disconnect(3, 1).Connect(4, 1).Length(6);
    Listener l;
    Listen(&l);
    Frame();
    Vorn::GamePadWii* pad = Pad(0);
    {
        // The inner scope ends the hook's life before the last check, while the manager and the
        // pad still exist.
        Vorn::TimeFilteredGamePad hook(pad);
        EXPECT_EQ(manager_->GetTopHook(0), &hook);
        EXPECT_EQ(manager_->GetPhysicalDevice(0), pad);
        // Plays frames 1 to 4, so the loss in frame 3 and the return in frame 4 both pass through
        // the hook.
        for (int i = 1; i < 5; ++i) Frame();
        EXPECT_EQ(manager_->GetDeviceCount(), 1u) << "the hook is not a new device";
        const std::vector<Heard> expected = {{'n', pad}, {'c', pad}, {'d', pad}, {'c', pad}};
        EXPECT_EQ(l.heard, expected);
    }
    EXPECT_EQ(manager_->GetTopHook(0), pad) << "a removed top hook gives the port back";
}

TEST_F(InteractiveDeviceManagerTest, AHookOverAPadWithoutIdentifierIsNotInstalled) {
    Vorn::GamePadWii loose;
    EXPECT_EQ(loose.GetID(), InteractiveDevice::kNoID);
    Vorn::GamePadHook hook(&loose);
    EXPECT_EQ(manager_->GetDeviceCount(), 0u);
    EXPECT_FALSE(manager_->SetTopHook(&hook)) << "no port for identifier 255";
}

TEST_F(InteractiveDeviceManagerTest, TheRemoteLibraryAllocatesFromItsOwnHeap) {
    void* p = Vorn::VornWPADAlloc(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(OSIsMEM2Address(p)) << "the remote library's heap lies in MEM2";
    EXPECT_EQ(Vorn::VornWPADFree(p), 1);
    // The test registers no allocator itself, so the one found here was handed over during the
    // rig's set-up.
    WPADAllocFunc alloc = nullptr;
    WPADHostGetAllocator(&alloc, nullptr);
    EXPECT_EQ(alloc, &Vorn::VornWPADAlloc);
}

}  // namespace
