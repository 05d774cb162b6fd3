// A small grass field drawn on the GX device by the software rasteriser
// over a plain background: two patches of blades against their golden, and
// one blade's middle worked by hand (its record's matrix through the
// camera's projection lands on a pixel of the blade's colour, the ground
// between blades stays background). To regenerate the golden after an
// intended change (look at the difference first):
//   GFX_GOLDEN_UPDATE=1 build/test/render/effects/test_render_effects --gtest_filter='GraGX*'
#include <array>
#include <cmath>
#include <string>

#include "render/effects/tests/gra_test_support.h"
#include "render/effects/tests/gfx_gx_stage.h"
#include "render/gx/testing/gx_golden.h"
#include "render/model/cam.h"
#include "render/model/gdi_hooks.h"
#include "render/model/mat.h"
#include "tools/mesh/mesh_writer.h"

namespace gfxtest {
namespace {

constexpr uint32_t kBackground = 0x202830FFu;  // RGBA as GX takes it
// Engine colour words (alpha, blue, green, red from the high byte down): the
// blade's faces all one green, so that any face shows the same colour.
constexpr uint32_t kGreen = 0xFF20C040u;

class GraGX : public GrassTest {
protected:
    void SetUp() override {
        GrassTest::SetUp();
        m_gx = StartGXStage(kBackground);
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) o->pst_Base->pst_Visu->pst_Material = nullptr;
        GRO_Release(m_material);
        GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        GrassTest::TearDown();
    }
    static std::array<int, 3> Pixel(int x, int y) { return StagePixel(x, y); }
    // A blade object showing a thin upright box standing on its origin.
    OBJ_tdst_GameObject_* BoxBlade() {
        MeshWriter::Mesh box = MeshWriter::Box({0.1f, 0.1f, 0.6f}, {kGreen, kGreen, kGreen, kGreen, kGreen, kGreen});
        for (MeshWriter::Vec3& p : box.positions) p[2] += 0.3f;
        m_file = MeshWriter::WriteMesh(box, MeshWriter::Form::Binary);
        char* cursor = reinterpret_cast<char*>(m_file.data()) + 8;
        GEO_tdst_Object_* mesh =
            GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(m_file.data()) + m_file.size(), box.version, true, nullptr);
        EXPECT_NE(mesh, nullptr);
        if (mesh == nullptr) return nullptr;
        m_meshes.push_back(mesh);
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        m_objects.push_back(object);
        GRO_tdst_Visu_* visu = object->pst_Base->pst_Visu;
        visu->pst_Object = &mesh->st_Id;
        // One untextured layer showing the mesh's vertex colours.
        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
        material->pst_FirstLevel = MAT_pst_CreateLevel();
        material->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(0, 3, 0, MAT_Cul_LF_RepeatU | MAT_Cul_LF_RepeatV);
        MAT_Validate_Multitexture(material);
        material->st_Id.ul_NbReferences = 1;
        visu->pst_Material = &material->st_Id;
        m_material = &material->st_Id;
        GRO_g_ObjectAccess.pfn_GetVisu = [](OBJ_tdst_GameObject_* o) { return o->pst_Base->pst_Visu; };
        return object;
    }

    GXInterface* m_gx = nullptr;
    std::vector<uint8_t> m_file;
    GRO_tdst_Struct_* m_material = nullptr;
};

TEST_F(GraGX, BladesStandWhereTheirRecordsPutThem) {
    GraWriter::Patch model = Model();
    GraWriter::Field source = GraWriter::Flat(2, 1, 2.0f, 0.0f, model);
    source.levels = {{60, 9}};
    source.jitter = 0.0f;
    source.parameters[0] = 0.0f;  // no sway
    source.kinds[0].flags = GRA_C_Kind_FixedWidth;
    GRA_tdst_GrassField* f = Load(source);
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* blade = BoxBlade();
    ASSERT_NE(blade, nullptr);
    f->kinds[0].mesh = blade;
    for (GRA_PatternElement& e : f->pattern->elements) e.threshold = 0;
    // The field 2 m below the eye, 10 m ahead, centred across the view.
    OBJ_tdst_GameObject_* object = Show(f, {-2.0f, -10.0f, 0.0f});
    // The background was drawn in an orthographic pass: its depths mean
    // nothing to the perspective camera. The blades' faces are all one
    // green, so their order does not show. The object drawn before them
    // left the lights on: the blades' unlit visual turns them off again.
    m_gx->ul_CurrentDrawMask = m_gx->ul_DrawMask & ~GFX_Cul_MaskDepthTest;
    m_gx->EnableLighting(1);
    SOFT_MatrixStack_Reset(&m_gx->st_MatrixStack, &m_gx->st_Camera.st_InverseMatrix);
    const bool pushed = SOFT_l_MatrixStack_Push(&m_gx->st_MatrixStack, object->pst_GlobalMatrix) != 0;
    GRA_GrassField_Render(object);
    if (pushed) SOFT_l_MatrixStack_Pop(&m_gx->st_MatrixStack);

    // By hand: the middle of each blade of the first patch, its record's
    // position plus 0.3 of its Z axis (the box's middle), through
    // the field's place and the camera, is the blade's green.
    const GRA_PatchStreams& s = *f->cache->GetPatchStreams(&f->tree->patches[0]);
    ASSERT_EQ(Instances(s, 0), 9u);
    for (uint32_t i = 0; i < Instances(s, 0); ++i) {
        SCOPED_TRACE("blade " + std::to_string(i));
        const GRA_Instance& r = Records(s, 0)[i];
        const MATH_tdst_Vector_ middle{r.m[0][3] + r.m[0][2] * 0.3f - 2.0f,
                                       r.m[1][3] + r.m[1][2] * 0.3f - 10.0f, r.m[2][3] + r.m[2][2] * 0.3f};
        MATH_tdst_Vector_ screen;
        SOFT_TransformAndProject(&screen, &middle, 1, &m_gx->st_Camera);
        const int x = static_cast<int>(std::lround(screen.x)), y = static_cast<int>(std::lround(screen.y));
        ASSERT_GT(x, 0);
        ASSERT_LT(x, 639);
        EXPECT_EQ(Pixel(x, y), (std::array<int, 3>{0x40, 0xC0, 0x20}));
    }
    EXPECT_EQ(Pixel(5, 5), (std::array<int, 3>{0x20, 0x28, 0x30})) << "the sky stays background";
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/grass_field.png", "GFX_GOLDEN_UPDATE");
}

}  // namespace
}  // namespace gfxtest
