// The host rasteriser on the frame's hot path: a 640 x 448 frame filled with
// 2,000 triangles (a 40 x 25 grid of quads in perspective, gently waved so
// that the light varies), drawn as the engine draws a mesh: indexed arrays
// and one display list. The measured pass lights every vertex with one
// hardware light and runs two texture stages (a 128 x 128 RGB565 texture and
// a 64 x 64 intensity map, both filtered bilinearly); the plain pass fills
// the same triangles with one flat colour. Passes alternate; the counters
// give frames per second, the frame time against the console's 16.7 ms and
// "vs_flat", the flat pass's median time over the measured pass's; the flat
// pass also gives its time per covered pixel. Each runs on one raster thread
// and on the default number.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gx/gx.h"
#include "bench/bench_stats.h"
#include "bench/gx_bench_textures.h"

namespace {

constexpr int kColumns = 40, kRows = 25;  // 1,000 quads, 2,000 triangles
constexpr uint16_t kWidth = 640, kHeight = 448;
constexpr double kConsoleFrameMs = 16.7;

struct Scene {
    std::vector<float> positions, normals, uvs;
    std::vector<uint8_t> list;
    uint32_t listBytes = 0;
    std::vector<uint8_t> texture0, texture1;
    std::vector<uint8_t> xfb = std::vector<uint8_t>(size_t{kWidth} * kHeight * 2);

    Scene() {
        const float depth = 10.0f;
        for (int y = 0; y <= kRows; ++y) {
            for (int x = 0; x <= kColumns; ++x) {
                const float fx = static_cast<float>(x) / kColumns, fy = static_cast<float>(y) / kRows;
                const float wave = 0.6f * std::sin(fx * 9.0f) * std::cos(fy * 7.0f);
                positions.insert(positions.end(), {(fx * 2 - 1) * depth, (1 - fy * 2) * depth, -depth + wave});
                const float nx = -0.6f * 9.0f * std::cos(fx * 9.0f) * std::cos(fy * 7.0f) / 20.0f;
                const float ny = 0.6f * 7.0f * std::sin(fx * 9.0f) * std::sin(fy * 7.0f) / 20.0f;
                const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
                normals.insert(normals.end(), {nx / len, ny / len, 1.0f / len});
                uvs.insert(uvs.end(), {fx * 4.0f, fy * 3.0f});
            }
        }
        // GX_TRIANGLES of 6,000 vertices, three 16-bit big-endian indices each.
        const uint32_t count = kColumns * kRows * 6;
        list.assign((3 + count * 6 + 31) / 32 * 32, 0);
        uint8_t* p = list.data();
        *p++ = 0x90;
        *p++ = static_cast<uint8_t>(count >> 8);
        *p++ = static_cast<uint8_t>(count);
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                const int a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1;
                for (int v : {a, b, d, a, d, c}) {
                    for (int k = 0; k < 3; ++k) {
                        *p++ = static_cast<uint8_t>(v >> 8);
                        *p++ = static_cast<uint8_t>(v);
                    }
                }
            }
        }
        listBytes = static_cast<uint32_t>(list.size());
        // 128 x 128 RGB565 in 4 x 4 tiles; 64 x 64 I8 in 8 x 4 tiles.
        texture0 = bench::PatternRGB565();
        texture1 = bench::WaveI8();
    }
};

uint32_t g_threads = 0;  // raster threads of the running benchmark (0: automatic)

void CommonState(Scene& scene) {
    GXHostConfig config;
    config.rasterThreads = g_threads;
    GXHostSetConfig(config);
    const float n = 1.0f, f = 100.0f;
    const Mtx44 projection = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -n / (f - n), -f * n / (f - n)}, {0, 0, -1, 0}};
    GXSetProjection(projection, GX_PERSPECTIVE);
    const Mtx identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXLoadNrmMtxImm(identity, GX_PNMTX0);
    GXSetViewport(0, 0, kWidth, kHeight, 0, 1);
    GXSetScissor(0, 0, kWidth, kHeight);
    GXSetCullMode(GX_CULL_NONE);
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    GXSetCopyClear({0, 0, 0, 255}, 0xFFFFFF);
    GXSetDispCopySrc(0, 0, kWidth, kHeight);
    GXSetDispCopyDst(kWidth, kHeight);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GXSetVtxDesc(GX_VA_NRM, GX_INDEX16);
    GXSetVtxDesc(GX_VA_TEX0, GX_INDEX16);
    GXSetArray(GX_VA_POS, scene.positions.data(), 12);
    GXSetArray(GX_VA_NRM, scene.normals.data(), 12);
    GXSetArray(GX_VA_TEX0, scene.uvs.data(), 8);
}

