// Meshes on the GX device, drawn by the software rasteriser: the projection
// agrees with the engine's own (SOFT_TransformAndProject) for both TV
// formats and both aspect ratios, and a cube, a two-bone skinned figure in
// two poses and a wall scattered with sprites by a sprite generator, drawn
// through GRO_Render, match stored pictures. The
// goldens are PNG files of the whole embedded frame buffer; to regenerate
// them after an intended change (look at the difference first):
//   GX_GOLDEN_UPDATE=1 build/test/render/gx/test_render_gx --gtest_filter='GXMesh*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "platform/vi/vi.h"
#include "render/gx/testing/gx_golden.h"
#include "render/gx/tests/gx_test_support.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "render/gx/gxi_texture.h"
#include "render/model/sprite.h"
#include "render/model/tex_list.h"
#include "render/model/soft.h"
#include "tools/mesh/mesh_writer.h"
#include "tools/tpl/tpl_writer.h"

namespace {

struct FakeObject {
    MATH_tdst_Matrix_ global{};
    GRO_tdst_Visu_* visu = nullptr;
};
GEO_tdst_BoneGroup_* g_group = nullptr;

GRO_tdst_Visu_* VisuOf(OBJ_tdst_GameObject_* o) { return reinterpret_cast<FakeObject*>(o)->visu; }
const MATH_tdst_Matrix_* GlobalOf(const OBJ_tdst_GameObject_* o) {
    return &reinterpret_cast<const FakeObject*>(o)->global;
}
GEO_tdst_BoneGroup_* GroupOf(OBJ_tdst_GameObject_*) { return g_group; }

MATH_tdst_Matrix_ ToEngine(const MeshWriter::Matrix& m) {
    MATH_tdst_Matrix_ e;
    float* f = &e.Ix;
    for (int i = 0; i < 12; ++i) f[i] = m.rows[static_cast<size_t>(i)];
    e.T = {m.t[0], m.t[1], m.t[2]};
    e.w = m.w;
    e.lType = m.type;
    return e;
}

class GXMesh : public memtest::EngineMemoryTest {
protected:
    void Start(uint32_t tvFormat) {
        OSSetClockMode(OSClockMode::AutoAdvance, 0);
        VIHostConfig vi;
        vi.source = VIRetraceSource::VirtualClock;
        vi.tvFormat = tvFormat;
        VIHostSetConfig(vi);
        VIInit();
        GXHostSetConfig({GXHostBackEnd::Raster});
        GXI_ComputeXFBSize();
        MATH_InitModule();
        LOA_SetIsSwapperActive(1);
        GDInterface::InitModule();
        m_device = new GXInterface();
        m_device->AttachDisplay(nullptr);
    }
    void TearDown() override {
        if (m_device != nullptr) Stop();
        memtest::EngineMemoryTest::TearDown();
    }
    void Stop() {
        for (GEO_tdst_Object_* mesh : m_meshes) GEO_Free(&mesh->st_Id);
        m_meshes.clear();
        for (FakeObject& o : m_objects) {
            o.visu->pst_Object = nullptr;
            GRO_Release(o.visu->pst_Material);
            GRO_FreeVisu(o.visu);
        }
        m_objects.clear();
        GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
        g_group = nullptr;
        delete m_device;
        m_device = nullptr;
        GXI_WiiStrapThread_stop();
        GXI_free_font();
        GDI_g_Hooks = GDI_tdst_Hooks_{};
        GXI_Close();
        GXI_FreeVertexSpace();
        VIHostShutdown();
        OSSetClockMode(OSClockMode::Real);
    }

    // The camera of an unturned view at `at`: it looks along -y.
    void PlaceCamera(float fieldOfView, const MATH_tdst_Vector_& at) {
        CAM_tdst_Camera_& cam = m_device->st_Camera;
        cam.f_FieldOfVision = fieldOfView;
        MATH_tdst_Matrix_ view;
        MATH_SetIdentityMatrix(&view);
        view.T = at;
        view.lType = MATH_Ci_Translation;
        CAM_SetCameraMatrix(&cam, &view);
    }

    GEO_tdst_Object_* Load(const MeshWriter::Mesh& mesh) {
        m_files.push_back(MeshWriter::WriteMesh(mesh, MeshWriter::Form::Binary));
        std::vector<uint8_t>& file = m_files.back();
        char* cursor = reinterpret_cast<char*>(file.data()) + 8;
        GEO_tdst_Object_* read =
            GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(file.data()) + file.size(), mesh.version, true, nullptr);
        if (read != nullptr) m_meshes.push_back(read);
        return read;
    }

