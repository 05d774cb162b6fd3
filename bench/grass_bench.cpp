// A 100 x 100 m grass field (625 patches of 4 m, 64 elements each at full
// detail, one blade kind) seen from its corner with a 60-degree view, beside a plain loop over the
// same patches held in a flat array:
// - BM_GrassSelect: the box tree's walk choosing the patches to draw with
//   their levels, against a loop testing every patch's box with the same
//   culling and working out the same distance and level;
// - BM_GrassDraw: a whole drawing of the field (selection, the patch cache,
//   one draw of the blade mesh per instance with its matrix pushed), against
//   a loop that draws the same instances of the same buffers in the same way
//   with the same culling and the same lean of each blade, without the tree
//   or the cache.
// Passes alternate; "vs_plain" is the grass path's median over the loop's.
// The display device is the base device: it draws nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "foundation/testing/memory_start.h"
#include "render/effects/gra.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/mat.h"
#include "tools/grass/gra_writer.h"

namespace {

constexpr uint32_t kSide = 25;
constexpr float kPatch = 4.0f;

struct Rig {
    memtest::MemoryInUse memory;
    GDInterface device{0};
    CTimeManager* clock = nullptr;
    GRA_tdst_GrassField* field = nullptr;
    GEO_tdst_Object_* mesh = nullptr;
    OBJ_tdst_GameObject_* blade = nullptr;
    OBJ_tdst_GameObject_* object = nullptr;

    Rig() {
        CriticalSections::Initialize();
        MATH_InitModule();
        GEO_Init();
        GRO_Struct_InitInterfaces();
        MAT_Init();
        GRA_GrassField_Init();
        LOA_SetIsSwapperActive(1);
        CTimeManager::SetFixedStep(16667);
        clock = new CTimeManager();
        SOFT_l_MatrixStack_Init(&device.st_MatrixStack);
        MATH_SetIdentityMatrix(&device.st_Camera.st_Matrix);
        device.st_Camera.st_Matrix.T = {-5.0f, -5.0f, 1.7f};
        GDInterface::SetCurrent(&device);
        g_stCullingVars = CullingVars{};
        g_stCullingVars.f_Margin = 0.0f;
        // Looking along the diagonal with a 60-degree view: the side planes'
        // normals point into it, 15 degrees either side of the axes.
        const float h = std::sqrt(0.5f), c = std::cos(0.2617994f), s = std::sin(0.2617994f);
        g_stCullingVars.st_Pos = device.st_Camera.st_Matrix.T;
        g_stCullingVars.st_PlaneA = {c, -s, 0.0f};
        g_stCullingVars.st_PlaneB = {-s, c, 0.0f};
        g_stCullingVars.st_Sight = {h, h, 0.0f};

        GraWriter::Patch model;
        model.SetSamples(10, 40, 12, 50, 128);
        model.SetCells(15, 1);
        GraWriter::Field source = GraWriter::Flat(kSide, kSide, kPatch, 0.5f, model);
        source.parameters[0] = 0.0f;
        source.levels = {{20, 64}, {40, 32}, {60, 16}, {80, 8}, {100, 4}, {120, 2}, {140, 1}};
        const std::vector<uint8_t> record = GraWriter::WriteRecord(source, GraWriter::kLatestVersion, GraWriter::Form::Binary);
        std::vector<char> bytes(record.begin(), record.end());
        char* cursor = bytes.data();
        BIG_gi_ReadMode = BIG_C_ReadModeBinary;
        GEO_SetRecordEnd(bytes.data() + bytes.size());
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_GrassField));
        field = reinterpret_cast<GRA_tdst_GrassField*>(header.i->CreateFromBuffer(&header, &cursor, nullptr, GraWriter::kLatestVersion));
        GEO_SetRecordEnd(nullptr);
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
        blade = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        if (field == nullptr || mesh == nullptr || blade == nullptr || object == nullptr) return;
        blade->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        field->kinds[0].mesh = blade;
        object->pst_Base->pst_Visu->pst_Object = &field->st_Id;
        clock->Update();
    }
    ~Rig() {
        if (object != nullptr) {
            object->pst_Base->pst_Visu->pst_Object = nullptr;
            OBJ_GameObject_Remove(object, 0);
        }
        if (blade != nullptr) {
            blade->pst_Base->pst_Visu->pst_Object = nullptr;
            OBJ_GameObject_Remove(blade, 0);
        }
        if (field != nullptr) GRA_GrassField_Free(&field->st_Id);
        GRA_PatchCache::PurgeDeleteStreams();
        GRA_PatchCache::PurgeDeleteStreams();
        if (mesh != nullptr) GEO_Free(&mesh->st_Id);
        GDInterface::SetCurrent(nullptr);
        delete clock;
        CTimeManager::SetFixedStep(0);
        CriticalSections::Shutdown();
    }
    bool Ready() const { return field != nullptr && object != nullptr; }

    // The plain selection: every patch's box, its distance and level.
    void PlainSelect(std::vector<GRA_PatchToRender>* out) const {
        const GRA_PatternOptions& o = *field->options;
        const MATH_tdst_Vector_& eye = device.st_Camera.st_Matrix.T;
        const float farthest = o.levels[o.levelCount - 1].distance;
        const std::vector<GRA_GrassPatch>& patches = field->tree->patches;
        for (uint32_t i = 0; i < patches.size(); ++i) {
            const GRA_Box& b = patches[i].box;
            if (OBJ_CullingAABBox(&b.min, &b.max, nullptr) != 0) continue;
            const float dx = (b.min.x + b.max.x) * 0.5f - eye.x, dy = (b.min.y + b.max.y) * 0.5f - eye.y,
                        dz = (b.min.z + b.max.z) * 0.5f - eye.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d >= farthest) continue;
            uint32_t l = 0;
            while (!(o.levels[l].distance > d)) ++l;
            const float d0 = l == 0 ? 0.0f : o.levels[l - 1].distance;
            out->push_back({i, static_cast<float>(l) + (d - d0) / (o.levels[l].distance - d0), d});
        }
    }

    // The plain drawing: the same instances of each selected patch's
    // buffer, each pushed, loaded and drawn.
    void PlainDraw(const std::vector<GRA_PatchToRender>& list, const std::vector<GRA_PatchStreams*>& streams) {
        GRO_tdst_Visu_* visu = blade->pst_Base->pst_Visu;
        device.pst_CurrentGameObject = blade;
        for (const GRA_PatchToRender& p : list) {
            const GRA_PatchStreams& s = *streams[p.node];
            const GEO_cl_InstanceStream* stream = s.streams[0];
            const auto* records = static_cast<const GRA_Instance*>(stream->mp_Data);
            for (uint32_t i = s.levelStart[0][static_cast<uint32_t>(p.level)]; i < stream->mul_InstanceCount; ++i) {
                const GRA_Instance& r = records[i];
                // The same lean as the grass path's: wind and sway (both still
                // here), bounded.
                const float sway = field->swayValues[r.sway % GRA_C_SwayOscillators];
                float lx = 0.08f * sway, ly = 0.04f * sway;
                const float lean = std::sqrt(lx * lx + ly * ly);
                if (lean > 1.2f) lx *= 1.2f / lean, ly *= 1.2f / lean;
                MATH_tdst_Matrix_ m;
                GRA_InstanceMatrix(r, lx, ly, &m);
                SOFT_l_MatrixStack_Push(&device.st_MatrixStack, &m);
                device.SetViewMatrix(device.st_MatrixStack.pst_CurrentMatrix);
                GEO_ProcessObjectElements(mesh, visu->pst_Material, GEO_Cul_AllElements);
                SOFT_l_MatrixStack_Pop(&device.st_MatrixStack);
            }
        }
    }
};

