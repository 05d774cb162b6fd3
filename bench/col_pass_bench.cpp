// The collision pass's pair tests (COL_Compute: 50 actors' sphere zones
// against a 10,082-triangle map with its box tree, reports written) against
// the plain per-pair loop a programmer would write: every actor against every
// triangle, a bounds check, then the same sphere-triangle contact test.
// Before timing, both must find contacts for the same actors. Plain and pass
// alternate; "vs_plain" is the plain loop's median time over the pass's
// (above 1: the pass is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/testing/col_sphere_zone.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "tools/collision/collision_writer.h"

namespace col_pass_bench {

// Builds one shared scene, a wavy map mesh with 50 spheres sunk slightly into it, and measures
// COL_Compute on it against a direct loop over the mesh. TheScene constructs it on the first call,
// ahead of the timing loop, and later runs reuse it. Plain reads the mesh and the actors'
// positions itself, while Pass runs the engine and turns the world's reports into a count per
// actor. The benchmark compares those counts only as zero or not zero, then times both sides in
// turn.
constexpr uint32_t kCells = 71;
constexpr int kActors = 50;
constexpr float kRadius = 0.5f;

float Height(float x, float y) { return 3.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f); }

// Both sides read this one scene. t points into the cob that the map's ColMap holds, so it is
// valid only as long as that cob. The map keeps an identity matrix, which lets Plain compare mesh
// points with actor positions without a transform; moving the map would break that.
struct PassScene {
    WOR_tdst_World_ world{};
    OBJ_tdst_GameObject_* map = nullptr;
    std::vector<OBJ_tdst_GameObject_*> actors;
    COL_tdst_IndexedTriangles_* t = nullptr;

    // The order counts: the world's EOT is initialised before Actor files objects in it, and the
    // map exists before Actor puts it in a detection list.
    PassScene() {
        BigfileSession::StartProcessWide();
        COL_InitModule();
        EOT_SetOfEOT_Init(&world.st_EOT);
        world.pst_Reports = _MEM_p_Alloc(WOR_C_ReportBytes, "bench");
        std::memset(world.pst_Reports, 0, WOR_C_ReportBytes);
        map = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                    OBJ_C_IdentityFlag_ColMap);
        if (map == nullptr) std::abort();
        MATH_SetIdentityMatrix(map->pst_GlobalMatrix);
        map->ul_StatusAndControlFlags = 0x1 | 0x40000;
        ColWriter::Cob w = ColWriter::GridCob(kCells, 1.0f);
        // Heights go into the points before WriteCob serialises them. The actors are placed with
        // the same function, so they follow the loaded surface.
        for (ColWriter::Vec& p : w.points) p.z = Height(p.x, p.y);
        const ColWriter::Bytes bytes = ColWriter::WriteCob(w, ColWriter::Form::Ordinary);
        COL_tdst_Cob_* cob = COL_LoadCob(1, reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
        if (cob == nullptr || !COL_OK3_BuildGeometry(cob->pst_TriangleCob)) std::abort();
        cob->uw_NbOfInstances = 1;
        COL_ComputeProximity(cob);
        t = cob->pst_TriangleCob;
        COL_AllocColMap(map);
        COL_tdst_ColMap_* m = COL_pst_GetColMap(map);
        m->dpst_Cob = static_cast<COL_tdst_Cob_**>(_MEM_p_Alloc(sizeof(COL_tdst_Cob_*) * COL_C_MaxCobs, "bench"));
        m->dpst_Cob[0] = cob;
        m->uc_NbOfCob = 1;
        std::mt19937 rng(75);
        std::uniform_real_distribution<float> across(-34.0f, 34.0f), sink(0.1f, 0.4f);
        for (int i = 0; i < kActors; ++i) {
            const float x = across(rng), y = across(rng);
            // With a height of 1.0 and a sink of 0.3 the centre lies at 1.0 + 0.5 - 0.3 = 1.2 and
            // the sphere's lowest point at 0.7, under the surface. The sink stays below the
            // radius, so the centre remains above the height at that spot.
            actors.push_back(Actor({x, y, Height(x, y) + kRadius - sink(rng)}));
        }
    }

