// One frame of 32 bone trails (rings of 8 samples, subdivided four times and
// smoothed) and of 128 beam generators (four beams each) against the plain
// loops a programmer would write for the same vertices: the trail's ring cut
// into linear sub-samples with the same texture coordinates and triangles,
// and the beams' camera-facing quads on flat arrays. Medians of alternating
// passes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_beamgen.h"
#include "engine/modifiers/mdf_krov.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

namespace {

// Times the engine's trail ribbon and beam geometry builders against hand-written loops over the
// same inputs. Each rig sets up its scene once in its constructor; Ours then calls the engine,
// while Plain fills the rig's own arrays from the same trails or beams. SideBySide starts the
// engine, builds the rig, runs both passes in turn on each iteration and reports their medians and
// ratio. The engine has to be started before a rig exists, because the constructors create game
// objects and take engine memory.
constexpr int kTrails = 32;
// The exponent sets the ring length, 1 << 3 = 8 samples. The bare 4 in the plain loop is the
// number of sub-samples per sample and doesn't follow from these constants.
constexpr uint32_t kExponent = 3, kSamples = 1u << kExponent;
constexpr int kBeamGens = 128;
constexpr int kBeamsEach = 4;

// The plain arrays hold one trail, 8 samples * 4 sub-samples * 2 edges = 64 vertices, and each
// trail overwrites the one before it.
struct TrailRig {
    std::vector<OBJ_tdst_GameObject_*> owners;
    std::vector<MDF_KROV*> trails;
    // The plain loop's output.
    std::vector<MATH_tdst_Vector_> points = std::vector<MATH_tdst_Vector_>(8 * kSamples);
    std::vector<GEO_tdst_UV_> uvs = std::vector<GEO_tdst_UV_>(8 * kSamples);
    std::vector<GEO_tdst_IndexedTriangle_> triangles = std::vector<GEO_tdst_IndexedTriangle_>(8 * kSamples);

    TrailRig() {
        for (int t = 0; t < kTrails; ++t) {
            OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
            MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
            auto* trail = new MDF_KROV(o, nullptr);
            trail->ul_TrailFlags = MDF_C_KROV_Smooth;
            trail->ul_Exponent = kExponent;
            trail->ul_NbGizmos = 1;
            trail->pst_Entries = static_cast<MDF_tdst_KROVEntry_*>(_MEM_p_Alloc(sizeof(MDF_tdst_KROVEntry_), "bench"));
            trail->pst_Entries[0] = {0, 0.5f};
            trail->pst_Memory = static_cast<GAO_tdst_KROV_Chhlaahhh_Memory_*>(
                _MEM_p_Alloc(kSamples * sizeof(GAO_tdst_KROV_Chhlaahhh_Memory_), "bench"));
            for (uint32_t i = 0; i < kSamples; ++i) {
                // The two edges follow a helix at radius 1 and 1.5. Adding t turns each trail 0.4
                // radians further, so the trails differ in their points.
                const float a = static_cast<float>(i + t) * 0.4f;
                trail->pst_Memory[i] = {{{std::cos(a), std::sin(a), 0.1f * static_cast<float>(i)},
                                         {std::cos(a) * 1.5f, std::sin(a) * 1.5f, 0.1f * static_cast<float>(i)}}};
            }
            // Plain takes the head as the index of the oldest sample. Spreading it over 0 to 7
            // moves the seam around the ring from trail to trail, so the wrapped cases are timed
            // too.
            trail->ul_Head = static_cast<uint32_t>(t) % kSamples;
            owners.push_back(o);
            trails.push_back(trail);
        }
    }
    ~TrailRig() {
        // The trails are deleted while the owner objects they were constructed with still exist.
        for (MDF_KROV* t : trails) delete t;
        for (OBJ_tdst_GameObject_* o : owners) OBJ_GameObject_Remove(o, 0);
    }
    void Ours() {
        for (MDF_KROV* t : trails) {
            const MDF_tdst_MeshSource_ ribbon = GAO_ModifierKROV_BuildRibbon(t, 0);
            benchmark::DoNotOptimize(ribbon.points);
        }
    }
    // Four linear sub-samples per ring sample, texture coordinates from the
    // oldest and two triangles per quad but across the seam.
    void Plain() {
        const uint32_t n = 4 * kSamples;
        for (MDF_KROV* t : trails) {
            const GAO_tdst_KROV_Chhlaahhh_Memory_* ring = t->pst_Memory;
            for (uint32_t i = 0; i < kSamples; ++i) {
                const GAO_tdst_KROV_Chhlaahhh_Memory_& a = ring[i];
                // The last sample is blended towards sample 0, as the ring is closed in storage.
                // This also puts points between the newest and the oldest sample, which no
                // triangle uses.
                const GAO_tdst_KROV_Chhlaahhh_Memory_& b = ring[(i + 1) % kSamples];
                for (uint32_t k = 0; k < 4; ++k) {
                    const float f = static_cast<float>(k) * 0.25f;
                    for (int e = 0; e < 2; ++e) {
                        MATH_tdst_Vector_& p = points[2 * (4 * i + k) + static_cast<uint32_t>(e)];
                        p.x = a.st_Edge[e].x + (b.st_Edge[e].x - a.st_Edge[e].x) * f;
                        p.y = a.st_Edge[e].y + (b.st_Edge[e].y - a.st_Edge[e].y) * f;
                        p.z = a.st_Edge[e].z + (b.st_Edge[e].z - a.st_Edge[e].z) * f;
                    }
                }
            }
            // Ring index turned into a sub-sample index: head 3 gives 12.
            const uint32_t oldest = 4 * t->ul_Head;
            float c = 0.0f;
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t i = (oldest + k) % n;
                uvs[2 * i] = {0.0f, c};
                uvs[2 * i + 1] = {1.0f, c};
                // The step is 1/28, so the coordinate runs from 0 at the oldest sample to 1 at the
                // newest, 28 sub-samples later. The last three sub-samples pass 1, but they lie
                // inside the seam and are not drawn.
                c += 1.0f / (4.0f * (kSamples - 1));
            }
            uint32_t count = 0;
            for (uint32_t i = 0; i < n; ++i) {
                // Quad i joins sub-sample i to the one before it. The test takes how far i lies
                // behind the oldest and skips distances 0 to 3, the stretch from newest to oldest.
                // With head 0 these are i = 0, 31, 30 and 29; drawing them would tie the trail's
                // two ends together. That leaves 28 quads, or 56 triangles.
                if ((oldest + n - i) % n < 4) continue;
                const auto j = static_cast<uint16_t>((i + n - 1) % n);
                const auto v = static_cast<uint16_t>(i);
                triangles[count++] = {{uint16_t(2 * v), uint16_t(2 * v + 1), uint16_t(2 * j + 1)}, {}, {}};
                triangles[count++] = {{uint16_t(2 * v), uint16_t(2 * j + 1), uint16_t(2 * j)}, {}, {}};
            }
            benchmark::DoNotOptimize(points.data());
            benchmark::DoNotOptimize(triangles.data());
        }
    }
};

