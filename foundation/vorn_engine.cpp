// The library's start and shutdown: one initializer object builds every
// singleton in a fixed order (each reachable through its class's pRef, set
// just before its Constructor runs) and destroys them in reverse. Main
// thread only, while no library thread runs.
#include "foundation/vorn_engine.h"

#include <cassert>
#include <new>

#include "foundation/input/interactive_device.h"
#include "foundation/io/asynch_file.h"
#include "foundation/io/asynch_platform.h"
#include "foundation/io/device.h"
#include "foundation/io/io_error.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "foundation/text/random.h"
#include "foundation/thread/thread.h"
#include "foundation/thread/tls.h"
#include "foundation/vorn_error.h"
#include "platform/os/os.h"

namespace Vorn {

PrivateInitializer* pVornEngine = nullptr;

namespace {

// The console needs nothing set up before the library; neither does the host.
class PlatformInitializer {
public:
    void Constructor() {}
    void Destructor() {}
};

// Storage for one singleton, built and destroyed on request.
template <class T>
class Slot {
public:
    T* Build() {
        assert(m_object == nullptr && "a singleton built twice");
        m_object = new (m_bytes) T();
        return m_object;
    }
    void Destroy() {
        if (m_object == nullptr) return;
        m_object->~T();
        m_object = nullptr;
    }

private:
    alignas(T) unsigned char m_bytes[sizeof(T)];
    T* m_object = nullptr;
};

// The arenas as they were before the first start. The page sources take the
// arenas for good on the console; the host gives them back at the last
// shutdown so that the library can start again in the same process.
struct ArenaBounds {
    void* mem1Lo;
    void* mem1Hi;
    void* mem2Lo;
    void* mem2Hi;
};

int32_t g_startCount = 0;

}  // namespace

class PrivateInitializer {
public:
    PrivateInitializer();
    ~PrivateInitializer();
    PrivateInitializer(const PrivateInitializer&) = delete;
    PrivateInitializer& operator=(const PrivateInitializer&) = delete;

    static void ConfigLockCallBack() {}

private:
    ArenaBounds m_arenas;
    Slot<PlatformInitializer> m_platform;
    Slot<Error> m_error;
    Slot<Random> m_random;
    Slot<Tls> m_tls;
    Slot<DeviceManager> m_deviceManager;
    Slot<ThreadRegistry> m_threadRegistry;
    Slot<AsynchDeviceManager> m_asynchDeviceManager;
    Slot<DeviceFactory> m_deviceFactory;
    Slot<InteractiveDeviceManager> m_interactiveDeviceManager;
};

PrivateInitializer::PrivateInitializer() {
    OSInit();
    m_arenas = ArenaBounds{OSGetArenaLo(), OSGetArenaHi(), OSGetMEM2ArenaLo(), OSGetMEM2ArenaHi()};

    m_platform.Build()->Constructor();
    Error::pRef = m_error.Build();
    Error::pRef->Constructor();
    IoSetErrorCallbackSlot(&Error::ms_threadErrorCallback);
    // The global allocation lock and the hook chain with its default hook.
    MemStartUpLockAndHooks();
    Random::pRef = m_random.Build();
    Random::pRef->Constructor();
    Tls::pRef = m_tls.Build();
    Tls::pRef->Constructor();
    DeviceManager::pRef = m_deviceManager.Build();
    DeviceManager::pRef->Constructor();
    // MEM2 and MEM1 page sources, the page marker, the user memory hook
    // (the configured callback with true), the default allocator.
    MemStartUpPagesAndAllocators();
    ThreadRegistry::pRef = m_threadRegistry.Build();
    ThreadRegistry::pRef->Constructor(&Error::ms_threadErrorCallback, &Error::DefaultErrorCallback);
    AsynchDeviceManager::pRef = m_asynchDeviceManager.Build();
    AsynchDeviceManager::pRef->Constructor();
    DeviceFactory* factory = m_deviceFactory.Build();
    // Without a disc the device stays idle and reads fail; start goes on.
    if (!factory->InitDiscDevice(RunTimeConfig::Get())) {
        OSReport("Vorn::StartEngine: the disc device did not start\n");
    }
    DeviceFactory::pRef = factory;
    factory->Constructor();
    InteractiveDeviceManager::pRef = m_interactiveDeviceManager.Build();
    InteractiveDeviceManager::pRef->Constructor();
    RunTimeConfig::SetLockCallBack(&ConfigLockCallBack);
    MemHook::Instance().GetTopHook()->LogSnapshot("VornStartUp-End");
}

PrivateInitializer::~PrivateInitializer() {
    MemHook::Instance().GetTopHook()->LogSnapshot("VornShutdown");
    RunTimeConfig::SetLockCallBack(nullptr);

    InteractiveDeviceManager::pRef->Destructor();
    m_interactiveDeviceManager.Destroy();  // frees the storage of its lists
    InteractiveDeviceManager::pRef = nullptr;
    DeviceFactory::pRef->Destructor();
    m_deviceFactory.Destroy();  // unloads the aliases, then stops the disc device
    DeviceFactory::pRef = nullptr;
    AsynchDeviceManager::pRef->Destructor();
    m_asynchDeviceManager.Destroy();
    AsynchDeviceManager::pRef = nullptr;
    ThreadRegistry::pRef->Destructor();  // the previous error callback comes back
    m_threadRegistry.Destroy();
    ThreadRegistry::pRef = nullptr;
    // Default allocator, user memory hook (callback with false), page marker,
    // MEM1 then MEM2 page sources.
    MemShutDownPagesAndAllocators();
    DeviceManager::pRef->Destructor();
    m_deviceManager.Destroy();
    DeviceManager::pRef = nullptr;
    Tls::pRef->Destructor();
    m_tls.Destroy();
    Tls::pRef = nullptr;
    Random::pRef->Destructor();
    m_random.Destroy();
    Random::pRef = nullptr;
    MemShutDownLockAndHooks();
    IoSetErrorCallbackSlot(nullptr);
    Error::pRef->Destructor();
    m_error.Destroy();
    Error::pRef = nullptr;
    m_platform.Destroy();

    OSSetArenaLo(m_arenas.mem1Lo);
    OSSetArenaHi(m_arenas.mem1Hi);
    OSSetMEM2ArenaLo(m_arenas.mem2Lo);
    OSSetMEM2ArenaHi(m_arenas.mem2Hi);
}

namespace {

alignas(PrivateInitializer) unsigned char g_initializerBuffer[sizeof(PrivateInitializer)];

}  // namespace

void StartEngine() {
    if (g_startCount++ != 0) return;
    pVornEngine = new (g_initializerBuffer) PrivateInitializer();
}

void ShutDownEngine() {
    // A shutdown without a start destroys nothing, and it does not count:
    // otherwise the next start would be taken for a nested one and build
    // nothing.
    if (g_startCount == 0) {
        OSReport("Vorn::ShutDownEngine: the library is not started\n");
        return;
    }
    if (--g_startCount != 0) return;
    pVornEngine->~PrivateInitializer();
    pVornEngine = nullptr;
}

bool IsEngineStarted() { return pVornEngine != nullptr; }

Platform& Platform::GetRef() {
    static Platform platform;
    return platform;
}

void Platform::VornHwBreakInit() { m_breakHookInstalled = true; }

}  // namespace Vorn
