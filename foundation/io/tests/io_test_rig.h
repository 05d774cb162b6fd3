// Test support for foundation/io: the memory system and the device managers
// for one test, a recorder of reported errors, a disc folder under /tmp, and
// a device over memory whose reads can be held, failed and logged.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/io/asynch_platform.h"
#include "foundation/io/device.h"
#include "foundation/memory/memory.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace iotest {

// Spins (yielding, without the clock) until the condition holds; false after
// ten real seconds, so that a fault fails the test instead of hanging it.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        OSYieldThread();
    }
    return true;
}

// Every code reported through the error callback, in order.
class ErrorRecorder {
public:
    ErrorRecorder() {
        s_self = this;
        Vorn::IoSetErrorCallbackSlot(&s_slot);
    }
    ~ErrorRecorder() {
        Vorn::IoSetErrorCallbackSlot(nullptr);
        s_self = nullptr;
    }
    std::vector<uint32_t> Codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }
    // Codes other than "Ok", which every success reports.
    std::vector<uint32_t> Errors() {
        std::vector<uint32_t> out;
        for (uint32_t c : Codes()) {
            if (c != 0) out.push_back(c);
        }
        return out;
    }
    bool Saw(Vorn::IoError code) {
        for (uint32_t c : Codes()) {
            if (c == static_cast<uint32_t>(code)) return true;
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_codes.clear();
    }

private:
    static void Callback(bool read, uint32_t& error) {
        ErrorRecorder* self = s_self;
        if (self == nullptr) return;
        std::lock_guard<std::mutex> guard(self->m_lock);
        if (read) {
            error = self->m_codes.empty() ? 0 : self->m_codes.back();
        } else {
            self->m_codes.push_back(error);
        }
    }

    static inline ErrorRecorder* s_self = nullptr;
    static inline Vorn::ThreadErrorCallbackSlot s_slot{&ErrorRecorder::Callback};
    std::mutex m_lock;
    std::vector<uint32_t> m_codes;
};

// The memory system, the device manager and the asynchronous device manager.
class Rig {
public:
    Rig() {
        OSInit();
        OSResetArenas();
        Vorn::MemStartUp();
        Vorn::DeviceManager::pRef = &m_devices;
        m_devices.Constructor();
        Vorn::AsynchDeviceManager::pRef = &m_asynch;
    }
    ~Rig() {
        Vorn::AsynchDeviceManager::pRef = nullptr;
        m_devices.Destructor();
        Vorn::DeviceManager::pRef = nullptr;
        Vorn::MemShutDown();
        OSSetClockMode(OSClockMode::Real);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Vorn::DeviceManager& Devices() { return m_devices; }

private:
    Vorn::DeviceManager m_devices;
    Vorn::AsynchDeviceManager m_asynch;
};

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// Host memory aligned to 32 bytes, for destinations of direct reads.
class AlignedBlock {
public:
    explicit AlignedBlock(size_t n)
        : m_size(n), m_data(static_cast<uint8_t*>(aligned_alloc(32, (n + 31) / 32 * 32))) {}
    ~AlignedBlock() { free(m_data); }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    uint8_t* data() { return m_data; }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    uint8_t* m_data;
};

// A disc folder under /tmp, mounted while the object lives.
class TempDisc {
public:
    TempDisc() {
        char name[] = "/tmp/io_test_XXXXXX";
        m_root = mkdtemp(name) ? name : "";
    }
    ~TempDisc() {
        DVDHostResetFaults();
        DVDHostSetRoot(nullptr);
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    TempDisc(const TempDisc&) = delete;
    TempDisc& operator=(const TempDisc&) = delete;

    const std::string& Root() const { return m_root; }
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = m_root + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    bool Mount() const { return DVDHostSetRoot(m_root.c_str()); }

private:
    std::string m_root;
};

// A device over memory, drive "mem:". Files are laid out one after another
// from `firstStart` (not cluster-aligned by default), each on a 32-byte
// boundary. Reads run on the device thread; they can wait at a gate, fail a
// given number of times, and are logged.
class MemoryDevice : public Vorn::AsynchDevice {
public:
    explicit MemoryDevice(uint64_t firstStart = 3 * 32) : AsynchDevice("mem:", nullptr) {
        SetDriveName("mem:\0");
        m_nextStart = firstStart;
    }
    // The read held at the drive stays held while the device shuts down, so
    // that the shutdown's cancel, not the release, ends it; reads that start
    // after this are not held.
    ~MemoryDevice() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closing = true;
        }
        Shutdown();
    }

