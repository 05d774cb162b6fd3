// A waving banner drawn on the GX device by the software rasteriser: a
// board of 8 x 8 quads standing upright in front of the camera, bent by the
// wave modifier along its width, against its golden and against the top
// edge's heights worked by hand from the wave's sine. To regenerate the
// golden after an intended change (look at the difference first):
//   MDF_GOLDEN_UPDATE=1 build/test/engine/modifiers/test_modifiers --gtest_filter='WaveGX*'
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/modifiers/mdf_wave.h"
#include "engine/modifiers/tests/effects_rig.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_golden.h"
#include "render/model/cam.h"
#include "render/model/geo.h"
#include "render/model/gro_world.h"
#include "render/model/mat.h"
#include "tools/mesh/mesh_writer.h"
#include "tools/object/object_writer.h"

namespace fxtest {
namespace {

constexpr float kAmplitude = 0.25f;
constexpr float kFrequency = std::numbers::pi_v<float> / 2.0f;  // one wave across the banner's width

class WaveGX : public EffectsRig {
protected:
    void SetUp() override {
        EffectsRig::SetUp();
        GDInterface::InitModule();
        GRO_ConnectToWorld();
        MDF_WaveYourBody_Register(false);
        m_gx = GXTestRig_Start(GXHostBackEnd::Raster);
        m_gx->AttachDisplay(nullptr);
        GDInterface::SetCurrent(m_gx);
        // An unturned camera at (0, 20, 2): it looks along -y.
        CAM_tdst_Camera_& camera = m_gx->st_Camera;
        camera.f_FieldOfVision = 1.0f;
        MATH_tdst_Matrix_ view;
        MATH_SetIdentityMatrix(&view);
        view.T = {0.0f, 20.0f, 2.0f};
        view.lType = MATH_Ci_Translation;
        CAM_SetCameraMatrix(&camera, &view);
    }
    void TearDown() override {
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        MDF_WaveYourBody_Register(true);
        GRO_DisconnectFromWorld();
        GDInterface::CloseModule();
        EffectsRig::TearDown();
    }
    // The board of 4 x 4 units standing at the origin, facing the camera as
    // the sample disc's banner stands: its own x along the world's -x, its
    // own y up, its face (its own z) towards +y.
    OBJ_tdst_GameObject_* Banner() {
        m_file = MeshWriter::WriteMesh(MeshWriter::GridFloor(8, 4.0f, 0xFF2060E0u, 0xFFE0C040u), MeshWriter::Form::Binary);
        char* cursor = reinterpret_cast<char*>(m_file.data()) + 8;
        GEO_tdst_Object_* mesh = GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(m_file.data()) + m_file.size(),
                                                  MeshWriter::Mesh{}.version, true, nullptr);
        EXPECT_NE(mesh, nullptr);
        if (mesh == nullptr) return nullptr;
        OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_Visu);
        MATH_tdst_Matrix_* m = o->pst_GlobalMatrix;
        m->Ix = -1, m->Iy = 0, m->Iz = 0;
        m->Jx = 0, m->Jy = 0, m->Jz = 1;
        m->Kx = 0, m->Ky = 1, m->Kz = 0;
        m->lType = MATH_Ci_Rotation;
        GRO_tdst_Visu_* visu = o->pst_Base->pst_Visu;
        GRO_AddRef(&mesh->st_Id);
        visu->pst_Object = &mesh->st_Id;
        visu->ul_DrawMask = GDI_Cul_InitialDrawMask;
        // One untextured layer showing the mesh's vertex colours.
        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
        material->pst_FirstLevel = MAT_pst_CreateLevel();
        material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(0, 3, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
        MAT_Validate_Multitexture(material);
        GRO_AddRef(&material->st_Id);
        visu->pst_Material = &material->st_Id;
        return o;
    }
    // The frame buffer pixel of a point in the banner's own axes, through
    // the position matrix and projection its draw left loaded.
    static std::array<int, 2> Screen(float x, float y, float z) {
        const Mtx& view = gs_st_Globals.st_CurrentPosMtx;
        const Mtx44& projection = gs_st_Globals.st_Projection;
        const float in[4] = {x, y, z, 1};
        float eye[4] = {0, 0, 0, 1}, clip[4];
        for (int r = 0; r < 3; ++r) eye[r] = view[r][0] * in[0] + view[r][1] * in[1] + view[r][2] * in[2] + view[r][3];
        for (int r = 0; r < 4; ++r)
            clip[r] = projection[r][0] * eye[0] + projection[r][1] * eye[1] + projection[r][2] * eye[2] + projection[r][3];
        float viewport[6];
        GXGetViewportv(viewport);
        return {static_cast<int>(viewport[0] + viewport[2] * 0.5f * (1 + clip[0] / clip[3])),
                static_cast<int>(viewport[1] + viewport[3] * 0.5f * (1 - clip[1] / clip[3]))};
    }
    // Whether the pixel shows the cleared frame, as the top-left corner does.
    static bool Background(const std::array<int, 2>& at) {
        const uint8_t* efb = GXHostEfbColour();
        const uint8_t* p = efb + (static_cast<size_t>(at[1]) * GXHostEfbWidth + static_cast<size_t>(at[0])) * 4;
        return p[0] == efb[0] && p[1] == efb[1] && p[2] == efb[2];
    }

