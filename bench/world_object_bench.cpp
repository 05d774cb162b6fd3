// One frame's object bookkeeping over 5,000 objects: filing them into a
// world's active table and engine object tables (with the script table's
// priority sort), and the hierarchy pass that computes fathers before sons.
// Each is compared with a plain way on the same objects: vectors filled by
// identity bits (with the same father-chain look for a bone that decides the
// children-of-bones table) and a stable sort, and a depth sort of the children before
// computing their matrices. Plain and measured passes alternate; the ratio
// compares their medians (above 1: the engine's way is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "engine/world/object/eot.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "bench/bench_stats.h"

namespace {

constexpr int kObjects = 5000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

// A world of 5,000 objects: 500 roots, the others children in chains of up
// to eight; a third of them scripted, a fifth with events. Fixed seed.
struct Scene {
    BigfileSession session;
    WOR_tdst_World_* world = nullptr;
    std::vector<OBJ_tdst_GameObject_*> objects;  // shuffled: the filing order
    bool ok = false;

    Scene() {
        if (!session.Start(nullptr, 1u << 20)) return;
        world = WOR_pst_World_Create();
        WOR_World_InitTables(world, kObjects);
        WOR_gpst_CurrentWorld = world;
        std::mt19937 random(5);
        std::vector<OBJ_tdst_GameObject_*> made;
        for (int i = 0; i < kObjects; ++i) {
            const bool root = i % 10 == 0;
            uint32_t identity = 0x1000 | (root ? 0 : 0x400000);
            if (random() % 3 == 0) identity |= 0x2020;
            if (random() % 5 == 0) identity |= 0x2000000 | 0x2000;
            OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
            o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
            if (o->pst_Extended != nullptr) o->pst_Extended->uc_AiPrio = static_cast<uint8_t>(random() % 256);
            MATH_tdst_Vector_ t = {1.0f, 0.0f, 0.0f};
            if (root) {
                OBJ_SetAbsolutePosition(o, &t);
            } else {
                MATH_SetTranslation(&o->pst_Base->pst_Hierarchy->st_LocalMatrix, &t);
                o->pst_Base->pst_Hierarchy->pst_Father = made[static_cast<size_t>(i - 1)];
            }
            made.push_back(o);
        }
        objects = made;
        std::shuffle(objects.begin(), objects.end(), random);
        ok = true;
    }
    ~Scene() {
        if (!ok) return;
        WOR_World_CloseTables(world);
        for (OBJ_tdst_GameObject_* o : objects) OBJ_GameObject_Delete(o, 0);
        _MEM_Free(world);
        WOR_gpst_CurrentWorld = nullptr;
    }
};

// Each benchmark builds and closes its own scene: a scene kept for the whole
// run would hold the one bigfile session and stop the later benchmarks from
// starting theirs.

// The engine's way: activation files every object, then the script table is sorted.
void FileEngine(Scene& s) {
    TAB_PFtable_Clear(&s.world->st_ActivObjects);
    EOT_SetOfEOT_Clear(&s.world->st_EOT);
    TAB_PFtable_Clear(&s.world->st_EOT.st_ChildrenOfBones);
    // Emptied tables: their objects are on record as filed nowhere.
    for (OBJ_tdst_GameObject_* o : s.objects) {
        o->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
        o->p_FiledIn = nullptr;
    }
    for (OBJ_tdst_GameObject_* o : s.objects) WOR_ActivateObjectIfFlagsAllow(o, s.world);
    EOT_AISortWithPriority(&s.world->st_EOT.st_AI);
}

struct PlainTables {
    std::vector<OBJ_tdst_GameObject_*> active, ai, events, hierarchy, childrenOfBones;
};


void FilePlain(Scene& s, PlainTables& t) {
    t.active.clear();
    t.ai.clear();
    t.events.clear();
    t.hierarchy.clear();
    t.childrenOfBones.clear();
    for (OBJ_tdst_GameObject_* o : s.objects) {
        t.active.push_back(o);
        if (o->ul_IdentityFlags & OBJ_C_IdentityFlag_AI) t.ai.push_back(o);
        if (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Events) t.events.push_back(o);
        if (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) {
            t.hierarchy.push_back(o);
            if (EOT_b_HasBoneAncestor(o)) t.childrenOfBones.push_back(o);
        }
    }
    std::stable_sort(t.ai.begin(), t.ai.end(), [](const OBJ_tdst_GameObject_* a, const OBJ_tdst_GameObject_* b) {
        return a->pst_Extended->uc_AiPrio < b->pst_Extended->uc_AiPrio;
    });
}

// The plain hierarchy pass: children sorted by depth, then computed.
void HierarchyPlain(std::vector<std::pair<int, OBJ_tdst_GameObject_*>>& order,
                    const std::vector<OBJ_tdst_GameObject_*>& children) {
    order.clear();
    for (OBJ_tdst_GameObject_* o : children) {
        int depth = 0;
        for (const OBJ_tdst_GameObject_* f = OBJ_pst_GetFather(o); f != nullptr; f = OBJ_pst_GetFather(f)) ++depth;
        order.push_back({depth, o});
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, o] : order) OBJ_Fast_ComputeGlobalWhenHie(o);
}

void BM_FileObjects(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    Scene& s = *scene;
    if (!s.ok) {
        state.SkipWithError("the engine did not start");
        return;
    }
    PlainTables plain;
    std::vector<double> plainTimes, measured;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        FilePlain(s, plain);
        plainTimes.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        FileEngine(s);
        measured.push_back(Seconds(start));
    }
    if (TAB_ul_PFtable_GetNbElems(&s.world->st_ActivObjects) != kObjects)
        state.SkipWithError("not every object was filed");
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["ns_per_object"] = Median(measured) * 1e9 / kObjects;
    state.counters["plain_ns_per_object"] = Median(plainTimes) * 1e9 / kObjects;
    state.counters["ratio_vs_plain"] = Median(plainTimes) / Median(measured);
}

void BM_HierarchyPass(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    Scene& s = *scene;
    if (!s.ok) {
        state.SkipWithError("the engine did not start");
        return;
    }
    FileEngine(s);
    std::vector<OBJ_tdst_GameObject_*> children;
    for (OBJ_tdst_GameObject_* o : s.objects) {
        if (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) children.push_back(o);
    }
    std::vector<std::pair<int, OBJ_tdst_GameObject_*>> order;
    std::vector<double> plainTimes, measured;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        HierarchyPlain(order, children);
        plainTimes.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        OBJ_HierarchyMainCall(s.world);
        measured.push_back(Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(children.size()));
    state.counters["ns_per_object"] = Median(measured) * 1e9 / static_cast<double>(children.size());
    state.counters["plain_ns_per_object"] = Median(plainTimes) * 1e9 / static_cast<double>(children.size());
    state.counters["ratio_vs_plain"] = Median(plainTimes) / Median(measured);
}

}  // namespace

BENCHMARK(BM_FileObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HierarchyPass)->Unit(benchmark::kMicrosecond);
