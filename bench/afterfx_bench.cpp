// The full-screen after-effects on the host rasteriser: the big blur (a
// fiftieth of the screen, four iterations) and the glow (its default
// spread, intensity and kernel) over a 640 x 448 checkerboard, each beside
// what a programmer would write for the same work on the processor: a plain
// loop over an RGBA frame doing the same copies (memcpy of the frame) and
// the same full-screen passes (each pixel of a shifted copy, modulated by
// the pass's colour and blended with the pass's factors), on one thread.
// Passes alternate; "vs_plain" is the effect's median time over the plain
// loop's (the effect also runs on the rasteriser's other raster threads);
// "cpu_vs_plain" the same with the processor time of every thread of the
// process on both sides, which the machine's other work moves much less.
// BM_AfterFXBigBlurVsWideLoop sets the big blur beside what an expert would
// write for its exact picture on a processor with AVX2: four copies, each
// followed by the four taps as shifted reads blended over the frame inside
// the shifted rectangle only, eight pixels a step in 16-bit lanes, alpha kept;
// the two pictures are compared byte for byte before timing.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/gx_bench_textures.h"
#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"
#include "render/gx/gxi_afterfx.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

namespace {

constexpr uint16_t kWidth = 640, kHeight = 448;

struct Rig {
    std::vector<uint8_t> block = std::vector<uint8_t>(GXI_Cul_AfterFXMemoryBytes);

    Rig() {
        GXHostSetConfig(GXHostConfig{});
        FRAME_BUFFER_WIDTH = kWidth;
        FRAME_BUFFER_HEIGHT = kHeight;
        C_MTXOrtho(gs_st_Globals.st_UnitOrtho, 0, 1, 0, 1, 0, 1);
        PSMTXIdentity(gs_st_Globals.st_Identity);
        g_pstAfterFXMemory = block.data();
        AfterFX_TextureInit();
    }
    ~Rig() { g_pstAfterFXMemory = nullptr; }

    // 32-pixel squares, the glowing ones with alpha 255, the others 0.
    static void Checkerboard() {
        GXSetViewport(0, 0, kWidth, kHeight, 0, 1);
        GXSetScissor(0, 0, kWidth, kHeight);
        GXSetProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
        GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
        GXSetCurrentMtx(GX_PNMTX0);
        GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        GXSetColorUpdate(GX_TRUE);
        GXSetAlphaUpdate(GX_TRUE);
        bench::PassColourState();
        GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
        GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
        for (int y = 0; y < kHeight / 32; ++y) {
            for (int x = 0; x < kWidth / 32; ++x) {
                const uint32_t rgba = (x + y) % 2 != 0 ? 0x1E78DC00u : 0xF0E6A0FFu;
                const float x0 = x * 32.0f / kWidth, x1 = (x + 1) * 32.0f / kWidth;
                const float y0 = y * 32.0f / kHeight, y1 = (y + 1) * 32.0f / kHeight;
                const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
                GXBegin(GX_QUADS, GX_VTXFMT0, 4);
                for (const auto& c : corners) {
                    GXPosition3f32(c[0], c[1], 0);
                    GXColor1u32(rgba);
                }
                GXEnd();
            }
        }
        GXDrawDone();
        GXI_HW_States_Init();
    }

};

// The plain way: the frame and its copies as RGBA bytes, row after row.
class PlainFrame {
public:
    enum class Blend { SrcAlphaInvSrcAlpha, SrcAlphaOne, DstAlphaOne, OneZero, OneSrcAlpha };

