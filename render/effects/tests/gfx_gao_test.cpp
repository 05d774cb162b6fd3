// The object and text effects over a stand-in of the hook table: the object
// drawn at a screen point and put back, a culled object drawn all the same,
// a right-aligned string moved left by its width, and the text's five
// seconds with their fade-in.
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx_gao.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

// What the render hook saw at the moment of drawing. The effect restores the object before Frame
// returns, so the values used for the draw can only be caught from inside the hook.
struct Drawn {
    MATH_tdst_Vector_ at{};
    uint8_t lod = 0;
    uint32_t status = 0;
    int calls = 0;
};
Drawn g_drawn;

// A text of two letters, 10 x 20 pixels each, at x 0 and 10, on a layout
// of 100 x 50 pixels, the string at (0.5, 0.4), right-aligned.
int g_text = 0;
// Fills the global hook table with lambdas that capture nothing, as plain function pointers
// require, so what they share lives in g_text and g_drawn.
void InstallTextStandIn() {
    GFX_tdst_Hooks_& h = GFX_g_Hooks;
    // Answers for whatever object it is given, so the refusal of a visual that is not a text has
    // to come from the visual's type.
    h.pfn_TextOf = [](OBJ_tdst_GameObject_*) -> void* { return &g_text; };
    h.pfn_TextLength = [](void*, int32_t string) { return string == 0 ? 2 : -1; };
    h.pfn_TextString = [](void*, int32_t string, GFX_tdst_TextString_* out) {
        if (string != 0) return false;
        *out = {2, 0, 0.5f, 0.4f};
        return true;
    };
    h.pfn_TextRect = [](void*, int32_t, MATH_tdst_Vector_* min, MATH_tdst_Vector_* max) {
        *min = {0, 0, 0};
        *max = {20, 20, 0};
    };
    h.pfn_TextSize = [](void*, float* w, float* hh) {
        *w = 100;
        *hh = 50;
    };
    // Letter i starts at x = 10 i. The result is false from letter 2 on, although the output is
    // filled in even then.
    h.pfn_TextLetter = [](void*, uint32_t i, GFX_tdst_TextLetter_* out) {
        *out = {'A' + i, 0, 10.0f * static_cast<float>(i), 0, 10, 20};
        return i < 2;
    };
    // Each letter takes a tenth of the texture's width: A from 0 to 0.1, B from 0.1 to 0.2.
    h.pfn_TextGlyph = [](int32_t, uint32_t code, float uv[4]) {
        uv[0] = 0.1f * static_cast<float>(code - 'A');
        uv[1] = uv[0] + 0.1f;
        uv[2] = 1.0f;
        uv[3] = 0.0f;
        return true;
    };
    h.pfn_AnimatedRender = [](OBJ_tdst_GameObject_* o) {
        g_drawn = {o->pst_GlobalMatrix->T, o->uc_LOD, o->ul_StatusAndControlFlags, g_drawn.calls + 1};
    };
}

// Fixture with one object whose drawing goes through the animation hook, where g_drawn records it.
// The hook table and g_drawn are globals, so SetUp fills the one and clears the other for each
// test, and TearDown empties the table again.
class GaoTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        InstallTextStandIn();
        g_drawn = {};
        m_object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        ASSERT_NE(m_object, nullptr);
        m_object->ul_IdentityFlags |= OBJ_C_IdentityFlag_Anims;  // drawn through the animation's hook
    }
    void TearDown() override {
        // The effects go first, while the object that owns them still exists.
        for (GFX_tdst_List_*& list : m_lists) GFX_Free(&list, 0);
        // The text test points this at a struct on its own stack, which is gone by now, so it is
        // cleared before the object is removed.
        m_object->pst_Base->pst_Visu->pst_Object = nullptr;
        OBJ_GameObject_Remove(m_object, 0);
        GFX_g_Hooks = {};
        EffectsTest::TearDown();
    }
    OBJ_tdst_GameObject_* m_object = nullptr;
};

