// Streaming one file of random bytes (256 MiB; --data_mib sets another size) through the prefetching stream
// (disc device over a host folder, no throttle) against a plain read() loop
// of the same file with the same chunk size, and against the least that any
// read-into-a-cache-then-copy-out design costs on this host: read() into
// rotating cluster-sized buffers (page-aligned and warm, as the device's
// clusters are), then a copy into the reader's buffer,
// measured again at each cluster size. The file is written once to a fresh
// folder under /tmp and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "foundation/io/asynch_file.h"
#include "foundation/io/asynch_platform.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "bench/bench_stats.h"

namespace {

// The file's size, whole 128 KiB chunks.
size_t FileBytes() {
    static const size_t bytes = std::max<size_t>(bench::DataBytes(256u << 20) / (128u << 10), 1) * (128u << 10);
    return bytes;
}
constexpr size_t kChunk = 128u << 10;

struct BenchDisc {
    std::string root;
    BenchDisc() {
        char name[] = "/tmp/stream_bench_XXXXXX";
        root = mkdtemp(name) ? name : "/tmp";
        std::vector<uint64_t> words(FileBytes() / 8);
        std::mt19937_64 random(7);
        for (auto& w : words) w = random();
        std::ofstream out(root + "/stream.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(FileBytes()));
    }
    ~BenchDisc() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

BenchDisc& Disc() {
    static BenchDisc disc;
    return disc;
}

// The library pieces the stream needs, for the length of one benchmark.
class Library {
public:
    explicit Library(uint32_t clusterFactor) {
        OSInit();
        if (!Vorn::MemIsRunning()) {
            Vorn::MemStartUp();
            m_ownsMemory = true;
        }
        Vorn::DeviceManager::pRef = &m_devices;
        m_devices.Constructor();
        Vorn::AsynchDeviceManager::pRef = &m_asynch;
        DVDHostSetRoot(Disc().root.c_str());
        m_factory.emplace();
        Vorn::DeviceFactory::pRef = &*m_factory;
        Vorn::RunTimeConfig config = Vorn::RunTimeConfig::Get();
        config.discDevice.clusterSizeFactor = clusterFactor;
        m_ok = m_factory->InitDiscDevice(config);
        m_factory->Constructor();
    }
    ~Library() {
        m_factory.reset();
        Vorn::DeviceFactory::pRef = nullptr;
        Vorn::AsynchDeviceManager::pRef = nullptr;
        Vorn::DeviceManager::pRef = nullptr;
        DVDHostSetRoot(nullptr);
        if (m_ownsMemory) Vorn::MemShutDown();
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ownsMemory = false;
    bool m_ok = false;
    Vorn::DeviceManager m_devices;
    Vorn::AsynchDeviceManager m_asynch;
    std::optional<Vorn::DeviceFactory> m_factory;
};

size_t PlainReadPass(std::vector<uint8_t>& buffer) {
    const int fd = open((Disc().root + "/stream.bin").c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t n = 0;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

// The disc device's default cache: 16 clusters of 64 KiB, reused in turn.
constexpr size_t kDefaultClusterBytes = 64u << 10;
constexpr size_t kClusterCount = 16;
constexpr size_t kPage = 4096;

// The floor's clusters: on a page, as the device's are (a host copies the
// file's pages fastest page onto page), and touched once, so that no pass
// pays their first page faults.
class ClusterMemory {
public:
    explicit ClusterMemory(size_t clusterBytes)
        : m_data(static_cast<uint8_t*>(std::aligned_alloc(kPage, clusterBytes * kClusterCount))) {
        if (m_data == nullptr) std::abort();
        std::memset(m_data, 0, clusterBytes * kClusterCount);
    }
    ~ClusterMemory() { std::free(m_data); }
    ClusterMemory(const ClusterMemory&) = delete;
    ClusterMemory& operator=(const ClusterMemory&) = delete;
    uint8_t* data() { return m_data; }

private:
    uint8_t* m_data;
};

size_t TwoCopyPass(ClusterMemory& clusters, size_t clusterBytes, std::vector<uint8_t>& buffer) {
    const int fd = open((Disc().root + "/stream.bin").c_str(), O_RDONLY);
    size_t total = 0;
    for (size_t k = 0;; ++k) {
        uint8_t* cluster = clusters.data() + (k % kClusterCount) * clusterBytes;
        const ssize_t n = read(fd, cluster, clusterBytes);
        if (n <= 0) break;
        // Out into the reader's buffer, as the reader's calls would take it.
        for (size_t done = 0; done < static_cast<size_t>(n);) {
            const size_t at = total % buffer.size();
            const size_t piece = std::min(static_cast<size_t>(n) - done, buffer.size() - at);
            std::memcpy(buffer.data() + at, cluster + done, piece);
            done += piece;
            total += piece;
        }
    }
    close(fd);
    return total;
}
size_t StreamPass(uint32_t window, std::vector<uint8_t>& buffer) {
    Vorn::AsynchStream stream(window, Vorn::AsynchFile::BEGIN, Vorn::AsynchStream::kNoEnd, false);
    if (!stream.SetFile("game:stream.bin")) return 0;
    size_t total = 0;
    while (total < FileBytes()) {
        const uint32_t n = stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (n == 0) OSYieldThread();
        total += n;
    }
    return total;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

void BM_PlainRead(benchmark::State& state) {
    std::vector<uint8_t> buffer(kChunk);
    Disc();
    for (auto _ : state) benchmark::DoNotOptimize(PlainReadPass(buffer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}

// Runs one benchmark iteration: an untimed plain read() pass and an untimed
// pass of the two-copy floor (clusters of the given size), then the timed
// pass. The passes alternate, so that a machine whose load changes during
// the run spoils all of them alike; the ratios compare their medians.
struct Alternating {
    std::vector<double> plain, floor, measured;
    ClusterMemory clusters;
    size_t clusterBytes;

    explicit Alternating(size_t clusterSize) : clusters(clusterSize), clusterBytes(clusterSize) {}

    template <class Pass>
    size_t Run(benchmark::State& state, std::vector<uint8_t>& buffer, Pass pass) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        PlainReadPass(buffer);
        plain.push_back(Seconds(start));
        start = std::chrono::steady_clock::now();
        TwoCopyPass(clusters, clusterBytes, buffer);
        floor.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        const size_t bytes = pass();
        measured.push_back(Seconds(start));
        return bytes;
    }
    // Plain read()'s time over the measured pass's: 1.0 is as fast as read().
    double RatioVsRead() const { return Median(plain) / Median(measured); }
    // The floor's time over the measured pass's: 1.0 is as fast as any
    // cache-then-copy design can be with clusters of this size.
    double RatioVsFloor() const { return Median(floor) / Median(measured); }
};

// The floor itself, with the default clusters.
void BM_TwoCopyFloor(benchmark::State& state) {
    std::vector<uint8_t> buffer(kChunk);
    ClusterMemory clusters(kDefaultClusterBytes);
    Disc();
    Alternating passes(kDefaultClusterBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(passes.Run(state, buffer, [&] {
            return TwoCopyPass(clusters, kDefaultClusterBytes, buffer);
        }));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
    state.counters["ratio_vs_read"] = passes.RatioVsRead();
}

// Arguments: the stream's window, the disc device's cluster size factor (2,
// the default, gives 64 KiB clusters; the cluster holds 32 KiB per unit).
void BM_AsynchStream(benchmark::State& state) {
    const auto window = static_cast<uint32_t>(state.range(0));
    const auto clusterFactor = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> buffer(kChunk);
    Disc();
    Library library(clusterFactor);
    if (!library.Ok()) {
        state.SkipWithError("the disc device did not start");
        return;
    }
    Alternating passes(size_t{clusterFactor} * (32u << 10));
    size_t bytes = 0;
    for (auto _ : state) bytes += passes.Run(state, buffer, [&] { return StreamPass(window, buffer); });
    if (bytes != state.iterations() * FileBytes()) state.SkipWithError("the stream stopped short");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ratio_vs_read"] = passes.RatioVsRead();
    state.counters["ratio_vs_floor"] = passes.RatioVsFloor();
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoCopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynchStream)
    ->Args({128 << 10, 2})
    ->Args({256 << 10, 2})
    ->Args({256 << 10, 8})
    ->Args({512 << 10, 4})
    ->Unit(benchmark::kMillisecond);
