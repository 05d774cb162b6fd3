// A lit, textured, two-layer mesh through the whole road against the
// rasteriser alone: a 640 x 448 frame of 2,000 triangles (a 40 x 25 grid of
// quads, gently waved) whose material has two layers (a lit, textured base
// and a second texture blended over it, scaled), under three omni lights.
// The road is GRO_Render on the GX device: light selection and sending,
// the material's layer loop with its UV transforms, the GX material set-up
// through the render-state shadow, the element's display list, the
// rasteriser. The plain side is what a programmer writing straight to GX
// would send for the same picture: the same arrays and display list, the
// lights loaded once, the two layers' state set by hand and the list called
// twice. Passes alternate; "road_vs_raster" is the road's median frame time
// over the plain side's (1.0: the road costs nothing above the pixels).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/gx_bench_textures.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "platform/gx/gx.h"
#include "platform/vi/vi.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "tools/mesh/mesh_writer.h"

namespace {

constexpr int kColumns = 40, kRows = 25;  // 1,000 quads, 2,000 triangles

struct Object {
    MATH_tdst_Matrix_ global{};
    GRO_tdst_Visu_* visu = nullptr;
    LIGHT_tdst_Light_* light = nullptr;
};
GRO_tdst_Visu_* VisuOf(OBJ_tdst_GameObject_* o) { return reinterpret_cast<Object*>(o)->visu; }
const MATH_tdst_Matrix_* GlobalOf(const OBJ_tdst_GameObject_* o) { return &reinterpret_cast<const Object*>(o)->global; }
GRO_tdst_Struct_* LightOf(OBJ_tdst_GameObject_* o) {
    LIGHT_tdst_Light_* l = reinterpret_cast<Object*>(o)->light;
    return l != nullptr ? &l->st_Id : nullptr;
}

MATH_tdst_Matrix_ At(float x, float y, float z) {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    m.T = {x, y, z};
    m.lType = MATH_Ci_Translation;
    return m;
}

MeshWriter::Mesh Wall() {
    MeshWriter::Mesh m;
    m.version = 15;
    MeshWriter::Element e;
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            const float fx = static_cast<float>(x) / kColumns, fy = static_cast<float>(y) / kRows;
            const float wave = 0.3f * std::sin(fx * 9.0f) * std::cos(fy * 7.0f);
            m.positions.push_back({(fx * 2 - 1) * 8.0f, wave, (fy * 2 - 1) * 5.0f});
            const float nx = -0.3f * 9.0f * std::cos(fx * 9.0f) * std::cos(fy * 7.0f) / 16.0f;
            const float len = std::sqrt(nx * nx + 1.0f);
            m.normals.push_back({nx / len, 1.0f / len, 0.0f});
            m.colours.push_back(0xFFFFFFFFu);
            m.uvs.push_back({fx * 4.0f, fy * 3.0f});
        }
    }
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * (kColumns + 1) + x), b = a + 1, c = a + kColumns + 1, d = c + 1;
            for (uint32_t v : {a, d, b, a, c, d}) e.corners.push_back(v);
        }
    }
    m.elements.push_back(e);
    return m;
}

struct Scene {
    GXInterface* device = nullptr;
    GEO_tdst_Object_* mesh = nullptr;
    std::vector<uint8_t> file, texture0, texture1;
    std::vector<Object> objects = std::vector<Object>(4);
    SOFT_tdst_ComputingBuffers_ compute{};
    OBJ_tdst_GameObject_* wall = nullptr;

