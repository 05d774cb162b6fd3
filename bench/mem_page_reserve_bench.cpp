// The page reserve's free-run index under a churn of reservations and frees
// (fixed seed): runs of 1 to 16 pages taken best fit and given back in random
// order over a 64 MiB region of 4 KiB pages, so that runs split and merge.
// The plain way beside it keeps the same free runs in two std::multimaps (by
// address, by size), allocating a node per entry; the ratio counter is its
// time over the reserve's (above 1: the reserve is faster). Both sides run
// once untimed first, so that neither pays first-touch faults. Then a
// search that fails, at two reserve sizes.
#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "bench/bench_stats.h"
#include "foundation/memory/mem_pages.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kRegion = 64u << 20;
constexpr size_t kLive = 2048;
constexpr size_t kSteps = 200000;

struct Step {
    uint32_t pages;  // 0: free the run in slot
    uint32_t slot;
};

const std::vector<Step>& Churn() {
    static const std::vector<Step> steps = [] {
        std::mt19937 rng(11);
        std::vector<Step> out;
        std::vector<bool> used(kLive, false);
        for (size_t i = 0; i < kSteps; ++i) {
            const uint32_t slot = static_cast<uint32_t>(rng() % kLive);
            out.push_back({used[slot] ? 0u : 1u + static_cast<uint32_t>(rng() % 16), slot});
            used[slot] = !used[slot];
        }
        for (uint32_t slot = 0; slot < kLive; ++slot) {
            if (used[slot]) out.push_back({0, slot});
        }
        return out;
    }();
    return steps;
}

// Free runs in two ordered maps, with the same best-fit and merge rules.
class PlainIndex {
public:
    explicit PlainIndex(uint32_t pages) { Add(0, pages); }
    int64_t Take(uint32_t count) {
        auto fit = m_bySize.lower_bound(count);
        if (fit == m_bySize.end()) return -1;
        const uint32_t first = fit->second;
        const uint32_t runPages = fit->first;
        Remove(first, runPages, fit);
        if (runPages > count) Add(first + count, runPages - count);
        return first;
    }
    void Give(uint32_t first, uint32_t count) {
        auto next = m_byAddress.lower_bound(first);
        if (next != m_byAddress.begin()) {
            auto previous = std::prev(next);
            if (previous->first + previous->second == first) {
                first = previous->first;
                count += previous->second;
                Remove(previous->first, previous->second, FindSize(previous->first, previous->second));
            }
        }
        next = m_byAddress.lower_bound(first + count);
        if (next != m_byAddress.end() && next->first == first + count) {
            const uint32_t extra = next->second;
            Remove(next->first, extra, FindSize(next->first, extra));
            count += extra;
        }
        Add(first, count);
    }

private:
    using SizeMap = std::multimap<uint32_t, uint32_t>;
    SizeMap::iterator FindSize(uint32_t first, uint32_t count) {
        auto range = m_bySize.equal_range(count);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == first) return it;
        }
        return m_bySize.end();
    }
    void Add(uint32_t first, uint32_t count) {
        m_byAddress.emplace(first, count);
        m_bySize.emplace(count, first);
    }
    void Remove(uint32_t first, uint32_t, SizeMap::iterator bySize) {
        m_byAddress.erase(first);
        m_bySize.erase(bySize);
    }
    std::map<uint32_t, uint32_t> m_byAddress;
    SizeMap m_bySize;
};