    uint32_t GetID() const override {
        static const uint32_t id = AllocateTypeId();
        return id;
    }

    void AddFile(const std::string& name, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_files.push_back({name, m_nextStart, std::move(bytes)});
        m_nextStart += (m_files.back().bytes.size() + 31) / 32 * 32 + 32;
    }

    void HoldReads(bool hold) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = hold;
        m_changed.notify_all();
    }
    // The next `count` low-level reads fail with `error`.
    void FailReads(uint32_t count, uint32_t error = 10) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failCount = count;
        m_failError = error;
    }
    // True once a read waits at the closed gate.
    bool ReadIsHeld() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held;
    }
    void WaitUntilHeld() {
        while (!ReadIsHeld()) OSYieldThread();
    }
    struct LoggedRead {
        uint64_t offset;
        uint32_t size;
        const void* destination;
    };
    std::vector<LoggedRead> Log() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }
    uint32_t Opens() const { return m_opens.load(); }
    uint32_t Closes() const { return m_closes.load(); }
    std::atomic<uint32_t> polls{0};

protected:
    bool LLOpen(const char* name, uint32_t driveLength, uint64_t& start, uint64_t& size,
                void*& handle) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (MemFile& f : m_files) {
            if (f.name == name + driveLength) {
                start = f.start;
                size = f.bytes.size();
                handle = &f;
                m_opens.fetch_add(1);
                return true;
            }
        }
        NotifyError(nullptr, Vorn::IoError::FileNotFound);
        return false;
    }
    void LLClose(void*) override { m_closes.fetch_add(1); }
    void LLBlockingRead(const _read_request& request) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_held = m_hold && !m_closing;
        m_changed.wait(guard, [this] { return !m_held || !m_hold || m_cancelled; });
        m_held = false;
        m_log.push_back({request.offset, request.size, request.destination});
        if (m_cancelled) {
            m_cancelled = false;
            m_result = static_cast<uint32_t>(Vorn::IoError::OperationAborted);
            return;
        }
        if (m_failCount > 0) {
            --m_failCount;
            m_result = m_failError;
            return;
        }
        const MemFile& f = *static_cast<MemFile*>(request.handle);
        auto* out = static_cast<uint8_t*>(request.destination);
        for (uint32_t i = 0; i < request.size; ++i) {
            const uint64_t at = request.offset + i - f.start;
            out[i] = at < f.bytes.size() ? f.bytes[at] : 0;
        }
        m_result = 0;
    }
    void LLCancel(void*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_held) {
            m_cancelled = true;
            m_changed.notify_all();
        }
    }
    uint32_t LLGetReadResult(_read_request*) override { return m_result; }
    void LLPolling() override { polls.fetch_add(1); }

private:
    struct MemFile {
        std::string name;
        uint64_t start;
        std::vector<uint8_t> bytes;
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<MemFile> m_files;  // opened files keep their address
    uint64_t m_nextStart;
    bool m_hold = false;
    bool m_held = false;
    bool m_closing = false;
    bool m_cancelled = false;
    uint32_t m_failCount = 0;
    uint32_t m_failError = 10;
    uint32_t m_result = 0;
    std::vector<LoggedRead> m_log;
    std::atomic<uint32_t> m_opens{0};
    std::atomic<uint32_t> m_closes{0};
};

// The memory system, the managers, a disc folder and the disc device with
// its aliases, as the library's start makes them. Tests that want the
// virtual clock set it before Start.
class DiscRig {
public:
    DiscRig() = default;
    ~DiscRig() {
        m_factory.reset();
        Vorn::DeviceFactory::pRef = nullptr;
    }
    DiscRig(const DiscRig&) = delete;
    DiscRig& operator=(const DiscRig&) = delete;

    TempDisc& Disc() { return m_disc; }
    bool Start() {
        if (!m_disc.Mount()) return false;
        m_factory.emplace();
        Vorn::DeviceFactory::pRef = &*m_factory;
        if (!m_factory->InitDiscDevice(Vorn::RunTimeConfig::Get())) return false;
        m_factory->Constructor();
        return true;
    }
    Vorn::AsynchPlatformSpecific& Device() { return m_factory->GetDiscDevice(); }
    Vorn::DeviceManager& Devices() { return m_rig.Devices(); }
    ErrorRecorder& Errors() { return m_errors; }

private:
    Rig m_rig;
    ErrorRecorder m_errors;
    TempDisc m_disc;
    std::optional<Vorn::DeviceFactory> m_factory;
};

}  // namespace iotest