    Scene() {
        (void)BigfileSession::StartProcessWide();
        OSSetClockMode(OSClockMode::AutoAdvance, 0);
        VIHostConfig vi;
        vi.source = VIRetraceSource::VirtualClock;
        VIHostSetConfig(vi);
        VIInit();
        GXHostSetConfig({GXHostBackEnd::Raster, false, 1});
        GXI_ComputeXFBSize();
        MATH_InitModule();
        LOA_SetIsSwapperActive(1);
        GDInterface::InitModule();
        device = new GXInterface();
        device->AttachDisplay(nullptr);
        device->pst_ComputingBuffers = &compute;
        (void)device->InitTexture(4, 4);
        // The raster benchmark's two textures.
        texture0 = bench::PatternRGB565();
        texture1 = bench::WaveI8();
        GXInitTexObj(&GXI_gst_Textures.dst_Textures[0].st_Object, texture0.data(), 128, 128, GX_TF_RGB565, GX_REPEAT,
                     GX_REPEAT, GX_FALSE);
        GXInitTexObj(&GXI_gst_Textures.dst_Textures[1].st_Object, texture1.data(), 64, 64, GX_TF_I8, GX_REPEAT,
                     GX_REPEAT, GX_FALSE);

        file = MeshWriter::WriteMesh(Wall(), MeshWriter::Form::Binary);
        char* cursor = reinterpret_cast<char*>(file.data()) + 8;
        mesh = GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(file.data()) + file.size(), 15, true, nullptr);
        if (mesh == nullptr) std::abort();

        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
        MAT_tdst_MTLevel_* base = MAT_pst_CreateLevel();
        base->s_TextureId = 0;
        base->ul_LayerFlags = MAT_ul_LayerFlags(0, 0, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
        MAT_tdst_MTLevel_* detail = MAT_pst_CreateLevel();
        detail->s_TextureId = 1;
        detail->ul_LayerFlags = MAT_ul_LayerFlags(8, 4, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
        detail->ScaleSPeedPosU = detail->ScaleSPeedPosV = MAT_Cul_ScaleOne;
        MAT_SetScale(&detail->ScaleSPeedPosU, 2.0f);
        material->pst_FirstLevel = base;
        base->pst_NextLevel = detail;
        MAT_Validate_Multitexture(material);
        material->st_Id.ul_NbReferences = 1;

        objects[0].global = At(0, -12, 0);
        objects[0].visu = _GRO_AllocVisu("bench wall");
        objects[0].visu->pst_Object = &mesh->st_Id;
        objects[0].visu->pst_Material = &material->st_Id;
        objects[0].visu->ul_DrawMask = GDI_Cul_InitialDrawMask & ~0x40u;  // lit by the lights
        objects[0].visu->w_TextureIndex = -1;
        wall = reinterpret_cast<OBJ_tdst_GameObject_*>(&objects[0]);
        const float positions[3][3] = {{4, -8, 3}, {-5, -9, -1}, {0, -9, -4}};
        const uint32_t colours[3] = {0x0060B0FF, 0x00FF7030, 0x00C040C0};
        for (int i = 0; i < 3; ++i) {
            Object& o = objects[static_cast<size_t>(i) + 1];
            o.global = At(positions[i][0], positions[i][1], positions[i][2]);
            o.light = LIGHT_pst_Create();
            o.light->ul_Flags = 0x200200;
            o.light->ul_Color = colours[i];
            o.light->f_Near = 2.0f;
            o.light->f_Far = 12.0f;
        }
        GRO_g_ObjectAccess.pfn_GetVisu = &VisuOf;
        GRO_g_ObjectAccess.pfn_GetGlobalMatrix = &GlobalOf;
        GRO_g_ObjectAccess.pfn_GetLight = &LightOf;

        CAM_tdst_Camera_& cam = device->st_Camera;
        cam.f_FieldOfVision = 1.2f;
        MATH_tdst_Matrix_ view = At(0, 0, 0);
        CAM_SetCameraMatrix(&cam, &view);
    }

    void Road() {
        device->BeforeDisplay();
        // The world's draw pass lists its visible lights after the frame starts.
        for (size_t i = 1; i < objects.size(); ++i)
            LIGHT_List_AddLight(&device->st_LightList, reinterpret_cast<OBJ_tdst_GameObject_*>(&objects[i]));
        device->ul_LayerOverrideFlags = 0;
        GRO_Render(wall);
        GXDrawDone();
    }

    // The same picture straight to GX: the state the road's set-up ends in
    // for each layer, sent without a shadow, and the element's list twice.
    void Raster() {
        const GEO_IndexBuffer& ib = mesh->dst_Element[0].o_IndexBuffer;
        const GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
        GXSetVtxDesc(GX_VA_NRM, GX_INDEX16);
        GXSetVtxDesc(GX_VA_CLR0, GX_INDEX16);
        GXSetVtxDesc(GX_VA_TEX0, GX_INDEX16);
        GXSetArray(GX_VA_POS, vb.mp_Streams[GEO_VertexBuffer::Stream_Positions], vb.muc_Strides[GEO_VertexBuffer::Stream_Positions]);
        GXSetArray(GX_VA_NRM, vb.mp_Streams[GEO_VertexBuffer::Stream_Normals], vb.muc_Strides[GEO_VertexBuffer::Stream_Normals]);
        GXSetArray(GX_VA_CLR0, vb.mp_Streams[GEO_VertexBuffer::Stream_Colors], vb.muc_Strides[GEO_VertexBuffer::Stream_Colors]);
        GXSetArray(GX_VA_TEX0, vb.mp_Streams[GEO_VertexBuffer::Stream_UV0], vb.muc_Strides[GEO_VertexBuffer::Stream_UV0]);
        GXSetCullMode(GX_CULL_FRONT);
        GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
        GXSetNumChans(1);
        GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, 0x7, GX_DF_CLAMP, GX_AF_SPOT);
        GXSetNumTexGens(1);
        GXSetNumTevStages(1);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
        // Layer 1: lit, textured, opaque.
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXLoadTexObj(&GXI_gst_Textures.dst_Textures[0].st_Object, GX_TEXMAP0);
        GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
        GXCallDisplayList(ib.Command(), ib.mul_AllocatedSize);
        // Layer 2: the detail map, U scaled, multiplied into the frame.
        const float scaled[2][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}};  // U scaled by 2, as the layer says
        GXLoadTexMtxImm(scaled, GX_TEXMTX0, GX_MTX2x4);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_TEXMTX0);
        GXLoadTexObj(&GXI_gst_Textures.dst_Textures[1].st_Object, GX_TEXMAP0);
        GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_CLAMP, GX_AF_NONE);
        GXSetBlendMode(GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_SRCCLR, GX_LO_NOOP);
        GXCallDisplayList(ib.Command(), ib.mul_AllocatedSize);
        GXDrawDone();
    }
};

