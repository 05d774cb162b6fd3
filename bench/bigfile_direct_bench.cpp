// Direct-mode reads of whole large files from a bigfile (1 to 16 MiB)
// through the engine's road (archive, disc device, host disc) against a
// plain pread() of the same bytes of the archive into a buffer of the same
// size. Two archives hold the same files: one laid out by the writer (each
// large file's content on the disc's 32-byte alignment) and one laid out on
// 4-byte boundaries only, where no content offset is a multiple of 32, as an
// archive not made by our writer may be. Both read a warm file from the
// host's page cache; the passes alternate and the ratio compares medians.
// ratio_vs_read is the plain read's time over the road's: 1.0 means as fast
// as pread(). Arguments: the file's size in MiB, then the layout (0: the
// writer's aligned content, 1: unaligned).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"
#include "bench/bench_stats.h"

namespace {

constexpr uint32_t kFirstKey = 0x22000001;
constexpr uint32_t kMaxMiB = 16;
// The request buffer holds the largest file with room to place it.
constexpr uint32_t kRequestBufferBytes = (kMaxMiB + 1) << 20;

enum Layout : int64_t { kAlignedContent = 0, kUnalignedContent = 1, kLayoutCount = 2 };
const char* const kArchiveNames[kLayoutCount] = {"direct.bf", "direct_unaligned.bf"};

struct Fixture {
    std::string folder;
    BigfileSession session;
    BFArchive* archive[kLayoutCount] = {};
    int fd[kLayoutCount] = {-1, -1};
};

// Files of 1, 4 and 16 MiB plus a few odd bytes, each behind a small file of
// odd length, so that without the writer's alignment no content starts on a
// round offset.
uint32_t KeyFor(uint32_t mib) { return kFirstKey + mib; }
uint32_t BytesFor(uint32_t mib) { return (mib << 20) + 4 * mib + 1; }

Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture();
        char pattern[] = "/tmp/bigfile_direct_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        f->folder = pattern;
        std::mt19937 rng(99);
        BigWriter::ArchiveWriter writers[kLayoutCount];
        writers[kUnalignedContent].SetAlignLargeContent(false);
        for (uint32_t mib : {1u, 4u, 16u}) {
            BigWriter::Bytes content(BytesFor(mib));
            for (auto& b : content) b = static_cast<uint8_t>(rng());
            for (auto& writer : writers) {
                writer.AddFile(KeyFor(mib) | 0x00100000u, BigWriter::Bytes(13 + mib, 0x5A));
                writer.AddFile(KeyFor(mib), content);
            }
        }
        std::string error;
        for (int layout = 0; layout < kLayoutCount; ++layout) {
            if (!writers[layout].WriteFile(f->folder + "/" + kArchiveNames[layout], &error)) std::abort();
        }
        OSHostConfig config;
        config.mem2Size = 128u << 20;
        OSInitWithConfig(config);
        if (!f->session.Start(f->folder.c_str(), kRequestBufferBytes)) std::abort();
        for (int layout = 0; layout < kLayoutCount; ++layout) {
            f->archive[layout] = f->session.Manager().OpenArchive(kArchiveNames[layout], 1);
            if (f->archive[layout] == nullptr) std::abort();
            f->fd[layout] = open((f->folder + "/" + kArchiveNames[layout]).c_str(), O_RDONLY);
            if (f->fd[layout] < 0) std::abort();
            // Each layout measures what it says.
            for (uint32_t mib : {1u, 4u, 16u}) {
                const bool aligned = (f->archive[layout]->SearchKeyToPos(KeyFor(mib)) + 4) % 32 == 0;
                if (aligned != (layout == kAlignedContent)) std::abort();
            }
        }
        atexit([] { std::filesystem::remove_all(Get().folder); });
        return f;
    }();
    return *fixture;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

using bench::Median;

