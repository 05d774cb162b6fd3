// Files of the asynchronous device: a blocking read built on one request,
// asynchronous fetches, positioning; and opening them by path. A file is used
// by one thread at a time; its requests go through the device lock.
#include <cstring>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_local.h"
#include "foundation/text/hash.h"

namespace Vorn {

// Reads a fixed window of the device: a transfer starts at window start plus position, is cut to
// the bytes left and goes to the device's Fetch, which answers with an identifier or 0. The
// blocking read passes its own buffer and waits on that identifier. The asynchronous fetch passes
// no destination, so its data comes back as a chain through PollData. Opening resolves the path
// through the device manager and refuses a device of another type.
AsynchDeviceManager* AsynchDeviceManager::pRef = nullptr;

AsynchFile::AsynchFile(AsynchDevice& device, void* handle, uint64_t start, uint64_t size)
    : File(device), m_size(size), m_start(start), m_handle(handle) {
    m_modes = kModes;
    const uint64_t granule = device.GetGranularity();
    // Rounds up to whole granules: size 100 with granule 32 gives 128, and 0 stays 0. The device's
    // Fetch checks requests against this size, not m_size.
    m_alignedSize = (size + granule - 1) / granule * granule;
}

AsynchFile::~AsynchFile() = default;

uint32_t AsynchFile::Fetch(uint32_t size, AsynchCallback callback, void* userData,
                           PriorityLevel priority) {
    if (m_position >= m_size) {
        m_device->NotifyError(this, IoError::OutOfRange);
        return 0;
    }
    const uint64_t left = m_size - m_position;
    const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    const uint32_t identifier = GetAsynchDevice().Fetch(*this, nullptr, n, n, m_start + m_position,
                                                        callback, userData, priority);
    // A refused request leaves the position alone, so the same bytes can be asked for again.
    if (identifier != 0) m_position += n;
    return identifier;
}

bool AsynchFile::PollData(uint32_t identifier, MBuf*& chain, uint32_t timeout) {
    return GetAsynchDevice().PollData(identifier, &chain, timeout);
}

bool AsynchFile::Cancel(uint32_t identifier, bool force) {
    return GetAsynchDevice().Cancel(identifier, force);
}

bool AsynchFile::InternalRead(void* buffer, uint32_t size, uint32_t& read) {
    read = 0;
    // The whole 64-bit remainder: a remainder that is a multiple of 4 GiB is
    // not the end of the file.
    const uint64_t left = m_position < m_size ? m_size - m_position : 0;
    if (left == 0) return false;
    const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    // The full buffer size goes along as capacity, because a direct read may be rounded up to
    // whole granules. With 40 bytes left, a 64-byte buffer and granule 32, the drive may fill all
    // 64.
    const uint32_t identifier = GetAsynchDevice().Fetch(*this, buffer, size, n, m_start + m_position,
                                                        nullptr, nullptr, kPriorityNormal);
    if (identifier == 0) return false;
    MBuf* chain = nullptr;
    GetAsynchDevice().PollData(identifier, &chain, AsynchDevice::kInfinite);
    if (chain == nullptr) return false;
    // On success the chain is one piece describing the caller's buffer, which is already filled,
    // so just the descriptor is released. A null chain above meant the request failed.
    chain->Free();
    m_position += n;
    read = n;
    return true;
}

bool AsynchFile::InternalWrite(const void*, uint32_t, uint32_t& written) {
    written = 0;
    IoReportError(IoError::Unsupported);
    return false;
}

bool AsynchFile::InternalReadyToRead(uint64_t& bytes) {
    bytes = m_position < m_size ? m_size - m_position : 0;
    return true;
}

bool AsynchFile::InternalSeek(const uint64_t& position) {
    if (position == END) {
        m_position = m_size;
        return true;
    }
    // A position equal to the size is accepted; a read there returns false and a Fetch reports
    // OutOfRange.
    if (position > m_size) {
        m_device->NotifyError(this, IoError::OutOfRange);
        return false;
    }
    m_position = position;
    return true;
}

bool AsynchFile::InternalGetPos(uint64_t& position) {
    position = m_position;
    return true;
}

uint64_t AsynchFile::InternalGetFileSize() { return m_size; }

bool AsynchFile::InternalIsEof() { return m_position == m_size; }

void AsynchFile::SetFilenameHash(const char* name) {
    m_nameHash = Hash::Dobbs(reinterpret_cast<const unsigned char*>(name),
                             static_cast<uint32_t>(std::strlen(name)));
}

AsynchFile* AsynchDeviceManager::Open(const char* path) {
    if (DeviceManager::pRef == nullptr) return nullptr;
    char name[DeviceManager::kPathBytes];
    uint32_t driveLength = 0;
    DeviceInterface* device =
        DeviceManager::pRef->FindDevice(path, name, DeviceManager::kPathBytes - 1, driveLength,
                                        FILE_MODE_READ);
    if (device == nullptr) return nullptr;
    // The tag is checked first because the static_cast below does no check of its own.
    if (device->GetTypeTag() != AsynchDevice::TYPEID) {
        IoReportError(IoError::DeviceNotFound);
        return nullptr;
    }
    device->FormatFileName(name);
    return static_cast<AsynchDevice*>(device)->Open(name, driveLength);
}

void AsynchDeviceManager::Close(AsynchFile* file) {
    if (DeviceManager::pRef != nullptr) DeviceManager::pRef->Close(file);
}

}  // namespace Vorn
