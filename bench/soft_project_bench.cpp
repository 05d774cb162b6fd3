// Projecting 10,000 object-space points to the screen: through the device's
// matrix stack (reset to the camera's inverse, the object's matrix pushed)
// and SOFT_TransformAndProject, against a plain loop that multiplies each
// point by one 4x4 float matrix (object x view) and divides by its depth.
// Plain and measured passes alternate; "vs_plain4x4" is the plain pass's
// median time over the measured pass's (above 1: the engine path is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "render/model/cam.h"
#include "render/model/soft.h"
#include "bench/bench_stats.h"

namespace {

constexpr int32_t kPoints = 10000;

// Each benchmark builds its own Scene. The generator's seed is fixed, so both project the same
// points with the same matrices.
struct Scene {
    CAM_tdst_Camera_ camera{};
    MATH_tdst_Matrix_ object{};
    SOFT_tdst_MatrixStack_ stack{};
    std::vector<MATH_tdst_Vector_> points;
    float plain[4][4];  // object x view as one row-vector 4x4 matrix

    // The order matters: the camera is set up and inverted first, because the combined matrix
    // below is built from its inverse.
    Scene() {
        MATH_InitModule();
        CAM_Engine_Init(&camera);
        const GDI_tdst_ScreenFormat_ format = {GDI_Cul_SFF_HeightBased, 1.0f, 1.0f, GDI_Cl_AspectMode_4_3};
        CAM_AssignCameraToDevice(&format, &camera, 640, 448);
        CAM_Inverse(&camera);
        MATH_SetIdentityMatrix(&object);
        const MATH_tdst_Vector_ axis = {0.0f, 0.0f, 1.0f};
        MATH_MakeRotationMatrix_AxisAngle(&object, &axis, 0.7f, nullptr, 1);
        const MATH_tdst_Vector_ at = {0.5f, 10.0f, 1.0f};
        MATH_SetTranslation(&object, &at);
        SOFT_l_MatrixStack_Init(&stack);

        std::mt19937 rng(20);
        std::uniform_real_distribution<float> unit(-3.0f, 3.0f);
        points.resize(kPoints);
        // Coordinates lie within 3 of the object's origin. Turned about z and moved 10 along y,
        // the points keep a world y between about 5.8 and 14.2.
        for (MATH_tdst_Vector_& p : points) p = {unit(rng), unit(rng), unit(rng)};

        MATH_tdst_Matrix_ combined;
        // Object first, then view: points are row vectors, multiplied from the left.
        MATH_MulMatrixMatrix(&combined, &object, &camera.st_InverseMatrix);
        // The translation fills the last row, which PlainPass adds unscaled as m[3][c]. The fourth
        // column is never read there.
        const float rows[4][4] = {{combined.Ix, combined.Iy, combined.Iz, 0},
                                  {combined.Jx, combined.Jy, combined.Jz, 0},
                                  {combined.Kx, combined.Ky, combined.Kz, 0},
                                  {combined.T.x, combined.T.y, combined.T.z, 1}};
        std::copy(&rows[0][0], &rows[0][0] + 16, &plain[0][0]);
    }
};

void EnginePass(Scene& s, std::vector<MATH_tdst_Vector_>& out) {
    // The stack is rebuilt on every pass, so its setup is part of the measured cost.
    SOFT_MatrixStack_Reset(&s.stack, &s.camera.st_InverseMatrix);
    SOFT_l_MatrixStack_Push(&s.stack, &s.object);
    // Taken after the push, so the camera refers to the matrix that includes the object, and used
    // before the pop.
    s.camera.pst_ObjectToCameraMatrix = s.stack.pst_CurrentMatrix;
    SOFT_TransformAndProject(out.data(), s.points.data(), kPoints, &s.camera);
    SOFT_l_MatrixStack_Pop(&s.stack);
    benchmark::DoNotOptimize(out.data());
}

void PlainPass(const Scene& s, std::vector<MATH_tdst_Vector_>& out) {
    const float(&m)[4][4] = s.plain;
    // Local copies spare the loop from rereading the camera: writes to out are floats too and
    // could alias its fields.
    const float fx = s.camera.f_FactorX, fy = s.camera.f_FactorY, cx = s.camera.f_CenterX, cy = s.camera.f_CenterY;
    for (int32_t i = 0; i < kPoints; ++i) {
        const MATH_tdst_Vector_& p = s.points[i];
        float v[4];
        for (int c = 0; c < 4; ++c) v[c] = p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c];
        const float inv = 1.0f / v[2];
        // With v = (2, 1, 4), inv is 0.25 and the result is (0.5 fx + cx, cy - 0.25 fy, 0.25).
        // Screen y runs opposite to v[1], and the third component holds the reciprocal of the
        // depth.
        out[i] = {fx * v[0] * inv + cx, cy - fy * v[1] * inv, inv};
    }
    benchmark::DoNotOptimize(out.data());
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

void BM_ProjectPlain4x4(benchmark::State& state) {
    Scene scene;
    std::vector<MATH_tdst_Vector_> out(kPoints);
    for (auto _ : state) PlainPass(scene, out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The benchmark's own clock is paused for the plain pass, so the reported time covers the engine
// path alone; the ratio comes from the separate steady_clock readings.
void BM_ProjectMatrixStack(benchmark::State& state) {
    Scene scene;
    std::vector<MATH_tdst_Vector_> out(kPoints), plainOut(kPoints);
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        PlainPass(scene, plainOut);
        plain.push_back(Seconds(start));
        state.ResumeTiming();
        // Read again after timing resumes, which keeps the cost of resuming out of the measured
        // sample.
        start = std::chrono::steady_clock::now();
        EnginePass(scene, out);
        measured.push_back(Seconds(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    const double ours = Median(measured);
    // Medians of 30 us plain and 20 us measured give 1.5. A zero median gives 0 instead of a
    // division by zero.
    state.counters["vs_plain4x4"] = ours > 0.0 ? Median(plain) / ours : 0.0;
}

}  // namespace

BENCHMARK(BM_ProjectPlain4x4);
BENCHMARK(BM_ProjectMatrixStack);