void FlatState(Scene& scene) {
    CommonState(scene);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetChanMatColor(GX_COLOR0A0, {90, 140, 200, 255});
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
}

GXTexObj g_textures[2];

void LitState(Scene& scene) {
    CommonState(scene);
    GXLightObj light;
    GXInitLightPos(&light, 4.0f, 6.0f, 2.0f);
    GXInitLightColor(&light, {230, 220, 200, 255});
    GXInitLightAttn(&light, 1, 0, 0, 1, 0, 0);
    GXLoadLightObjImm(&light, GX_LIGHT0);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT0, GX_DF_CLAMP, GX_AF_SPOT);
    GXSetChanAmbColor(GX_COLOR0A0, {40, 40, 60, 255});
    GXSetChanMatColor(GX_COLOR0A0, {255, 255, 255, 255});
    GXInitTexObj(&g_textures[0], scene.texture0.data(), 128, 128, GX_TF_RGB565, GX_REPEAT, GX_REPEAT, GX_FALSE);
    GXInitTexObj(&g_textures[1], scene.texture1.data(), 64, 64, GX_TF_I8, GX_REPEAT, GX_REPEAT, GX_FALSE);
    GXLoadTexObj(&g_textures[0], GX_TEXMAP0);
    GXLoadTexObj(&g_textures[1], GX_TEXMAP1);
    GXSetNumTexGens(2);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetTexCoordGen(GX_TEXCOORD1, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetNumTevStages(2);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
    GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    GXSetTevOp(GX_TEVSTAGE1, GX_MODULATE);
}

// One frame: copy out (which clears), then the triangles. Only the drawing is timed.
double Frame(Scene& scene) {
    GXCopyDisp(scene.xfb.data(), GX_TRUE);
    const auto start = std::chrono::steady_clock::now();
    GXCallDisplayList(scene.list.data(), scene.listBytes);
    GXDrawDone();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::Median;

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, double seconds) {
    state.counters["fps"] = seconds > 0 ? 1.0 / seconds : 0.0;
    state.counters["frame_ms"] = seconds * 1000.0;
    state.counters["vs_16_7ms"] = seconds * 1000.0 / kConsoleFrameMs;
}

void BM_GXFillFlat(benchmark::State& state) {
    g_threads = static_cast<uint32_t>(state.range(0));
    Scene scene;
    FlatState(scene);
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        GXCopyDisp(scene.xfb.data(), GX_TRUE);
        state.ResumeTiming();
        GXCallDisplayList(scene.list.data(), scene.listBytes);
    }
    // On one raster thread the drawing thread's CPU time is the frame's
    // work, which a machine busy with other jobs does not stretch.
    std::vector<double> cpuTimes;
    for (int i = 0; i < 5; ++i) {
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        times.push_back(Frame(scene));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        cpuTimes.push_back(static_cast<double>(after.tv_sec - before.tv_sec) +
                           static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9);
    }
    Report(state, Median(times));
    // The pixels the triangles cover: those no longer the clear colour.
    const uint8_t* efb = GXHostEfbColour();
    size_t covered = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) covered += efb[(size_t{y} * GXHostEfbWidth + x) * 4 + 2] != 0;
    }
    state.counters["covered_pixels"] = static_cast<double>(covered);
    state.counters["ns_per_covered_pixel"] = covered > 0 ? Median(times) * 1e9 / static_cast<double>(covered) : 0.0;
    if (g_threads == 1 && covered > 0) {
        state.counters["cpu_ns_per_covered_pixel"] = Median(cpuTimes) * 1e9 / static_cast<double>(covered);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColumns * kRows * 2);
}

