// One step of a 400-vertex soft body (a 20 x 20 cloth hanging from its top
// row, two constraint iterations of two relaxation passes) falling onto a
// plane and a bone's sphere, against the plain Verlet loop a programmer
// would write over the same points: flat position and previous arrays, the
// same pushes with friction and the same distance constraints. Medians of
// alternating passes, both restarted from the same cloth.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_softbody.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

namespace {

// Drops one cloth through the engine's soft body modifier and an identical one through a
// hand-written Verlet loop, then compares their times. Rig builds both cloths over the same grid
// and gives Plain a copy of the body's constraint list. For each iteration BM_SoftBodyStep
// restarts both, runs 30 steps of the body and then 30 of Plain, and at the end reports the
// medians and the largest gap between matching points. Start has to run before a Rig is made, as
// it sets up the math module and the clock.
constexpr int kSide = 20;
constexpr int kPoints = kSide * kSide;
constexpr float kSpacing = 0.1f;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kSphereRadius = 0.6f;
const MATH_tdst_Vector_ kSphereCentre{1.0f, 0.3f, -1.2f};

struct Plain {
    std::vector<MATH_tdst_Vector_> position, previous;
    std::vector<uint8_t> fixed;
    std::vector<CSoftBodyDistanceConstraint> constraints;

    // Damps a point just pushed out along n by pulling previous towards position: with f = 0.95
    // the displacement between them shrinks to 95%, along n as well as across it. The sideways
    // part t only chooses f: a squared length above 0.0001, a slide of more than 0.01 in the step,
    // keeps 0.95, anything slower 0.5. It must follow the push, since it measures from the
    // corrected position.
    void Friction(size_t i, const MATH_tdst_Vector_& n) {
        MATH_tdst_Vector_ d, t;
        MATH_SubVector(&d, &position[i], &previous[i]);
        MATH_AddScaleVector(&t, &d, &n, -MATH_f_DotProduct(&d, &n));
        const float f = MATH_f_SqrNormVector(&t) > 0.0001f ? 0.95f : 0.5f;
        MATH_tdst_Vector_ kept;
        MATH_ScaleVector(&kept, &position[i], 1.0f - f);
        MATH_AddScaleVector(&previous[i], &kept, &previous[i], f);
    }
    void Collide() {
        const MATH_tdst_Vector_ up{0.0f, 0.0f, 1.0f};
        for (size_t i = 0; i < position.size(); ++i) {
            if (fixed[i]) continue;
            if (position[i].z < -2.0f) {
                position[i].z = -2.0f;
                Friction(i, up);
            }
        }
        // The sphere can come second without undoing the plane: its lowest point is -1.2 - 0.6 =
        // -1.8, still above the floor at -2.
        for (size_t i = 0; i < position.size(); ++i) {
            if (fixed[i]) continue;
            MATH_tdst_Vector_ d;
            MATH_SubVector(&d, &position[i], &kSphereCentre);
            const float sq = MATH_f_SqrNormVector(&d);
            // Comparing squares spares the root for points outside, and sq > 0 avoids dividing by
            // zero at the exact centre. The grid point starting at x = 1.0, z = -1.2 has d = (0,
            // -0.3, 0) and sq = 0.09, below 0.36, so from there it would be pushed out to y =
            // -0.3.
            if (!(sq > 0.0f && sq < kSphereRadius * kSphereRadius)) continue;
            const float len = std::sqrt(sq);
            MATH_ScaleVector(&d, &d, 1.0f / len);
            MATH_AddScaleVector(&position[i], &kSphereCentre, &d, kSphereRadius);
            Friction(i, d);
        }
    }
    void Step() {
        for (size_t i = 0; i < position.size(); ++i) {
            if (fixed[i]) continue;
            // No velocity is stored: position - previous is the last displacement, repeated here
            // with gravity's 30 / 3600 = 0.0083 added downwards. next must be complete before
            // previous is overwritten.
            MATH_tdst_Vector_ next{2.0f * position[i].x - previous[i].x, 2.0f * position[i].y - previous[i].y,
                                   2.0f * position[i].z - previous[i].z - 30.0f * kStep * kStep};
            previous[i] = position[i];
            position[i] = next;
        }
        for (int iteration = 0; iteration < 2; ++iteration) {
            Collide();
            for (int pass = 0; pass < 2; ++pass) {
                // Each constraint sees the positions already moved by those before it, so the
                // order of the list affects the result.
                for (const CSoftBodyDistanceConstraint& c : constraints) {
                    MATH_tdst_Vector_ d;
                    MATH_SubVector(&d, &position[c.ul_B], &position[c.ul_A]);
                    const float len = MATH_f_NormVector(&d);
                    if (len == 0.0f) continue;
                    // k is the share of d to take up, negative when the pair is too close. With
                    // len 0.12 and rest 0.1, k is 1/6 and two free ends move 0.01 each towards the
                    // other; beside a fixed end the free one moves the whole 0.02.
                    const float k = (len - c.f_Rest) / len;
                    const bool a = fixed[c.ul_A] == 0, b = fixed[c.ul_B] == 0;
                    if (a && b) {
                        MATH_AddScaleVector(&position[c.ul_A], &position[c.ul_A], &d, 0.5f * k);
                        MATH_AddScaleVector(&position[c.ul_B], &position[c.ul_B], &d, -0.5f * k);
                    } else if (a) {
                        MATH_AddScaleVector(&position[c.ul_A], &position[c.ul_A], &d, k);
                    } else if (b) {
                        MATH_AddScaleVector(&position[c.ul_B], &position[c.ul_B], &d, -k);
                    }
                }
            }
        }
        // The last relaxation pass may have pulled points back into the sphere or under the floor,
        // so the step ends with one more push.
        Collide();
    }
};

struct Rig {
    OBJ_tdst_GameObject_* owner = nullptr;
    OBJ_tdst_GameObject_* bone = nullptr;
    MDF_SoftBody* body = nullptr;
    MDF_SoftBodyColl* sphere = nullptr;
    std::vector<MATH_tdst_Vector_> start, points;
    Plain plain;

