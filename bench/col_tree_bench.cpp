// Ray and box queries on a 10,082-triangle collision map (a wavy 71 x 71
// grid): through its box tree (boxes whose bounds the ray or the query box
// reaches, then their triangles) against a plain loop over every triangle
// with the same triangle tests (for the box query, a triangle's own bounds
// are compared with the query box first on both sides). Both find the same nearest hit and the same
// triangles (checked before timing). Plain and tree passes alternate;
// "vs_plain" is the plain pass's median time over the tree pass's (above 1:
// the tree is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/testing/bigfile_session.h"
#include "tools/collision/collision_writer.h"

namespace {

// Answers 256 fixed ray queries and 256 fixed box queries on one mesh, by scanning all its
// triangles and by going through its box tree. Nearest and Touches hold the triangle tests for
// both ways, so the time difference comes from how triangles are chosen. A triangle can be listed
// in several boxes: the ray query tolerates that because it keeps a minimum, while the box query
// needs stamps to count it once. Each benchmark first checks that both ways agree on every query,
// then hands them to SideBySide for timing.
constexpr uint32_t kCells = 71;
constexpr int kQueries = 256;

// Owns cob, and t points into it. A copied scene would destroy the same cob twice, so the scene is
// passed by reference.
struct Scene {
    COL_tdst_Cob_* cob = nullptr;
    COL_tdst_IndexedTriangles_* t = nullptr;
    std::vector<MATH_tdst_Vector_> origins, directions, boxMin, boxMax;

