// The pre-depth pass modifier: the current pass between Apply and Unapply
// (what the draw-list manager asks), one untextured draw of the owner's
// elements per frame at the first flush, and the materials and visual
// flags that refuse it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/modifiers/mdf_predepth.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

namespace {

class PreDepthTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        ModifierRenderTest::SetUp();
        MDF_PreDepthPass_Register(false);
    }
    void TearDown() override {
        ModifierRenderTest::TearDown();
        MDF_PreDepthPass_Register(true);
    }

    // An owner showing a two-element mesh with a one-layer material of the
    // given blending and layer flags, carrying a pre-depth pass.
    MDF_PreDepthPass* Owner(uint32_t blending, uint32_t layerBits = 0, uint32_t visuFlags = 0) {
        OBJ_tdst_GameObject_* o = NewObject(
            OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu, {0, 0, 0});
        GEO_tdst_Object_* mesh = GEO_pst_Create(3, 0, 2, 0, 0, 0, 0);
        EXPECT_NE(mesh, nullptr);
        GRO_AddRef(&mesh->st_Id);
        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture("pre-depth test");
        GRO_AddRef(&material->st_Id);
        MAT_tdst_MTLevel_* layer = MAT_pst_CreateLevel();
        layer->ul_LayerFlags = MAT_ul_LayerFlags(blending, 0, 0, layerBits);
        material->pst_FirstLevel = layer;
        MAT_Validate_Multitexture(material);
        o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        o->pst_Base->pst_Visu->pst_Material = &material->st_Id;
        o->pst_Base->pst_Visu->ul_DrawMask |= visuFlags;
        auto* pass = static_cast<MDF_PreDepthPass*>(MDF_pst_Modifier_Create(o, MDF_C_Modifier_PreDepthPass, nullptr));
        EXPECT_NE(pass, nullptr);
        MDF_Modifier_AddToGameObject(o, pass);
        return pass;
    }
    size_t Draws() const { return m_device->Count("DrawIndexedTriangles"); }
};

constexpr uint32_t kAlphaBlending = 3;  // a transparent layer
constexpr uint32_t kOpaque = 0;

TEST_F(PreDepthTest, ThePassIsCurrentOnlyWhileItsOwnerIsDrawn) {
    MDF_PreDepthPass* pass = Owner(kAlphaBlending);
    ASSERT_NE(GDI_g_Hooks.pfn_PreDepthPassGetCurrent, nullptr);
    EXPECT_EQ(GDI_g_Hooks.pfn_PreDepthPassGetCurrent(), nullptr);
    pass->Apply(nullptr);
    EXPECT_EQ(GDI_g_Hooks.pfn_PreDepthPassGetCurrent(), pass);
    pass->Unapply(nullptr);
    EXPECT_EQ(GDI_g_Hooks.pfn_PreDepthPassGetCurrent(), nullptr);
}

TEST_F(PreDepthTest, TheFirstFlushOfAFrameDrawsTheOwnerOnceUntextured) {
    MDF_PreDepthPass* pass = Owner(kAlphaBlending);
    pass->Apply(nullptr);
    pass->Unapply(nullptr);
    m_device->ClearCalls();
    // Two transparent elements flushed: one pre-pass, before the first.
    GDI_g_Hooks.pfn_PreDepthPassProcess(pass);
    GDI_g_Hooks.pfn_PreDepthPassProcess(pass);
    EXPECT_EQ(Draws(), 2u);  // one draw per element of the mesh
    bool untextured = false;
    for (const auto& call : m_device->Calls())
        untextured |= call.name == "SetTextureBlending" && call.args == "4294967295,0x00000040,0x00000000,0";
    EXPECT_TRUE(untextured);
    // The next frame's draw opens the pass again.
    pass->Apply(nullptr);
    pass->Unapply(nullptr);
    GDI_g_Hooks.pfn_PreDepthPassProcess(pass);
    EXPECT_EQ(Draws(), 4u);
}

TEST_F(PreDepthTest, OwnersThatRefuseThePassAreNotDrawn) {
    struct Case {
        const char* why;
        uint32_t blending, layerBits, visuFlags;
        size_t draws;
    } cases[] = {
        {"an opaque material has neither transparent bit", kOpaque, 0, 0, 0},
        {"a visual flagged against the pass", kAlphaBlending, 0, 0x10000000, 0},
        {"a layer kept out of the pass draws nothing", kAlphaBlending, 0x800, 0, 0},
        {"a transparent material is drawn", kAlphaBlending, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MDF_PreDepthPass* pass = Owner(c.blending, c.layerBits, c.visuFlags);
        pass->Apply(nullptr);
        pass->Unapply(nullptr);
        m_device->ClearCalls();
        GAO_ModifierPreDepthPass_Process(pass);
        EXPECT_EQ(Draws(), c.draws);
    }
}

}  // namespace