void BM_GrassSelect(benchmark::State& state) {
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the field was not read");
        return;
    }
    std::vector<GRA_PatchToRender> tree, flat;
    const MATH_tdst_Matrix_* matrix = rig.object->pst_GlobalMatrix;
    std::vector<double> ours, plain;
    for (auto _ : state) {
        tree.clear();
        flat.clear();
        ours.push_back(bench::Time([&] {
            GRA_GetGrassPatchesToRender(rig.field->tree, rig.field->options, 0, matrix, &rig.device.st_Camera, &tree, -1);
        }));
        plain.push_back(bench::Time([&] { rig.PlainSelect(&flat); }));
        benchmark::DoNotOptimize(tree.data());
        benchmark::DoNotOptimize(flat.data());
    }
    if (tree.size() != flat.size() || tree.empty()) state.SkipWithError("the two selections differ");
    const double a = bench::Median(ours), b = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
    state.counters["patches"] = static_cast<double>(tree.size());
    state.counters["tree_us"] = a * 1e-3;
    state.counters["plain_us"] = b * 1e-3;
    state.counters["vs_plain"] = b > 0.0 ? a / b : 0.0;
}

void BM_GrassDraw(benchmark::State& state) {
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the field was not read");
        return;
    }
    // The buffers are built by the first drawing; the loop draws from them.
    GRA_GrassField_Render(rig.object);
    std::vector<GRA_PatchStreams*> streams;
    for (GRA_GrassPatch& p : rig.field->tree->patches) streams.push_back(rig.field->cache->GetPatchStreams(&p));
    std::vector<GRA_PatchToRender> flat;
    rig.PlainSelect(&flat);
    uint64_t instances = 0;
    for (const GRA_PatchToRender& p : flat)
        instances += streams[p.node]->streams[0]->mul_InstanceCount - streams[p.node]->levelStart[0][static_cast<uint32_t>(p.level)];
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] {
            GRA_GrassField_BeforeDraw();
            GRA_GrassField_Render(rig.object);
        }));
        plain.push_back(bench::Time([&] {
            flat.clear();
            rig.PlainSelect(&flat);
            rig.PlainDraw(flat, streams);
        }));
    }
    const double a = bench::Median(ours), b = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instances));
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["grass_us"] = a * 1e-3;
    state.counters["plain_us"] = b * 1e-3;
    state.counters["vs_plain"] = b > 0.0 ? a / b : 0.0;
}

BENCHMARK(BM_GrassSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GrassDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
