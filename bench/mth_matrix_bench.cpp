// The engine's matrix product against the plain product of the same affine
// matrices: a 3 x 3 product plus the translation (what an affine product
// needs; a full 4 x 4 product would do 64 multiplications for 36). Rigid
// matrices take the engine's unscaled path; scaled ones fold and unfold the
// scale around the product.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"
#include "bench/bench_stats.h"

namespace {

constexpr size_t kCount = 1024;

// Rows I, J, K and the translation T, row vectors as the engine keeps them.
struct Plain {
    float r[3][3];
    float t[3];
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
        plain[i] = {{{ogl.Ix, ogl.Iy, ogl.Iz}, {ogl.Jx, ogl.Jy, ogl.Jz}, {ogl.Kx, ogl.Ky, ogl.Kz}},
                    {ogl.T.x, ogl.T.y, ogl.T.z}};
    }
    return plain;
}

void PlainProduct(Plain* out, const Plain& a, const Plain& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out->r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
    for (int j = 0; j < 3; ++j) out->t[j] = a.t[0] * b.r[0][j] + a.t[1] * b.r[1][j] + a.t[2] * b.r[2][j] + b.t[j];
}

void PlainPass(const std::vector<Plain>& in, std::vector<Plain>& out) {
    for (size_t i = 0; i < kCount; ++i) PlainProduct(&out[i], in[i], in[i + 1]);
    benchmark::DoNotOptimize(out.data());
}

void EnginePass(const std::vector<MATH_tdst_Matrix_>& in, std::vector<MATH_tdst_Matrix_>& out) {
    for (size_t i = 0; i < kCount; ++i) MATH_MulMatrixMatrix(&out[i], &in[i], &in[i + 1]);
    benchmark::DoNotOptimize(out.data());
}

void BM_MatrixProductPlainAffine(benchmark::State& state) {
    const std::vector<Plain> in = AsPlain(Matrices(false));
    std::vector<Plain> out(kCount);
    for (auto _ : state) PlainPass(in, out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Reports "vs_plain_affine": the engine product's throughput over the plain
// affine product's, the passes alternating on the same matrices.
void MatrixProduct(benchmark::State& state, bool scaled) {
    const std::vector<MATH_tdst_Matrix_> in = Matrices(scaled);
    const std::vector<Plain> plainIn = AsPlain(in);
    std::vector<MATH_tdst_Matrix_> out(kCount);
    std::vector<Plain> plainOut(kCount);
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] { EnginePass(in, out); }));
        plain.push_back(bench::Time([&] { PlainPass(plainIn, plainOut); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    const double median = bench::Median(ours);
    state.counters["vs_plain_affine"] = median > 0 ? bench::Median(plain) / median : 0.0;
}

void BM_MatrixProductEngineRigid(benchmark::State& state) { MatrixProduct(state, false); }
void BM_MatrixProductEngineScaled(benchmark::State& state) { MatrixProduct(state, true); }

BENCHMARK(BM_MatrixProductPlainAffine);
BENCHMARK(BM_MatrixProductEngineRigid);
BENCHMARK(BM_MatrixProductEngineScaled);

}  // namespace
