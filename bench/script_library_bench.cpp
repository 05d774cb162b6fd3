// The script function library's per-call cost: 100,000 calls of a small mix
// (a position read, a move, a cross product, a blend, a vector test, a flag
// test, a colour, a message sent and read back, a next-waypoint query) made
// from a module through the names the module linker resolved, against the
// same work written directly in C++ over the engine's records and the
// message runtime. Passes alternate and the medians are compared:
// "vs_direct" is the module's median pass over the direct one,
// "ns_per_call" the module's median per library call.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <dlfcn.h>

#include "bench/bench_stats.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "platform/module/module.h"
#include "script/ai_load.h"
#include "script/ai_msg.h"
#include "script/ai_world_access.h"
#include "script/library/tests/ai_library_module.h"

namespace {

constexpr int32_t kRounds = 10000;  // ten calls each: 100,000 calls

struct Scene {
    BigfileSession session;
    WOR_tdst_World_* world = nullptr;
    OBJ_tdst_GameObject_* object = nullptr;
    std::vector<char> image;
    OSModuleHeader module{};
    LIB_tdpfn_Mix mix = nullptr;

    bool Start() {
        if (!session.Start(nullptr)) return false;
        LOA_InitModule();
        MATH_CreateSqrtTable();
        AI_InitModule();
        world = WOR_pst_World_Create();
        if (world == nullptr) return false;
        WOR_World_InitTables(world, 16);
        WOR_gpst_CurrentWorld = world;
        object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_ExtendedObject |
                                       OBJ_C_IdentityFlag_Msg);
        if (object == nullptr) return false;
        object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        std::ifstream in(LIBRARY_MODULE_FILE, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        OSHostModuleInit(&module, "/library.rel", image.data(), static_cast<uint32_t>(image.size()));
        if (!OSLink(&module, nullptr)) return false;
        mix = reinterpret_cast<LIB_tdpfn_Mix>(dlsym(module.hostHandle, LIB_C_MixEntry));
        return mix != nullptr;
    }
    void Stop() {
        (void)OSUnlink(&module);
        if (object != nullptr) OBJ_GameObject_Delete(object, 0);
        if (world != nullptr) {
            WOR_World_CloseTables(world);
            _MEM_Free(world);
        }
        WOR_gpst_CurrentWorld = nullptr;
        AI_CloseModule();
        LOA_CloseModule();
        session.Stop();
    }
};

// The same rounds over the engine's records and the message runtime.
float DirectMix(OBJ_tdst_GameObject_* o, int32_t rounds) {
    float sum = 0.0f;
    const MATH_tdst_Vector_ step = {0.001f, 0.0f, 0.0f};
    const MATH_tdst_Vector_ up = {0.0f, 0.0f, 1.0f};
    for (int32_t r = 0; r < rounds; ++r) {
        OBJ_ComputeGlobalWhenHie(o);
        const MATH_tdst_Vector_ p = o->pst_GlobalMatrix->T;
        MATH_AddVector(&o->pst_GlobalMatrix->T, &o->pst_GlobalMatrix->T, &step);
        MATH_tdst_Vector_ cross, blend;
        MATH_CrossProduct(&cross, &p, &up);
        MATH_InitVector(&blend, (p.x + cross.x) * 0.5f, (p.y + cross.y) * 0.5f, (p.z + cross.z) * 0.5f);
        sum += MATH_b_EqVectorWithEpsilon(&p, &blend, 0.01f) ? 1.0f : 0.0f;
        sum += (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Msg) != 0 ? 1.0f : 0.0f;
        sum += static_cast<float>(static_cast<uint32_t>(r) & 0xFFu);
        AI_SendMessageEx(o, r, r);
        AI_tdst_MessageBox_* box = AIW_pst_MessageBox(o);
        sum += static_cast<float>(box->ul_Count > 0 ? box->ast_Messages[--box->ul_Count].i_A : 0);
        sum += blend.x;
    }
    return sum;
}

void BM_LibraryMix100000(benchmark::State& state) {
    Scene scene;
    if (!scene.Start()) {
        state.SkipWithError("the scene or the module did not start");
        scene.Stop();
        return;
    }
    LibMix mix{scene.object, kRounds, 0.0f};
    std::vector<double> library;
    std::vector<double> direct;
    for (auto _ : state) {
        direct.push_back(bench::Time([&] { benchmark::DoNotOptimize(DirectMix(scene.object, kRounds)); }));
        library.push_back(bench::Time([&] { scene.mix(&mix); }));
        benchmark::DoNotOptimize(mix.checksum);
    }
    const int64_t calls = int64_t{kRounds} * LIB_C_MixCallsPerRound;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * calls);
    const double libraryMedian = bench::Median(library);
    const double directMedian = bench::Median(direct);
    state.counters["vs_direct"] = directMedian > 0 ? libraryMedian / directMedian : 0.0;
    state.counters["ns_per_call"] = libraryMedian / static_cast<double>(calls);
    state.counters["direct_ns_per_call"] = directMedian / static_cast<double>(calls);
    scene.Stop();
}

BENCHMARK(BM_LibraryMix100000)->Unit(benchmark::kMillisecond);

}  // namespace
