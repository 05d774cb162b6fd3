// Devices, files and the device manager: a path with a drive prefix
// ("game:sound\bin\AudioInfo.bin") is resolved through drive aliases to a
// registered device, which opens it as a File. One error protocol for all:
// a failing device operation stores its code as the device's last error,
// reports it and calls the device's notification hook; the next success
// clears it. The manager's lists are guarded by its own lock; devices and
// files are used from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/io/io_error.h"
#include "foundation/thread/sync.h"

namespace Vorn {

class DeviceInterface;
class DeviceManager;
class File;

// File modes (bit set passed to Open and kept by files and devices).
constexpr int32_t FILE_MODE_READ = 0x01;      // Read and ReadyToRead need it
constexpr int32_t FILE_MODE_READ_HINT = 0x08;  // passed by readers with 0x01
constexpr int32_t FILE_MODE_POSITION = 0x20;  // Seek and GetPos need it
constexpr int32_t FILE_MODE_DISC = 0x80;      // advertised by the disc device

// Paths of the path operations. No device of this program implements those
// operations, so a path only has to name itself.
class PathInterface {
public:
    virtual ~PathInterface();
    virtual const char* GetString() const = 0;
};

class PathIteratorInterface {
public:
    virtual ~PathIteratorInterface();
};

// Notification hook: (user data, device, file or null, error code).
using DeviceErrorHook = void (*)(void* userData, DeviceInterface* device, File* file,
                                 uint32_t error);

class DeviceInterface {
public:
    static constexpr uint32_t kDriveNameBytes = 32;
    static constexpr uint32_t kDefaultModes = 0xA9;

    // The name (at most 31 characters kept) becomes the single drive name.
    DeviceInterface(const char* typeTag, const char* name);
    DeviceInterface(const DeviceInterface&) = delete;
    DeviceInterface& operator=(const DeviceInterface&) = delete;
    virtual ~DeviceInterface();

    virtual bool GetSupportedFileMode(const char* name, uint32_t driveLength, int32_t& modes) = 0;
    virtual File* GetFileByNo(uint32_t index) = 0;
    virtual uint32_t GetID() const = 0;
    // Path operations: unsupported unless a device overrides them (error
    // Unsupported, false; the time queries -1).
    virtual bool GetSupportedPathMode(const PathInterface& path, int32_t& modes);
    virtual bool SetSupportedPathMode(const PathInterface& path, const int32_t& modes);
    virtual bool Exist(const PathInterface& path);
    virtual bool IsDirectory(const PathInterface& path);
    virtual bool IsFile(const PathInterface& path);
    virtual bool FileCreate(const PathInterface& path);
    virtual bool DirectoryCreate(const PathInterface& path);
    virtual int32_t GetAccessTime(const PathInterface& path);
    virtual int32_t GetCreationTime(const PathInterface& path);
    virtual int32_t GetModificationTime(const PathInterface& path);
    virtual bool Touch(const PathInterface& path);
    virtual bool Delete(const PathInterface& path);
    virtual bool Copy(const PathInterface& from, const PathInterface& to);
    virtual bool Move(const PathInterface& from, const PathInterface& to);
    virtual PathIteratorInterface* GetIterator(const PathInterface& path, const char* pattern);
    virtual void DestroyIterator(PathIteratorInterface* iterator);
    // name: formatted name with its drive; the file name proper starts after
    // driveLength characters.
    virtual File* Open(const char* name, uint32_t driveLength, int32_t modes) = 0;
    virtual void Close(File* file) = 0;

    // Names one after another, each ending in a zero byte, the list ending in
    // an empty name. A list that does not fit 32 bytes is refused (false,
    // BadParameter) and the names stay as they were.
    bool SetDriveName(const char* names);
    // Null when index is not below the count.
    const char* GetDriveName(uint32_t index) const;
    uint32_t GetDriveNameCount() const { return m_driveNameCount; }
    // The first drive name (in stored order) that starts the path.
    bool MatchDrive(const char* path, uint32_t& index) const;
    // Replaces the other separator by the device's, in place.
    void FormatFileName(char* name) const;
    // strcmp-like, with the device's case rule and '/' equal to '\'; n = 0
    // compares whole strings.
    int32_t CompareFileName(const char* a, const char* b, uint32_t n) const;

    const char* GetTypeTag() const { return m_typeTag; }
    const char* GetName() const { return m_name; }
    uint32_t GetSupportedModes() const { return m_supportedModes; }
    uint32_t GetLastError() const { return m_lastError.load(std::memory_order_relaxed); }
    void SetErrorHook(DeviceErrorHook hook, void* userData);
    void SetCaseSensitive(bool caseSensitive) { m_caseSensitive = caseSensitive; }
    void SetSeparator(char separator) { m_separator = separator; }

    // The error protocol: store, report, notify.
    void NotifyError(File* file, uint32_t code);
    void NotifyError(File* file, IoError code) { NotifyError(file, static_cast<uint32_t>(code)); }
    // The success epilogue: clears the last error, reports "Ok", and calls
    // the hook with 0 when an error had been recorded.
    void NotifySuccess(File* file);

    // Class identifiers in order of first use, from 1.
    static uint32_t AllocateTypeId();

protected:
    uint32_t m_supportedModes = kDefaultModes;

private:
    friend class DeviceManager;