    OBJ_tdst_GameObject_* Object(GEO_tdst_Object_* mesh, const MATH_tdst_Matrix_& global) {
        m_objects.reserve(8);
        FakeObject& o = m_objects.emplace_back();
        o.global = global;
        o.visu = _GRO_AllocVisu("mesh test");
        o.visu->pst_Object = &mesh->st_Id;
        o.visu->ul_DrawMask = GDI_Cul_InitialDrawMask;
        o.visu->w_TextureIndex = -1;
        // One untextured layer showing the mesh's vertex colours.
        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
        material->pst_FirstLevel = MAT_pst_CreateLevel();
        material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(0, 3, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
        MAT_Validate_Multitexture(material);
        material->st_Id.ul_NbReferences = 1;
        o.visu->pst_Material = &material->st_Id;
        GRO_g_ObjectAccess.pfn_GetVisu = &VisuOf;
        GRO_g_ObjectAccess.pfn_GetGlobalMatrix = &GlobalOf;
        GRO_g_ObjectAccess.pfn_GetBoneGroup = &GroupOf;
        return reinterpret_cast<OBJ_tdst_GameObject_*>(&o);
    }

    // Places the camera at (0, 4, 1) and answers a placement at (0, 0, 1),
    // in the middle of its picture.
    MATH_tdst_Matrix_ InFrontOfTheCamera() {
        PlaceCamera(1.0f, {0, 4, 1});
        MATH_tdst_Matrix_ place;
        MATH_SetIdentityMatrix(&place);
        place.T = {0, 0, 1};
        place.lType = MATH_Ci_Translation;
        return place;
    }

    // The frame buffer's picture against the golden (or a new golden).
    void ExpectGolden(const std::string& name) {
        GXTest_ExpectEfbGolden(std::string(GEO_GOLDEN_DIR) + "/" + name + ".png", "GX_GOLDEN_UPDATE");
    }

    GXInterface* m_device = nullptr;
    std::vector<MeshWriter::Bytes> m_files;
    std::vector<GEO_tdst_Object_*> m_meshes;
    std::vector<FakeObject> m_objects;
};

TEST_F(GXMesh, ProjectionPutsAPointOnTheSoftwareProjectionsPixel) {
    struct Case {
        uint32_t tvFormat;
        int32_t aspectMode;
        const char* why;
    } cases[] = {{VI_NTSC, GDI_Cl_AspectMode_4_3, "NTSC 4:3"},
                 {VI_NTSC, GDI_Cl_AspectMode_16_9, "NTSC 16:9"},
                 {VI_PAL, GDI_Cl_AspectMode_4_3, "PAL 4:3"},
                 {VI_PAL, GDI_Cl_AspectMode_16_9, "PAL 16:9"}};
    const MATH_tdst_Vector_ points[] = {{0, 0, 1.6f}, {1, 2, 2.5f}, {-1.5f, 1, 0.5f}, {0.7f, -3, 1.9f}, {-2, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Start(c.tvFormat);
        m_device->st_ScreenFormat.l_ScreenRatioConst = c.aspectMode;
        PlaceCamera(1.0f, {0.2f, 6, 1.6f});
        CAM_tdst_Camera_& cam = m_device->st_Camera;
        CAM_AssignCameraToDevice(&m_device->st_ScreenFormat, &cam, m_device->l_ScreenWidth, m_device->l_ScreenHeight);
        m_device->SetProjectionMatrix(&cam);
        CAM_Inverse(&cam);
        m_device->SetViewMatrix(&cam.st_InverseMatrix);
        cam.pst_ObjectToCameraMatrix = &cam.st_InverseMatrix;
        float viewport[6];
        GXGetViewportv(viewport);
        const Mtx& view = gs_st_Globals.st_CurrentPosMtx;
        const Mtx44& projection = gs_st_Globals.st_Projection;
        for (const MATH_tdst_Vector_& p : points) {
            SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
            const float in[4] = {p.x, p.y, p.z, 1};
            float eye[4] = {0, 0, 0, 1}, clip[4];
            for (int r = 0; r < 3; ++r) eye[r] = view[r][0] * in[0] + view[r][1] * in[1] + view[r][2] * in[2] + view[r][3];
            for (int r = 0; r < 4; ++r)
                clip[r] = projection[r][0] * eye[0] + projection[r][1] * eye[1] + projection[r][2] * eye[2] +
                          projection[r][3] * eye[3];
            const float gxX = viewport[0] + viewport[2] * 0.5f * (1 + clip[0] / clip[3]);
            const float gxY = viewport[1] + viewport[3] * 0.5f * (1 - clip[1] / clip[3]);
            MATH_tdst_Vector_ soft;
            SOFT_TransformAndProject(&soft, &p, 1, &cam);
            // The device's screen is 640 x 448; a taller frame buffer shows it stretched to its lines.
            EXPECT_NEAR(gxX, soft.x * viewport[2] / static_cast<float>(m_device->l_ScreenWidth), 1.0f);
            EXPECT_NEAR(gxY, soft.y * viewport[3] / static_cast<float>(m_device->l_ScreenHeight), 1.0f);
        }
        Stop();
    }
}

TEST_F(GXMesh, ACubeMatchesItsGolden) {
    Start(VI_NTSC);
    GEO_tdst_Object_* cube =
        Load(MeshWriter::Box({1, 1, 1}, {0xFF2020E0, 0xFF20E020, 0xFFE02020, 0xFF20E0E0, 0xFFE020E0, 0xFFE0E020}));
    ASSERT_NE(cube, nullptr);
    MATH_tdst_Matrix_ turn;
    MATH_SetIdentityMatrix(&turn);
    const float a = 0.6f, b = 0.5f;
    // About z by a, then about x by b.
    turn.Ix = std::cos(a), turn.Iy = std::sin(a) * std::cos(b), turn.Iz = std::sin(a) * std::sin(b);
    turn.Jx = -std::sin(a), turn.Jy = std::cos(a) * std::cos(b), turn.Jz = std::cos(a) * std::sin(b);
    turn.Kx = 0, turn.Ky = -std::sin(b), turn.Kz = std::cos(b);
    turn.T = {0, 0, 1};
    turn.lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    OBJ_tdst_GameObject_* object = Object(cube, turn);
    PlaceCamera(1.0f, {0, 4, 1});
    m_device->BeforeDisplay();
    GRO_Render(object);
    ExpectGolden("mesh_cube");
}

TEST_F(GXMesh, ATwoBoneFigureMatchesItsGoldenInTwoPoses) {
    Start(VI_NTSC);
    GEO_tdst_Object_* figure = Load(MeshWriter::Figure(2, 2.0f, 0.5f, 0xFF30C0F0));
    ASSERT_NE(figure, nullptr);
    // Turned a quarter about z, so that its bend about its own x axis is
    // seen from the side.
    MATH_tdst_Matrix_ place;
    MATH_SetIdentityMatrix(&place);
    place.Ix = 0, place.Iy = 1, place.Jx = -1, place.Jy = 0;
    place.lType = MATH_Ci_Rotation;
    OBJ_tdst_GameObject_* object = Object(figure, place);
    PlaceCamera(1.0f, {0, 5, 1});
    GEO_tdst_BoneGroup_ group{};
    g_group = &group;
    for (const auto& [radians, name] : {std::pair{0.0f, "mesh_figure_rest"}, std::pair{1.0f, "mesh_figure_bent"}}) {
        SCOPED_TRACE(name);
        std::vector<MATH_tdst_Matrix_> bones;
        for (const MeshWriter::Matrix& m : MeshWriter::FigurePose(2, 2.0f, 1, radians)) bones.push_back(ToEngine(m));
        group.l_NbBones = 2;
        group.p_Bones = bones.data();
        m_device->BeforeDisplay();
        GRO_Render(object);
        ExpectGolden(name);
        m_device->Flip();  // the copy out clears the frame for the next pose
    }
    GEO_BoneGroup_FreeStitches(&group);
}

}  // namespace

TEST_F(GXMesh, ASpriteGeneratorLayerMatchesItsGolden) {
    Start(VI_NTSC);
    // A wall two units wide facing the camera, as CPU arrays: the sprite
    // rasteriser walks its triangles in UV space.
    GEO_tdst_Object_* wall = GEO_pst_Create(4, 4, 1, 0, 0, 0, 0);
    ASSERT_NE(wall, nullptr);
    m_meshes.push_back(wall);
    auto* points = static_cast<MATH_tdst_Vector_*>(wall->dst_Point);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        points[i] = {corners[i][0], 0.0f, corners[i][1] + 1.0f};
        wall->dst_PointNormal[i] = {0, 1, 0};
        wall->dst_UV[i] = {0.25f * (corners[i][0] + 1.0f), 0.25f * (corners[i][1] + 1.0f)};  // 16 x 16 cells
    }
    GEO_tdst_ElementIndexedTriangles_& element = wall->dst_Element[0];
    element.l_NbTriangles = 2;
    GEO_AllocElementContent(&element);
    const uint16_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k) element.dst_Triangle[t].auw_Index[k] = element.dst_Triangle[t].auw_UV[k] = triangles[t][k];

    // The generator: jittered, varied sprites without a picture of their own.
    auto* generator = static_cast<MAT_tdst_SpriteGen_*>(MAT_pst_SpriteGen_Load(0x2A000001, nullptr, 0));
    ASSERT_NE(generator, nullptr);
    generator->f_Size = 0.12f;
    generator->f_Jitter = 8.0f;
    generator->f_SizeNoise = 0.8f;
    generator->f_FadeRange = 2.0f;
    const int16_t index = TEX_w_List_AddTexture(0x2A000001, false, false);
    ASSERT_GE(index, 0);
    TEX_tdst_Data_* entry = TEX_List_GetTexture(index);
    entry->uw_Flags |= TEX_Cuw_Flag_SpriteGen;
    entry->p_SpriteGen = generator;

    OBJ_tdst_GameObject_* object = Object(wall, MATH_tdst_Matrix_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, {0, 0, 0}, 1, 0});
    GRO_tdst_Visu_* visu = m_objects.back().visu;
    auto* material = reinterpret_cast<MAT_tdst_MultiTexture_*>(visu->pst_Material);
    material->pst_FirstLevel->s_TextureId = index;
    material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(0, 4, 0, 0);
    PlaceCamera(1.0f, {0, 4, 1});
    // The program's compute block, whose constant colour the sprites take.
    SOFT_tdst_ComputingBuffers_ compute{};
    m_device->pst_ComputingBuffers = &compute;
    m_device->BeforeDisplay();
    GRO_Render(object);
    m_device->pst_ComputingBuffers = nullptr;
    EXPECT_GT(MAT_ul_SPR_LastCount(), 200u) << "sprites over the whole wall";
    EXPECT_LE(MAT_ul_SPR_LastCount(), 17u * 17u) << "at most one a cell";
    ExpectGolden("mesh_sprites");
    material->pst_FirstLevel->s_TextureId = -1;
    entry->uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_Flag_SpriteGen);
    entry->p_SpriteGen = nullptr;
}

