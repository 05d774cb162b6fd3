// The update and draw of 64 live effects of eight kinds (ripples, sand,
// smoke, explosions, sparks, lightning, water trails, speed streaks, eight
// of each) in one pass of the sorted list, onto a display device that
// takes the buffers and draws nothing, beside a plain loop that writes the
// same number of camera-facing quads (positions, colours, UVs and indices)
// into flat arrays. Passes alternate; "vs_plain" is the effects' median time
// over the loop's: what the simulation, the kind table and the scratch
// mesh's upload cost on top of writing the vertices.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/cs.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "foundation/testing/memory_start.h"
#include "platform/os/crt.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_explode.h"
#include "render/effects/gfx_lightning.h"
#include "render/effects/gfx_ripple.h"
#include "render/effects/gfx_sand.h"
#include "render/effects/gfx_speed.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/soft.h"

namespace {

constexpr int kEach = 8;
constexpr int kWarmFrames = 120;

struct KindsRig {
    memtest::MemoryInUse memory;
    GFX_tdst_List_* list = nullptr;
    GDInterface* device = nullptr;
    CTimeManager* clock = nullptr;
    MATH_tdst_Matrix_ matrix{};
    OBJ_tdst_GameObject_ owner{};
    uint32_t quads = 0;
    std::vector<MATH_tdst_Vector_> centres, positions;
    std::vector<uint32_t> colours;
    std::vector<float> uvs;
    std::vector<uint16_t> indices;

    KindsRig() {
        CriticalSections::Initialize();
        MATH_InitModule();
        GEO_Init();
        crt::srand(1);
        CTimeManager::SetFixedStep(16667);
        clock = new CTimeManager();
        clock->Update();
        device = new GDInterface(0);
        CAM_tdst_Camera_& c = device->st_Camera;
        c.f_Width = 640, c.f_Height = 448, c.f_CenterX = 320, c.f_CenterY = 224, c.f_FactorX = c.f_FactorY = 320;
        c.ul_Flags = CAM_Cul_Flags_Perspective;
        MATH_SetIdentityMatrix(&c.st_Matrix);
        MATH_SetIdentityMatrix(&c.st_InverseMatrix);
        device->l_ScreenWidth = 640, device->l_ScreenHeight = 448;
        SOFT_l_MatrixStack_Init(&device->st_MatrixStack);
        GDInterface::SetCurrent(device);
        MATH_SetIdentityMatrix(&matrix);
        matrix.T = {0, 0, 8};
        owner.pst_GlobalMatrix = &matrix;
        owner.uc_LOD = 1;
        int id = 0;
        for (int i = 0; i < kEach; ++i) AddEight(id);
        for (int f = 0; f < kWarmFrames; ++f) Frame();
        quads = CountQuads();
        for (uint32_t q = 0; q < quads; ++q)
            centres.push_back({float(q % 17) * 0.1f, float(q % 13) * 0.1f, 8.0f + float(q % 7) * 0.1f});
        positions.resize(4 * quads);
        colours.resize(4 * quads);
        uvs.resize(8 * quads);
        indices.resize(6 * quads);
    }
    ~KindsRig() {
        GFX_Free(&list, 0);
        GFX_End();
        GDInterface::SetCurrent(nullptr);
        delete device;
        delete clock;
        CTimeManager::SetFixedStep(0);
        CriticalSections::Shutdown();
    }

    // One parameter written through the manager: integer, float or vector.
    struct Write {
        char what;
        int index;
        int i;
        float f;
        MATH_tdst_Vector_ v;
    };
    static Write I(int index, int value) { return {'i', index, value, 0, {}}; }
    static Write F(int index, float value) { return {'f', index, 0, value, {}}; }
    static Write V(int index, MATH_tdst_Vector_ value) { return {'v', index, 0, 0, value}; }

