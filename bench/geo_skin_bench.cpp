// Skinning a 10,000-vertex mesh of five bones: the engine's way (the
// stitch matrices blended once per stitch by GEO_SKN_Compute4Display, then
// one 3x4 product per vertex with its stitch's matrix, as the GX vertex
// stage does with the bucket's matrix slots) against the plain way (each
// bone's deformation matrix made once, then per vertex the weighted sum of
// its bones' matrices and one product). Both give the same object-space
// positions; neither side pays for loading or drawing. Plain and measured
// passes alternate; "vs_plain" is the plain pass's median over the
// measured pass's (above 1: the engine's way is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "tools/mesh/mesh_writer.h"

namespace {

constexpr uint32_t kBones = 5;
constexpr uint32_t kRings = 2500;  // four vertices a ring: 10,000 vertices

GEO_tdst_BoneGroup_ g_group;
GEO_tdst_BoneGroup_* GroupOf(OBJ_tdst_GameObject_*) { return &g_group; }
GRO_tdst_Visu_* NoVisu(OBJ_tdst_GameObject_*) { return nullptr; }

struct Vertex {
    float p[3];
    uint16_t stitch;
};

struct Scene {
    BigfileSession session;
    GDI_RecordingDevice* device = nullptr;
    GEO_tdst_Object_* mesh = nullptr;
    std::vector<MATH_tdst_Matrix_> bones;
    std::vector<Vertex> vertices;
    std::vector<float> out;
    char objectStandIn = 0;  // the hooks answer for any object

    OBJ_tdst_GameObject_* Object() { return reinterpret_cast<OBJ_tdst_GameObject_*>(&objectStandIn); }

    Scene() {
        if (!session.Start(nullptr, 1u << 20)) std::abort();
        MATH_InitModule();
        LOA_SetIsSwapperActive(1);
        GDInterface::InitModule();
        device = new GDI_RecordingDevice();
        GDInterface::SetCurrent(device);
        GRO_g_ObjectAccess.pfn_GetBoneGroup = &GroupOf;
        GRO_g_ObjectAccess.pfn_GetVisu = &NoVisu;

        // A tall column of rings: the rings of bone b's segment follow bone
        // b; the ring at each joint blends the two bones.
        MeshWriter::Mesh m = MeshWriter::Figure(kBones, 2.0f, 0.5f, 0xFFFFFFFF);
        // Every per-vertex array of the figure goes: the column below has its own vertices.
        m.positions.clear();
        m.normals.clear();
        m.uvs.clear();
        m.colours.clear();
        m.elements.clear();
        MeshWriter::Bucket bucket;
        for (uint32_t s = 0; s < 2 * kBones - 1; ++s) bucket.stitches[s] = static_cast<uint16_t>(s);
        const uint32_t perBone = kRings / kBones;
        for (uint32_t ring = 0; ring < kRings; ++ring) {
            const uint32_t bone = ring / perBone;
            const bool joint = ring % perBone == 0 && bone > 0;
            const auto stitch = static_cast<uint16_t>(joint ? kBones + bone - 1 : bone);
            const float z = 2.0f * static_cast<float>(ring) / static_cast<float>(kRings);
            const float square[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}};
            for (const auto& c : square) {
                m.positions.push_back({c[0], c[1], z});
                vertices.push_back({{c[0], c[1], z}, stitch});
            }
        }
        for (uint32_t v = 0; v + 2 < m.positions.size(); v += 3) {
            for (uint32_t k = 0; k < 3; ++k) {
                bucket.corners.push_back(v + k);
                bucket.slots.push_back(static_cast<uint8_t>(vertices[v + k].stitch));
            }
        }
        MeshWriter::Element e;
        e.corners = bucket.corners;
        e.buckets.push_back(bucket);
        m.elements.push_back(e);
        static MeshWriter::Bytes file;
        file = MeshWriter::WriteMesh(m, MeshWriter::Form::Binary);
        char* cursor = reinterpret_cast<char*>(file.data()) + 8;
        GEO_eLoad error = GEO_eLoad::Ok;
        mesh = GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(file.data()) + file.size(), m.version, true, &error);
        if (mesh == nullptr) {
            std::fprintf(stderr, "the skinned mesh was refused: %s\n", GEO_LoadErrorText(error));
            std::abort();
        }

