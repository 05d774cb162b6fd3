// Files of the asynchronous device and the prefetching stream over them.
// An AsynchFile is a window (start, size) on the device with a read
// position: a blocking Read built on one request, and Fetch, which queues the
// next bytes and returns a request identifier. AsynchStream keeps one fetch
// in flight ahead of its reader and hands the fetched cluster pieces out
// without ever blocking; it belongs to one reader thread and has no lock.
#pragma once

#include <cstdint>

#include "foundation/io/asynch_device.h"
#include "foundation/io/device.h"

namespace Vorn {

class AsynchFile : public File {
public:
    enum PriorityLevel : int32_t { kPriorityNormal = 0, kPriorityHigh = 1 };
    static constexpr int32_t kModes = FILE_MODE_READ | FILE_MODE_READ_HINT | FILE_MODE_POSITION;

    // handle: the file entry when the device caches open files, else the
    // low-level handle.
    AsynchFile(AsynchDevice& device, void* handle, uint64_t start, uint64_t size);
    ~AsynchFile() override;

    // Queues the next bytes (at most `size`) from the position, which moves
    // on at once. 0 (OutOfRange) at or past the end.
    uint32_t Fetch(uint32_t size, AsynchCallback callback, void* userData,
                   PriorityLevel priority);
    bool PollData(uint32_t identifier, MBuf*& chain, uint32_t timeout);
    bool Cancel(uint32_t identifier, bool force);

    // Without the mode checks of File.
    bool GetPos(uint64_t& position) { return InternalGetPos(position); }
    uint64_t GetFileSize() { return InternalGetFileSize(); }
    using File::Seek;

    void SetFilenameHash(const char* name);
    uint32_t GetFilenameHash() const { return m_nameHash; }
    uint64_t GetStart() const { return m_start; }
    uint64_t GetAlignedSize() const { return m_alignedSize; }
    void* GetHandle() const { return m_handle; }
    AsynchDevice& GetAsynchDevice() const { return *static_cast<AsynchDevice*>(m_device); }

protected:
    bool InternalRead(void* buffer, uint32_t size, uint32_t& read) override;
    bool InternalWrite(const void* buffer, uint32_t size, uint32_t& written) override;
    bool InternalReadyToRead(uint64_t& bytes) override;
    // File::END moves to the end; beyond the size is OutOfRange.
    bool InternalSeek(const uint64_t& position) override;
    bool InternalGetPos(uint64_t& position) override;
    uint64_t InternalGetFileSize() override;
    bool InternalIsEof() override;

private:
    friend class AsynchDevice;

    AsynchFile* m_openNext = nullptr;
    AsynchFile* m_openPrev = nullptr;
    uint64_t m_position = 0;
    uint64_t m_size;
    uint64_t m_start;
    uint64_t m_alignedSize;
    void* m_handle;
    uint32_t m_nameHash = 0;
};

// Opens asynchronous files by path (aliases resolved, a reading device).
class AsynchDeviceManager {
public:
    static AsynchDeviceManager* pRef;

    void Constructor() {}
    void Destructor() {}

    // Null without a device; DeviceNotFound when the device is of another
    // kind.
    AsynchFile* Open(const char* path);
    void Close(AsynchFile* file);
};

// A buffered input stream: Read and Skip walk the current buffer and reload
// it from the derived class when it is used up.
class InputStreamInterface {
public:
    InputStreamInterface() = default;
    InputStreamInterface(const InputStreamInterface&) = delete;
    InputStreamInterface& operator=(const InputStreamInterface&) = delete;
    virtual ~InputStreamInterface();

    // Copies what is ready, at most n bytes; never waits. The destination
    // may be null only when n is 0.
    uint32_t Read(void* destination, uint32_t n);
    uint32_t Skip(uint32_t n);

    static uint32_t CopyFunction(unsigned char* destination, const unsigned char* source,
                                 uint32_t n);
    static uint32_t SkipFunction(unsigned char* destination, const unsigned char* source,
                                 uint32_t n);

protected:
    virtual void InternalFlush() = 0;
    virtual void InternalReload() = 0;

    const unsigned char* m_cursor = nullptr;
    uint32_t m_left = 0;

private:
    using StepFunction = uint32_t (*)(unsigned char*, const unsigned char*, uint32_t);
    uint32_t Walk(unsigned char* destination, uint32_t n, StepFunction step);
};

class AsynchStream : public InputStreamInterface {
public:
    static constexpr uint64_t kNoEnd = ~0ull;

    // The window end saturates at kNoEnd: a length of kNoEnd means "to the
    // file's end".
    AsynchStream(uint32_t prefetchSize, uint64_t windowStart, uint64_t windowLength,
                 bool highPriority);
    ~AsynchStream() override;

    // Closes an owned file first; owns the new one even when the open failed.
    [[nodiscard]] bool SetFile(const char* path);
    void SetFile(AsynchFile* file, bool owns);
    AsynchFile* GetFile() const { return m_file; }
    void SetPrefetchSize(uint32_t bytes) { m_prefetchSize = bytes; }
    // Needs a file.
    void InitStream(uint64_t start, uint64_t length);
    // Needs a file. Inside the buffered range it skips; elsewhere it flushes
    // and restarts there. False (OutOfRange) beyond the file.
    [[nodiscard]] bool Seek(uint64_t target);
    // Bytes Read can deliver now; never starts a fetch.
    uint32_t ReadyToRead();
    // Collects the fetch in flight (timeout in ms, passed to the device).
    void PollData(uint32_t timeout);
    // A fetch failed once retries had ended: no more bytes will come, and a
    // reader waiting for them must stop.
    bool Failed() const { return m_failed; }

protected:
    void InternalFlush() override;
    void InternalReload() override;

private:
    // Fetches the next window unless the ready bytes and `held` more
    // already fill it.
    void StartFetch(uint32_t held = 0);
    // Makes the first ready piece current; false when none is ready.
    bool TakeReady();
    void FreeReady();
    void CloseFile();

    bool m_ownsFile = false;
    AsynchFile* m_file = nullptr;
    MBuf* m_readyFirst = nullptr;
    MBuf* m_readyLast = nullptr;
    MBuf* m_current = nullptr;
    uint32_t m_readyBytes = 0;
    uint32_t m_prefetchSize;
    uint32_t m_pendingId = 0;
    uint64_t m_pendingSize = 0;
    uint64_t m_windowEnd;
    uint64_t m_windowPosition;
    int32_t m_priority;
    bool m_failed = false;
};

}  // namespace Vorn