TEST_F(GXMesh, AnOverlayMaterialDrawsWithoutWritingDepth) {
    Start(VI_NTSC);
    GEO_tdst_Object_* cube = Load(MeshWriter::Box({1, 1, 1}, {0xFF2020E0, 0xFF20E020, 0xFFE02020, 0xFF20E0E0,
                                                               0xFFE020E0, 0xFFE0E020}));
    ASSERT_NE(cube, nullptr);
    OBJ_tdst_GameObject_* object = Object(cube, InFrontOfTheCamera());
    const uint16_t x = 320, y = 224;
    for (const bool overlay : {false, true}) {
        SCOPED_TRACE(overlay ? "overlay" : "plain");
        auto* material = reinterpret_cast<MAT_tdst_MultiTexture_*>(m_objects.back().visu->pst_Material);
        material->ul_Flags = overlay ? MAT_Cul_Flag_Overlay : 0;
        m_device->BeforeDisplay();
        GRO_Render(object);
        uint32_t depth = 0, colour = 0;
        GXPeekZ(x, y, &depth);
        GXPeekARGB(x, y, &colour);
        EXPECT_NE(colour & 0xFFFFFF, 0u) << "the cube is drawn";
        if (overlay) EXPECT_EQ(depth, 0xFFFFFFu) << "no depth written";
        else EXPECT_LT(depth, 0xFFFFFFu);
        m_device->Flip();
    }
}

