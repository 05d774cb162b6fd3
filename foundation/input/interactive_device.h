// Interactive devices and their manager. Every input device is an
// InteractiveDevice; the manager (a library singleton built by the library's
// start) owns the physical devices, keeps the device that stands for each
// port (the outermost hook), creates a remote gamepad when a remote first
// connects and tells its listeners of creations and (dis)connections.
// Main thread only, except the remote library's callbacks, which only write
// the probe table (atomically).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/container/sac_vector.h"
#include "foundation/input/functor.h"

namespace Vorn {

class MemInterface;
class MemAllocDl283;

class InteractiveDevice {
public:
    // What UpdateConnectionState reports.
    using ConnectionStateMask = uint32_t;
    static constexpr ConnectionStateMask kConnected = 0x1;
    static constexpr ConnectionStateMask kNotConnected = 0x2;
    static constexpr ConnectionStateMask kJustConnected = 0x4;
    static constexpr ConnectionStateMask kJustDisconnected = 0x8;
    static constexpr ConnectionStateMask kAddonJustConnected = 0x10;
    static constexpr ConnectionStateMask kAddonJustDisconnected = 0x20;
    static constexpr ConnectionStateMask kAboutAddon = 0x10000;

    static constexpr uint8_t kNoID = 255;

    InteractiveDevice() = default;
    InteractiveDevice(const InteractiveDevice&) = delete;
    InteractiveDevice& operator=(const InteractiveDevice&) = delete;

    virtual const char* GetObjectTypeName() const;
    // True for the type name of the class or of any of its ancestors.
    virtual bool IsAKindOf(const char* name) const;
    virtual uint8_t GetID() const = 0;
    virtual bool IsConnected() const = 0;
    virtual void ResetState() = 0;
    virtual void* GetPlatformSpecificData();
    // The add-on a mask speaks of (bit kAboutAddon), or null.
    virtual InteractiveDevice* GetAddon(ConnectionStateMask mask) const = 0;
    virtual ~InteractiveDevice();
    virtual void CallCapabilitiesChangeFunctor();
    // time: the frame's duration in milliseconds, as the engine passes it.
    virtual void Update(uint32_t time) = 0;
    virtual ConnectionStateMask UpdateConnectionState(uint32_t time) = 0;
    virtual void SetID(uint8_t id) = 0;

    static constexpr const char* kTypeName = "InteractiveDevice";
};

// The remote library's view of each channel, written by its callbacks.
class InteractiveDeviceManagerProbe {
public:
    // status: the last connection reason (negative: disconnected), 253 while
    // nothing was ever seen; deviceType: the channel's device type, -1 none.
    struct ProbeData {
        std::atomic<int32_t> status;
        std::atomic<int32_t> deviceType;
    };
    static constexpr int32_t kNeverSeen = 253;
    static constexpr int32_t kDisconnected = -1;
    static constexpr int32_t kNoType = -1;

    static ProbeData m_ProbeData[4];

    static void ConnectCallback(int32_t channel, int32_t reason);
    static void ExtensionCallback(int32_t channel, int32_t type);
};

// The general allocator that serves the remote library (null outside the
// manager's life).
extern MemAllocDl283* g_Allocator;
void* VornWPADAlloc(uint32_t size);
uint8_t VornWPADFree(void* p);

class InteractiveDeviceManager {
public:
    using ErrorCode = int32_t;
    using DeviceFunctor = Functor1<InteractiveDevice*>;
    using MessageFunctor = Functor2<ErrorCode, const char*>;

    // The platform's part: one gamepad per remote channel, the allocator of
    // the remote library, and the manager's allocator for freeing gamepads.
    struct PlatformData;

    static InteractiveDeviceManager* pRef;
    static InteractiveDeviceManager& Instance() { return *pRef; }

    InteractiveDeviceManager();
    InteractiveDeviceManager(const InteractiveDeviceManager&) = delete;
    InteractiveDeviceManager& operator=(const InteractiveDeviceManager&) = delete;

    // Starts the remote library; it is ready when Constructor returns.
    void Constructor();
    void PlatformSpecificConstructor();
    // Destroys the gamepads it created; calls no listener.
    void Destructor();

    // The lists only grow. With callNow, a non-empty functor is called at
    // once for every device (creation) or every connected device
    // (connection).
    void SetCreationFunctor(const DeviceFunctor& functor, bool callNow);
    void SetConnectionFunctor(const DeviceFunctor& functor, bool callNow);
    void SetDestructionFunctor(const DeviceFunctor& functor);
    void SetDisconnectionFunctor(const DeviceFunctor& functor);
    void SetErrorFunctor(const MessageFunctor& functor);
    void SetWarningFunctor(const MessageFunctor& functor);

    // port must be below GetDeviceCount().
    InteractiveDevice* GetTopHook(uint8_t port) const;
    InteractiveDevice* GetPhysicalDevice(uint8_t port) const;
    uint32_t GetDeviceCount() const { return m_physical.Size(); }
    // Makes the device the top hook of its port (its GetID); false for a
    // port that has no physical device.
    bool SetTopHook(InteractiveDevice* device);
    void AddNewDevice(InteractiveDevice* device);
    void ScanForConnections();
    // time: the frame's duration in milliseconds; passed on unchanged.
    void Update(uint32_t time);

private:
    void Announce(InteractiveDevice* device);
    static void CallAll(const SacVector<DeviceFunctor>& list, InteractiveDevice* device);

    MemInterface* m_allocator = nullptr;
    SacVector<DeviceFunctor> m_creation;
    SacVector<DeviceFunctor> m_destruction;
    SacVector<DeviceFunctor> m_connection;
    SacVector<DeviceFunctor> m_disconnection;
    SacVector<MessageFunctor> m_error;
    SacVector<MessageFunctor> m_warning;
    SacVector<InteractiveDevice*> m_physical;
    SacVector<InteractiveDevice*> m_topHooks;
    PlatformData* m_platform = nullptr;
};

}  // namespace Vorn
