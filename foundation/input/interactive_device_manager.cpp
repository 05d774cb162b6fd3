// The interactive device manager: listener lists, the physical devices and
// the top hook of each port, and the per-frame update (connection pass, then
// update pass). Main thread only.
#include <cassert>

#include "foundation/input/gamepad_hook.h"
#include "foundation/memory/memory.h"

namespace Vorn {

// Null until it is set from elsewhere; Instance() dereferences it without a test, so it must point
// at a manager before the first call.
InteractiveDeviceManager* InteractiveDeviceManager::pRef = nullptr;

InteractiveDeviceManager::InteractiveDeviceManager() = default;

// The allocator is chosen first because the platform part takes its record from m_allocator, and
// later scans take their gamepads from it.
void InteractiveDeviceManager::Constructor() {
    m_allocator = &DefaultAllocator();
    PlatformSpecificConstructor();
}

void InteractiveDeviceManager::CallAll(const SacVector<DeviceFunctor>& list,
                                       InteractiveDevice* device) {
    // A listener may register listeners: index, and re-read the size.
    for (uint32_t i = 0; i < list.Size(); ++i) {
        // The functor is copied before the call, so it stays valid while it runs even if the
        // listener registers another one and the list's storage moves.
        const DeviceFunctor f = list[i];
        if (!f.IsEmpty()) f(device);
    }
}

void InteractiveDeviceManager::SetCreationFunctor(const DeviceFunctor& functor, bool callNow) {
    m_creation.PushBack(functor);
    if (!callNow || functor.IsEmpty()) return;
    // Devices announced earlier are reported to the new functor alone; the listeners already in
    // the list are not called again.
    for (uint32_t i = 0; i < m_physical.Size(); ++i) {
        if (m_physical[i] != nullptr) functor(m_physical[i]);
    }
}

void InteractiveDeviceManager::SetConnectionFunctor(const DeviceFunctor& functor, bool callNow) {
    m_connection.PushBack(functor);
    if (!callNow || functor.IsEmpty()) return;
    for (uint32_t i = 0; i < m_physical.Size(); ++i) {
        if (m_physical[i] != nullptr && m_physical[i]->IsConnected()) functor(m_physical[i]);
    }
}

void InteractiveDeviceManager::SetDestructionFunctor(const DeviceFunctor& functor) {
    m_destruction.PushBack(functor);
}

void InteractiveDeviceManager::SetDisconnectionFunctor(const DeviceFunctor& functor) {
    m_disconnection.PushBack(functor);
}

void InteractiveDeviceManager::SetErrorFunctor(const MessageFunctor& functor) {
    m_error.PushBack(functor);
}

void InteractiveDeviceManager::SetWarningFunctor(const MessageFunctor& functor) {
    m_warning.PushBack(functor);
}

InteractiveDevice* InteractiveDeviceManager::GetTopHook(uint8_t port) const {
    assert(port < m_topHooks.Size() && "GetTopHook: no device on that port");
    return m_topHooks[port];
}

InteractiveDevice* InteractiveDeviceManager::GetPhysicalDevice(uint8_t port) const {
    assert(port < m_physical.Size() && "GetPhysicalDevice: no device on that port");
    return m_physical[port];
}

bool InteractiveDeviceManager::SetTopHook(InteractiveDevice* device) {
    const uint8_t port = device->GetID();
    // The device's own identifier picks the slot. A device that still carries kNoID (255) is
    // refused, since Announce's limit keeps the count at 255 or less.
    if (port >= m_physical.Size()) return false;
    // Replaces the pointer and nothing else: the earlier hook is not deleted, and m_physical still
    // holds the device itself.
    m_topHooks[port] = device;
    return true;
}

// Gives the device the next identifier and tells the creation listeners.
void InteractiveDeviceManager::Announce(InteractiveDevice* device) {
    const uint32_t id = m_physical.Size();
    assert(id < InteractiveDevice::kNoID && "the device identifiers are used up");
    if (!m_physical.PushBack(device)) return;
    // A port indexes both lists, so they must keep the same length; if the second append fails,
    // the first is undone.
    if (!m_topHooks.PushBack(device)) {
        m_physical.PopBack();
        return;
    }
    // Set after both appends, so a device that found no room keeps its old identifier, and before
    // the listeners run, so they can already use GetID().
    device->SetID(static_cast<uint8_t>(id));
    CallAll(m_creation, device);
}

void InteractiveDeviceManager::AddNewDevice(InteractiveDevice* device) { Announce(device); }

void InteractiveDeviceManager::Update(uint32_t time) {
    // Scanning first puts a new gamepad into m_topHooks in time for both passes of this same
    // update.
    ScanForConnections();
    // The size is read again on each turn because Announce may append an add-on below; that add-on
    // then gets its own turn in this pass.
    for (uint32_t port = 0; port < m_topHooks.Size(); ++port) {
        InteractiveDevice* entry = m_topHooks[port];
        if (entry == nullptr) continue;
        const InteractiveDevice::ConnectionStateMask mask = entry->UpdateConnectionState(time);
        InteractiveDevice* device = entry;
        if (entry->IsAKindOf(InteractiveDeviceHook::kTypeName)) {
            // The state was asked of the hook, but listeners are given the device it is attached
            // to. With nothing attached, the bits of this mask are dropped.
            device = static_cast<InteractiveDeviceHook*>(entry)->GetAttachedDevice();
            if (device == nullptr) continue;
        }
        if (mask & InteractiveDevice::kJustConnected) {
            // An identifier that is not yet a port, such as 255 with two devices present, means
            // the device was not announced. Announcing it first lets creation listeners hear of it
            // before connection listeners do.
            if (device->GetID() >= m_physical.Size()) Announce(device);
            CallAll(m_connection, device);
        }
        if (mask & InteractiveDevice::kJustDisconnected) CallAll(m_disconnection, device);
        if (mask & InteractiveDevice::kAddonJustConnected) {
            if (InteractiveDevice* addon = device->GetAddon(mask)) {
                if (addon->GetID() >= m_physical.Size()) Announce(addon);
                CallAll(m_connection, addon);
            }
        }
        if (mask & InteractiveDevice::kAddonJustDisconnected) {
            if (InteractiveDevice* addon = device->GetAddon(mask)) {
                CallAll(m_disconnection, addon);
            }
        }
    }
    // Runs after the whole connection pass, so listeners have heard of this frame's changes before
    // states are updated. A disconnected entry is skipped and its Update is not called.
    for (uint32_t port = 0; port < m_topHooks.Size(); ++port) {
        InteractiveDevice* entry = m_topHooks[port];
        if (entry != nullptr && entry->IsConnected()) entry->Update(time);
    }
}

}  // namespace Vorn
