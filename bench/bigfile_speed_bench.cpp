// Speed-mode reading of a bin file (128 MiB of records by default, about
// 68 MiB packed; --data_mib sets the records' size) in LZO, stored and
// twice-packed blocks of 64 KiB through the engine's road (archive, disc
// device, prefetching stream, block decoder, record fetches) against its
// bound: the same bin file read from the host through one buffer of the
// window's size (1 MiB) with plain pread() calls, each block decoded with
// liblzo2 as it comes. Both sides are warmed by an untimed pass (page cache,
// buffers), then alternate pass by pass; the ratio compares their medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "engine/base/keyref/loa.h"
#include "foundation/byte_order.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"
#include "bench/bench_stats.h"

namespace {

constexpr uint32_t kBinKey = 0x33000001;
// Records packing about 2:1: 128 MiB of them make a bin file of about 68 MiB.
size_t DecodedBytes() { return bench::DataBytes(128u << 20); }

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
        while (total < DecodedBytes()) {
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
    for (uint32_t i = 0; i < f.records; ++i) {
        char* data = manager.IOFetchFile(&size, f.archive);
        if (data == nullptr) break;
        benchmark::DoNotOptimize(data[0]);
        bytes += size;
    }
    LOA_OverrideKeyChecks(false);
    manager.EndSpeedMode();
    return bytes;
}

uint32_t Le32(const uint8_t* b) { return Vorn::ReadLe32(b); }

// The bound's buffers, made once and warmed by the first pass.
struct PlainBuffers {
    std::vector<uint8_t> window = std::vector<uint8_t>(BIG_C_WindowSize);
    std::vector<uint8_t> block = std::vector<uint8_t>(1u << 17);
    std::vector<uint8_t> scratch = std::vector<uint8_t>(1u << 17);
};

// The bound: the bin file read through a buffer of the window's size, each
// whole block in it decoded with liblzo2 (twice-packed blocks through a
// scratch buffer); a block cut by the buffer's end moves to its front
// before the next read. Returns the decoded bytes.
size_t ReadPlusLzoPass(Fixture& f, PlainBuffers& b) {
    const int fd = open(f.archivePath.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    uint64_t fileAt = f.binOffset + 4;
    const uint64_t fileEnd = fileAt + f.binBytes;
    size_t have = 0;
    size_t bytes = 0;
    bool ended = false;
    while (!ended) {
        const size_t want = std::min<uint64_t>(b.window.size() - have, fileEnd - fileAt);
        const ssize_t got = want == 0 ? 0 : pread(fd, b.window.data() + have, want, static_cast<off_t>(fileAt));
        if (got < 0) std::abort();
        fileAt += static_cast<uint64_t>(got);
        have += static_cast<size_t>(got);
        size_t at = 0;
        while (at + 8 <= have) {
            const uint32_t unpacked = Le32(&b.window[at]);
            if (unpacked == 0) {
                ended = true;
                break;
            }
            const uint32_t word = Le32(&b.window[at + 4]);
            const uint32_t packed = word & 0x7FFFFFFF;
            if (at + 8 + packed > have) break;
            const uint8_t* data = &b.window[at + 8];
            lzo_uint out = b.block.size();
            if (packed >= unpacked) {
                std::memcpy(b.block.data(), data, unpacked);
            } else if (word & 0x80000000u) {
                lzo_uint middle = b.scratch.size();
                lzo1x_decompress_safe(data, packed, b.scratch.data(), &middle, nullptr);
                lzo1x_decompress_safe(b.scratch.data(), middle, b.block.data(), &out, nullptr);
            } else {
                lzo1x_decompress_safe(data, packed, b.block.data(), &out, nullptr);
            }
            benchmark::DoNotOptimize(b.block[0]);
            bytes += unpacked;
            at += 8 + packed;
        }
        if (fileAt == fileEnd && at + 8 > have) ended = true;
        if (got == 0 && want == 0 && at == 0) ended = true;  // a block larger than the window
        std::memmove(b.window.data(), b.window.data() + at, have - at);
        have -= at;
    }
    close(fd);
    return bytes;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

void BM_BigfileReadPlusLzo(benchmark::State& state) {
    Fixture& f = Get();
    PlainBuffers buffers;
    ReadPlusLzoPass(f, buffers);
    for (auto _ : state) benchmark::DoNotOptimize(ReadPlusLzoPass(f, buffers));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.decoded));
    state.counters["bin_file_MiB"] = static_cast<double>(f.binBytes) / (1 << 20);
}

// Reports "vs_read_plus_lzo": the bound's median pass time over speed
// mode's (above 1: speed mode is faster than the bound; 1: as fast). Each
// iteration runs one untimed bound pass, then the timed speed-mode pass.
void BM_BigfileSpeedMode(benchmark::State& state) {
    Fixture& f = Get();
    PlainBuffers buffers;
    ReadPlusLzoPass(f, buffers);
    SpeedModePass(f);
    std::vector<double> plain, ours;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadPlusLzoPass(f, buffers));
        plain.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        bytes = SpeedModePass(f);
        ours.push_back(Seconds(start));
    }
    if (bytes != f.recordBytes) state.SkipWithError("speed mode did not read every record");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.decoded));
    state.counters["records"] = f.records;
    state.counters["vs_read_plus_lzo"] = Median(plain) / Median(ours);
}

// Twelve alternating passes, so that the medians stand on enough runs.
BENCHMARK(BM_BigfileReadPlusLzo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BigfileSpeedMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

}  // namespace