void BM_GXFillLitTwoTextures(benchmark::State& state) {
    g_threads = static_cast<uint32_t>(state.range(0));
    Scene scene;
    std::vector<double> flat, lit, threadCpu, processCpu;
    for (auto _ : state) {
        state.PauseTiming();
        FlatState(scene);
        flat.push_back(Frame(scene));
        LitState(scene);
        GXCopyDisp(scene.xfb.data(), GX_TRUE);
        state.ResumeTiming();
        const double threadBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        GXCallDisplayList(scene.list.data(), scene.listBytes);
        lit.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        threadCpu.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore);
        processCpu.push_back(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore);
    }
    const double ours = Median(lit);
    Report(state, ours);
    state.counters["vs_flat"] = ours > 0.0 ? Median(flat) / ours : 0.0;
    // On a machine busy with other jobs the wall clock stretches while the
    // workers wait for a core. The drawing thread's CPU time is the frame
    // when the bands are shared evenly (it takes its share, then waits
    // without using the CPU); the process's is the work of all the threads,
    // which sharing out the bands should not make larger.
    state.counters["cpu_ms"] = Median(threadCpu) * 1000.0;
    state.counters["all_threads_cpu_ms"] = Median(processCpu) * 1000.0;
    // The part no band worker shares: the same list with an empty scissor,
    // so that every vertex is transformed and lit and no triangle queued.
    std::vector<double> vertexCpu;
    GXSetScissor(0, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
        const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        GXCallDisplayList(scene.list.data(), scene.listBytes);
        vertexCpu.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before);
    }
    GXSetScissor(0, 0, kWidth, kHeight);
    state.counters["vertex_cpu_ms"] = Median(vertexCpu) * 1000.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColumns * kRows * 2);
}

// ---- the clear and the copy against the machine's memset and memcpy ----------------
// A whole-target clear as the program sends it (a quad of one colour at one
// depth, depth always passing and written) against memset of the colour and
// depth planes it writes; the copy to the display (RGBA to YUV 4:2:2, no
// clear) against memcpy of the colour plane it reads; the copy with its clear
// against that memcpy plus the memset. Passes alternate; the ratios are the
// medians' (below 3: within three times the machine's own).
void ClearQuadState() {
    GXHostConfig config;
    config.rasterThreads = 1;
    GXHostSetConfig(config);
    Mtx44 ortho = {{2, 0, 0, -1}, {0, 2, 0, -1}, {0, 0, -1, 0}, {0, 0, 0, 1}};
    GXSetProjection(ortho, GX_ORTHOGRAPHIC);
    const Mtx identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXSetViewport(0, 0, kWidth, kHeight, 0, 1);
    GXSetScissor(0, 0, kWidth, kHeight);
    GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    bench::PassColourState();
    GXSetDispCopySrc(0, 0, kWidth, kHeight);
    GXSetDispCopyDst(kWidth, kHeight);
    GXSetCopyClear({0, 0, 0, 255}, 0xFFFFFF);
}

void ClearQuad() {
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        GXPosition3f32(c[0], c[1], 0.0f);
        GXColor4u8(20, 24, 32, 255);
    }
    GXEnd();
}