    void Add(int id, char kind, const std::vector<Write>& writes) {
        (void)GFX_i_AddSorted(&list, kind, id, &owner);
        (void)GFX_FlagSet(&list, id, 0, 1);
        for (const Write& w : writes) {
            if (w.what == 'i') GFX_Seti(&list, id, w.index, w.i);
            else if (w.what == 'f') GFX_Setf(&list, id, w.index, w.f);
            else GFX_Setv(&list, id, w.index, w.v);
        }
    }
    // Eight kinds, each busy: arrays kept full by their emission.
    void AddEight(int& id) {
        const MATH_tdst_Vector_ at{0, 0, 8};
        Add(id++, GFX_Ripple, {I(20100, 8), F(20002, 0.05f), F(20000, 0.4f)});
        Add(id++, GFX_SandGenerator, {I(22100, 16), F(22003, 0.02f), F(22005, 0.5f), F(22000, 0.05f), F(22001, 0.1f),
                                      V(22200, at), V(22202, {1, 1, 1})});
        std::vector<Write> smoke = {I(6100, 16), F(6000, 1e9f), V(6200, at), V(6201, {0.1f, 0.2f, 0})};
        for (int p = 0; p < 16; ++p) smoke.push_back(I(6103, 1));
        Add(id++, GFX_Smoke, smoke);
        Add(id++, GFX_Explode, {I(13100, 16), I(13106, 0x7FFFFFFF), I(13103, -1), F(13008, 0.02f), F(13003, 0.15f),
                                F(13004, 0.15f), F(13006, 0.1f), F(13010, 1.0f), V(13200, at), V(13205, {1, 1, 1}),
                                V(13206, {0.98f, 0.98f, 0.98f})});
        Add(id++, GFX_Spark, {I(9100, 16), F(9008, 0.01f), F(9005, 0.1f), F(9006, 0.2f), F(9000, 0.5f), V(9200, at)});
        Add(id++, GFX_Lightning, {V(2200, {-2, 0, 8}), V(2201, {2, 0, 8})});
        std::vector<Write> water = {I(10100, 8)};
        for (int t = 0; t < 8; ++t) {
            for (const Write& w : {I(10102, 0), F(10000, 1e9f), F(10001, 0.5f), F(10002, 0.5f), F(10003, 0.5f),
                                   V(10200, {float(t), 0, 8}), V(10201, {0.01f, 0.01f, 0})})
                water.push_back(w);
        }
        Add(id++, GFX_Water, water);
        Add(id++, GFX_Speed, {F(8002, 8.0f), F(8003, 1e9f)});
    }

    void Frame() {
        clock->Update();
        GFX_Render(&list, 1);
    }

    // The quads the last pass drew, each kind's by its own count (a
    // lightning bolt's segments and a water trail's triangle counted as
    // quads of their vertices).
    uint32_t CountQuads() const {
        uint32_t n = 0;
        for (const GFX_tdst_List_* node = list; node != nullptr; node = node->pst_Next) {
            switch (node->c_Type) {
            case GFX_Ripple: n += static_cast<const GFX_tdst_Ripple_*>(node->p_Data)->ul_Live; break;
            case GFX_SandGenerator: n += static_cast<const GFX_tdst_SandGenerator_*>(node->p_Data)->ul_Alive; break;
            case GFX_Smoke: n += static_cast<const GFX_tdst_Smoke_*>(node->p_Data)->ul_Count; break;
            case GFX_Explode: n += static_cast<const GFX_tdst_Explode_*>(node->p_Data)->ul_Drawn; break;
            case GFX_Spark: n += static_cast<const GFX_tdst_Spark_*>(node->p_Data)->ul_Live; break;
            case GFX_Lightning: n += static_cast<const GFX_tdst_Lightning_*>(node->p_Data)->ul_PatternSize + 2; break;
            case GFX_Water: n += (3 * static_cast<const GFX_tdst_Water2_*>(node->p_Data)->ul_Count + 3) / 4; break;
            default: n += 1; break;
            }
        }
        return n;
    }

    // The same quads written as a competent loop would: centre plus and
    // minus the camera's half axes, one colour, the square's UVs, two
    // triangles.
    void Plain() {
        const MATH_tdst_Vector_ r{0.1f, 0, 0}, u{0, 0.1f, 0};
        static constexpr float kUV[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        for (uint32_t q = 0; q < quads; ++q) {
            const MATH_tdst_Vector_& c = centres[q];
            MATH_tdst_Vector_* p = &positions[4 * q];
            p[0] = {c.x + r.x + u.x, c.y + r.y + u.y, c.z + r.z + u.z};
            p[1] = {c.x + r.x - u.x, c.y + r.y - u.y, c.z + r.z - u.z};
            p[2] = {c.x - r.x - u.x, c.y - r.y - u.y, c.z - r.z - u.z};
            p[3] = {c.x - r.x + u.x, c.y - r.y + u.y, c.z - r.z + u.z};
            const uint32_t colour = 0xFF000000u | q;
            for (int k = 0; k < 4; ++k) colours[4 * q + k] = colour;
            std::memcpy(&uvs[8 * q], kUV, sizeof kUV);
            const auto v = static_cast<uint16_t>(4 * q);
            const uint16_t tri[6] = {v, uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3)};
            std::memcpy(&indices[6 * q], tri, sizeof tri);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(indices.data());
    }
};

void BM_EffectKindsPass(benchmark::State& state) {
    KindsRig rig;
    std::vector<double> effects, plain;
    for (auto _ : state) {
        effects.push_back(bench::Time([&] { rig.Frame(); }));
        state.PauseTiming();
        plain.push_back(bench::Time([&] { rig.Plain(); }));
        state.ResumeTiming();
    }
    int live = 0;
    for (const GFX_tdst_List_* n = rig.list; n != nullptr; n = n->pst_Next) ++live;
    if (live != 8 * kEach || rig.quads == 0) state.SkipWithError("effects missing");
    const double ours = bench::Median(effects), base = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rig.quads);
    state.counters["quads"] = rig.quads;
    state.counters["effects_us"] = ours * 1e-3;
    state.counters["plain_us"] = base * 1e-3;
    state.counters["vs_plain"] = base > 0.0 ? ours / base : 0.0;
}

BENCHMARK(BM_EffectKindsPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