// The fog zone of the cube's fog test: its light, answered for the zone's
// object only.
OBJ_tdst_GameObject_* g_zoneObject = nullptr;
LIGHT_tdst_Light_* g_zoneLight = nullptr;
GRO_tdst_Struct_* ZoneLightOf(OBJ_tdst_GameObject_* o) {
    return o == g_zoneObject && g_zoneLight != nullptr ? &g_zoneLight->st_Id : nullptr;
}

// An object drawn in a fog zone takes that zone's record of the frame's fog
// tables: a zone whose fog ends just past the eye turns the cube wholly into
// the fog colour; a zone not listed this frame (or none) leaves it as it is.
TEST_F(GXMesh, AnObjectInAFogZoneTakesItsZonesFog) {
    Start(VI_NTSC);
    GEO_tdst_Object_* cube = Load(MeshWriter::Box({1, 1, 1}, {0xFF2020E0, 0xFF2020E0, 0xFF2020E0, 0xFF2020E0,
                                                               0xFF2020E0, 0xFF2020E0}));
    ASSERT_NE(cube, nullptr);
    const MATH_tdst_Matrix_ place = InFrontOfTheCamera();
    OBJ_tdst_GameObject_* object = Object(cube, place);
    OBJ_tdst_GameObject_* zone = Object(cube, place);
    g_zoneObject = zone;
    g_zoneLight = LIGHT_pst_Create();
    g_zoneLight->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_Fog;
    g_zoneLight->st_Id.ul_NbReferences = 1;
    GRO_g_ObjectAccess.pfn_GetLight = &ZoneLightOf;
    // Red 0xFF, green 0xC0, blue 0x40 (the record's low byte is red).
    LIGHT_gst_BlendedFogTable[1] = {0, LIGHT_Cuc_Fog_On, 0.0f, 0.01f, 0xFF40C0FFu, 1.0f};
    struct Case {
        const char* name;
        OBJ_tdst_GameObject_* zone;
        uint32_t listed;  // fog zones of the frame
        bool fogged;
    } cases[] = {{"no zone", nullptr, 2, false},
                 {"in the zone", zone, 2, true},
                 {"zone switched off this frame: index 0 is another's", zone, 1, false}};
    uint32_t plain = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_objects.front().visu->pst_FogZone = c.zone;
        g_zoneLight->uc_FogIndex = c.listed == 2 ? 1 : 0;
        LIGHT_gst_FogObjects[0] = nullptr;
        LIGHT_gst_FogObjects[1] = c.listed == 2 ? zone : nullptr;
        LIGHT_gul_NbFogs = c.listed;
        m_device->BeforeDisplay();
        GRO_Render(object);
        uint32_t colour = 0;
        GXPeekARGB(320, 224, &colour);
        if (c.zone == nullptr) plain = colour;
        if (c.fogged) {
            EXPECT_EQ(colour & 0xFFFFFF, 0xFFC040u) << std::hex << colour;
        } else {
            EXPECT_EQ(colour, plain);
            EXPECT_NE(colour & 0xFFFFFF, 0xFFC040u);
        }
        m_device->Flip();
    }
    LIGHT_gul_NbFogs = 0;
    LIGHT_gst_FogObjects[1] = nullptr;
    g_zoneObject = nullptr;
    GRO_Release(&g_zoneLight->st_Id);
    g_zoneLight = nullptr;
}

