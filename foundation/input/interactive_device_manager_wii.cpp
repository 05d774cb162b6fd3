// The device manager's console part: starting the remote library with its own
// allocator over MEM2 pages, the connect and extension callbacks (which run
// under the global interrupt lock and only write the probe table), and the
// scan that creates a gamepad when a remote first connects.
#include <new>

#include "foundation/input/gamepad_wii.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_pages.h"
#include "foundation/thread/system_time.h"
#include "platform/wpad/wpad.h"

namespace Vorn {

// The record owns the remote library's allocator, and g_Allocator points into it, so the record
// must outlive any use of that global.
struct InteractiveDeviceManager::PlatformData {
    explicit PlatformData(MemPageInterface& source) : wpadAllocator(source) {}

    GamePadWii* gamepads[4] = {};
    MemAllocDl283 wpadAllocator;
    MemInterface* allocator = nullptr;
};

// Starts as zeros, which are neither kNeverSeen nor kNoType; PlatformSpecificConstructor stores
// those marks before it sets the connect callbacks.
InteractiveDeviceManagerProbe::ProbeData InteractiveDeviceManagerProbe::m_ProbeData[4] = {};
MemAllocDl283* g_Allocator = nullptr;

void* VornWPADAlloc(uint32_t size) {
    // The global is read once, so the null test and the allocation use the same pointer.
    MemAllocDl283* allocator = g_Allocator;
    if (allocator == nullptr) return nullptr;
    return MemHelperAlloc<uint8_t>(MEM_KIND_ALLOC_RAW, size, *allocator, nullptr, "WPAD", "remote",
                                   __LINE__, __FILE__);
}

uint8_t VornWPADFree(void* p) {
    MemAllocDl283* allocator = g_Allocator;
    // A block the library frees after the manager is gone has no allocator
    // left to return to; it is not freed twice nor into the wrong heap.
    if (allocator == nullptr) return 0;
    MemHelperFastFree(MEM_KIND_FREE_RAW, p, *allocator, __LINE__, __FILE__);
    return 1;
}

void InteractiveDeviceManagerProbe::ConnectCallback(int32_t channel, int32_t reason) {
    if (channel < 0 || channel >= 4) return;
    ProbeData& probe = m_ProbeData[channel];
    probe.status.store(reason, std::memory_order_relaxed);
    // A disconnection stops here: the status is recorded while deviceType keeps its last value.
    if (reason < 0) return;
    int32_t type = kNoType;
    if (WPADProbe(channel, &type) == -1) return;
    probe.deviceType.store(type, std::memory_order_relaxed);
    if (type == WPAD_DEV_BALANCE_BOARD) {
        // A balance board gets no gamepad: its channel goes back to the marks of one where nothing
        // was seen, and is then disconnected.
        probe.deviceType.store(kNoType, std::memory_order_relaxed);
        probe.status.store(kNeverSeen, std::memory_order_relaxed);
        WPADDisconnect(channel);
    } else {
        WPADSetExtensionCallback(channel, &ExtensionCallback);
    }
}

void InteractiveDeviceManagerProbe::ExtensionCallback(int32_t channel, int32_t type) {
    if (channel < 0 || channel >= 4) return;
    // The type follows what is plugged into the remote, so a scan may see a different type from
    // the one probed at connection.
    m_ProbeData[channel].deviceType.store(type, std::memory_order_relaxed);
}

void InteractiveDeviceManager::PlatformSpecificConstructor() {
    void* memory = MemHelperAlloc<PlatformData>(MEM_KIND_ALLOC_OBJECT, 1, *m_allocator, this,
                                                "InteractiveDeviceManager", "platform", __LINE__,
                                                __FILE__);
    // If OSFatal returns, m_platform stays null, and ScanForConnections and Destructor then return
    // without touching a record.
    if (memory == nullptr) {
        OSFatal("InteractiveDeviceManager: no memory for the remote library's record");
        return;
    }
    PlatformData* platform = new (memory) PlatformData(MemSecondaryPageAlloc::Instance());
    // Must be set before KPADInit below, because VornWPADAlloc answers null as long as g_Allocator
    // is null.
    g_Allocator = &platform->wpadAllocator;
    WPADRegisterAllocator(&VornWPADAlloc, &VornWPADFree);
    // The marks are stored before the connect callbacks are set, so they cannot wipe out a
    // connection that a callback has recorded.
    for (InteractiveDeviceManagerProbe::ProbeData& probe : InteractiveDeviceManagerProbe::m_ProbeData) {
        probe.status.store(InteractiveDeviceManagerProbe::kNeverSeen, std::memory_order_relaxed);
        probe.deviceType.store(InteractiveDeviceManagerProbe::kNoType, std::memory_order_relaxed);
    }
    KPADInit();
    while (WPADGetStatus() != WPAD_STATUS_READY) System::YieldCPU();
    for (int32_t channel = 0; channel < 4; ++channel) {
        platform->gamepads[channel] = nullptr;
        KPADSetConnectCallback(channel, &InteractiveDeviceManagerProbe::ConnectCallback);
    }
    // Set last: ScanForConnections does nothing while m_platform is null, so no scan works with a
    // half-prepared record.
    m_platform = platform;
    platform->allocator = m_allocator;
}

void InteractiveDeviceManager::Destructor() {
    // Cleared before the record is destroyed, since it points into it; from here on VornWPADAlloc
    // returns null and VornWPADFree returns 0.
    g_Allocator = nullptr;
    PlatformData* platform = m_platform;
    if (platform == nullptr) return;
    // The remote library must not call into a manager that is gone.
    for (int32_t channel = 0; channel < 4; ++channel) KPADSetConnectCallback(channel, nullptr);
    for (int32_t channel = 0; channel < 4; ++channel) {
        WPADSetExtensionCallback(channel, nullptr);
    }
    // The pads go before the record, because the array that lists them is part of it.
    for (GamePadWii*& pad : platform->gamepads) {
        if (pad != nullptr) MemHelperFastDelete(pad, *platform->allocator, __LINE__, __FILE__);
        pad = nullptr;
    }
    // Copied out because the record that holds this pointer is the very thing being deleted.
    MemInterface* allocator = platform->allocator;
    MemHelperFastDelete(platform, *allocator, __LINE__, __FILE__);
    m_platform = nullptr;
}

void InteractiveDeviceManager::ScanForConnections() {
    PlatformData* platform = m_platform;
    if (platform == nullptr) return;
    for (int32_t channel = 0; channel < 4; ++channel) {
        const InteractiveDeviceManagerProbe::ProbeData& probe =
            InteractiveDeviceManagerProbe::m_ProbeData[channel];
        // A channel where nothing was seen holds 253 and passes this test, so the type test below
        // has to decide about it.
        if (probe.status.load(std::memory_order_relaxed) == -1) continue;
        // A pad stays with its channel until Destructor, so a remote that comes back reuses it and
        // is not announced as a new device.
        if (platform->gamepads[channel] != nullptr) continue;
        // The cast turns kNoType (-1) into 4294967295 before IsAcceptedType sees it.
        const uint32_t type = static_cast<uint32_t>(probe.deviceType.load(std::memory_order_relaxed));
        if (!GamePadWii::IsAcceptedType(type)) continue;
        void* memory = MemHelperAlloc<GamePadWii>(MEM_KIND_ALLOC_OBJECT, 1, *m_allocator, this,
                                                  "InteractiveDeviceManager", "GamePadWii",
                                                  __LINE__, __FILE__);
        if (memory == nullptr) continue;  // the next scan tries again
        GamePadWii* pad = new (memory) GamePadWii();
        platform->gamepads[channel] = pad;
        // The channel is set before AddNewDevice, which calls the creation listeners at once.
        // Ports follow the order of creation, not the channel: if the remote on channel 2 connects
        // first, it gets port 0.
        pad->SetChannel(channel);
        AddNewDevice(pad);
    }
}

}  // namespace Vorn
