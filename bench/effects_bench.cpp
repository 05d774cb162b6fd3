// The effects manager's per-frame pass over 200 live effects of a world's
// sorted list (100 transition fades holding their colour, 100 time effects
// in their hold), beside a plain loop that calls the same kinds' renders on
// the same records from an array. Passes alternate; "vs_plain" is the
// manager's median time over the plain loop's: what the list walk, the
// ageing, the flag tests and the kind table cost on top of the effects'
// own work. No display device: the fades compute their colour only.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/cs.h"
#include "engine/base/timemanager.h"
#include "foundation/testing/memory_start.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_fade.h"
#include "render/effects/gfx_zelvar.h"
#include "render/model/gdi_aftereffects.h"
#include "render/model/geo.h"

namespace {

constexpr int kEffects = 200;

struct Rig {
    memtest::MemoryInUse memory;
    GFX_tdst_List_* list = nullptr;
    std::vector<GFX_tdst_List_*> nodes;

    Rig() {
        CriticalSections::Initialize();
        GEO_Init();
        CTimeManager::SetFixedStep(16667);
        clock = new CTimeManager();
        clock->Update();
        for (int id = 0; id < kEffects; ++id) {
            const bool fade = id % 2 == 0;
            (void)GFX_i_AddSorted(&list, fade ? GFX_TransitionFade : GFX_Zelvar, id, nullptr);
            if (fade) {
                GFX_Setf(&list, id, 25001, 1e30f);  // holds for ever
                GFX_Seti(&list, id, 25100, 0x00102030);
            } else {
                GFX_Seti(&list, id, 26101, GFX_ZLV_Haste);
                GFX_Seti(&list, id, 26100, GFX_ZLV_Start);
            }
        }
        for (GFX_tdst_List_* n = list; n != nullptr; n = n->pst_Next) nodes.push_back(n);
    }
    ~Rig() {
        GFX_Free(&list, 0);
        GFX_End();
        GDI_AfterEffects::Reset();
        delete clock;
        CTimeManager::SetFixedStep(0);
        CriticalSections::Shutdown();
    }

    void Plain() {
        for (GFX_tdst_List_* n : nodes) {
            if (n->c_Type == GFX_TransitionFade) (void)GFX_i_TransitionFade_Render(n);
            else (void)GFX_i_ZelvarEffects_Render(n);
        }
    }

    CTimeManager* clock = nullptr;
};

void BM_EffectsPass(benchmark::State& state) {
    Rig rig;
    std::vector<double> managed, plain;
    for (auto _ : state) {
        managed.push_back(bench::Time([&] { GFX_Render(&rig.list, 1); }));
        state.PauseTiming();
        plain.push_back(bench::Time([&] { rig.Plain(); }));
        state.ResumeTiming();
    }
    if (static_cast<int>(rig.nodes.size()) != kEffects || rig.list == nullptr) state.SkipWithError("effects missing");
    const double ours = bench::Median(managed), base = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEffects);
    state.counters["manager_us"] = ours * 1e-3;
    state.counters["plain_us"] = base * 1e-3;
    state.counters["vs_plain"] = base > 0.0 ? ours / base : 0.0;
}

BENCHMARK(BM_EffectsPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