void BM_GXClearAndCopyVsMemory(benchmark::State& state) {
    ClearQuadState();
    constexpr size_t kPixels = size_t{kWidth} * kHeight;
    std::vector<uint8_t> xfb(kPixels * 2), colour(kPixels * 4), depth(kPixels * 4), copy(kPixels * 4);
    // Every buffer touched once before timing, so that no side pays first-touch faults.
    std::memset(colour.data(), 1, colour.size());
    std::memset(depth.data(), 1, depth.size());
    std::memset(copy.data(), 1, copy.size());
    ClearQuad();
    GXCopyDisp(xfb.data(), GX_TRUE);
    using bench::Time;
    std::vector<double> clear, memsetTimes, copyTimes, memcpyTimes, fused, fusedPlain;
    for (auto _ : state) {
        clear.push_back(Time([] { ClearQuad(); }));
        memsetTimes.push_back(Time([&] {
            std::memset(colour.data(), 20, colour.size());
            std::memset(depth.data(), 0xFF, depth.size());
        }));
        benchmark::DoNotOptimize(depth.data());
        copyTimes.push_back(Time([&] { GXCopyDisp(xfb.data(), GX_FALSE); }));
        memcpyTimes.push_back(Time([&] { std::memcpy(copy.data(), colour.data(), colour.size()); }));
        benchmark::DoNotOptimize(copy.data());
        fused.push_back(Time([&] { GXCopyDisp(xfb.data(), GX_TRUE); }));
        fusedPlain.push_back(Time([&] {
            std::memcpy(copy.data(), colour.data(), colour.size());
            std::memset(colour.data(), 0, colour.size());
            std::memset(depth.data(), 0xFF, depth.size());
        }));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["clear_ms"] = Median(clear) / 1e6;
    state.counters["clear_vs_memset"] = Median(clear) / Median(memsetTimes);
    state.counters["copy_ms"] = Median(copyTimes) / 1e6;
    state.counters["copy_vs_memcpy"] = Median(copyTimes) / Median(memcpyTimes);
    state.counters["copy_clear_ms"] = Median(fused) / 1e6;
    state.counters["copy_clear_vs_memcpy_memset"] = Median(fused) / Median(fusedPlain);
}

// The frame copied into an RGBA8 texture (GXCopyTex: 4 x 4 tiles of 64
// bytes, alpha and red in the first 32, green and blue in the second), as the
// after-effects copy it every pass, against a plain loop writing the same
// tiled layout from an RGBA plane and against memcpy of the plane. Passes
// alternate; the ratios are the medians'.
void PlainTileRgba8(const uint8_t* rgba, uint8_t* out) {
    for (uint32_t ty = 0; ty < kHeight; ty += 4) {
        for (uint32_t tx = 0; tx < kWidth; tx += 4, out += 64) {
            for (uint32_t y = 0; y < 4; ++y) {
                const uint8_t* p = rgba + (size_t{ty + y} * kWidth + tx) * 4;
                for (uint32_t x = 0; x < 4; ++x, p += 4) {
                    uint8_t* t = out + (y * 4 + x) * 2;
                    t[0] = p[3];
                    t[1] = p[0];
                    t[32] = p[1];
                    t[33] = p[2];
                }
            }
        }
    }
}

void BM_GXCopyTexVsTiling(benchmark::State& state) {
    ClearQuadState();
    ClearQuad();
    GXDrawDone();
    constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;
    std::vector<uint8_t> texture(kBytes, 1), plane(kBytes, 7), tiled(kBytes, 1), copy(kBytes, 1);
    GXSetTexCopySrc(0, 0, kWidth, kHeight);
    GXSetTexCopyDst(kWidth, kHeight, GX_TF_RGBA8, GX_FALSE);
    using bench::Time;
    std::vector<double> ours, tiling, plainCopy;
    for (auto _ : state) {
        ours.push_back(Time([&] { GXCopyTex(texture.data(), GX_FALSE); }));
        benchmark::DoNotOptimize(texture.data());
        tiling.push_back(Time([&] { PlainTileRgba8(plane.data(), tiled.data()); }));
        benchmark::DoNotOptimize(tiled.data());
        plainCopy.push_back(Time([&] { std::memcpy(copy.data(), plane.data(), kBytes); }));
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.counters["copy_tex_ms"] = Median(ours) / 1e6;
    state.counters["tiling_ms"] = Median(tiling) / 1e6;
    state.counters["vs_tiling"] = Median(ours) / Median(tiling);
    state.counters["vs_memcpy"] = Median(ours) / Median(plainCopy);
}

}  // namespace

BENCHMARK(BM_GXCopyTexVsTiling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GXClearAndCopyVsMemory)->Unit(benchmark::kMillisecond);

// The argument is the number of raster threads: 1, or 0 for the default.
BENCHMARK(BM_GXFillFlat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GXFillLitTwoTextures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