    GXInterface* m_gx = nullptr;
    std::vector<uint8_t> m_file;
};

TEST_F(WaveGX, TheBannersTopEdgeRisesAndFallsWithTheSine) {
    OBJ_tdst_GameObject_* banner = Banner();
    ASSERT_NE(banner, nullptr);
    ObjWriter::Wave record;
    record.flags = 0x1;  // along the banner's own x: its y by the sine, its z by the cosine
    record.amplitude = {kAmplitude, kAmplitude, 1, 1};
    record.frequency = {kFrequency, kFrequency, 1, 1};
    record.speed = {0, 0, 1, 1};  // a still wave: the phase is the phase base, 0
    std::vector<uint8_t> bytes = ObjWriter::WriteWave(record);
    auto* wave = static_cast<MDF_WaveYourBody*>(MDF_pst_Modifier_Create(banner, MDF_C_Modifier_WaveYourBody, nullptr));
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->Load(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size())), bytes.size());
    MDF_Modifier_AddToGameObject(banner, wave);
    wave->Reinit();
    m_gx->BeforeDisplay();
    GRO_Render(banner);
    GXDrawDone();

    // Worked by hand: a vertex at its own x gets y + a sin(f x) (up) and
    // z + a cos(f x) (towards the camera). At its own x = +1 (world -1) and
    // -1 (world +1) the cosine is 0, so the top edge (y = 2) stands at
    // height 2 + 0.25 and 2 - 0.25 at the banner's own depth; at x = 0 it
    // stays at 2, the camera's height, a quarter unit nearer.
    const struct {
        float x, y, z;
        bool banner;
        const char* why;
    } probes[] = {
        {1.0f, 2.0f + 0.15f, 0.0f, true, "raised: above the flat edge it is banner"},
        {1.0f, 2.0f + 0.35f, 0.0f, false, "but not beyond the sine's height"},
        {-1.0f, 2.0f - 0.15f, 0.0f, false, "lowered: below the flat edge it is background"},
        {-1.0f, 2.0f - 0.35f, 0.0f, true, "and banner under the sine's height"},
        {0.0f, 2.0f - 0.1f, 0.25f, true, "the middle keeps its height, nearer"},
        {0.0f, 2.0f + 0.1f, 0.25f, false, "and no more"},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.why);
        const std::array<int, 2> at = Screen(p.x, p.y, p.z);
        EXPECT_EQ(!Background(at), p.banner) << "pixel " << at[0] << "," << at[1];
    }
    GXTest_ExpectEfbGolden(std::string(MDF_GOLDEN_DIR) + "/wave_banner.png", "MDF_GOLDEN_UPDATE");
}

}  // namespace
}  // namespace fxtest