TEST_F(GXMesh, AProjectedShadowMatchesItsGolden) {
    Start(VI_NTSC);
    m_device->InitTexture(GDI_Cul_TextureSlots, GDI_Cul_PaletteSlots);
    // The shadow picture: white, with a dark disc in the middle (RGBA8 in
    // its 4 x 4 tiles: alpha-red pairs, then green-blue pairs).
    constexpr uint16_t kSide = 32;
    std::vector<uint8_t> shadow(kSide * kSide * 4, 0xFF);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const float dx = x + 0.5f - kSide / 2.0f, dy = y + 0.5f - kSide / 2.0f;
            const auto v = static_cast<uint8_t>(dx * dx + dy * dy < 100.0f ? 60 : 255);
            uint8_t* tile = shadow.data() + ((y / 4) * (kSide / 4) + x / 4) * 64;
            const uint32_t i = (y % 4) * 4 + x % 4;
            tile[i * 2 + 1] = v;
            tile[32 + i * 2] = v;
            tile[32 + i * 2 + 1] = v;
        }
    }
    constexpr int16_t kShadowSlot = 5;
    GXI_tdst_Texture_& record = GXI_gst_Textures.dst_Textures[kShadowSlot];
    GXInitTexObj(&record.st_Object, shadow.data(), kSide, kSide, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    record.ul_Format = GX_TF_RGBA8;
    record.uw_Width = record.uw_Height = kSide;

    GEO_tdst_Object_* floor = Load(MeshWriter::Box({6, 6, 0.2f}, {0xFFC0C0C0, 0xFFC0C0C0, 0xFFC0C0C0, 0xFFC0C0C0,
                                                                   0xFFC0C0C0, 0xFFC0C0C0}));
    GEO_tdst_Object_* cube = Load(MeshWriter::Box({1, 1, 1}, {0xFF2020E0, 0xFF20E020, 0xFFE02020, 0xFF20E0E0,
                                                               0xFFE020E0, 0xFFE0E020}));
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(cube, nullptr);
    MATH_tdst_Matrix_ place;
    MATH_SetIdentityMatrix(&place);
    place.T = {0, 0, -0.1f};
    place.lType = MATH_Ci_Translation;
    OBJ_tdst_GameObject_* floorObject = Object(floor, place);
    GRO_tdst_Visu_* floorVisu = m_objects.back().visu;
    floorVisu->ul_DrawMask |= 0x40000;  // takes projections
    reinterpret_cast<MAT_tdst_MultiTexture_*>(floorVisu->pst_Material)->ul_Flags |= MAT_Cul_Flag_UnderOverride;
    place.T = {1.0f, 0, 0.6f};
    OBJ_tdst_GameObject_* cubeObject = Object(cube, place);

    // The projector 4 above the floor, its +y axis (the projection's depth)
    // pointing down, with a multiplying material showing the shadow picture.
    PRO_tdst_TextureProjector_* projector = PRO_TextureProjectorCreate();
    ASSERT_NE(projector, nullptr);
    projector->f_Near = 0.1f;
    projector->f_Far = 8.0f;
    projector->f_AngleH = projector->f_AngleV = 40.0f;
    MATH_tdst_Matrix_ aim{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, {-0.8f, 0, 4}, 1, MATH_Ci_Translation | MATH_Ci_Rotation};
    m_objects.reserve(8);
    FakeObject& p = m_objects.emplace_back();
    p.global = aim;
    p.visu = _GRO_AllocVisu("projector test");
    p.visu->pst_Object = &projector->st_Id;
    MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
    material->pst_FirstLevel = MAT_pst_CreateLevel();
    material->pst_FirstLevel->s_TextureId = kShadowSlot;
    material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(7, 4, 0, 0);
    MAT_Validate_Multitexture(material);
    material->st_Id.ul_NbReferences = 1;
    p.visu->pst_Material = &material->st_Id;
    auto* projectorObject = reinterpret_cast<OBJ_tdst_GameObject_*>(&p);
    GRO_g_ObjectAccess.pfn_GetStatusFlags = [](const OBJ_tdst_GameObject_*) -> uint32_t { return 0x2; };

    PlaceCamera(1.0f, {0, 7, 1.4f});
    m_device->BeforeDisplay();
    PRO_ClearTextureProjectorDynamicObjectsList();
    for (OBJ_tdst_GameObject_* o : {floorObject, cubeObject}) {
        GRO_Render(o);
        PRO_AddGAOToDynamicObjectsList(o, nullptr);
    }
    // Seen twice in the frame, it projects once.
    PRO_AddTextureProjector(projectorObject);
    PRO_AddTextureProjector(projectorObject);
    EXPECT_EQ(PRO_VisibleProjectorCount(), 1u);
    EXPECT_EQ(PRO_DynamicObjectCount(), 1u) << "only the floor takes projections";
    PRO_RenderTextureProjectionAllVisibleProjectors();
    ExpectGolden("projected_shadow");
    PRO_ClearTextureProjectorDynamicObjectsList();
    p.visu->pst_Object = nullptr;
    GRO_Release(&projector->st_Id);
}