// With MATERIAL_ROAD_PNG set to a folder, each side's first frame is
// written there (road.png, raster.png) to compare the two pictures.
void Keep(const char* name) {
    const char* folder = std::getenv("MATERIAL_ROAD_PNG");
    if (folder == nullptr) return;
    std::vector<uint8_t> rgb(size_t{GXHostEfbWidth} * 448 * 3);
    const uint8_t* efb = GXHostEfbColour();
    for (size_t i = 0; i < size_t{GXHostEfbWidth} * 448; ++i)
        for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = efb[i * 4 + c];
    (void)VIHostWritePng(std::string(folder) + "/" + name + ".png", GXHostEfbWidth, 448, rgb.data());
}

void BM_MaterialRoadVsRaster(benchmark::State& state) {
    static Scene* scene = new Scene();
    std::vector<uint8_t> xfb(size_t{640} * 448 * 2);
    GXCopyDisp(xfb.data(), GX_TRUE);
    scene->Road();
    Keep("road");
    GXCopyDisp(xfb.data(), GX_TRUE);
    scene->Raster();
    Keep("raster");
    std::vector<double> road, raster;
    using bench::Time;
    for (auto _ : state) {
        GXCopyDisp(xfb.data(), GX_TRUE);
        road.push_back(Time([] { scene->Road(); }));
        GXCopyDisp(xfb.data(), GX_TRUE);
        raster.push_back(Time([] { scene->Raster(); }));
    }
    using bench::Median;
    state.counters["road_ms"] = Median(road) / 1e6;
    state.counters["raster_ms"] = Median(raster) / 1e6;
    state.counters["road_vs_raster"] = Median(road) / Median(raster);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColumns * kRows * 2);
}

}  // namespace

BENCHMARK(BM_MaterialRoadVsRaster)->Unit(benchmark::kMillisecond)->UseRealTime();