    DeviceInterface* m_next = nullptr;
    DeviceInterface* m_prev = nullptr;
    bool m_linked = false;
    const char* m_typeTag;
    const char* m_name;
    char m_driveNames[kDriveNameBytes] = {};
    uint32_t m_driveNameCount = 0;
    DeviceErrorHook m_hook = nullptr;
    void* m_hookUserData = nullptr;
    bool m_caseSensitive = false;
    char m_separator = '/';
    std::atomic<uint32_t> m_lastError{0};
};

// An open file of some device; destroyed by its device's Close.
class File {
public:
    static constexpr uint64_t BEGIN = 0;
    static constexpr uint64_t END = ~0ull;

    explicit File(DeviceInterface& device);
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // read (optional) receives the count read, 0 on failure. A zero size
    // succeeds without reading; a null buffer with a size is BadParameter.
    [[nodiscard]] bool Read(void* buffer, uint32_t size, uint32_t* read);
    bool ReadyToRead(uint64_t& bytes);
    [[nodiscard]] bool Seek(const uint64_t& position);
    bool GetPos(uint64_t& position);

    DeviceInterface* GetDevice() const { return m_device; }
    int32_t GetModes() const { return m_modes; }

protected:
    virtual bool InternalRead(void* buffer, uint32_t size, uint32_t& read) = 0;
    virtual bool InternalWrite(const void* buffer, uint32_t size, uint32_t& written) = 0;
    virtual bool InternalReadyToRead(uint64_t& bytes) = 0;
    virtual bool InternalSeek(const uint64_t& position) = 0;
    virtual bool InternalGetPos(uint64_t& position) = 0;
    virtual uint64_t InternalGetFileSize() = 0;
    virtual bool InternalIsEof() = 0;

public:
    virtual ~File();

protected:
    File* m_next = nullptr;
    File* m_prev = nullptr;
    DeviceInterface* m_device;
    int32_t m_modes = 0;
};

// A drive alias: a name ("game:") standing for a target ("disk:").
class DeviceAliasInterface {
public:
    DeviceAliasInterface() = default;
    DeviceAliasInterface(const DeviceAliasInterface&) = delete;
    DeviceAliasInterface& operator=(const DeviceAliasInterface&) = delete;
    virtual ~DeviceAliasInterface();

    const char* GetAliasName() const { return m_name; }
    const char* GetTarget() const { return m_target; }

protected:
    const char* m_name = nullptr;
    const char* m_target = nullptr;

private:
    friend class DeviceManager;

    DeviceAliasInterface* m_next = nullptr;
    DeviceAliasInterface* m_prev = nullptr;
    bool m_linked = false;
};

// An alias keeping its own copy of the name; the target is borrowed.
class DeviceAlias : public DeviceAliasInterface {
public:
    static constexpr uint32_t kNameBytes = 256;

    ~DeviceAlias() override;
    // Copies at most 255 characters of the name.
    void Set(const char* name, const char* target);
    bool IsSet() const { return m_buffer[0] != '\0'; }
    void Clear();

private:
    char m_buffer[kNameBytes] = {};
};

class DeviceManager {
public:
    static constexpr uint32_t kPathBytes = 256;

    static DeviceManager* pRef;

    DeviceManager() = default;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    void Constructor();
    void Destructor();

    // Null with DeviceNotFound, or Unsupported when a device answered to the
    // drive but lacked a requested mode.
    File* Open(const char* path, int32_t modes);
    void Close(File* file);
    // The file-exists test: modes in are the requested ones.
    bool GetSupportedFileMode(const char* path, int32_t& modes);
    // Resolution and search without a report.
    DeviceInterface* FindDevice(const char* path, char* out, uint32_t outSize,
                                uint32_t& driveLength, int32_t modes);
    // Replaces a leading alias by its target, repeatedly. A chain longer than
    // the loaded aliases (a loop) resolves to the empty path.
    void ResolvePath(const char* path, char* out, uint32_t outSize);
    DeviceInterface* SearchForDevice(const char* name, uint32_t& driveLength, int32_t modes);

    // Conflict (false) when a device of the same modes answers to one of the
    // new device's drives.
    [[nodiscard]] bool LoadDevice(DeviceInterface& device);
    void UnloadDevice(DeviceInterface& device);
    // Conflict (false) when the name is a device's drive, or when the alias
    // would close a loop of aliases.
    [[nodiscard]] bool LoadAlias(DeviceAliasInterface& alias);
    void UnloadAlias(DeviceAliasInterface& alias);

    static void ErrorNotifyCb(void* userData, DeviceInterface* device, File* file, uint32_t error);

    uint32_t GetChangeCounter() const { return m_changeCounter.load(std::memory_order_relaxed); }
    uint32_t GetAliasCount();

private:
    void BumpChangeCounter();
    // The first alias whose name starts the path (case ignored); under lock.
    DeviceAliasInterface* FindAliasLocked(const char* path) const;
    bool ResolveDepth(const char* path, char* out, uint32_t outSize, uint32_t depth);
    // The device and alias lists are intrusive (m_next, m_prev, m_linked);
    // both called under the lock.
    template <class Node>
    static void LinkLast(Node& node, Node*& first, Node*& last);
    template <class Node>
    static void Unlink(Node& node, Node*& first, Node*& last);

    DeviceInterface* m_firstDevice = nullptr;
    DeviceInterface* m_lastDevice = nullptr;
    DeviceAliasInterface* m_firstAlias = nullptr;
    DeviceAliasInterface* m_lastAlias = nullptr;
    uint32_t m_aliasCount = 0;
    BlockingLock m_lock;
    std::atomic<bool> m_modeMismatch{false};
    std::atomic<uint32_t> m_changeCounter{0};
};

}  // namespace Vorn