// ---------------------------------------------------------------------------
// An object's own vertex colours: the visual's vertex buffer filled as the
// object reader fills it (GRO_CreateVisuColors) and fitted to the mesh as
// the object's entry into its world fits it (GRO_AttachVisuVertexBuffer).
// ---------------------------------------------------------------------------

namespace {

// Engine colour words (alpha, blue, green, red from the high byte down) and
// the ARGB the frame buffer reads back for them.
constexpr uint32_t kMeshRed = 0xFF2020E0u;
constexpr uint32_t kOwnGreen = 0xFF20E020u;
constexpr uint32_t kRedSeen = 0xE02020u;
constexpr uint32_t kGreenSeen = 0x20E020u;
// The cube's +y face (its vertices 8 to 11) faces a camera on +y.
constexpr uint32_t kFrontFaceEnd = 12;

MeshWriter::Mesh Cube(uint32_t colour) { return MeshWriter::Box({1, 1, 1}, {colour, colour, colour, colour, colour, colour}); }

void SetColourSource(GRO_tdst_Visu_* visu, uint32_t source) {
    auto* material = reinterpret_cast<MAT_tdst_MultiTexture_*>(visu->pst_Material);
    material->pst_FirstLevel->ul_LayerFlags =
        MAT_ul_LayerFlags(0, source, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
    MAT_Validate_Multitexture(material);
}

uint32_t Centre() {
    uint32_t colour = 0;
    GXPeekARGB(320, 224, &colour);
    return colour & 0xFFFFFF;
}

}  // namespace

// One mesh drawn through an object with its own colours and through one
// without: on each pre-lit road the own colours replace the mesh's exactly
// (the red mesh with green colours of its own draws as a green mesh does)
// and are the pixels; a lit draw takes its material colour from the
// lighting, not from any vertex colours, and is the same for both.
TEST_F(GXMesh, AnObjectsOwnColoursTakeTheMeshsPlaceOnEachColourRoad) {
    Start(VI_NTSC);
    GEO_tdst_Object_* red = Load(Cube(kMeshRed));
    GEO_tdst_Object_* green = Load(Cube(kOwnGreen));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    const MATH_tdst_Matrix_ place = InFrontOfTheCamera();
    OBJ_tdst_GameObject_* plain = Object(red, place);
    OBJ_tdst_GameObject_* greenPlain = Object(green, place);
    OBJ_tdst_GameObject_* own = Object(red, place);
    GRO_tdst_Visu_* ownVisu = m_objects.back().visu;
    const std::vector<uint32_t> colours(red->o_VertexBuffer.GetNumPosition(), kOwnGreen);
    ASSERT_TRUE(GRO_CreateVisuColors(ownVisu, colours.data(), static_cast<uint32_t>(colours.size())));
    GRO_AttachVisuVertexBuffer(ownVisu);
    m_device->ul_DefaultAmbientColor = 0x00A0A0A0;
    struct Road {
        const char* name;
        uint32_t visualMask;
        uint32_t source;
        bool preLit;
    } roads[] = {{"pre-lit, lit colour source", GDI_Cul_InitialDrawMask, 0, true},
                 {"pre-lit, vertex colours", GDI_Cul_InitialDrawMask, 3, true},
                 {"lit, vertex colours", GDI_Cul_InitialDrawMask & ~0x40u, 3, false}};
    const uint32_t errors = GXHostErrorCount();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        uint32_t seen[3] = {};
        OBJ_tdst_GameObject_* objects[3] = {plain, greenPlain, own};
        for (int i = 0; i < 3; ++i) {
            FakeObject& o = *reinterpret_cast<FakeObject*>(objects[i]);
            o.visu->ul_DrawMask = road.visualMask;
            SetColourSource(o.visu, road.source);
            m_device->BeforeDisplay();
            GRO_Render(objects[i]);
            seen[i] = Centre();
            m_device->Flip();
        }
        if (road.preLit) {
            EXPECT_EQ(seen[2], seen[1]) << std::hex << seen[2] << " against " << seen[1];
            EXPECT_EQ(seen[0], kRedSeen) << std::hex << seen[0];
            EXPECT_EQ(seen[2], kGreenSeen) << std::hex << seen[2];
        } else {
            // The device's ambient (0xA0 a channel) on a white material.
            EXPECT_EQ(seen[0], 0xA0A0A0u) << std::hex << seen[0];
            EXPECT_EQ(seen[2], seen[0]) << std::hex << seen[2];
        }
    }
    EXPECT_EQ(GXHostErrorCount(), errors) << "no index past an array";

