// The disc back end: the asynchronous device bound to the console's disc
// calls (platform/dvd), the translation of drive and command statuses into
// the library's errors, and the device factory that owns the disc device
// with the drive aliases "game:", "dvd:" and "host:". Disc completions come
// under the global interrupt lock and only wake the device thread, or leave
// a read the drive did at once to the thread that started it.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/io/asynch_device.h"
#include "foundation/io/device.h"
#include "foundation/runtime_config.h"

struct DVDFileInfo;
struct DVDCommandBlock;

namespace Vorn {

class AsynchPlatformSpecific : public AsynchDevice {
public:
    // The result word before any read ended, and after each was taken.
    static constexpr int32_t kNoResult = -4;

    struct AsynchPlatformImpl {
        DVDFileInfo* inFlight = nullptr;  // the file of the read last started

        static AsynchPlatformSpecific* m_Parent;
        static std::atomic<int32_t> m_ReadSuccess;
    };

    static AsynchPlatformSpecific* m_pInstance;

    // Null allocator: the default allocator.
    AsynchPlatformSpecific(const char* name, MemInterface* allocator);
    ~AsynchPlatformSpecific() override;

    // Starts the disc and the device thread with the disc's fixed alignment,
    // stack and poll rate. False when the device could not start.
    [[nodiscard]] bool Initialize(const DiscDeviceConfig& config);

    // The drive's command or drive status as a library error code.
    static IoError AnalyzeError(int32_t status);

    bool GetSupportedFileMode(const char* name, uint32_t driveLength, int32_t& modes) override;
    uint32_t GetID() const override;

    static void CallBackFunc(int32_t result, DVDFileInfo* fileInfo);
    static void CancelCallBackFunc(int32_t result, DVDCommandBlock* block);

protected:
    bool LLOpen(const char* name, uint32_t driveLength, uint64_t& start, uint64_t& size,
                void*& handle) override;
    void LLClose(void* handle) override;
    void LLRead(const _read_request& request) override;
    void LLCancel(void* handle) override;
    uint32_t LLGetReadResult(_read_request* request) override;
    void LLPolling() override;

private:
    AsynchPlatformImpl* m_impl = nullptr;
};

// Owns the disc device and the three drive aliases.
class DeviceFactory {
public:
    static DeviceFactory* pRef;
    static constexpr uint32_t kAliasCount = 3;
    static const char* const kAliasNames[kAliasCount];  // "game:", "dvd:", "host:"

    DeviceFactory();
    DeviceFactory(const DeviceFactory&) = delete;
    DeviceFactory& operator=(const DeviceFactory&) = delete;
    // Unloads each alias that is set (last first), then the disc device goes.
    ~DeviceFactory();

    // The disc device's start as the library's start makes it: thread name
    // "Vorn::AsynchDevice", priority and affinity, drive names and the disc
    // device's configuration, all from the run-time configuration.
    [[nodiscard]] bool InitDiscDevice(const RunTimeConfig& config);
    // Sets up the aliases.
    void Constructor();
    void Destructor() {}
    // Re-applies the configured alias targets.
    void SetAliases();

    AsynchPlatformSpecific& GetDiscDevice() { return m_disc; }

private:
    AsynchPlatformSpecific m_disc;
    DeviceAlias m_aliases[kAliasCount];
};

}  // namespace Vorn
