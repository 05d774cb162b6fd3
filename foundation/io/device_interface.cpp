// The device base (drive names, matching, file-name rules, the error
// protocol), the file base with its checked operations, and drive aliases.
// Any thread; a device's last error is one word changed without a lock.
#include <cstring>

#include "foundation/io/device.h"
#include "foundation/io/io_local.h"

namespace Vorn {

namespace {

// Both separators become a backslash, and when case does not count A to Z become lower case, so
// "Game:/A" and "game:\a" fold to the same text. Bytes outside A to Z keep their value.
char Fold(char c, bool caseSensitive) {
    if (c == '/') return '\\';
    if (!caseSensitive && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Starts at 1, and fetch_add returns the value before the addition, so the first caller gets 1 and
// callers on different threads get different numbers.
std::atomic<uint32_t> g_nextTypeId{1};

}  // namespace

PathInterface::~PathInterface() = default;
PathIteratorInterface::~PathIteratorInterface() = default;

// ---------------------------------------------------------------------------
// DeviceInterface
// ---------------------------------------------------------------------------

DeviceInterface::DeviceInterface(const char* typeTag, const char* name)
    : m_typeTag(typeTag), m_name(name) {
    // The drive name is a copy cut to 31 characters, while m_name keeps the caller's pointer,
    // which must outlive the device. A 40-character name is therefore whole in GetName and cut in
    // GetDriveName.
    const char* source = name != nullptr ? name : "";
    std::strncpy(m_driveNames, source, kDriveNameBytes - 1);
    m_driveNames[kDriveNameBytes - 1] = '\0';
    // The count is 1 even for a null or empty name; that single empty drive matches only an empty
    // path.
    m_driveNameCount = 1;
}

// Does not unlink the device from a manager's list, so a loaded device has to be unloaded before
// it is destroyed.
DeviceInterface::~DeviceInterface() = default;

uint32_t DeviceInterface::AllocateTypeId() { return g_nextTypeId.fetch_add(1); }

// Measures the whole list before writing, so a refusal leaves the old names intact. Null or an
// empty list gives a count of 0, after which MatchDrive accepts no path.
bool DeviceInterface::SetDriveName(const char* names) {
    if (names == nullptr) names = "";
    uint32_t bytes = 0;
    uint32_t count = 0;
    for (const char* p = names; *p != '\0'; p += std::strlen(p) + 1) {
        // Each name counts with its zero byte: "game:" and "disk:" take 6 + 6 = 12 bytes. The
        // closing empty name is not counted, so names may fill all 32 bytes; walks over them stop
        // by m_driveNameCount.
        bytes += static_cast<uint32_t>(std::strlen(p)) + 1;
        ++count;
        if (bytes > kDriveNameBytes) {
            IoReportError(IoError::BadParameter);
            return false;
        }
    }
    // The old names are wiped before the copy, so the argument must not point into this buffer, as
    // a result of GetDriveName does.
    std::memset(m_driveNames, 0, sizeof m_driveNames);
    std::memcpy(m_driveNames, names, bytes);
    m_driveNameCount = count;
    return true;
}

// The result points into the device's own buffer, so a later SetDriveName changes the text behind
// it.
const char* DeviceInterface::GetDriveName(uint32_t index) const {
    if (index >= m_driveNameCount) return nullptr;
    const char* p = m_driveNames;
    for (uint32_t i = 0; i < index; ++i) p += std::strlen(p) + 1;
    return p;
}

// A prefix test: drive "game:" matches "GAME:/a" when case is ignored. The first match wins even
// if a later name is longer, and index is written only on success.
bool DeviceInterface::MatchDrive(const char* path, uint32_t& index) const {
    if (path == nullptr) return false;
    const char* drive = m_driveNames;
    for (uint32_t i = 0; i < m_driveNameCount; ++i, drive += std::strlen(drive) + 1) {
        const size_t length = std::strlen(drive);
        bool equal = true;
        // An empty name would be a prefix of every path, so it is made to match the empty path
        // alone.
        if (length == 0) {
            equal = path[0] == '\0';
        } else {
            for (size_t k = 0; k < length; ++k) {
                if (path[k] == '\0' ||
                    Fold(path[k], m_caseSensitive) != Fold(drive[k], m_caseSensitive)) {
                    equal = false;
                    break;
                }
            }
        }
        if (equal) {
            index = i;
            return true;
        }
    }
    return false;
}

void DeviceInterface::FormatFileName(char* name) const {
    // A zero separator switches the rewriting off and leaves names as given.
    if (m_separator == '\0' || name == nullptr) return;
    const char other = m_separator == '/' ? '\\' : '/';
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == other) *p = m_separator;
    }
}

int32_t DeviceInterface::CompareFileName(const char* a, const char* b, uint32_t n) const {
    for (uint32_t i = 0; n == 0 || i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(Fold(a[i], m_caseSensitive));
        const auto cb = static_cast<unsigned char>(Fold(b[i], m_caseSensitive));
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both strings end here, since the characters are equal. This is what ends the loop when n
        // is 0, and it keeps a larger n from reading past the ends.
        if (ca == '\0') return 0;
    }
    return 0;
}

// Two plain stores without a lock, so the hook belongs in place before other threads use the
// device.
void DeviceInterface::SetErrorHook(DeviceErrorHook hook, void* userData) {
    m_hook = hook;
    m_hookUserData = userData;
}

void DeviceInterface::NotifyError(File* file, uint32_t code) {
    // Stored before the hook runs, so a hook that asks GetLastError finds this code.
    m_lastError.store(code, std::memory_order_relaxed);
    IoReportError(code);
    if (m_hook != nullptr) m_hook(m_hookUserData, this, file, code);
}

void DeviceInterface::NotifySuccess(File* file) {
    // Looked at before it is cleared: a read-modify-write costs every
    // successful read of a stream, and the error is almost always clear.
    const uint32_t previous = m_lastError.load(std::memory_order_relaxed) != 0
                                  ? m_lastError.exchange(0, std::memory_order_relaxed)
                                  : 0;
    IoReportError(IoError::Ok);
    // The exchange hands a recorded error to one thread only, so simultaneous successes do not
    // each announce the same recovery.
    if (previous != 0 && m_hook != nullptr) m_hook(m_hookUserData, this, file, 0);
}

bool DeviceInterface::GetSupportedPathMode(const PathInterface&, int32_t&) {
    return io_Unsupported();
}
bool DeviceInterface::SetSupportedPathMode(const PathInterface&, const int32_t&) {
    return io_Unsupported();
}
bool DeviceInterface::Exist(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::IsDirectory(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::IsFile(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::FileCreate(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::DirectoryCreate(const PathInterface&) { return io_Unsupported(); }
int32_t DeviceInterface::GetAccessTime(const PathInterface&) {
    io_Unsupported();
    return -1;
}
int32_t DeviceInterface::GetCreationTime(const PathInterface&) {
    io_Unsupported();
    return -1;
}
int32_t DeviceInterface::GetModificationTime(const PathInterface&) {
    io_Unsupported();
    return -1;
}
bool DeviceInterface::Touch(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::Delete(const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::Copy(const PathInterface&, const PathInterface&) { return io_Unsupported(); }
bool DeviceInterface::Move(const PathInterface&, const PathInterface&) { return io_Unsupported(); }
PathIteratorInterface* DeviceInterface::GetIterator(const PathInterface&, const char*) {
    io_Unsupported();
    return nullptr;
}
// The base GetIterator gives out only null, so there is nothing to release; a device that creates
// iterators has to override both.
void DeviceInterface::DestroyIterator(PathIteratorInterface*) {}

// ---------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------

File::File(DeviceInterface& device) : m_device(&device) { m_device->NotifySuccess(this); }

File::~File() = default;

bool File::Read(void* buffer, uint32_t size, uint32_t* read) {
    // Cleared first, so every failing return below leaves the count at 0.
    if (read != nullptr) *read = 0;
    if ((m_modes & FILE_MODE_READ) == 0) return io_Unsupported();
    if (buffer == nullptr && size != 0) {
        IoReportError(IoError::BadParameter);
        return false;
    }
    // Returns before InternalRead and NotifySuccess, so an empty read leaves the device's last
    // error as it was.
    if (size == 0) return true;
    uint32_t count = 0;
    if (!InternalRead(buffer, size, count)) return false;
    if (read != nullptr) *read = count;
    m_device->NotifySuccess(this);
    return true;
}

bool File::ReadyToRead(uint64_t& bytes) {
    if ((m_modes & FILE_MODE_READ) == 0) return io_Unsupported();
    if (!InternalReadyToRead(bytes)) return false;
    m_device->NotifySuccess(this);
    return true;
}

bool File::Seek(const uint64_t& position) {
    if ((m_modes & FILE_MODE_POSITION) == 0) return io_Unsupported();
    return InternalSeek(position);
}

bool File::GetPos(uint64_t& position) {
    if ((m_modes & FILE_MODE_POSITION) == 0) return io_Unsupported();
    return InternalGetPos(position);
}

// ---------------------------------------------------------------------------
// Aliases
// ---------------------------------------------------------------------------

DeviceAliasInterface::~DeviceAliasInterface() = default;

DeviceAlias::~DeviceAlias() = default;

// The name is cut to 255 characters and m_name points into this object. The target is not copied
// and must stay alive while the alias uses it. A null or empty name leaves IsSet false.
void DeviceAlias::Set(const char* name, const char* target) {
    std::strncpy(m_buffer, name != nullptr ? name : "", kNameBytes - 1);
    m_buffer[kNameBytes - 1] = '\0';
    m_name = m_buffer;
    m_target = target;
}

void DeviceAlias::Clear() {
    m_buffer[0] = '\0';
    m_name = nullptr;
    m_target = nullptr;
}

}  // namespace Vorn