// Unlike the trail arrays, these take the output of all generators end to end: 128 * 4 beams make
// 2048 vertices and 1024 triangles.
struct BeamRig {
    std::vector<OBJ_tdst_GameObject_*> owners;
    std::vector<MDF_BeamGen*> beams;
    std::vector<MATH_tdst_Vector_> positions = std::vector<MATH_tdst_Vector_>(4 * kBeamGens * kBeamsEach);
    std::vector<uint32_t> colours = std::vector<uint32_t>(4 * kBeamGens * kBeamsEach);
    std::vector<GEO_tdst_IndexedTriangle_> triangles = std::vector<GEO_tdst_IndexedTriangle_>(2 * kBeamGens * kBeamsEach);
    MATH_tdst_Matrix_ eye;

    BeamRig() {
        MATH_SetIdentityMatrix(&eye);
        eye.T = {0.3f, -10.0f, 2.0f};
        const MATH_tdst_Vector_ quads[7] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3}};
        for (int b = 0; b < kBeamGens; ++b) {
            OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
            auto* beam = new MDF_BeamGen(o);
            beam->ul_Mode = 0;
            beam->l_A = beam->l_B = 2;
            (void)GAO_ModifierBeamGen_CalculateGenPoints(beam, quads, 7, 1);
            // The generation points are calculated once, above, so their cost stays out of the
            // timed passes. The counts and buffers are set by hand for four beams, 16 vertices and
            // 8 triangles, before Ours first generates geometry into them.
            beam->ul_NbBeamTriangles = 2 * kBeamsEach;
            beam->ul_NbVertices = 4 * kBeamsEach;
            beam->pst_Positions = static_cast<MATH_tdst_Vector_*>(_MEM_p_Alloc(4 * kBeamsEach * sizeof(MATH_tdst_Vector_), "bench"));
            beam->pul_Colours = static_cast<uint32_t*>(_MEM_p_Alloc(4 * kBeamsEach * 4, "bench"));
            beam->pst_Triangles = static_cast<GEO_tdst_IndexedTriangle_*>(
                _MEM_p_Alloc(2 * kBeamsEach * sizeof(GEO_tdst_IndexedTriangle_), "bench"));
            owners.push_back(o);
            beams.push_back(beam);
        }
    }
    ~BeamRig() {
        for (MDF_BeamGen* b : beams) delete b;
        for (OBJ_tdst_GameObject_* o : owners) OBJ_GameObject_Remove(o, 0);
    }
    void Ours() {
        for (MDF_BeamGen* b : beams) GAO_ModifierBeamGen_GenerateGeometry(b, &eye, 0.0f, 1);
        benchmark::DoNotOptimize(beams.back()->pst_Positions);
    }
    // The same quads: a side vector facing the eye at each end, the colours
    // of the two ends and two triangles.
    void Plain() {
        size_t v = 0, t = 0;
        for (MDF_BeamGen* b : beams) {
            // v and t are not checked against the array sizes, which allow for four generation
            // points per generator on average. Changing the setup so that it yields more needs a
            // larger kBeamsEach.
            for (uint32_t i = 0; i < b->ul_NbGenPoints; ++i) {
                const _MDF_tdst_BeamGen_GenPoint& g = b->pst_GenPoints[i];
                MATH_tdst_Vector_ q, toEye, side, side2;
                MATH_AddScaleVector(&q, &g.st_Position, &g.st_Direction, g.f_Length);
                MATH_SubVector(&toEye, &eye.T, &g.st_Position);
                // The cross product stands at right angles to both the beam and the line to the
                // eye, which turns the quad's face to the viewer. It is worked out again at the
                // far end because the line to the eye differs there.
                MATH_CrossProduct(&side, &toEye, &g.st_Direction);
                // The corners lie one side vector to either side of the axis, so the quad is twice
                // as wide as the length set here.
                MATH_SetNormVector(&side, &side, b->af_Parameters[3]);
                MATH_SubVector(&toEye, &eye.T, &q);
                MATH_CrossProduct(&side2, &toEye, &g.st_Direction);
                MATH_SetNormVector(&side2, &side2, b->af_Parameters[3]);
                MATH_SubVector(&positions[v], &g.st_Position, &side);
                MATH_AddVector(&positions[v + 1], &g.st_Position, &side);
                MATH_SubVector(&positions[v + 2], &q, &side2);
                MATH_AddVector(&positions[v + 3], &q, &side2);
                colours[v] = colours[v + 1] = b->ul_SourceColour;
                colours[v + 2] = colours[v + 3] = b->ul_DestColour;
                // The last quad starts at vertex 2044, so with these counts the modulo changes
                // nothing and the indices fit 16 bits.
                const auto base = static_cast<uint16_t>(v % 65536);
                triangles[t++] = {{base, uint16_t(base + 1), uint16_t(base + 2)}, {0, 1, 2}, {}};
                // Shares the diagonal between vertices 1 and 2 with the first triangle.
                triangles[t++] = {{uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 3)}, {1, 2, 3}, {}};
                v += 4;
            }
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(triangles.data());
    }
};

