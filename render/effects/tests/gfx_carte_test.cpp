// The map: nothing without its material, the zoom in from the centre and
// back out from where it reached, the block-order switch, the zones copied
// into the palette with the blink zone blinking by the table sine, and the
// first values put back when it goes.
#include <vector>

#include "engine/world/object/obj.h"
#include "render/effects/gfx_carte.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/mat.h"
#include "render/model/tex_list.h"

namespace gfxtest {
namespace {

class CarteTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        GRO_Struct_InitInterfaces();
        MAT_Init();
        TEX_List_Init();
        MATH_SetIdentityMatrix(&m_matrix);
        m_matrix.T = {50, 25, 0};
        m_owner.pst_GlobalMatrix = &m_matrix;
        m_owner.uc_LOD = 1;
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Carte, 16, &m_owner), 16);
        GFX_FlagSet(Sorted(), 16, 0, 1);
        GFX_Carte_Track(Map(), 0, &m_owner, 0);
        GFX_Setv(Sorted(), 16, 16200, {0.5f, 0.5f, 2.0f});
        GFX_Setv(Sorted(), 16, 16201, {0.7f, 0.9f, 0.0f});
        GFX_Setv(Sorted(), 16, 16203, {100, 100, 0});
    }
    void TearDown() override {
        for (GFX_tdst_List_*& list : m_lists) GFX_Free(&list, 0);
        if (m_material != nullptr) {
            TEX_List_GetPalette(m_palette)->puc_Colours = nullptr;
            m_material->st_Id.ul_NbReferences = 0;
            MAT_FreeMultiTexture(&m_material->st_Id);
        }
        TEX_List_Free();
        EffectsTest::TearDown();
    }
    GFX_tdst_Carte_* Map() { return Record<GFX_tdst_Carte_>(16); }
    // A material of four layers whose second reads a paletted texture of
    // 256 colours, colour i being i x 0x01010101.
    void GiveMaterial() {
        m_material = MAT_pst_CreateMultiTexture("map");
        m_material->st_Id.ul_NbReferences = 1;
        MAT_tdst_MTLevel_** at = &m_material->pst_FirstLevel;
        for (int i = 0; i < 4; ++i, at = &(*at)->pst_NextLevel) *at = MAT_pst_CreateLevel();
        const int16_t texture = TEX_w_List_AddTexture(0x1000, false, false);
        m_palette = TEX_w_List_AddPalette(0x2000, false);
        ASSERT_GE(texture, 0);
        ASSERT_GE(m_palette, 0);
        TEX_tdst_Data_* data = TEX_List_GetTexture(texture);
        data->uw_Flags |= TEX_Cuw_Flag_PaletteBound;
        data->w_Index = m_palette;
        m_colours.resize(256);
        for (uint32_t i = 0; i < 256; ++i) m_colours[i] = i * 0x01010101u;
        TEX_tdst_Palette_* palette = TEX_List_GetPalette(m_palette);
        palette->puc_Colours = reinterpret_cast<uint8_t*>(m_colours.data());
        palette->uw_Flags = TEX_Cuw_PF_Loaded;
        m_material->pst_FirstLevel->pst_NextLevel->s_TextureId = texture;
        m_material->pst_FirstLevel->pst_NextLevel->pst_NextLevel->s_TextureId = 77;
        GFX_pst_FindById(Sorted(), 16)->pst_Material = &m_material->st_Id;
    }
    float Width() {
        const MATH_tdst_Vector_* p = GFX_pst_Points();
        return std::fabs(p[1].x - p[0].x) + std::fabs(p[1].y - p[0].y);
    }

    MATH_tdst_Matrix_ m_matrix{};
    OBJ_tdst_GameObject_ m_owner{};
    MAT_tdst_MultiTexture_* m_material = nullptr;
    int16_t m_palette = -1;
    std::vector<uint32_t> m_colours;
};

TEST_F(CarteTest, WithoutAMaterialItDrawsNothingAndStays) {
    GFX_Seti(Sorted(), 16, 16100, 1);
    m_device->ClearCalls();
    for (int i = 0; i < 8; ++i) Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u);
    EXPECT_NE(GFX_pst_FindById(Sorted(), 16), nullptr);
}

