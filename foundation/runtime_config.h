// The foundation library's run-time configuration: one record read at the
// library's start. The host program sets fields before the first start;
// later changes call the configuration lock callback first when one is set.
// Main thread only.
#pragma once

#include <cstdint>

namespace Vorn {

// The disc device's six values, in the order the record stores them.
struct DiscDeviceConfig {
    uint32_t clusterCount = 16;
    uint32_t mbufCount = 32;
    uint32_t requestCount = 32;
    uint32_t clusterSizeFactor = 2;  // clusters of 32 KiB times the factor
    uint32_t retryLimit = 2;
    uint32_t passedThrough = 150;    // handed to the device, not used
};
static_assert(sizeof(DiscDeviceConfig) == 6 * sizeof(uint32_t));

struct RunTimeConfig {
    using UserMemoryHook = void (*)(bool install);
    using LockCallBack = void (*)();

    int32_t asynchDeviceSetting = 2;
    int32_t discThreadPriority = 15;
    uint32_t discThreadAffinity = 0xFFFFFFFFu;
    // Names one after another, each ending in a zero byte; the list ends in
    // an empty name.
    const char* discDriveNames = "gcdvd:\0disk:\0";
    DiscDeviceConfig discDevice;
    // Targets of the drive aliases "game:", "dvd:", "host:" in that order.
    const char* aliasTargets[3] = {"disk:", "gcdvd:", "disk:"};
    uint32_t wiiRemoteSampleCount = 16;
    uint32_t directChunkThreshold = 262144;
    uint32_t allocationGranularity = 65536;
    uint32_t trimThreshold = 2097152;
    // 0: no separate heap for the C library.
    uint32_t cLibraryHeapSize = 131072;
    // 0: the MEM1 page source takes the whole default heap.
    uint32_t mem1ReserveSize = 0;
    UserMemoryHook userMemoryHook = nullptr;
    uint32_t threadStackSize = 12288;

    static RunTimeConfig& Get();
    static void SetLockCallBack(LockCallBack callback);
    static LockCallBack GetLockCallBack();
};

}  // namespace Vorn
