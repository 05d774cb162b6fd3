// The broad phase at 1,000 objects (200 moving by a small random step each
// frame, 800 static, every one with a detection list): one update of the
// sweep-and-prune manager against the plain way, which clears every list
// and tests every pair of boxes. Both give the same lists (checked before
// timing). Passes alternate; "vs_plain" is the plain pass's median time
// over the manager's (above 1: the manager is faster).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/physics/col.h"
#include "engine/physics/snp.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"

namespace {

constexpr int kObjects = 1000;
constexpr int kMoving = 200;

struct Scene {
    std::vector<OBJ_tdst_GameObject_*> objects;
    std::unique_ptr<SnP::Manager> snp = std::make_unique<SnP::Manager>();
    std::mt19937 rng{102};

    Scene() {
        BigfileSession::StartProcessWide();
        std::uniform_real_distribution<float> at(-200.0f, 200.0f), size(1.0f, 8.0f);
        for (int i = 0; i < kObjects; ++i) {
            OBJ_tdst_GameObject_* o =
                OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
            if (o == nullptr) std::abort();
            MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
            o->ul_StatusAndControlFlags = 0x1 | 0x80 | 0x40000 | OBJ_C_StatusFlag_Detection |
                                          (i < kMoving ? OBJ_C_ControlFlag_ForceDetectionList : 0u);
            COL_AllocDetectionList(o);
            for (int a = 0; a < 3; ++a) {
                o->pst_BV[a] = at(rng) * (a == 2 ? 0.1f : 1.0f);
                o->pst_BV[3 + a] = o->pst_BV[a] + size(rng);
            }
            objects.push_back(o);
            snp->AddObject(o, 1);
        }
        snp->Update(0);
    }

    void Step() {
        std::uniform_real_distribution<float> nudge(-0.5f, 0.5f);
        for (int i = 0; i < kMoving; ++i) {
            for (int a = 0; a < 3; ++a) {
                const float d = nudge(rng);
                objects[size_t(i)]->pst_BV[a] += d;
                objects[size_t(i)]->pst_BV[3 + a] += d;
            }
        }
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

COL_tdst_DetectionList_* ListOf(OBJ_tdst_GameObject_* o) {
    return static_cast<COL_tdst_DetectionList_*>(o->pst_Extended->pst_Col->pst_DetectionList);
}

// Every list rebuilt from every pair of boxes; a list past its room is left
// short, which the check below would report.
void Plain(const std::vector<OBJ_tdst_GameObject_*>& objects) {
    for (OBJ_tdst_GameObject_* o : objects) ListOf(o)->ul_Count = 0;
    for (size_t a = 0; a < objects.size(); ++a) {
        const float* p = objects[a]->pst_BV;
        for (size_t b = a + 1; b < objects.size(); ++b) {
            const float* q = objects[b]->pst_BV;
            if (p[0] > q[3] || q[0] > p[3] || p[1] > q[4] || q[1] > p[4] || p[2] > q[5] || q[2] > p[5]) continue;
            COL_tdst_DetectionList_* la = ListOf(objects[a]);
            COL_tdst_DetectionList_* lb = ListOf(objects[b]);
            if (la->ul_Count < COL_C_DetectionListSize) la->dpst_Objects[la->ul_Count++] = objects[b];
            if (lb->ul_Count < COL_C_DetectionListSize) lb->dpst_Objects[lb->ul_Count++] = objects[a];
        }
    }
}

std::vector<std::set<OBJ_tdst_GameObject_*>> Lists(const std::vector<OBJ_tdst_GameObject_*>& objects) {
    std::vector<std::set<OBJ_tdst_GameObject_*>> out;
    for (OBJ_tdst_GameObject_* o : objects) {
        COL_tdst_DetectionList_* l = ListOf(o);
        out.emplace_back(l->dpst_Objects, l->dpst_Objects + l->ul_Count);
    }
    return out;
}

void BM_BroadPhaseUpdate(benchmark::State& state) {
    Scene& s = TheScene();
    s.Step();
    s.snp->Update(0);
    const auto mine = Lists(s.objects);
    Plain(s.objects);
    if (Lists(s.objects) != mine) {
        state.SkipWithError("the manager's lists differ from the pair test's");
        return;
    }
    s.snp->Update(1);  // the manager's own lists back before it runs again
    std::vector<double> plainTimes, oursTimes;
    for (auto _ : state) {
        s.Step();
        oursTimes.push_back(bench::Time([&] { s.snp->Update(0); }));
        // The plain pass then overwrites the lists; the manager rebuilds
        // them untimed so its next incremental pass starts from its own.
        plainTimes.push_back(bench::Time([&] { Plain(s.objects); }));
        s.snp->Update(1);
    }
    const double ours = bench::Median(oursTimes);
    state.counters["vs_plain"] = ours > 0.0 ? bench::Median(plainTimes) / ours : 0.0;
    state.SetItemsProcessed(state.iterations() * kObjects);
}

}  // namespace

BENCHMARK(BM_BroadPhaseUpdate);