    OBJ_tdst_GameObject_* Actor(const MATH_tdst_Vector_& at) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject |
                                                        OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_ZDM);
        if (o == nullptr) std::abort();
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        o->ul_StatusAndControlFlags = 0x1 | 0x40000 | OBJ_C_StatusFlag_Detection;
        COL_AllocDetectionList(o);
        auto* list = static_cast<COL_tdst_DetectionList_*>(COL_pst_GetBase(o)->pst_DetectionList);
        // The list holds the map alone, to match the plain loop, which tests no actor against
        // another.
        list->dpst_Objects[0] = map;
        list->ul_Count = 1;
        COL_tdst_Instance_* instance = COL_TestSphereInstance(o, kRadius);
        // It came down onto the map this frame: never skipped as unmoved.
        instance->pst_OldMatrix->T.z += 0.05f;
        EOT_File(&world.st_EOT.st_ZDM, o, 0, EOT_Filing::kChecked);
        return o;
    }
};

PassScene& TheScene() {
    static PassScene scene;
    return scene;
}

// Contacts per actor, every triangle tested.
void Plain(const PassScene& s, std::vector<uint32_t>& contacts) {
    for (size_t a = 0; a < s.actors.size(); ++a) {
        const MATH_tdst_Vector_& c = s.actors[a]->pst_GlobalMatrix->T;
        uint32_t n = 0, face = 0;
        for (uint32_t e = 0; e < s.t->ul_NbElements; ++e) {
            const COL_tdst_ElementIndexedTriangles_& el = s.t->dst_Element[e];
            // face runs on across elements because it indexes the normals of the whole mesh, while
            // i restarts at 0: after a first element of 10 triangles, triangle 3 of the next takes
            // normal 13. It advances in the loop header so that the continue below cannot leave it
            // behind.
            for (uint16_t i = 0; i < el.uw_NbTriangles; ++i, ++face) {
                const uint16_t* idx = el.dst_Triangle[i].auw_Index;
                const MATH_tdst_Vector_& p0 = s.t->dst_Point[idx[0]];
                const MATH_tdst_Vector_& p1 = s.t->dst_Point[idx[1]];
                const MATH_tdst_Vector_& p2 = s.t->dst_Point[idx[2]];
                // Strict comparisons keep a triangle whose bounds just meet the sphere's: with the
                // centre at x = 2.0, one ending at x = 1.5 still reaches the contact test.
                if (fMax3(p0.x, p1.x, p2.x) < c.x - kRadius || fMin(p0.x, fMin(p1.x, p2.x)) > c.x + kRadius ||
                    fMax3(p0.y, p1.y, p2.y) < c.y - kRadius || fMin(p0.y, fMin(p1.y, p2.y)) > c.y + kRadius ||
                    fMax3(p0.z, p1.z, p2.z) < c.z - kRadius || fMin(p0.z, fMin(p1.z, p2.z)) > c.z + kRadius)
                    continue;
                MATH_tdst_Vector_ point;
                uint32_t kind = 0;
                n += INT_FullSphereTriangle(&c, kRadius, &p0, &p1, &p2, &s.t->dst_FaceNormal[face], &point, &kind);
            }
        }
        contacts[a] = n;
    }
}

// Counts reports that name the actor as pst_A, whereas Plain adds up triangle contacts, so the two
// numbers need not be equal for an actor that touches the map.
void Pass(PassScene& s, std::vector<uint32_t>& contacts) {
    COL_Compute(&s.world);
    std::fill(contacts.begin(), contacts.end(), 0u);
    const COL_tdst_Report_* reports = COL_pst_Reports(&s.world);
    for (uint32_t r = 0; r < s.world.ul_NbReports; ++r)
        for (size_t a = 0; a < s.actors.size(); ++a)
            if (reports[r].pst_A == s.actors[a]) ++contacts[a];
}

void BM_CollisionPassPairs(benchmark::State& state) {
    PassScene& s = TheScene();
    std::vector<uint32_t> plain(kActors), pass(kActors);
    Plain(s, plain);
    Pass(s, pass);
    for (int a = 0; a < kActors; ++a) {
        if ((plain[a] != 0) != (pass[a] != 0)) {
            state.SkipWithError("the pass and the plain loop disagree on which actors touch the map");
            return;
        }
    }
    std::vector<double> plainTimes, passTimes;
    for (auto _ : state) {
        state.PauseTiming();
        plainTimes.push_back(bench::Time([&] { Plain(s, plain); }));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // Called directly, not through Pass, so that matching reports to actors stays out of the
        // measured time.
        COL_Compute(&s.world);
        passTimes.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(plain.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kActors);
    const double ours = bench::Median(passTimes);
    state.counters["vs_plain"] = ours > 0.0 ? bench::Median(plainTimes) / ours : 0.0;
    // Read after the loop, so this is the number of reports left by the last pass.
    state.counters["reports"] = static_cast<double>(s.world.ul_NbReports);
}

}  // namespace col_pass_bench

BENCHMARK(col_pass_bench::BM_CollisionPassPairs);