    PlainFrame() {
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const bool glowing = (x / 32 + y / 32) % 2 == 0;
                const uint8_t c[4] = {glowing ? uint8_t{0xF0} : uint8_t{0x1E}, glowing ? uint8_t{0xE6} : uint8_t{0x78},
                                      glowing ? uint8_t{0xA0} : uint8_t{0xDC}, glowing ? uint8_t{0xFF} : uint8_t{0x00}};
                std::memcpy(&m_frame[(size_t{y} * kWidth + x) * 4], c, 4);
            }
        }
    }

    void BigBlur() {
        for (float d = 0.02f; d > 0.0015625f; d /= 2) {
            Copy(m_copy);
            CrossTaps(m_copy, d);
        }
        benchmark::DoNotOptimize(m_frame.data());
    }

    void Glow() {
        const uint8_t k = 32, spread = 16;
        const uint8_t white[4] = {255, 255, 255, 255}, intensity[4] = {k, k, k, k};
        const uint8_t spreadColour[4] = {255, 255, 255, spread};
        Copy(m_scene);
        Copy(m_copy);
        Pass(m_copy, 0, 0, intensity, Blend::SrcAlphaOne);
        Pass(m_scene, 0, 0, spreadColour, Blend::DstAlphaOne);
        for (float d = 0.01f; d > 0.0015625f; d /= 2) {
            Copy(m_copy);
            CrossTaps(m_copy, d);
        }
        Copy(m_copy);
        Pass(m_scene, 0, 0, white, Blend::OneZero);
        Pass(m_copy, 0, 0, spreadColour, Blend::OneSrcAlpha);
        benchmark::DoNotOptimize(m_frame.data());
    }

private:
    static int Div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

    void Copy(std::vector<uint8_t>& to) const { std::memcpy(to.data(), m_frame.data(), m_frame.size()); }

    // One full-screen pass of `from` shifted by (dx, dy) pixels (edges
    // repeat), modulated by colour and blended into the frame: the factors
    // chosen once a pass, the edge columns apart so the inner loop runs
    // straight.
    void Pass(const std::vector<uint8_t>& from, int dx, int dy, const uint8_t colour[4], Blend blend) {
        switch (blend) {
        case Blend::SrcAlphaInvSrcAlpha: PassAs<Blend::SrcAlphaInvSrcAlpha>(from, dx, dy, colour); break;
        case Blend::SrcAlphaOne: PassAs<Blend::SrcAlphaOne>(from, dx, dy, colour); break;
        case Blend::DstAlphaOne: PassAs<Blend::DstAlphaOne>(from, dx, dy, colour); break;
        case Blend::OneZero: PassAs<Blend::OneZero>(from, dx, dy, colour); break;
        case Blend::OneSrcAlpha: PassAs<Blend::OneSrcAlpha>(from, dx, dy, colour); break;
        }
    }

    template <Blend kBlend>
    static void Pixel(const uint8_t* t, uint8_t* d, const uint8_t colour[4]) {
        int c[4];
        for (int k = 0; k < 4; ++k) c[k] = Div255(t[k] * colour[k]);
        int fs = 255, fd = 0;
        if constexpr (kBlend == Blend::SrcAlphaInvSrcAlpha) fs = c[3], fd = 255 - c[3];
        if constexpr (kBlend == Blend::SrcAlphaOne) fs = c[3], fd = 255;
        if constexpr (kBlend == Blend::DstAlphaOne) fs = d[3], fd = 255;
        if constexpr (kBlend == Blend::OneSrcAlpha) fd = c[3];
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::min(255, Div255(c[k] * fs + d[k] * fd)));
    }

    template <Blend kBlend>
    void PassAs(const std::vector<uint8_t>& from, int dx, int dy, const uint8_t colour[4]) {
        const int inFirst = std::max(0, dx), inEnd = std::min<int>(kWidth, kWidth + dx);
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = &from[size_t(std::clamp(y - dy, 0, kHeight - 1)) * kWidth * 4];
            uint8_t* out = &m_frame[size_t(y) * kWidth * 4];
            for (int x = 0; x < inFirst; ++x) Pixel<kBlend>(row, out + size_t(x) * 4, colour);
            for (int x = inFirst; x < inEnd; ++x) Pixel<kBlend>(row + size_t(x - dx) * 4, out + size_t(x) * 4, colour);
            for (int x = inEnd; x < kWidth; ++x) Pixel<kBlend>(row + size_t(kWidth - 1) * 4, out + size_t(x) * 4, colour);
        }
    }

    // The cross of four taps the blurs use, a fraction d of the screen away.
    void CrossTaps(const std::vector<uint8_t>& from, float d) {
        const int px = static_cast<int>(d * kWidth), py = static_cast<int>(d * kHeight);
        const int taps[4][3] = {{-px, 0, 255}, {0, py, 128}, {px, 0, 85}, {0, -py, 64}};
        for (const auto& t : taps) {
            const uint8_t colour[4] = {255, 255, 255, static_cast<uint8_t>(t[2])};
            Pass(from, t[0], t[1], colour, Blend::SrcAlphaInvSrcAlpha);
        }
    }

    std::vector<uint8_t> m_frame = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4);
    std::vector<uint8_t> m_copy = std::vector<uint8_t>(m_frame.size(), 1);
    std::vector<uint8_t> m_scene = std::vector<uint8_t>(m_frame.size(), 1);
};

// Runs `pass` once and returns the processor time of all the process's
// threads over it, in nanoseconds.
template <class F>
double ProcessCpuTime(F&& pass) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    };
    const double start = now();
    std::forward<F>(pass)();
    return now() - start;
}

template <void (*kEffect)(), void (PlainFrame::*kPlain)()>
void BM_AfterEffect(benchmark::State& state) {
    Rig rig;
    PlainFrame plainFrame;
    (plainFrame.*kPlain)();  // every buffer touched once before timing
    std::vector<double> effect, plain, effectCpu, plainCpu;
    const auto runEffect = [] {
        GXI_PreBefore2D();
        kEffect();
        GXI_PostBefore2D();
        GXDrawDone();
    };
    for (auto _ : state) {
        state.PauseTiming();
        plain.push_back(bench::Time([&] { (plainFrame.*kPlain)(); }));
        plainCpu.push_back(ProcessCpuTime([&] { (plainFrame.*kPlain)(); }));
        Rig::Checkerboard();
        state.ResumeTiming();
        effect.push_back(bench::Time(runEffect));
        state.PauseTiming();
        Rig::Checkerboard();
        effectCpu.push_back(ProcessCpuTime(runEffect));
        state.ResumeTiming();
    }
    const double ours = bench::Median(effect), base = bench::Median(plain);
    const double oursCpu = bench::Median(effectCpu), baseCpu = bench::Median(plainCpu);
    state.counters["effect_ms"] = ours * 1e-6;
    state.counters["plain_ms"] = base * 1e-6;
    state.counters["vs_plain"] = base > 0.0 ? ours / base : 0.0;
    state.counters["effect_cpu_ms"] = oursCpu * 1e-6;
    state.counters["plain_cpu_ms"] = baseCpu * 1e-6;
    state.counters["cpu_vs_plain"] = baseCpu > 0.0 ? oursCpu / baseCpu : 0.0;
}

// The big blur's exact picture in a plain AVX2 loop over an RGBA frame.
class WideBlur {
public:
    explicit WideBlur(const uint8_t* frame) : m_frame(frame, frame + kBytes) {}

    __attribute__((target("avx2"))) void Run(float factor) {
        for (float d = factor; d > 0.0015625f; d /= 2) {
            std::memcpy(m_copy.data(), m_frame.data(), kBytes);
            const int px = static_cast<int>(d * kWidth), py = static_cast<int>(d * kHeight);
            const int taps[4][3] = {{-px, 0, 255}, {0, py, 128}, {px, 0, 85}, {0, -py, 64}};
            for (const auto& t : taps) Tap(t[0], t[1], t[2]);
        }
        benchmark::DoNotOptimize(m_frame.data());
    }

    const std::vector<uint8_t>& Frame() const { return m_frame; }

private:
    static constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

