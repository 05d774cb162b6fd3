// The fuzz targets' device: an asynchronous device over one archive in
// memory. Each run's archive gets device offsets of its own, so the
// device's cluster cache never hands out bytes of an earlier run.
#include "cmake/fuzz_seeds.h"
#include "engine/base/bigfile/fuzz/big_fuzz_rig.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/io/asynch_device.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"

namespace bigfuzz {

namespace {

class FuzzDevice : public Vorn::AsynchDevice {
public:
    FuzzDevice() : AsynchDevice("fuzz:", nullptr) { SetDriveName("fuzz:\0"); }
    ~FuzzDevice() override { Shutdown(); }

    uint32_t GetID() const override {
        static const uint32_t id = AllocateTypeId();
        return id;
    }
    void Set(const uint8_t* bytes, size_t size) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes.assign(bytes, bytes + size);
        m_start += uint64_t{1} << 33;
    }

protected:
    bool LLOpen(const char*, uint32_t, uint64_t& start, uint64_t& size, void*& handle) override {
        std::lock_guard<std::mutex> guard(m_lock);
        start = m_start;
        size = m_bytes.size();
        handle = this;
        return true;
    }
    void LLClose(void*) override {}
    void LLBlockingRead(const _read_request& request) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Bytes past the archive read as zeros. One copy, not a loop of
        // compared bytes: the rig's own comparisons cost every run and
        // reach nothing of the reader.
        auto* out = static_cast<uint8_t*>(request.destination);
        const uint64_t size = m_bytes.size();
        const uint64_t from = request.offset - m_start;
        const uint64_t have = from < size ? std::min<uint64_t>(size - from, request.size) : 0;
        if (have > 0) std::memcpy(out, m_bytes.data() + from, have);
        std::memset(out + have, 0, request.size - have);
    }
    uint32_t LLGetReadResult(_read_request*) override { return 0; }

private:
    std::mutex m_lock;
    std::vector<uint8_t> m_bytes;
    uint64_t m_start = 0;
};

BigfileSession* g_session = nullptr;
FuzzDevice* g_device = nullptr;

// Most fuzz inputs are refused with a log line; writing each one costs the
// run a system call per input and tells nothing a crash would not.
void DropLine(uint32_t, eMSGSeverity, const char*) {}

void StartOnce() {
    if (g_session != nullptr) return;
    LOG_SetSink(&DropLine);
    g_session = new BigfileSession();
    if (!g_session->Start(nullptr, 1u << 20)) __builtin_trap();
    g_device = new FuzzDevice();
    // 32-byte granules, 32 KiB clusters, 16 clusters, MBufs and requests
    // grown on demand, no cache of open files, 2 retries.
    Vorn::AsynchDeviceConfig config;
    config.cacheOpenFiles = false;
    if (!g_device->Init(config) ||
        !Vorn::DeviceManager::pRef->LoadDevice(*g_device)) {
        __builtin_trap();
    }
}

}  // namespace

void Serve(const uint8_t* bytes, size_t size) {
    StartOnce();
    g_device->Set(bytes, size);
}

BFManager& Manager() { return g_session->Manager(); }

namespace {

BigWriter::Bytes Filler(size_t n, uint8_t seed) {
    BigWriter::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + (i / 7 + seed) % 11);
    return b;
}

BigWriter::BinWriter SeedBin(uint32_t blockSize) {
    BigWriter::BinWriter bin(blockSize);
    bin.SetModes({BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored, BigWriter::BlockMode::Twice});
    for (uint8_t i = 0; i < 6; ++i) bin.AddRecord(0x11000001u + i, Filler(40 + 90 * i, i));
    return bin;
}

uint32_t Le32(const BigWriter::Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

void Set32(BigWriter::Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Save(const std::string& folder, const std::string& name, const BigWriter::Bytes& bytes) {
    (void)fuzzseeds::Write(folder, name, bytes);
}

}  // namespace

void WriteSeeds(bool archives) {
    const char* folder = fuzzseeds::Folder("BIG_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    std::string error;
    if (!archives) {
        for (uint32_t blockSize : {64u, 300u}) {
            BigWriter::Bytes content;
            if (!SeedBin(blockSize).Build(&content, &error)) continue;
            for (uint8_t choice = 0; choice < 3; ++choice) {
                BigWriter::Bytes input = content;
                input.push_back(choice);
                Save(folder, "bin_" + std::to_string(blockSize) + "_" + std::to_string(choice), input);
            }
        }
        return;
    }
    for (uint32_t version : {42u, 43u}) {
        for (bool linked : {true, false}) {
            BigWriter::ArchiveWriter w(version);
            w.SetLinkedDescriptors(linked);
            w.AddFile(0x11000001, Filler(30, 1));
            w.AddFile(0x11000002, {1, 0, 0, 0, 5, 5, 5, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 'd'});
            w.AddEmptySlot();
            w.AddBranch(0x22000001, {0x11000001, 0, 0, 0, 0, 0, 0, 0x11000002});
            w.NewTable();
            w.AddFile(0x11000001, Filler(12, 2));
            if (!w.AddBin(0x33000001, SeedBin(200), &error)) continue;
            w.AddWorldList({0x3E000001, "seed", {0x11000001, 0x11000002}});
            w.SetVersionTag("seed");
            BigWriter::Bytes bytes;
            if (!w.Build(&bytes, &error)) continue;
            const std::string name =
                "archive_" + std::to_string(version) + (linked ? "_linked" : "_row");
            Save(folder, name, bytes);
            if (!linked || version != 43) continue;
            // Faults the format does not refuse an archive for: the second
            // table's first entry past the end, and the first descriptor
            // linked to itself under a count of three.
            const size_t desc0 = 88;
            const uint32_t entries1 = Le32(bytes, desc0 + 12);
            BigWriter::Bytes outside = bytes;
            Set32(&outside, entries1, static_cast<uint32_t>(outside.size()) - 2);
            Save(folder, name + "_entry_outside", outside);
            BigWriter::Bytes loop = bytes;
            Set32(&loop, desc0 + 12, static_cast<uint32_t>(desc0 + 24));
            Set32(&loop, 36, 3);
            Save(folder, name + "_loop", loop);
        }
    }
}

}  // namespace bigfuzz
