// The engine's matrix product against a plain 4x4 float product of the same
// matrices. Rigid matrices take the unscaled path; scaled ones fold and
// unfold the scale around the product.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"

namespace {

constexpr size_t kCount = 1024;

struct Plain {
    float m[4][4];
};

std::vector<MATH_tdst_Matrix_> Matrices(bool scaled) {
    std::mt19937 rng(scaled ? 13 : 12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<MATH_tdst_Matrix_> matrices(kCount + 1);
    for (MATH_tdst_Matrix_& m : matrices) {
        MATH_SetIdentityMatrix(&m);
        MATH_tdst_Vector_ axis = {unit(rng), unit(rng), unit(rng) + 2.0f};
        MATH_NormalizeEqualVector(&axis);
        MATH_MakeRotationMatrix_AxisAngle(&m, &axis, unit(rng) * 3.0f, nullptr, 1);
        const MATH_tdst_Vector_ t = {unit(rng), unit(rng), unit(rng)};
        MATH_SetTranslation(&m, &t);
        if (scaled) MATH_SetZoom(&m, 1.5f + unit(rng) * 0.25f);
    }
    return matrices;
}

std::vector<Plain> AsPlain(const std::vector<MATH_tdst_Matrix_>& matrices) {
    std::vector<Plain> plain(matrices.size());
    for (size_t i = 0; i < matrices.size(); ++i) {
        MATH_tdst_Matrix_ ogl;
        MATH_MakeOGLMatrix(&ogl, &matrices[i]);
        const float rows[4][4] = {{ogl.Ix, ogl.Iy, ogl.Iz, 0},
                                  {ogl.Jx, ogl.Jy, ogl.Jz, 0},
                                  {ogl.Kx, ogl.Ky, ogl.Kz, 0},
                                  {ogl.T.x, ogl.T.y, ogl.T.z, 1}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) plain[i].m[r][c] = rows[r][c];
    }
    return plain;
}

void PlainProduct(Plain* out, const Plain& a, const Plain& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                           a.m[i][3] * b.m[3][j];
}

void PlainPass(const std::vector<Plain>& in, std::vector<Plain>& out) {
    for (size_t i = 0; i < kCount; ++i) PlainProduct(&out[i], in[i], in[i + 1]);
    benchmark::DoNotOptimize(out.data());
}

void EnginePass(const std::vector<MATH_tdst_Matrix_>& in, std::vector<MATH_tdst_Matrix_>& out) {
    for (size_t i = 0; i < kCount; ++i) MATH_MulMatrixMatrix(&out[i], &in[i], &in[i + 1]);
    benchmark::DoNotOptimize(out.data());
}

void BM_MatrixProductPlain4x4(benchmark::State& state) {
    const std::vector<Plain> in = AsPlain(Matrices(false));
    std::vector<Plain> out(kCount);
    for (auto _ : state) PlainPass(in, out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Reports "vs_plain4x4": the engine product's throughput over the plain
// product's, both timed here on the same matrices for the same passes.
void MatrixProduct(benchmark::State& state, bool scaled) {
    const std::vector<MATH_tdst_Matrix_> in = Matrices(scaled);
    const std::vector<Plain> plainIn = AsPlain(in);
    std::vector<MATH_tdst_Matrix_> out(kCount);
    std::vector<Plain> plainOut(kCount);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    for (auto _ : state) {
        const auto start = Clock::now();
        EnginePass(in, out);
        ours += Clock::now() - start;
    }
    const auto start = Clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) PlainPass(plainIn, plainOut);
    const Clock::duration plain = Clock::now() - start;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    state.counters["vs_plain4x4"] = ours.count() > 0 ? static_cast<double>(plain.count()) / ours.count() : 0.0;
}

void BM_MatrixProductEngineRigid(benchmark::State& state) { MatrixProduct(state, false); }
void BM_MatrixProductEngineScaled(benchmark::State& state) { MatrixProduct(state, true); }

BENCHMARK(BM_MatrixProductPlain4x4);
BENCHMARK(BM_MatrixProductEngineRigid);
BENCHMARK(BM_MatrixProductEngineScaled);

}  // namespace