TEST_F(CarteTest, ShowingZoomsInFromTheCentreAndHidingHalfwayZoomsBackOut) {
    GiveMaterial();
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u) << "made hidden";
    GFX_Seti(Sorted(), 16, 16100, 1);
    EXPECT_FLOAT_EQ(Map()->f_FadeTimer, 0.2f);
    // The whole minimap is 0.2 of the viewport wide: 128 pixels at depth 2
    // make 0.8 across in camera space. After n 64ths the factor is
    // 1 - (0.2 - n/64) / 0.2.
    const float whole = 128 * 2 / 320.0f;
    for (int n = 1; n <= 6; ++n) {
        Frame(Sorted());
        SCOPED_TRACE(n);
        EXPECT_NEAR(Width(), whole * (1 - (0.2f - n * kStep) / 0.2f), 1e-4f);
    }
    const float reached = Width();
    GFX_Seti(Sorted(), 16, 16100, 0);
    EXPECT_NE(Map()->ul_Flags & GFX_Cul_Carte_ZoomingOut, 0u);
    Frame(Sorted());
    EXPECT_NEAR(Width(), reached - whole * kStep / 0.2f, 1e-4f) << "out from the size it reached";
    for (int n = 0; n < 16; ++n) Frame(Sorted());
    EXPECT_NE(Map()->ul_Flags & GFX_Cul_Carte_Hidden, 0u) << "hidden once zoomed out";
}

TEST_F(CarteTest, TheBlockOrderSwitchForcesARewriteOnlyWhenItChanges) {
    Map()->ul_AppliedMask = 5;
    GFX_Seti(Sorted(), 16, 16101, 0);
    EXPECT_EQ(Map()->ul_AppliedMask, 5u) << "already in that order: nothing";
    GFX_Seti(Sorted(), 16, 16101, 1);
    EXPECT_EQ(Map()->ul_AppliedMask, 0xFFFFFFFFu);
    Map()->ul_AppliedMask = 5;
    GFX_Seti(Sorted(), 16, 16101, 1);
    EXPECT_EQ(Map()->ul_AppliedMask, 5u) << "the second time changes nothing";
    GFX_Attached(*Sorted());
    EXPECT_EQ(Map()->ul_AppliedMask, 0xFFFFFFFFu) << "attaching the world forces it";
}

TEST_F(CarteTest, ZonesTakeTheirBlocksAndTheBlinkZoneBlinksByTheTableSine) {
    GiveMaterial();
    GFX_Seti(Sorted(), 16, 16100, 1);
    GFX_Seti(Sorted(), 16, 16103, 0x1);  // zone 0 set, the rest clear
    GFX_Seti(Sorted(), 16, 16105, 3);
    Frame(Sorted());
    // Saved blocks: 0 is colours 0-7, 1 is 8-15, 2 is 16-23. With the block
    // order bit (set at creation) a set zone takes block 2, a clear one 0.
    EXPECT_EQ(m_colours[8], 16 * 0x01010101u) << "zone 0: block 2";
    EXPECT_EQ(m_colours[16], 0u) << "zone 1: block 0";
    // By hand: phase timer 2 - 1/64; |sin(4 pi p)| = sin(pi / 16) = 0.195
    // exceeds 1 - p / 2 = 1/128, so the blink zone (3, entries 32 to 39)
    // shows saved block 0 fully.
    EXPECT_EQ(m_colours[33], 1 * 0x01010101u);
    // At p = 1 the sine is 0, not above 1/2: the zone keeps its block (0).
    for (int n = 1; n < 64; ++n) Frame(Sorted());
    EXPECT_FLOAT_EQ(Map()->f_PhaseTimer, 1.0f);
    EXPECT_EQ(m_colours[33], 1 * 0x01010101u);
    // Zone 3 set: it takes block 2 and blinks toward block 0 only where the
    // sine peaks. p = 1 - 1/64: sine of pi/16 = 0.195 does not exceed 0.508.
    GFX_Seti(Sorted(), 16, 16103, 0x9);
    Frame(Sorted());
    EXPECT_EQ(m_colours[33], 17 * 0x01010101u) << "block 2, unblended";
    for (int n = 0; n < 64; ++n) Frame(Sorted());
    EXPECT_EQ(Map()->uc_BlinkZone, 255) << "after two seconds the blink is over";
}

TEST_F(CarteTest, DestroyingPutsBackThePaletteAndTheLayerTextures) {
    GiveMaterial();
    GFX_Seti(Sorted(), 16, 16100, 1);
    GFX_Seti(Sorted(), 16, 16103, 0);
    GFX_Carte_Track(Map(), 0, &m_owner, 0);
    Frame(Sorted());
    EXPECT_NE(m_colours[8], 8 * 0x01010101u) << "the palette was rewritten";
    MAT_tdst_MTLevel_* third = m_material->pst_FirstLevel->pst_NextLevel->pst_NextLevel;
    third->s_TextureId = 5;
    GFX_Del(Sorted(), 16);
    EXPECT_EQ(m_colours[8], 8 * 0x01010101u);
    EXPECT_EQ(third->s_TextureId, 77);
}

}  // namespace
}  // namespace gfxtest