// The bound: the file's content bytes, where the archive holds them, read
// with one pread() into a warm buffer.
bool PlainPass(Fixture& f, int layout, uint32_t key, std::vector<char>& buffer) {
    const uint64_t content = f.archive[layout]->SearchKeyToPos(key) + 4;
    const size_t n = buffer.size();
    return pread(f.fd[layout], buffer.data(), n, static_cast<off_t>(content)) == static_cast<ssize_t>(n);
}

// ReadFileTmp reads into the engine's
// request buffer; the result is checked against the plain read's bytes once.
void BM_DirectReadTmp(benchmark::State& state) {
    Fixture& f = Get();
    const auto mib = static_cast<uint32_t>(state.range(0));
    const auto layout = static_cast<int>(state.range(1));
    BFArchive* archive = f.archive[layout];
    const uint32_t key = KeyFor(mib);
    std::vector<char> plain(BytesFor(mib));
    if (!PlainPass(f, layout, key, plain)) {
        state.SkipWithError("the plain read failed");
        return;
    }
    uint32_t length = 0;
    const char* data = archive->ReadFileTmp(key, &length, 0, 0);
    if (data == nullptr || length != plain.size() || !std::equal(plain.begin(), plain.end(), data)) {
        state.SkipWithError("the archive read differs from the plain read");
        return;
    }
    std::vector<double> plainTimes, roadTimes;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = Clock::now();
        PlainPass(f, layout, key, plain);
        plainTimes.push_back(Seconds(start));
        state.ResumeTiming();
        start = Clock::now();
        benchmark::DoNotOptimize(archive->ReadFileTmp(key, &length, 0, 0));
        roadTimes.push_back(Seconds(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    state.counters["ratio_vs_read"] = Median(plainTimes) / Median(roadTimes);
}

// The same through ReadFileTmpMustFree (a fresh allocation per read, freed
// after it; the plain side reads into a fresh allocation of the same size).
void BM_DirectReadOwned(benchmark::State& state) {
    Fixture& f = Get();
    const auto mib = static_cast<uint32_t>(state.range(0));
    const auto layout = static_cast<int>(state.range(1));
    BFArchive* archive = f.archive[layout];
    const uint32_t key = KeyFor(mib);
    const uint32_t bytes = BytesFor(mib);
    const auto content = static_cast<off_t>(archive->SearchKeyToPos(key) + 4);
    std::vector<char> plain(bytes);
    if (!PlainPass(f, layout, key, plain)) {
        state.SkipWithError("the plain read failed");
        return;
    }
    uint32_t length = 0;
    char* first = archive->ReadFileTmpMustFree(key, &length, 0, 0);
    const bool same = first != nullptr && length == bytes && std::equal(plain.begin(), plain.end(), first);
    _MEM_Free(first);
    if (!same) {
        state.SkipWithError("the archive read differs from the plain read");
        return;
    }
    std::vector<double> plainTimes, roadTimes;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = Clock::now();
        auto* buffer = static_cast<char*>(_MEM_p_Alloc(bytes + 1, "bench"));
        const bool ok = buffer != nullptr &&
                        pread(f.fd[layout], buffer, bytes, content) == static_cast<ssize_t>(bytes);
        _MEM_Free(buffer);
        plainTimes.push_back(Seconds(start));
        state.ResumeTiming();
        start = Clock::now();
        char* data = archive->ReadFileTmpMustFree(key, &length, 0, 0);
        _MEM_Free(data);
        roadTimes.push_back(Seconds(start));
        if (!ok || data == nullptr || length != bytes) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["ratio_vs_read"] = Median(plainTimes) / Median(roadTimes);
}

}  // namespace

BENCHMARK(BM_DirectReadTmp)
    ->ArgNames({"mib", "unaligned"})
    ->ArgsProduct({{1, 4, 16}, {kAlignedContent, kUnalignedContent}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectReadOwned)
    ->ArgNames({"mib", "unaligned"})
    ->ArgsProduct({{1, 4, 16}, {kAlignedContent, kUnalignedContent}})
    ->Unit(benchmark::kMillisecond);
