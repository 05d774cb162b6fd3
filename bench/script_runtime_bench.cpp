// One frame of the script runtime (AI_MainCall) over 2,000 scripted objects
// whose five tracks have empty compiled bodies: the runtime's own cost per
// object. The plain pass calls the same 10,000 bodies straight from an
// array. Passes alternate and the medians are compared: "vs_plain" is the
// runtime's median frame over the plain one, "ns_per_object" the runtime's
// median frame per object.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/timemanager.h"
#include "script/ai_load.h"
#include "script/ai_runtime.h"
#include "script/tests/ai_test_world.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "bench/bench_stats.h"

namespace {

constexpr int kObjects = 2000;

int32_t EmptyBody() { return AI_C_ResContinue; }

struct Scene {
    BigfileSession session;
    std::unique_ptr<CTimeManager> clock;
    AI_tdst_Function_ function{};
    AI_tdst_VarDes_ des{};
    AI_tdst_Model_ model{};
    std::vector<AI_tdst_Instance_> instances;
    std::vector<AITestObject> objects;
    AITestWorld world{};

    bool Start() {
        if (!session.Start(nullptr)) return false;
        clock = std::make_unique<CTimeManager>();
        clock->SetDT(1.0f / 60);
        AI_InitModule();
        function.pfn_Body = &EmptyBody;
        function.uw_ShareCount = 1;
        for (auto& track : des.apst_TrackFunctions) track = &function;
        model.pst_VarDes = &des;
        instances.resize(kObjects);
        objects.resize(kObjects);
        AIT_WorldInit(&world, kObjects);
        for (int i = 0; i < kObjects; ++i) {
            instances[i].pst_Model = &model;
            AI_ReinitInstance(&instances[i], 1);
            objects[i].pst_Instance = &instances[i];
            AIT_WorldAdd(&world, AIW_eScriptTable::All, &objects[i]);
        }
        return true;
    }
    void Stop() {
        AIT_WorldClose(&world);
        AI_CloseModule();
        clock.reset();
        session.Stop();
    }
};

// The bodies called as the runtime would, without the runtime.
int32_t PlainPass(const std::vector<AI_tdst_Instance_>& instances) {
    int32_t sum = 0;
    for (const AI_tdst_Instance_& instance : instances) {
        for (const AI_tdst_Function_* track : instance.apst_Functions) sum += track->pfn_Body();
    }
    return sum;
}

using bench::Time;

using bench::Median;

void BM_ScriptFrame2000(benchmark::State& state) {
    Scene scene;
    if (!scene.Start()) {
        state.SkipWithError("memory did not start");
        return;
    }
    std::vector<double> runtime;
    std::vector<double> plain;
    for (auto _ : state) {
        plain.push_back(Time([&] { benchmark::DoNotOptimize(PlainPass(scene.instances)); }));
        runtime.push_back(Time([&] { AI_MainCall(AIT_World(&scene.world)); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
    const double runtimeMedian = Median(runtime);
    const double plainMedian = Median(plain);
    state.counters["vs_plain"] = plainMedian > 0 ? runtimeMedian / plainMedian : 0.0;
    state.counters["ns_per_object"] = runtimeMedian / kObjects;
    state.counters["plain_ns_per_object"] = plainMedian / kObjects;
    scene.Stop();
}

BENCHMARK(BM_ScriptFrame2000)->Unit(benchmark::kMicrosecond);

}  // namespace