    Rig() {
        owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        bone = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        MATH_SetIdentityMatrix(owner->pst_GlobalMatrix);
        MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
        MATH_SetTranslation(bone->pst_GlobalMatrix, &kSphereCentre);
        sphere = new MDF_SoftBodyColl(bone, nullptr);
        sphere->st_Radii = {kSphereRadius, kSphereRadius, kSphereRadius};
        MDF_Modifier_AddToGameObject(bone, sphere);
        body = new MDF_SoftBody(owner, nullptr);
        body->ul_SoftFlags = MDF_C_SoftBody_NoObjects;
        // The same floor as the literal -2.0f in Plain::Collide; change both together.
        body->dst_Planes = {{{0.0f, 0.0f, 1.0f}, -2.0f}};
        body->dst_Bones = {{0, bone}};
        start.resize(kPoints);
        points.resize(kPoints);
        body->dst_Vertices.resize(kPoints);
        plain.fixed.resize(kPoints);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const int i = y * kSide + x;
                start[i] = {x * kSpacing, 0.0f, -y * kSpacing};
                body->dst_Vertices[i].ul_Flags = y == 0 ? MDF_C_SoftVertex_Fixed : 0;
                // The vertex keeps a pointer into points, so that buffer must not move from here
                // on. It is sized before the loop, and Restart assigns a vector of equal length,
                // which reuses the storage.
                body->dst_Vertices[i].pst_Position = &points[i];
                plain.fixed[i] = y == 0 ? 1 : 0;
                // Each point is tied to its right and lower neighbours where they exist, so no
                // pair appears twice: 2 * 20 * 19 = 760 constraints.
                if (x + 1 < kSide) body->dst_Constraints.push_back({uint32_t(i), uint32_t(i + 1), kSpacing});
                if (y + 1 < kSide) body->dst_Constraints.push_back({uint32_t(i), uint32_t(i + kSide), kSpacing});
            }
        }
        plain.constraints = body->dst_Constraints;
        Restart();
    }
    ~Rig() {
        // The body goes first, while the owner and the bone it was given still exist. Unlike the
        // sphere, it was not added to an object here, so it is deleted directly.
        delete body;
        OBJ_GameObject_Remove(owner, 0);
        OBJ_GameObject_Remove(bone, 0);
    }
    // Both cloths back at the start, at rest.
    void Restart() {
        points = start;
        for (int i = 0; i < kPoints; ++i) body->dst_Vertices[i].st_Previous = start[i];
        plain.position = start;
        plain.previous = start;
    }
};

void Start() {
    // The library may call the benchmark function several times while it looks for an iteration
    // count; the flag keeps the setup to one run per process.
    static bool started = false;
    if (started) return;
    started = true;
    (void)BigfileSession::StartProcessWide();
    MATH_InitModule();
    CTimeManager::SetFixedStep(16667);
    (void)new CTimeManager();
    CTimeManager::GetInstance()->Update();
}

void BM_SoftBodyStep(benchmark::State& state) {
    Start();
    Rig rig;
    constexpr int kSteps = 30;  // half a second of falling onto the sphere and the plane
    std::vector<double> ours, plain;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Restart();
        state.ResumeTiming();
        ours.push_back(bench::Time([&] {
            for (int s = 0; s < kSteps; ++s) rig.body->Apply(nullptr);
        }));
        // The library's timer is paused for the plain pass, so its own reported time covers the
        // body's steps while bench::Time measures each side separately.
        state.PauseTiming();
        plain.push_back(bench::Time([&] {
            for (int s = 0; s < kSteps; ++s) rig.plain.Step();
        }));
        benchmark::DoNotOptimize(rig.points.data());
        benchmark::DoNotOptimize(rig.plain.position.data());
        state.ResumeTiming();
    }
    const double a = bench::Median(ours), b = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints * kSteps);
    state.counters["ours_us"] = a * 1e-3;
    state.counters["plain_us"] = b * 1e-3;
    // Above 1 the soft body is slower than the plain loop. Both times are for a whole pass of 30
    // steps, not for one step.
    state.counters["vs_plain"] = b > 0.0 ? a / b : 0.0;
    float most = 0.0f;  // how far the two cloths ended apart
    for (int i = 0; i < kPoints; ++i) {
        MATH_tdst_Vector_ d;
        MATH_SubVector(&d, &rig.points[i], &rig.plain.position[i]);
        most = std::fmax(most, MATH_f_NormVector(&d));
    }
    // The gap is only reported: the two cloths are not required to match, so a large value here is
    // the sign that they no longer simulate the same scene.
    state.counters["apart"] = most;
}

BENCHMARK(BM_SoftBodyStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
