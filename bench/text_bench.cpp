// Text visuals: 2,000 letters in 40 strings of 50, set from their texts
// (control codes parsed, letters laid out) and drawn into quads by the text
// module's draw (one element per font, four corners converted to camera
// space, their UVs and colours, two triangles each), against the plain way:
// a loop that writes the same quads (the same corners through the same
// camera conversion, UVs, colours and indices) from a layout made
// beforehand. Both sides write into buffers made once; neither pays for
// drawing (the recording device only notes the draw). Plain and measured
// passes alternate; "vs_plain" is the plain pass's median over the
// measured pass's (below 1: the text module's way is slower, by the work of
// parsing and laying out that the plain loop skips).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/cam.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "render/model/gro_world.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "ui/text/str.h"
#include "ui/text/testing/text_rig.h"

namespace {

constexpr int32_t kStrings = 40;
constexpr int32_t kLettersPerString = 50;
constexpr int32_t kLetters = kStrings * kLettersPerString;

// One letter of the plain way's layout: its corners in pixels (y upward),
// its glyph's UVs and its colour.
struct Quad {
    float x0, y0, x1, y1;
    float u0, u1, v0, v1;
    uint32_t colour;
};

struct Scene {
    BigfileSession session;
    GDI_RecordingDevice* device = nullptr;
    OBJ_tdst_GameObject_* object = nullptr;
    std::vector<std::string> texts;
    std::vector<Quad> layout;
    std::vector<float> positions, uvs;
    std::vector<uint32_t> colours;
    std::vector<uint16_t> indices;

    Scene() {
        if (!session.Start(nullptr, 1u << 20)) std::abort();
        device = TextRig_Start();
        const CAM_tdst_Camera_& cam = device->st_Camera;
        const int16_t texture = TextRig_AddFont(0x500);
        for (uint32_t c = 0; c < STR_Cul_NbGlyphs; ++c) {
            const float u = static_cast<float>(c % 16) / 16.0f, v = static_cast<float>(c / 16) / 16.0f;
            STR_sgpst_Font[0].ast_Letter[c] = {u, u + 1.0f / 16, v, v + 1.0f / 16, 0, 0};
        }
        object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_BaseObject);
        if (object == nullptr) std::abort();
        STR_tdst_Struct_* text = STR_pst_Create(kLetters);
        text->st_Id.ul_NbReferences = 1;
        OBJ_GetVisu(object)->pst_Object = &text->st_Id;
        OBJ_GetVisu(object)->w_TextureIndex = texture;
        // Texts with a colour code and a line break (no letter of its own)
        // each, 50 letters.
        for (int32_t s = 0; s < kStrings; ++s) {
            std::string t = "\\c80FFC0FF\\";
            for (int32_t i = 0; i <= kLettersPerString; ++i) t += i == 25 ? '\n' : static_cast<char>('A' + (s + i) % 26);
            texts.push_back(t);
            const MATH_tdst_Vector_ pivot{0.05f + 0.02f * static_cast<float>(s % 10), 0.1f + 0.02f * static_cast<float>(s), 0};
            STR_SetPivot(text, s, &pivot);
        }
        MeasuredPass();
        // The plain way's layout: the quads the module made, in pixels.
        const GEO_tdst_Object_* geo = STR_pst_DrawGeometry();
        const uint32_t sprites = geo->o_VertexBuffer.GetNumPosition() / 4;
        for (uint32_t s = 0; s < sprites && layout.size() < static_cast<size_t>(kLetters); ++s) {
            float p0[3], p2[3], t0[2], t2[2];
            geo->o_VertexBuffer.GetPositionCmpr(4 * s, p0);
            geo->o_VertexBuffer.GetPositionCmpr(4 * s + 2, p2);
            geo->o_VertexBuffer.GetTexCoord0Cmpr(4 * s, t0);
            geo->o_VertexBuffer.GetTexCoord0Cmpr(4 * s + 2, t2);
            const auto pixel = [&](const float p[3], float* x, float* y) {
                *x = p[0] * cam.f_FactorX / p[2] + cam.f_CenterX;
                *y = p[1] * cam.f_FactorY / p[2] + cam.f_CenterY;
            };
            Quad q{};
            pixel(p0, &q.x0, &q.y0);
            pixel(p2, &q.x1, &q.y1);
            q.u0 = t0[0];
            q.v1 = t0[1];
            q.u1 = t2[0];
            q.v0 = t2[1];
            q.colour = geo->o_VertexBuffer.GetColorCmpr(4 * s);
            layout.push_back(q);
        }
        positions.resize(layout.size() * 12);
        uvs.resize(layout.size() * 8);
        colours.resize(layout.size() * 4);
        indices.resize(layout.size() * 6);
    }
    ~Scene() {
        OBJ_GetVisu(object)->w_TextureIndex = -1;
        OBJ_GameObject_Remove(object, 0);
        GDInterface::CloseModule();
        GDInterface::SetCurrent(nullptr);
        delete device;
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void MeasuredPass() {
        for (int32_t s = 0; s < kStrings; ++s) STR_SetString(object, s, texts[static_cast<size_t>(s)].c_str());
        ++device->ul_FrameCounter;
        STR_Render(object);
        device->ClearCalls();
    }

    // The same quads from the layout: the camera conversion of each corner
    // (perspective, at the depth of layer 0), UVs, colours, two triangles.
    void PlainPass() {
        const CAM_tdst_Camera_& cam = device->st_Camera;
        const float z = 0.06f, sx = z / cam.f_FactorX, sy = z / cam.f_FactorY;
        for (size_t i = 0; i < layout.size(); ++i) {
            const Quad& q = layout[i];
            const float xs[4] = {q.x0, q.x0, q.x1, q.x1}, ys[4] = {q.y0, q.y1, q.y1, q.y0};
            const float us[4] = {q.u0, q.u0, q.u1, q.u1}, vs[4] = {q.v1, q.v0, q.v0, q.v1};
            float* p = &positions[i * 12];
            float* t = &uvs[i * 8];
            for (int k = 0; k < 4; ++k) {
                p[3 * k] = (xs[k] - cam.f_CenterX) * sx;
                p[3 * k + 1] = (ys[k] - cam.f_CenterY) * sy;
                p[3 * k + 2] = z;
                t[2 * k] = us[k];
                t[2 * k + 1] = vs[k];
                colours[i * 4 + static_cast<size_t>(k)] = q.colour;
            }
            static constexpr uint16_t kCorners[6] = {0, 1, 2, 0, 2, 3};
            for (int k = 0; k < 6; ++k) indices[i * 6 + static_cast<size_t>(k)] = static_cast<uint16_t>(4 * i + kCorners[k]);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(indices.data());
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_TextPlainQuadsFromLayout(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state) scene.PlainPass();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLetters);
}

void BM_TextSetLayOutAndDraw(benchmark::State& state) {
    Scene& scene = TheScene();
    if (scene.layout.size() != static_cast<size_t>(kLetters)) state.SkipWithError("the draw made fewer quads than letters");
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        plain.push_back(bench::Time([&] { scene.PlainPass(); }));
        state.ResumeTiming();
        measured.push_back(bench::Time([&] { scene.MeasuredPass(); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLetters);
    const double ours = bench::Median(measured);
    state.counters["vs_plain"] = ours > 0.0 ? bench::Median(plain) / ours : 0.0;
}

}  // namespace

BENCHMARK(BM_TextPlainQuadsFromLayout);
BENCHMARK(BM_TextSetLayOutAndDraw);