void* MapRegion() {
    void* p = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool RunReserve(void* region, std::vector<void*>& runs, std::vector<uint32_t>& sizes) {
    Vorn::MemPageReserve reserve;
    if (!reserve.InitPages(region, kRegion, kPage)) return false;
    for (const Step& step : Churn()) {
        if (step.pages == 0) {
            reserve.FreePage(runs[step.slot], sizes[step.slot] * kPage, Vorn::MEM_PAGE_COMMIT);
            runs[step.slot] = nullptr;
        } else {
            sizes[step.slot] = step.pages;
            runs[step.slot] = reserve.AllocPage(nullptr, step.pages * kPage, Vorn::MEM_PAGE_RESERVE);
            if (runs[step.slot] == nullptr) return false;
        }
    }
    return true;
}

bool RunPlain(std::vector<int64_t>& runs, std::vector<uint32_t>& sizes) {
    PlainIndex index(kRegion / kPage - 1);
    for (const Step& step : Churn()) {
        if (step.pages == 0) {
            index.Give(static_cast<uint32_t>(runs[step.slot]), sizes[step.slot]);
        } else {
            runs[step.slot] = index.Take(step.pages);
            sizes[step.slot] = step.pages;
            if (runs[step.slot] < 0) return false;
        }
    }
    return true;
}

void BM_PageReserveChurn(benchmark::State& state) {
    void* region = MapRegion();
    if (region == nullptr) {
        state.SkipWithError("no mapping below 4 GiB");
        return;
    }
    std::vector<void*> runs(kLive, nullptr);
    std::vector<int64_t> plainRuns(kLive, -1);
    std::vector<uint32_t> sizes(kLive, 0);
    // One untimed pass of each first: the reserve's pages and the maps' heap
    // are then both touched, so neither timed side pays first-touch faults.
    if (!RunReserve(region, runs, sizes) || !RunPlain(plainRuns, sizes)) {
        munmap(region, kRegion);
        state.SkipWithError("a reservation failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double reserveSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool reserveOk = RunReserve(region, runs, sizes);
        const auto t1 = Clock::now();
        const bool plainOk = RunPlain(plainRuns, sizes);
        const auto t2 = Clock::now();
        if (!reserveOk || !plainOk) {
            state.SkipWithError("a reservation failed");
            break;
        }
        const double reserve = std::chrono::duration<double>(t1 - t0).count();
        reserveSeconds += reserve;
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(reserve);
    }
    munmap(region, kRegion);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Churn().size()));
    if (reserveSeconds > 0) state.counters["ratio_plain_over_reserve"] = plainSeconds / reserveSeconds;
}

BENCHMARK(BM_PageReserveChurn)->UseManualTime()->Unit(benchmark::kMillisecond);

// A reservation that cannot be served: every other page taken, two pages
// asked for, over a reserve of the argument's MiB (16 and 64). The search
// must answer from its index, not by a walk over the reserve's pages: the
// time per failed search stays flat from one size to the other. Beside it,
// the same question to a std::multimap of the free runs by size (the plain
// way's lower_bound); "vs_plain" is the reserve's median over the map's.
void BM_PageReserveFailedSearch(benchmark::State& state) {
    void* region = MapRegion();
    if (region == nullptr) {
        state.SkipWithError("no mapping below 4 GiB");
        return;
    }
    const auto bytes = static_cast<uint32_t>(state.range(0)) << 20;
    Vorn::MemPageReserve reserve;
    if (!reserve.InitPages(region, bytes, kPage)) {
        munmap(region, kRegion);
        state.SkipWithError("the reserve did not start");
        return;
    }
    const uint32_t pages = reserve.GetPageCount();
    auto* first = static_cast<uint8_t*>(reserve.AllocPage(nullptr, pages * kPage, Vorn::MEM_PAGE_RESERVE));
    std::multimap<uint32_t, uint32_t> bySize;
    for (uint32_t page = 0; page < pages; page += 2) {
        reserve.FreePage(first + size_t{page} * kPage, kPage, 0);
        bySize.emplace(1u, page);
    }
    constexpr int kSearches = 1000;
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] {
            for (int i = 0; i < kSearches; ++i) {
                benchmark::DoNotOptimize(reserve.AllocPage(nullptr, 2 * kPage, Vorn::MEM_PAGE_RESERVE));
            }
        }));
        plain.push_back(bench::Time([&] {
            for (int i = 0; i < kSearches; ++i) {
                const uint32_t wanted = 2;
                benchmark::DoNotOptimize(&wanted);
                benchmark::DoNotOptimize(bySize.lower_bound(wanted) == bySize.end());
            }
        }));
    }
    munmap(region, kRegion);
    state.counters["pages"] = pages;
    state.counters["free_runs"] = reserve.GetFreeRunCount();
    state.counters["ns_per_failed_search"] = bench::Median(ours) / kSearches;
    state.counters["vs_plain"] = bench::Median(ours) / bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSearches);
}

BENCHMARK(BM_PageReserveFailedSearch)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
