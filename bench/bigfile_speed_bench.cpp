// Speed-mode reading of a bin file of 64 MiB and more (128 MiB of records
// in LZO, stored and twice-packed blocks of 64 KiB) through the engine's
// road (archive, disc device, prefetching stream, block decoder, record
// fetches) against its bound: one plain read of the same bin file from the
// host plus liblzo2 decompression of the same blocks. Both read a warm file
// from the host's page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bigfile/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

constexpr uint32_t kBinKey = 0x33000001;
// Records packing about 2:1 make a bin file of about 68 MiB.
constexpr size_t kDecodedBytes = 128u << 20;

struct Fixture {
    std::string folder;
    std::string archivePath;
    uint64_t binOffset = 0;  // the bin file's length word in the archive
    uint32_t binBytes = 0;   // its content
    size_t decoded = 0;      // the decoded stream: record heads and data
    size_t recordBytes = 0;  // the records' data alone
    uint32_t records = 0;
    BigfileSession session;
    BFArchive* archive = nullptr;
};

// Text-like records: words and numbers from a fixed seed, so that LZO packs
// them about as well as it packs game data.
BigWriter::Bytes Record(std::mt19937& rng, size_t size) {
    static const char* const kWords[] = {"object", "matrix", "visual", "track", "key",
                                         "light", "0.000", "1.000", "-0.500", "gizmo"};
    BigWriter::Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char* word = kWords[rng() % 10];
        out.insert(out.end(), word, word + std::strlen(word));
        out.push_back(rng() % 4 == 0 ? '\n' : ' ');
        if (rng() % 3 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture();
        char pattern[] = "/tmp/bigfile_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        f->folder = pattern;
        f->archivePath = f->folder + "/bench.bf";
        std::mt19937 rng(1234);
        BigWriter::BinWriter bin(65536);
        bin.SetModes({BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored,
                      BigWriter::BlockMode::Twice});
        size_t total = 0;
        while (total < kDecodedBytes) {
            const size_t size = 2000 + rng() % 120'000;
            bin.AddRecord(0x11000000 + f->records++, Record(rng, size));
            total += size;
        }
        f->recordBytes = total;
        f->decoded = bin.Decoded().size();
        if (lzo_init() != LZO_E_OK) std::abort();
        BigWriter::ArchiveWriter writer;
        writer.AddFile(0x11000000, {1, 2, 3, 4});
        std::string error;
        if (!writer.AddBin(kBinKey, bin, &error) || !writer.WriteFile(f->archivePath, &error)) std::abort();
        if (!f->session.Start(f->folder.c_str())) std::abort();
        f->archive = f->session.Manager().OpenArchive("bench.bf", 1);
        if (f->archive == nullptr) std::abort();
        f->binOffset = f->archive->SearchKeyToPos(kBinKey);
        f->binBytes = f->archive->GetBinFileSize(kBinKey) - 4;
        atexit([] { std::filesystem::remove_all(Get().folder); });
        return f;
    }();
    return *fixture;
}

// The engine's road: every record of the bin file, fetched in order.
size_t SpeedModePass(Fixture& f) {
    BFManager& manager = f.session.Manager();
    manager.BeginSpeedMode(kBinKey);
    LOA_OverrideKeyChecks(true);
    size_t bytes = 0;
    uint32_t size = 0;
    while (char* data = manager.IOFetchFile(&size, f.archive)) {
        benchmark::DoNotOptimize(data[0]);
        bytes += size;
    }
    LOA_OverrideKeyChecks(false);
    manager.EndSpeedMode();
    return bytes;
}

uint32_t Le32(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The bound: the bin file read in one go, then each block decoded into a
// window with liblzo2 (twice-packed blocks through a scratch buffer).
size_t ReadPlusLzoPass(Fixture& f, std::vector<uint8_t>& file, std::vector<uint8_t>& window,
                       std::vector<uint8_t>& scratch) {
    const int fd = open(f.archivePath.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    file.resize(f.binBytes);
    if (pread(fd, file.data(), f.binBytes, static_cast<off_t>(f.binOffset + 4)) != static_cast<ssize_t>(f.binBytes)) {
        std::abort();
    }
    close(fd);
    size_t bytes = 0;
    for (size_t at = 0; at + 4 <= file.size();) {
        const uint32_t unpacked = Le32(&file[at]);
        if (unpacked == 0) break;
        const uint32_t word = Le32(&file[at + 4]);
        const uint32_t packed = word & 0x7FFFFFFF;
        const uint8_t* data = &file[at + 8];
        lzo_uint out = unpacked;
        if (packed >= unpacked) {
            std::memcpy(window.data(), data, unpacked);
        } else if (word & 0x80000000u) {
            lzo_uint middle = scratch.size();
            lzo1x_decompress_safe(data, packed, scratch.data(), &middle, nullptr);
            lzo1x_decompress_safe(scratch.data(), middle, window.data(), &out, nullptr);
        } else {
            lzo1x_decompress_safe(data, packed, window.data(), &out, nullptr);
        }
        benchmark::DoNotOptimize(window[0]);
        bytes += unpacked;
        at += 8 + packed;
    }
    return bytes;
}

void BM_BigfileReadPlusLzo(benchmark::State& state) {
    Fixture& f = Get();
    std::vector<uint8_t> file, window(1u << 20), scratch(131072);
    for (auto _ : state) benchmark::DoNotOptimize(ReadPlusLzoPass(f, file, window, scratch));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.decoded));
    state.counters["bin_file_MiB"] = static_cast<double>(f.binBytes) / (1 << 20);
}

// Reports "vs_read_plus_lzo": speed mode's throughput over the bound's, both
// timed here for the same number of passes.
void BM_BigfileSpeedMode(benchmark::State& state) {
    Fixture& f = Get();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        bytes = SpeedModePass(f);
        ours += Clock::now() - start;
    }
    if (bytes != f.recordBytes) state.SkipWithError("speed mode did not read every record");
    std::vector<uint8_t> file, window(1u << 20), scratch(131072);
    const auto start = Clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
        benchmark::DoNotOptimize(ReadPlusLzoPass(f, file, window, scratch));
    }
    const Clock::duration bound = Clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.decoded));
    state.counters["records"] = f.records;
    state.counters["vs_read_plus_lzo"] =
        std::chrono::duration<double>(bound).count() / std::chrono::duration<double>(ours).count();
}

BENCHMARK(BM_BigfileReadPlusLzo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigfileSpeedMode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
