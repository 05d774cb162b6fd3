// The disc back end over platform/dvd, and the device factory. Low-level
// operations run under the device lock; the disc callbacks run under the
// global interrupt lock and only store the result and wake the device
// thread, or, when the drive did the read at once on the thread starting it,
// leave the completion to that thread. One disc read is in flight at a time,
// so one result word serves.
#include "foundation/io/asynch_platform.h"

#include <cstring>

#include "foundation/io/io_local.h"
#include "platform/dvd/dvd.h"

namespace Vorn {

// Carries out the asynchronous device's reads with the disc calls. Initialize prepares the parent
// pointer and the result word, then starts the device. After that LLRead starts a disc read, a
// callback stores the outcome in the shared word and tells either the device thread or the thread
// still inside LLRead, and LLGetReadResult takes the word and resets it. The factory at the end
// owns this device, configures it before its start and loads the drive aliases.
AsynchPlatformSpecific* AsynchPlatformSpecific::m_pInstance = nullptr;
// The disc callbacks are static and get no device pointer, so the device they notify and the word
// they write are static too.
AsynchPlatformSpecific* AsynchPlatformSpecific::AsynchPlatformImpl::m_Parent = nullptr;
std::atomic<int32_t> AsynchPlatformSpecific::AsynchPlatformImpl::m_ReadSuccess{
    AsynchPlatformSpecific::kNoResult};

namespace {

constexpr int32_t kDiscPriority = 2;
constexpr uint32_t kDiscAlign = 32;
constexpr uint32_t kDiscStack = 0x8000;
constexpr uint32_t kPollsPerSecond = 10;

// The device whose LLRead this thread is in, while it starts a disc read.
thread_local AsynchPlatformSpecific* t_starting = nullptr;

// A failure the drive gave no reason for is still a failure.
IoError FailureCode(int32_t status) {
    const IoError e = AsynchPlatformSpecific::AnalyzeError(status);
    // Status 0 maps to Ok, so without this a failed open with status 0 would be reported as no
    // error.
    return e == IoError::Ok ? IoError::FileNotFound : e;
}

}  // namespace

AsynchPlatformSpecific::AsynchPlatformSpecific(const char* name, MemInterface* allocator)
    : AsynchDevice(name, allocator) {
    // The first device built stays the instance; later ones do not replace it.
    if (m_pInstance == nullptr) m_pInstance = this;
}

AsynchPlatformSpecific::~AsynchPlatformSpecific() {
    // Runs here because virtual calls still reach the LL overrides of this class while its
    // destructor body runs, and m_impl still exists.
    Shutdown();
    if (AsynchPlatformImpl::m_Parent == this) AsynchPlatformImpl::m_Parent = nullptr;
    if (m_pInstance == this) m_pInstance = nullptr;
    if (m_impl != nullptr) io_Delete(m_impl, Allocator());
    m_impl = nullptr;
}

IoError AsynchPlatformSpecific::AnalyzeError(int32_t status) {
    switch (status) {
    case -1:
        return IoError::LowLevelError;
    case 0:
        return IoError::Ok;
    case 1:
    case 8:
    case 9:
        return IoError::Processing;
    case 2:
        return IoError::BadParameter;
    case 4:
    case 5:
    case 6:
        return IoError::DeviceNotReady;
    case 10:
        return IoError::OperationAborted;
    case 11:
        return IoError::InputError;
    // Unlisted values, those below -1 included, become Unknown, which LLPolling passes over in
    // silence.
    default:
        return IoError::Unknown;
    }
}

bool AsynchPlatformSpecific::Initialize(const DiscDeviceConfig& config) {
    if (m_impl == nullptr) m_impl = io_New<AsynchPlatformImpl>(Allocator());
    if (m_impl == nullptr) {
        IoReportError(IoError::OutOfMemory);
        return false;
    }
    DVDInit();
    // Parent and result word are set before Init starts the device thread: CallBackFunc returns
    // without waking anyone while the parent is null.
    AsynchPlatformImpl::m_Parent = this;
    AsynchPlatformImpl::m_ReadSuccess.store(kNoResult);
    AsynchDeviceConfig device;
    device.bufferAlignment = kDiscAlign;
    device.granularity = kDiscAlign;
    // A factor of 32 gives 32768. As 1024 is a multiple of kDiscAlign, the product is one too.
    device.clusterUnits = config.clusterSizeFactor * 1024;
    device.clusterCount = config.clusterCount;
    device.mbufCount = config.mbufCount;
    device.requestCount = config.requestCount;
    device.storedValue = config.passedThrough;
    device.stackSize = kDiscStack;
    device.storedFlag = false;
    // With open files cached, MakeCurrent takes the cluster list and the low-level handle from the
    // file entry.
    device.cacheOpenFiles = true;
    device.readClusterRuns = true;
    device.retryLimit = config.retryLimit;
    device.pollRate = kPollsPerSecond;
    return Init(device);
}

bool AsynchPlatformSpecific::GetSupportedFileMode(const char* name, uint32_t driveLength,
                                                  int32_t& modes) {
    // Set before the lookup, so the caller gets the default modes even when the result is false.
    modes = static_cast<int32_t>(kDefaultModes);
    // Skips the drive prefix: with driveLength 6, "gcdvd:a.bin" is looked up as "a.bin".
    const int32_t entry = DVDConvertPathToEntrynum(name + driveLength);
    if (entry < 0) return false;
    DVDFileInfo info{};
    if (!DVDFastOpen(entry, &info)) {
        NotifyError(nullptr, FailureCode(DVDGetCommandBlockStatus(&info.cb)));
        return false;
    }
    // A failed close is reported but does not change the answer, since the open has shown that the
    // file can be read.
    if (!DVDClose(&info)) NotifyError(nullptr, FailureCode(DVDGetCommandBlockStatus(&info.cb)));
    return true;
}

uint32_t AsynchPlatformSpecific::GetID() const {
    // Allocated at the first call and shared by all devices of this class.
    static const uint32_t id = AllocateTypeId();
    return id;
}

bool AsynchPlatformSpecific::LLOpen(const char* name, uint32_t driveLength, uint64_t& start,
                                    uint64_t& size, void*& handle) {
    // The block becomes the file's handle on success and is freed by LLClose; the failure path
    // below frees it itself.
    void* memory = io_AllocRaw(Allocator(), sizeof(DVDFileInfo), alignof(DVDFileInfo));
    if (memory == nullptr) {
        NotifyError(nullptr, IoError::OutOfMemory);
        return false;
    }
    auto* info = new (memory) DVDFileInfo{};
    if (!DVDOpen(name + driveLength, info)) {
        NotifyError(nullptr, FailureCode(DVDGetCommandBlockStatus(&info->cb)));
        io_FreeRaw(memory, Allocator());
        return false;
    }
    start = 0;
    size = DVDGetLength(info);
    handle = info;
    return true;
}

void AsynchPlatformSpecific::LLClose(void* handle) {
    auto* info = static_cast<DVDFileInfo*>(handle);
    DVDClose(info);
    // Keeps LLCancel from handing the freed command block to the drive.
    if (m_impl != nullptr && m_impl->inFlight == info) m_impl->inFlight = nullptr;
    io_FreeRaw(info, Allocator());
}

void AsynchPlatformSpecific::LLRead(const _read_request& request) {
    auto* info = static_cast<DVDFileInfo*>(request.handle);
    const auto offset = static_cast<uint32_t>(request.offset);
    uint32_t length = request.size;
    const uint32_t fileLength = DVDGetLength(info);
    // Clusters and rounded sizes may reach past the file's end, so the length is cut there and
    // rounded up to 32 again. File length 1000, offset 960 and size 1024 give (40 + 31) / 32 * 32
    // = 64. The sum is taken in 64 bits so that it cannot wrap; the offset must not lie beyond the
    // file length.
    if (uint64_t{offset} + length > fileLength) {
        length = (fileLength - offset + kDiscAlign - 1) / kDiscAlign * kDiscAlign;
    }
    // Both markers are set before the call because the callback may already run inside it.
    m_impl->inFlight = info;
    t_starting = this;
    const BOOL started = DVDReadAsyncPrio(info, request.destination, static_cast<int32_t>(length),
                                          static_cast<int32_t>(offset), &CallBackFunc,
                                          kDiscPriority);
    t_starting = nullptr;
    if (!started) {
        // A read that never started is a failure, whatever the block says.
        const int32_t status = DVDGetCommandBlockStatus(&info->cb);
        // LLGetReadResult takes a value of 0 or more as success, so such a status is replaced by a
        // fatal error. The signal then lets the device thread retry or fail the request.
        AsynchPlatformImpl::m_ReadSuccess.store(status < 0 ? status : DVD_RESULT_FATAL_ERROR);
        SignalReadCompleted();
    }
}

// A read that ended inside its own start is completed by the starting
// thread once LLRead returns; a failed one still goes through the device
// thread, so that retries never loop on the caller's thread.
void AsynchPlatformSpecific::CallBackFunc(int32_t result, DVDFileInfo*) {
    // Stored before any wake-up, as the thread that is told takes the word at once.
    AsynchPlatformImpl::m_ReadSuccess.store(result);
    AsynchPlatformSpecific* parent = AsynchPlatformImpl::m_Parent;
    if (parent == nullptr) return;
    if (result >= 0 && t_starting == parent) {
        parent->MarkReadCompletedHere();
    } else {
        parent->SignalReadCompleted();
    }
}

void AsynchPlatformSpecific::LLCancel(void*) {
    if (m_impl != nullptr && m_impl->inFlight != nullptr) {
        DVDCancelAsync(&m_impl->inFlight->cb, &CancelCallBackFunc);
    }
}

void AsynchPlatformSpecific::CancelCallBackFunc(int32_t result, DVDCommandBlock*) {
    // For -1 and -2 the word keeps what it held. Any other result marks the read as cancelled,
    // which LLGetReadResult turns into OperationAborted.
    if (result != -1 && result != -2) AsynchPlatformImpl::m_ReadSuccess.store(DVD_RESULT_CANCELED);
    if (AsynchPlatformSpecific* parent = AsynchPlatformImpl::m_Parent) parent->SignalReadCompleted();
}

uint32_t AsynchPlatformSpecific::LLGetReadResult(_read_request*) {
    // Taking the word leaves kNoResult behind. That is negative, so a second take without a new
    // result cannot pass for a finished read.
    const int32_t result = AsynchPlatformImpl::m_ReadSuccess.exchange(kNoResult);
    if (result == DVD_RESULT_CANCELED) return static_cast<uint32_t>(IoError::OperationAborted);
    if (result < 0) return static_cast<uint32_t>(IoError::LowLevelError);
    return static_cast<uint32_t>(IoError::Ok);
}

void AsynchPlatformSpecific::LLPolling() {
    const IoError e = AnalyzeError(DVDGetDriveStatus());
    if (e == IoError::Ok || e == IoError::Processing || e == IoError::Unknown) return;
    IoReportError(e);
}

// ---------------------------------------------------------------------------
// DeviceFactory
// ---------------------------------------------------------------------------

DeviceFactory* DeviceFactory::pRef = nullptr;
// The order must match config.aliasTargets, because SetAliases uses one index for both.
const char* const DeviceFactory::kAliasNames[kAliasCount] = {"game:", "dvd:", "host:"};

DeviceFactory::DeviceFactory() : m_disc("AsynchDevice", nullptr) {}

DeviceFactory::~DeviceFactory() {
    // Counting from 3 to 1 and using i - 1 visits 2, 1, 0 without wrapping the unsigned counter.
    for (uint32_t i = kAliasCount; i > 0; --i) {
        DeviceAlias& alias = m_aliases[i - 1];
        if (alias.IsSet() && DeviceManager::pRef != nullptr) {
            DeviceManager::pRef->UnloadAlias(alias);
        }
    }
}

bool DeviceFactory::InitDiscDevice(const RunTimeConfig& config) {
    // Name, priority and affinity are set before Initialize, which starts the thread.
    m_disc.SetName("Vorn::AsynchDevice");
    m_disc.SetPriority(config.discThreadPriority);
    m_disc.SetAffinity(config.discThreadAffinity);
    const char* names = config.discDriveNames;
    if (names == nullptr || names[0] == '\0' || !m_disc.SetDriveName(names)) {
        // Used when the configured names are null, empty or refused. The literal ends in two zero
        // bytes, the written one and the implicit one.
        static const char kDefaultNames[] = "gcdvd:\0";
        m_disc.SetDriveName(kDefaultNames);
    }
    return m_disc.Initialize(config.discDevice);
}

void DeviceFactory::Constructor() { SetAliases(); }

void DeviceFactory::SetAliases() {
    if (DeviceManager::pRef == nullptr) return;
    const RunTimeConfig& config = RunTimeConfig::Get();
    for (uint32_t i = 0; i < kAliasCount; ++i) {
        DeviceAlias& alias = m_aliases[i];
        // An alias set by an earlier call is unloaded before its fields are overwritten, so the
        // call can be repeated with new targets.
        if (alias.IsSet()) DeviceManager::pRef->UnloadAlias(alias);
        alias.Set(kAliasNames[i], config.aliasTargets[i]);
        // A bad or conflicting target is reported by LoadAlias; the other
        // aliases are still set.
        static_cast<void>(DeviceManager::pRef->LoadAlias(alias));
    }
}

}  // namespace Vorn