void Start() {
    (void)BigfileSession::StartProcessWide();
    MATH_InitModule();
}

template <class Rig>
void SideBySide(benchmark::State& state, int64_t items) {
    // Google Benchmark may call this function several times while it settles the iteration count,
    // so startup and rig building can repeat. Both stay outside the timed loop.
    Start();
    Rig rig;
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] { rig.Ours(); }));
        // With the clock paused for Plain, the benchmark's own time and item rate cover only the
        // engine's pass. Running the two in turn lets slow changes in machine speed fall on both
        // alike.
        state.PauseTiming();
        plain.push_back(bench::Time([&] { rig.Plain(); }));
        state.ResumeTiming();
    }
    // A few interrupted passes hardly move a median, where they would pull up a mean.
    const double a = bench::Median(ours), b = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
    state.counters["ours_us"] = a * 1e-3;
    state.counters["plain_us"] = b * 1e-3;
    // Above 1 the engine is the slower one: 30 against 20 gives 1.5. A plain median of zero
    // reports 0 rather than dividing by it.
    state.counters["vs_plain"] = b > 0.0 ? a / b : 0.0;
}

void BM_TrailRibbons(benchmark::State& state) { SideBySide<TrailRig>(state, kTrails); }
void BM_BeamQuads(benchmark::State& state) { SideBySide<BeamRig>(state, kBeamGens * kBeamsEach); }

// Wall-clock time, not CPU time, decides the iteration count and the item rate.
BENCHMARK(BM_TrailRibbons)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BeamQuads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