    // Side by side: the camera looks along -y, so the object at +x, in its
    // own colours, is on the picture's left and the plain mesh on its right.
    FakeObject& left = *reinterpret_cast<FakeObject*>(plain);
    FakeObject& right = *reinterpret_cast<FakeObject*>(own);
    left.global.T.x = -0.8f;
    right.global.T.x = 0.8f;
    for (FakeObject* o : {&left, &right}) {
        o->visu->ul_DrawMask = GDI_Cul_InitialDrawMask;
        SetColourSource(o->visu, 0);
    }
    m_device->BeforeDisplay();
    GRO_Render(plain);
    GRO_Render(own);
    uint32_t leftSeen = 0, rightSeen = 0;
    GXPeekARGB(150, 224, &leftSeen);
    GXPeekARGB(480, 224, &rightSeen);
    EXPECT_EQ(leftSeen & 0xFFFFFF, kGreenSeen) << std::hex << leftSeen;
    EXPECT_EQ(rightSeen & 0xFFFFFF, kRedSeen) << std::hex << rightSeen;
    ExpectGolden("mesh_own_colours");
}

// The record's colour count against the mesh's 24 vertices: a shorter list
// colours the vertices it covers and leaves the mesh's beyond it, a longer
// one is cut at the mesh's count, none leaves the mesh's; colours not yet
// fitted to the mesh that do not cover it are not drawn. Nothing is read or
// written past either array (the sanitizers, the rasteriser's index check).
TEST_F(GXMesh, AnObjectsColourCountAgainstItsMeshsVertexCount) {
    Start(VI_NTSC);
    GEO_tdst_Object_* cube = Load(Cube(kMeshRed));
    ASSERT_NE(cube, nullptr);
    const uint32_t vertices = cube->o_VertexBuffer.GetNumPosition();
    ASSERT_EQ(vertices, 24u);
    OBJ_tdst_GameObject_* object = Object(cube, InFrontOfTheCamera());
    GRO_tdst_Visu_* visu = m_objects.back().visu;
    SetColourSource(visu, 0);
    struct Case {
        const char* name;
        uint32_t count;
        bool attached;
        uint32_t fitted;  // colours in the buffer after
        uint32_t seen;
    } cases[] = {{"none", 0, true, 0, kRedSeen},
                 {"fewer, short of the front face", 8, true, 24, kRedSeen},
                 {"fewer, covering the front face", kFrontFaceEnd, true, 24, kGreenSeen},
                 {"more than the mesh", 30, true, 24, kGreenSeen},
                 {"as many", 24, true, 24, kGreenSeen},
                 {"fewer, not fitted to the mesh", kFrontFaceEnd, false, kFrontFaceEnd, kRedSeen},
                 {"one short of the mesh, not fitted to it", vertices - 1, false, vertices - 1, kRedSeen}};
    const uint32_t errors = GXHostErrorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> colours(c.count, kOwnGreen);
        ASSERT_TRUE(GRO_CreateVisuColors(visu, colours.data(), c.count));
        if (c.attached) GRO_AttachVisuVertexBuffer(visu);
        const GEO_VertexBuffer& buffer = GRO_VisuVertexBuffer(visu);
        ASSERT_EQ(buffer.HasStream(GEO_VertexBuffer::Stream_Colors) ? buffer.GetNumColor() : 0u, c.fitted);
        for (uint32_t i = 0; i < c.fitted; ++i)
            ASSERT_EQ(buffer.GetColorCmpr(i), i < c.count ? kOwnGreen : kMeshRed) << "vertex " << i;
        m_device->BeforeDisplay();
        GRO_Render(object);
        EXPECT_EQ(Centre(), c.seen) << std::hex << Centre();
        m_device->Flip();
    }
    EXPECT_EQ(GXHostErrorCount(), errors) << "no index past an array";
}