    Scene() {
        BigfileSession::StartProcessWide();
        ColWriter::Cob w = ColWriter::GridCob(kCells, 1.0f);
        for (ColWriter::Vec& p : w.points) p.z = 3.0f * std::sin(p.x * 0.3f) * std::cos(p.y * 0.2f);
        const ColWriter::Bytes bytes = ColWriter::WriteCob(w, ColWriter::Form::Ordinary);
        cob = COL_LoadCob(1, reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        // RayTree and BoxTree follow t->pst_OK3 without a null check, so a failed build has to
        // stop the program here.
        if (cob == nullptr || !COL_OK3_BuildGeometry(cob->pst_TriangleCob)) std::abort();
        t = cob->pst_TriangleCob;
        std::mt19937 rng(73);
        std::uniform_real_distribution<float> across(-35.0f, 35.0f), tilt(-0.6f, 0.6f), size(0.3f, 1.5f);
        for (int i = 0; i < kQueries; ++i) {
            // Rays start at z = 10, above a surface that stays within -3 and 3, and all point
            // downwards. Falling the 13 units to z = -3 with the largest tilt of 0.6 shifts a ray
            // by 7.8 along an axis, so one that starts near the rim may miss the map.
            origins.push_back({across(rng), across(rng), 10.0f});
            MATH_tdst_Vector_ d{tilt(rng), tilt(rng), -1.0f};
            const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            directions.push_back({d.x / n, d.y / n, d.z / n});
            const MATH_tdst_Vector_ c{across(rng), across(rng), 0.0f};
            const float s = size(rng);
            // The box spans z from -3 to 3, the full range of the surface's heights, so its place
            // in x and y decides which triangles it can meet. A centre of (2, 3) and a size of 0.5
            // give (1.5, 2.5, -3) to (2.5, 3.5, 3).
            boxMin.push_back({c.x - s, c.y - s, c.z - 3.0f});
            boxMax.push_back({c.x + s, c.y + s, c.z + 3.0f});
        }
    }
    ~Scene() { COL_DestroyCob(cob); }
};

// Returns the smaller of best and this triangle's hit distance, and best unchanged on a miss.
// Testing a triangle twice or in another order therefore leaves the final minimum the same.
float Nearest(const COL_tdst_IndexedTriangles_* t, uint32_t e, uint16_t i, const MATH_tdst_Vector_& o,
              const MATH_tdst_Vector_& d, float best) {
    const uint16_t* idx = t->dst_Element[e].dst_Triangle[i].auw_Index;
    float dist = 0.0f;
    if (INT_FullRayTriangle(&o, &d, &t->dst_Point[idx[0]], &t->dst_Point[idx[1]], &t->dst_Point[idx[2]], &dist,
                            nullptr, 0) &&
        dist < best) {
        return dist;
    }
    return best;
}

float RayPlain(const Scene& s, int q) {
    float best = 1e30f;
    for (uint32_t e = 0; e < s.t->ul_NbElements; ++e) {
        for (uint16_t i = 0; i < s.t->dst_Element[e].uw_NbTriangles; ++i)
            best = Nearest(s.t, e, i, s.origins[q], s.directions[q], best);
    }
    return best;
}

float RayTree(const Scene& s, int q) {
    float best = 1e30f;
    const COL_tdst_OK3_* tree = s.t->pst_OK3;
    for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
        const COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
        const INT_tdst_Box_ bounds{box.st_Min, box.st_Max};
        float along = 0.0f;
        // The box test receives the best distance so far, so its answer for a later box can depend
        // on hits already found.
        if (INT_FullRayAABBox(&s.origins[q], &s.directions[q], &bounds, nullptr, best, &along) == 0) continue;
        for (uint32_t e = 0; e < box.ul_NbElements; ++e) {
            const COL_tdst_OK3_Element_& entry = box.pst_OK3_Element[e];
            for (uint32_t i = 0; i < entry.uw_NbTriangles; ++i)
                best = Nearest(s.t, entry.uw_Element, entry.puw_Triangles[i], s.origins[q], s.directions[q], best);
        }
    }
    return best;
}

bool Touches(const COL_tdst_IndexedTriangles_* t, uint32_t e, uint16_t i, const MATH_tdst_Vector_& lo,
             const MATH_tdst_Vector_& hi) {
    const uint16_t* idx = t->dst_Element[e].dst_Triangle[i].auw_Index;
    const MATH_tdst_Vector_& a = t->dst_Point[idx[0]];
    const MATH_tdst_Vector_& b = t->dst_Point[idx[1]];
    const MATH_tdst_Vector_& c = t->dst_Point[idx[2]];
    // The triangle's own bounds first: most triangles are rejected there.
    if (std::max({a.x, b.x, c.x}) < lo.x || std::min({a.x, b.x, c.x}) > hi.x || std::max({a.y, b.y, c.y}) < lo.y ||
        std::min({a.y, b.y, c.y}) > hi.y || std::max({a.z, b.z, c.z}) < lo.z || std::min({a.z, b.z, c.z}) > hi.z)
        return false;
    // Overlapping bounds do not prove contact: a flat triangle (0,0), (4,0), (0,4) has bounds that
    // cover a query box from (3,3) to (3.5,3.5), yet it ends at x + y = 4 and the box begins at 6.
    return COL_OK3_TriangleTouchBox(&a, &b, &c, &lo, &hi);
}

// Triangles touching the query box, counted once each.
uint32_t BoxPlain(const Scene& s, int q) {
    uint32_t n = 0;
    for (uint32_t e = 0; e < s.t->ul_NbElements; ++e) {
        for (uint16_t i = 0; i < s.t->dst_Element[e].uw_NbTriangles; ++i) n += Touches(s.t, e, i, s.boxMin[q], s.boxMax[q]);
    }
    return n;
}

// stamp[tri] holds the mark of the last query that saw the triangle, which saves clearing the
// array for each query. The caller must pass a mark not yet used with this array, and not 0, its
// starting value; a reused mark would skip triangles and give too low a count.
uint32_t BoxTree(const Scene& s, int q, std::vector<uint32_t>& stamp, uint32_t mark) {
    uint32_t n = 0;
    const COL_tdst_OK3_* tree = s.t->pst_OK3;
    const MATH_tdst_Vector_& lo = s.boxMin[q];
    const MATH_tdst_Vector_& hi = s.boxMax[q];
    for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
        const COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
        // Strict comparisons, as in Touches: a box that only meets the query's edge is still
        // opened, so a triangle lying exactly on that edge is not lost on the tree's side alone.
        if (box.st_Min.x > hi.x || box.st_Max.x < lo.x || box.st_Min.y > hi.y || box.st_Max.y < lo.y ||
            box.st_Min.z > hi.z || box.st_Max.z < lo.z)
            continue;
        for (uint32_t e = 0; e < box.ul_NbElements; ++e) {
            const COL_tdst_OK3_Element_& entry = box.pst_OK3_Element[e];
            for (uint32_t i = 0; i < entry.uw_NbTriangles; ++i) {
                const uint16_t tri = entry.puw_Triangles[i];
                if (stamp[tri] == mark) continue;  // listed in another box too
                // Stamped before the test, so a rejected triangle is not tested again from another
                // box either.
                stamp[tri] = mark;
                n += Touches(s.t, entry.uw_Element, tri, lo, hi);
            }
        }
    }
    return n;
}

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// plain and tree must each run all kQueries queries per call, since the item count assumes it. The
// plain pass runs while the benchmark's timer is paused, so the reported time is the tree's.
template <class Plain, class Tree>
void SideBySide(benchmark::State& state, Plain plain, Tree tree) {
    std::vector<double> plainTimes, treeTimes;
    for (auto _ : state) {
        state.PauseTiming();
        plainTimes.push_back(bench::Time(plain));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        tree();
        treeTimes.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
    const double ours = bench::Median(treeTimes);
    state.counters["vs_plain"] = ours > 0.0 ? bench::Median(plainTimes) / ours : 0.0;
    state.counters["boxes"] = static_cast<double>(TheScene().t->pst_OK3->ul_NumBox);
}

void BM_RayNearestHit(benchmark::State& state) {
    Scene& s = TheScene();
    for (int q = 0; q < kQueries; ++q) {
        // Exact float comparison works because both sides take the distance from the same test on
        // the same inputs. A ray that misses leaves 1e30 on both sides and also compares equal.
        if (RayPlain(s, q) != RayTree(s, q)) {
            state.SkipWithError("the tree and the plain loop disagree");
            return;
        }
    }
    // The sum has no use of its own; it keeps the query results needed, so that the compiler
    // cannot drop the loops.
    float sink = 0.0f;
    SideBySide(
        state, [&] { for (int q = 0; q < kQueries; ++q) sink += RayPlain(s, q); },
        [&] { for (int q = 0; q < kQueries; ++q) sink += RayTree(s, q); });
    benchmark::DoNotOptimize(sink);
}

void BM_BoxTouchingTriangles(benchmark::State& state) {
    Scene& s = TheScene();
    std::vector<uint32_t> stamp(s.t->ul_NbFaces, 0);
    // Raised before each tree query, so the first mark is 1. The timed passes carry on from the
    // check's last mark, 256; starting again would meet old stamps. At 256 marks a pass, the
    // counter wraps only after 16,777,216 passes.
    uint32_t mark = 0;
    for (int q = 0; q < kQueries; ++q) {
        if (BoxPlain(s, q) != BoxTree(s, q, stamp, ++mark)) {
            state.SkipWithError("the tree and the plain loop disagree");
            return;
        }
    }
    uint32_t sink = 0;
    SideBySide(
        state, [&] { for (int q = 0; q < kQueries; ++q) sink += BoxPlain(s, q); },
        [&] { for (int q = 0; q < kQueries; ++q) sink += BoxTree(s, q, stamp, ++mark); });
    benchmark::DoNotOptimize(sink);
}

}  // namespace

BENCHMARK(BM_RayNearestHit);
BENCHMARK(BM_BoxTouchingTriangles);