TEST_F(GaoTest, AnObjectIsDrawnAtAScreenPointAndPutBackCulledOrNot) {
    m_object->pst_GlobalMatrix->T = {3, 4, 5};
    m_object->uc_LOD = 0;  // culled this frame
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Gao, 17, m_object), 17);
    GFX_FlagSet(Sorted(), 17, 9, 1);  // the position is a screen point
    // x and y are fractions of the screen and z is the depth: half of 640 by 448 is the point
    // (320, 224) used below.
    Record<GFX_tdst_Gao_>(17)->st_Pos = {0.5f, 0.5f, 10.0f};
    Frame(Sorted());
    ASSERT_EQ(g_drawn.calls, 1);
    MATH_tdst_Vector_ centre;
    GFX_ScreenTo3D(&centre, 320, 224, 10);
    EXPECT_NEAR(g_drawn.at.x, centre.x, 1e-4f);
    EXPECT_NEAR(g_drawn.at.y, centre.y, 1e-4f);
    EXPECT_FLOAT_EQ(g_drawn.at.z, 10.0f) << "ten units deep";
    EXPECT_EQ(g_drawn.lod, 1) << "a culled object is drawn all the same";
    EXPECT_NE(g_drawn.status & 0x2, 0u);
    EXPECT_FLOAT_EQ(m_object->pst_GlobalMatrix->T.x, 3.0f);
    EXPECT_FLOAT_EQ(m_object->pst_GlobalMatrix->T.z, 5.0f);
    EXPECT_EQ(m_object->uc_LOD, 0);
    EXPECT_EQ(m_object->ul_StatusAndControlFlags & 0x2, 0u) << "everything is put back";
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Gao, 16, nullptr), -1) << "no owner, no effect";
}

TEST_F(GaoTest, ATextRightAlignedIsMovedLeftByItsWidthAndFadesInOverAFifth) {
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Str, 19, m_object), -1) << "the visual is not a text";
    GRO_tdst_Interface_ type{};
    type.l_Type = GRO_Cul_Text;
    // Changing the type of the visual is all it takes for the same add to succeed.
    GRO_tdst_Struct_ text{&type, 0};
    m_object->pst_Base->pst_Visu->pst_Object = &text;
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Str, 19, m_object), 19);
    auto* r = Record<GFX_tdst_Str_>(19);
    Frame(Sorted());
    EXPECT_EQ(r->f_TimeLeft, 5.0f) << "no letters: the time does not run";
    GFX_Seti(Sorted(), 19, 19100, 7);
    EXPECT_EQ(r->ul_Letters, 0u) << "no such string";
    GFX_Seti(Sorted(), 19, 19100, 0);
    ASSERT_EQ(r->ul_Letters, 2u);
    // x = 0.5 - 20 / 100; letter 1 starts 10 pixels in.
    EXPECT_FLOAT_EQ(r->dst_Corners[0].x, 0.3f);
    EXPECT_FLOAT_EQ(r->dst_Corners[4].x, 0.4f);
    EXPECT_FLOAT_EQ(r->dst_Corners[6].x, 0.5f);
    EXPECT_FLOAT_EQ(r->dst_Corners[1].y, 0.8f);
    EXPECT_FLOAT_EQ(r->dst_UVs[4][0], 0.1f);
    EXPECT_FLOAT_EQ(r->dst_UVs[4][1], 0.0f);

    Frame(Sorted());  // 5 - 1/64 left
    // The fade-in takes 0.2 s, so one frame gives (1/64) / 0.2 = 5/64 of the colour.
    EXPECT_EQ(GFX_pul_Colours()[0], COLOR_ul_Blend(0, 0xFFFFFFFFu, 5.0f * kStep));
    // Corner 1 has its own colour, with the low byte at 0, so the corners cannot be swapped in
    // these checks.
    EXPECT_EQ(GFX_pul_Colours()[1], COLOR_ul_Blend(0, 0xFFFFFF00u, 5.0f * kStep));
    // Thirteen frames have now run, the first count past 0.2 s: 12.8 frames would reach it
    // exactly.
    for (int i = 0; i < 12; ++i) Frame(Sorted());  // 4.796875 left
    EXPECT_EQ(GFX_pul_Colours()[3], 0xFFFFFFFFu) << "full strength from 4.8 s left";
    for (int i = 0; i < 307; ++i) Frame(Sorted());  // 320 frames: 0 left
    // Sixty-fourths add up without rounding, so exactly 0 is left here. That does not end the text
    // yet: the next frame marks it finished and the one after frees it.
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 19)->uw_Flags & GFX_Cuw_Finished, 0);
    Frame(Sorted());
    EXPECT_NE(GFX_pst_FindById(Sorted(), 19)->uw_Flags & GFX_Cuw_Finished, 0) << "ends after five seconds";
    Frame(Sorted());
    EXPECT_EQ(*Sorted(), nullptr);
}

}  // namespace
}  // namespace gfxtest