// A visual whose buffer is compressed takes its colours through the
// compressed-colour setter and draws them; its entry into a world makes it
// plain with the same colours. A copy keeps them after its source is freed,
// and a draw in one constant colour leaves them for the next draw.
TEST_F(GXMesh, OwnColoursInACompressedBufferACopyAndAfterAConstantColourDraw) {
    Start(VI_NTSC);
    GEO_tdst_Object_* cube = Load(Cube(kMeshRed));
    ASSERT_NE(cube, nullptr);
    const MATH_tdst_Matrix_ place = InFrontOfTheCamera();
    OBJ_tdst_GameObject_* object = Object(cube, place);
    GRO_tdst_Visu_* visu = m_objects.back().visu;
    SetColourSource(visu, 0);
    std::vector<uint32_t> colours(24);
    for (uint32_t i = 0; i < colours.size(); ++i) colours[i] = i < 8 ? 0xFF102030u + i : kOwnGreen;
    GEO_VertexBuffer& buffer = GRO_VisuVertexBuffer(visu);
    ASSERT_TRUE(buffer.Create(GEO_VertexBuffer::Usage_Default, 0, 0, 1, 0, 0, GEO_VertexBuffer::Compression_16));
    ASSERT_TRUE(GRO_CreateVisuColors(visu, colours.data(), 24));
    EXPECT_EQ(buffer.me_Compression, GEO_VertexBuffer::Compression_16);
    ASSERT_TRUE(buffer.HasStream(GEO_VertexBuffer::Stream_Colors));
    ASSERT_EQ(buffer.GetNumColor(), 24u);
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(buffer.GetColorCmpr(i), colours[i]) << "vertex " << i;
    const auto drawn = [&](OBJ_tdst_GameObject_* o) {
        m_device->BeforeDisplay();
        GRO_Render(o);
        const uint32_t seen = Centre();
        m_device->Flip();
        return seen;
    };
    EXPECT_EQ(drawn(object), kGreenSeen) << "compressed";
    GRO_AttachVisuVertexBuffer(visu);
    EXPECT_EQ(buffer.me_Compression, GEO_VertexBuffer::Compression_None);
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(buffer.GetColorCmpr(i), colours[i]) << "vertex " << i;
    EXPECT_EQ(drawn(object), kGreenSeen) << "plain";

    // A constant-colour layer, then the colours again.
    SetColourSource(visu, 2);
    reinterpret_cast<MAT_tdst_MultiTexture_*>(visu->pst_Material)->ul_Diffuse = 0x00FF0000;
    SOFT_tdst_ComputingBuffers_ compute{};
    m_device->pst_ComputingBuffers = &compute;
    EXPECT_NE(drawn(object), kGreenSeen) << "one constant colour";
    m_device->pst_ComputingBuffers = nullptr;
    SetColourSource(visu, 0);
    EXPECT_EQ(drawn(object), kGreenSeen) << "after the constant colour";

    // A copy of the visual, its source freed.
    OBJ_tdst_GameObject_* copy = Object(cube, place);
    FakeObject& source = m_objects.front();
    FakeObject& target = m_objects.back();
    SetColourSource(target.visu, 0);
    GRO_CopyVisuVertexBuffer(target.visu, source.visu);
    GRO_Release(source.visu->pst_Material);
    source.visu->pst_Material = nullptr;
    source.visu->pst_Object = nullptr;
    GRO_FreeVisu(source.visu);
    source.visu = _GRO_AllocVisu("mesh test");
    EXPECT_EQ(drawn(copy), kGreenSeen) << "the copy";
}
