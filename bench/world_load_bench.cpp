// Loading the two-level scene of tools/world/sample (three worlds, 200
// objects) as one world list from a bigfile in speed mode on the direct
// road (list expansion, world files, object lists, objects, merge into the
// super world) against its bound: the same bin files' bytes read from the
// host with plain pread() calls. Both sides are warmed by an untimed pass,
// then alternate pass by pass; the ratio compares their medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "tools/world/world_writer.h"
#include "bench/bench_stats.h"

extern int WOR_gb_StartLoaderWithSuperWorld;

namespace {

constexpr uint32_t kAllList = 0x20000009;

struct Fixture {
    std::string folder;
    std::string archivePath;
    std::vector<std::pair<uint64_t, uint32_t>> bins;  // position and bytes of each bin file read
    uint32_t objects = 0;
    BigfileSession session;
};

Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture();
        char pattern[] = "/tmp/world_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        f->folder = pattern;
        f->archivePath = f->folder + "/world.bf";
        WorldWriter::Scene scene;
        std::string error;
        if (!WorldWriter::BuildFromManifest(WORLD_SAMPLE_MANIFEST, &scene, &error)) std::abort();
        for (const auto& [key, world] : scene.worlds) {
            scene.lists[kAllList].push_back({key, WorldWriter::EntryKind::World});
            f->objects += static_cast<uint32_t>(world.objects.size());
        }
        BigWriter::ArchiveWriter archive;
        if (!WorldWriter::AddScene(scene, WorldWriter::Form::Binary, &archive, &error) ||
            !archive.WriteFile(f->archivePath, &error)) {
            std::abort();
        }
        if (!f->session.Start(f->folder.c_str())) std::abort();
        BFArchive* opened = f->session.Manager().OpenArchive("world.bf", 1);
        if (opened == nullptr) std::abort();
        std::vector<uint32_t> keys = {kAllList};
        for (const auto& [key, world] : scene.worlds) keys.push_back(key);
        for (const uint32_t key : keys)
            f->bins.push_back({opened->SearchKeyToPos(key) + 4, opened->GetBinFileSize(key) - 4});
        MATH_CreateSqrtTable();
        LOA_gb_SpeedMode = 1;
        WOR_gb_StartLoaderWithSuperWorld = 0;
        // The load's log line would time the console, not the load.
        (void)LOG_SetSink(nullptr);
        f->session.Manager().BeforeLoading();
        WOR_InitModule();
        atexit([] { std::filesystem::remove_all(Get().folder); });
        return f;
    }();
    return *fixture;
}

// The engine's road: the list loaded into a new universe. Returns the
// objects in the super world.
uint32_t LoadPass() {
    WOR_Universe_Open(0xFFFFFFFFu);
    WOR_tdst_World_* super = WOR_pst_Universe_AddWorldListDyn(nullptr, kAllList, 0, WOR_C_NoKey, 0);
    return super != nullptr ? super->st_AllWorldObjects.ul_NbElems : 0;
}

// The bound: the same bin files read from the host.
size_t ReadPass(Fixture& f, std::vector<uint8_t>& buffer) {
    const int fd = open(f.archivePath.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    size_t bytes = 0;
    for (const auto& [at, n] : f.bins) {
        if (buffer.size() < n) buffer.resize(n);
        const ssize_t got = pread(fd, buffer.data(), n, static_cast<off_t>(at));
        if (got != static_cast<ssize_t>(n)) std::abort();
        benchmark::DoNotOptimize(buffer[0]);
        bytes += n;
    }
    close(fd);
    return bytes;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

// Reports "vs_plain_read": the plain read's median pass time over the
// load's (below 1: loading costs that fraction more than reading the
// bytes). Each iteration runs one untimed read pass, the timed load, then
// the untimed close of the universe.
void BM_WorldListSpeedModeLoad(benchmark::State& state) {
    Fixture& f = Get();
    std::vector<uint8_t> buffer;
    size_t bytes = ReadPass(f, buffer);
    (void)LoadPass();
    WOR_Universe_Close(0);
    std::vector<double> plain, ours;
    uint32_t loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        bytes = ReadPass(f, buffer);
        plain.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        loaded = LoadPass();
        ours.push_back(Seconds(start));
        state.PauseTiming();
        WOR_Universe_Close(0);
        state.ResumeTiming();
    }
    if (loaded != f.objects) state.SkipWithError("the load did not bring every object");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.objects));
    state.counters["objects"] = f.objects;
    state.counters["vs_plain_read"] = Median(plain) / Median(ours);
}

BENCHMARK(BM_WorldListSpeedModeLoad)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace
