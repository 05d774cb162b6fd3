// The full-screen after-effects on the host rasteriser: the big blur (a
// fiftieth of the screen, four iterations) and the glow (its default
// spread, intensity and kernel) over a 640 x 448 checkerboard, each beside
// the floor any such effect stands on: copying the whole frame into a
// texture twice. Passes alternate; "vs_floor" is the effect's median time
// over the floor's.
#include <benchmark/benchmark.h>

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
    std::vector<uint8_t> copy = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4);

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

    // The floor: the whole frame copied into a texture, twice.
    void Floor() {
        for (int i = 0; i < 2; ++i) {
            GXSetTexCopySrc(0, 0, kWidth, kHeight);
            GXSetTexCopyDst(kWidth, kHeight, GX_TF_RGBA8, GX_FALSE);
            GXCopyTex(copy.data(), GX_FALSE);
        }
        GXDrawDone();
    }
};

template <void (*kEffect)()>
void BM_AfterEffect(benchmark::State& state) {
    Rig rig;
    std::vector<double> effect, floor;
    for (auto _ : state) {
        state.PauseTiming();
        Rig::Checkerboard();
        floor.push_back(bench::Time([&] { rig.Floor(); }));
        Rig::Checkerboard();
        state.ResumeTiming();
        effect.push_back(bench::Time([] {
            GXI_PreBefore2D();
            kEffect();
            GXI_PostBefore2D();
            GXDrawDone();
        }));
    }
    const double ours = bench::Median(effect), base = bench::Median(floor);
    state.counters["effect_ms"] = ours * 1e-6;
    state.counters["floor_ms"] = base * 1e-6;
    state.counters["vs_floor"] = base > 0.0 ? ours / base : 0.0;
}

void BigBlur() { GXI_AE_BigBlur(0.02f, 1); }
void Glow() { GXI_AE_Glow(16.0f, 32.0f, 1.0f); }

BENCHMARK_TEMPLATE(BM_AfterEffect, BigBlur)->Name("BM_AfterFXBigBlur")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AfterEffect, Glow)->Name("BM_AfterFXGlow")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