    // The copy shifted by (dx, dy) over the frame where it lands: colour
    // (c a + d (255 - a)) / 255 rounded, alpha kept.
    __attribute__((target("avx2"))) void Tap(int dx, int dy, int alpha) {
        const int x0 = std::max(0, dx), x1 = std::min<int>(kWidth, kWidth + dx);
        const int y0 = std::max(0, dy), y1 = std::min<int>(kHeight, kHeight + dy);
        const __m256i a = _mm256_setr_epi16(int16_t(alpha), int16_t(alpha), int16_t(alpha), 0, int16_t(alpha),
                                            int16_t(alpha), int16_t(alpha), 0, int16_t(alpha), int16_t(alpha),
                                            int16_t(alpha), 0, int16_t(alpha), int16_t(alpha), int16_t(alpha), 0);
        const __m256i na = _mm256_setr_epi16(int16_t(255 - alpha), int16_t(255 - alpha), int16_t(255 - alpha), 255,
                                             int16_t(255 - alpha), int16_t(255 - alpha), int16_t(255 - alpha), 255,
                                             int16_t(255 - alpha), int16_t(255 - alpha), int16_t(255 - alpha), 255,
                                             int16_t(255 - alpha), int16_t(255 - alpha), int16_t(255 - alpha), 255);
        const __m256i half = _mm256_set1_epi16(128), zero = _mm256_setzero_si256();
        auto blend = [&](__m256i c, __m256i d) __attribute__((target("avx2"))) {
            __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, a), _mm256_mullo_epi16(d, na)), half);
            return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
        };
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = &m_copy[(size_t(y - dy) * kWidth + size_t(x0 - dx)) * 4];
            uint8_t* dst = &m_frame[(size_t(y) * kWidth + size_t(x0)) * 4];
            const int n = x1 - x0;
            int i = 0;
            for (; i + 8 <= n; i += 8) {
                const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
                const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i * 4));
                const __m256i lo = blend(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero));
                const __m256i hi = blend(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_packus_epi16(lo, hi));
            }
            for (; i < n; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const int v = src[i * 4 + k] * alpha + dst[i * 4 + k] * (255 - alpha) + 128;
                    dst[i * 4 + k] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
                }
            }
        }
    }

    std::vector<uint8_t> m_frame, m_copy = std::vector<uint8_t>(kBytes);
};

// The big blur's frame (the rows of the picture) after it has run once from
// the checkerboard.
std::vector<uint8_t> EfbPicture() {
    const uint8_t* efb = GXHostEfbColour();
    std::vector<uint8_t> picture(size_t{kWidth} * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::memcpy(&picture[size_t{y} * kWidth * 4], efb + size_t{y} * GXHostEfbWidth * 4, size_t{kWidth} * 4);
    }
    return picture;
}

void BigBlur() { GXI_AE_BigBlur(0.02f, 1); }

void BM_AfterFXBigBlurVsWideLoop(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    Rig rig;
    Rig::Checkerboard();
    const std::vector<uint8_t> start = EfbPicture();
    const auto runBlur = [] {
        GXI_PreBefore2D();
        BigBlur();
        GXI_PostBefore2D();
        GXDrawDone();
    };
    runBlur();
    WideBlur wide(start.data());
    wide.Run(0.02f);
    if (EfbPicture() != wide.Frame()) {
        state.SkipWithError("the plain loop's picture differs from the big blur's");
        return;
    }
    std::vector<double> blur, plain, blurCpu, plainCpu;
    for (auto _ : state) {
        state.PauseTiming();
        WideBlur w(start.data());
        plain.push_back(bench::Time([&] { w.Run(0.02f); }));
        WideBlur w2(start.data());
        plainCpu.push_back(ProcessCpuTime([&] { w2.Run(0.02f); }));
        Rig::Checkerboard();
        state.ResumeTiming();
        blur.push_back(bench::Time(runBlur));
        state.PauseTiming();
        Rig::Checkerboard();
        blurCpu.push_back(ProcessCpuTime(runBlur));
        state.ResumeTiming();
    }
    const double ours = bench::Median(blur), base = bench::Median(plain);
    const double oursCpu = bench::Median(blurCpu), baseCpu = bench::Median(plainCpu);
    state.counters["blur_ms"] = ours * 1e-6;
    state.counters["wide_ms"] = base * 1e-6;
    state.counters["vs_wide"] = base > 0.0 ? ours / base : 0.0;
    state.counters["blur_cpu_ms"] = oursCpu * 1e-6;
    state.counters["wide_cpu_ms"] = baseCpu * 1e-6;
    state.counters["cpu_vs_wide"] = baseCpu > 0.0 ? oursCpu / baseCpu : 0.0;
}
BENCHMARK(BM_AfterFXBigBlurVsWideLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
void Glow() { GXI_AE_Glow(16.0f, 32.0f, 1.0f); }

BENCHMARK_TEMPLATE(BM_AfterEffect, BigBlur, &PlainFrame::BigBlur)->Name("BM_AfterFXBigBlur")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AfterEffect, Glow, &PlainFrame::Glow)->Name("BM_AfterFXGlow")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