        for (const MeshWriter::Matrix& b : MeshWriter::FigurePose(kBones, 2.0f, 2, 0.8f)) {
            MATH_tdst_Matrix_ e4;
            float* f = &e4.Ix;
            for (int i = 0; i < 12; ++i) f[i] = b.rows[static_cast<size_t>(i)];
            e4.T = {b.t[0], b.t[1], b.t[2]};
            e4.w = b.w;
            e4.lType = b.type;
            bones.push_back(e4);
        }
        g_group.l_NbBones = static_cast<int32_t>(kBones);
        g_group.p_Bones = bones.data();
        out.resize(vertices.size() * 3);
    }
    ~Scene() {
        GEO_Free(&mesh->st_Id);
        GEO_BoneGroup_FreeStitches(&g_group);
        GDInterface::SetCurrent(nullptr);
        delete device;
        GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
};

inline void Transform(const MATH_tdst_Matrix_& m, const float p[3], float* out) {
    out[0] = p[0] * m.Ix + p[1] * m.Jx + p[2] * m.Kx + m.T.x;
    out[1] = p[0] * m.Iy + p[1] * m.Jy + p[2] * m.Ky + m.T.y;
    out[2] = p[0] * m.Iz + p[1] * m.Jz + p[2] * m.Kz + m.T.z;
}

void EnginePass(Scene& s) {
    ++s.device->ul_FrameCounter;  // a new frame: the stitches are blended again
    GEO_SKN_Compute4Display(s.Object(), s.mesh);
    const MATH_tdst_Matrix_* stitches = g_group.dst_StitchMatrices;
    for (size_t v = 0; v < s.vertices.size(); ++v)
        Transform(stitches[s.vertices[v].stitch], s.vertices[v].p, &s.out[v * 3]);
    s.device->ClearCalls();
    benchmark::DoNotOptimize(s.out.data());
}

// The plain way: each bone's deformation (bind x bone) once, then per
// vertex the weighted sum of its bones' matrices.
void PlainPass(Scene& s, std::vector<float>& out) {
    const GEO_tdst_ObjectPonderation_& skin = *s.mesh->p_SKN_Objectponderation;
    MATH_tdst_Matrix_ deformation[kBones];
    for (uint32_t b = 0; b < kBones; ++b)
        MATH_MulMatrixMatrix(&deformation[b], &skin.pp_PdrtLst[b]->st_FlashedMatrix, &s.bones[b]);
    for (size_t v = 0; v < s.vertices.size(); ++v) {
        const GEO_tdst_Stitch_& stitch = skin.pst_Stitches[s.vertices[v].stitch];
        MATH_tdst_Matrix_ blended{};
        float* f = &blended.Ix;
        for (int k = 0; k < 3 && stitch.af_Weight[k] > 0.0f; ++k) {
            const float* a = &deformation[stitch.aul_List[k]].Ix;
            for (int c = 0; c < 15; ++c) f[c] += stitch.af_Weight[k] * a[c];
        }
        Transform(blended, s.vertices[v].p, &out[v * 3]);
    }
    benchmark::DoNotOptimize(out.data());
}

// One scene for both benchmarks: the engine's memory starts once.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_SkinPlainBlendPerVertex(benchmark::State& state) {
    Scene& scene = TheScene();
    std::vector<float> out(scene.vertices.size() * 3);
    for (auto _ : state) PlainPass(scene, out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(scene.vertices.size()));
}

void BM_SkinStitches(benchmark::State& state) {
    Scene& scene = TheScene();
    std::vector<float> plainOut(scene.vertices.size() * 3);
    // Both ways must give the same positions.
    EnginePass(scene);
    PlainPass(scene, plainOut);
    for (size_t i = 0; i < plainOut.size(); ++i)
        if (std::fabs(plainOut[i] - scene.out[i]) > 1e-4f) state.SkipWithError("the two ways disagree");
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        plain.push_back(bench::Time([&] { PlainPass(scene, plainOut); }));
        state.ResumeTiming();
        measured.push_back(bench::Time([&] { EnginePass(scene); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(scene.vertices.size()));
    const double ours = bench::Median(measured);
    state.counters["vs_plain"] = ours > 0.0 ? bench::Median(plain) / ours : 0.0;
}

}  // namespace

BENCHMARK(BM_SkinPlainBlendPerVertex);
BENCHMARK(BM_SkinStitches);
