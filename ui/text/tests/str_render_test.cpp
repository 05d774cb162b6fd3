// The draw of text visuals on the recording device: the quads' corners, UVs
// and depths, one element per font, fonts taken modulo the material's,
// aligned lines, pages, glyph spacings, one draw per frame for a shared
// text object; and the letter effects.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "render/model/geo.h"
#include "render/model/tex_list.h"
#include "ui/text/tests/str_test_support.h"

namespace {

// Each test sets strings, calls STR_Render and reads the quads back from STR_pst_DrawGeometry,
// which holds the latest draw. Every drawn letter is one sprite of four vertices, numbered through
// the strings in order, and letters outside a string's page get none. A text object is drawn once
// per frame, so ul_FrameCounter must be advanced before each further draw of it. Timed effects
// advance by the step set in a CTimeManager.
class TextRender : public strtest::TextTest {
protected:
    void SetUp() override {
        strtest::TextTest::SetUp();
        // A camera centred on 0 with unit scales: a corner computed at
        // (x, y up) and depth z is mirrored about the centre line for the
        // host's y-down screen, then lands at (x z, y z, z); corners read
        // back as x / z and y / z.
        CAM_tdst_Camera_& cam = m_device->st_Camera;
        cam.ul_Flags = CAM_Cul_Flags_Perspective;
        cam.f_CenterX = cam.f_CenterY = 0;
        cam.f_FactorX = cam.f_FactorY = 1;
        cam.l_ViewportOffsetX = cam.l_ViewportOffsetY = 0;
        cam.f_Width = 640;
        cam.f_Height = 448;
        m_device->l_ScreenWidth = 640;
        m_device->l_ScreenHeight = 448;
        // One bit of the mask is left clear, so a draw that changed the mask without restoring it
        // would be noticed.
        m_device->ul_CurrentDrawMask = 0xFFFFFFFFu & ~0x02000000u;
        m_device->ul_FrameCounter = 1;
        m_textures = {TEX_w_List_AddTexture(0x500, false, false), TEX_w_List_AddTexture(0x501, false, false)};
        // The font records use the keys of the two textures; that is how a material's texture
        // leads to its font.
        m_fonts = {AddFont(0x500), AddFont(0x501)};
        m_materials = std::make_unique<strtest::TestMaterials>(std::vector<int32_t>{m_textures[0], m_textures[1]});
    }
    void TearDown() override {
        // The visuals only point to the materials, which the fixture owns. The pointers are
        // cleared before the materials go and the objects are torn down last, so that no visual
        // refers to a freed material.
        for (OBJ_tdst_GameObject_* o : m_objects) OBJ_GetVisu(o)->pst_Material = nullptr;
        m_materials.reset();
        strtest::TextTest::TearDown();
    }
    // The two sub-materials make font 0 of the text the first texture and font 1 the second.
    OBJ_tdst_GameObject_* Shown(uint32_t letters) {
        OBJ_tdst_GameObject_* o = TextObject(letters);
        OBJ_GetVisu(o)->pst_Material = &m_materials->multi.st_Id;
        return o;
    }
    // Screen corner k of sprite s (x, y up) and its depth.
    struct Corner {
        // Corners run top left, bottom left, bottom right, top right, with y upward.
        float x, y, z;
    };
    // Dividing by the depth undoes the camera: x 320 at depth 0.08 is stored as 25.6 and read back
    // as 320. It relies on a depth other than 0, which the draw provides by starting at 0.06.
    Corner At(uint32_t sprite, uint32_t k) {
        float p[3];
        STR_pst_DrawGeometry()->o_VertexBuffer.GetPositionCmpr(4 * sprite + k, p);
        return {p[0] / p[2], p[1] / p[2], p[2]};
    }
    uint32_t Colour(uint32_t sprite, uint32_t k) {
        return STR_pst_DrawGeometry()->o_VertexBuffer.GetColorCmpr(4 * sprite + k);
    }
    std::vector<int16_t> m_textures;
    std::vector<int32_t> m_fonts;
    std::unique_ptr<strtest::TestMaterials> m_materials;
};

TEST_F(TextRender, QuadsHaveExactCornersUVsDepthsAndOneElementPerFont) {
    OBJ_tdst_GameObject_* o = Shown(32);
    STR_tdst_Struct_* text = STR_pst_Get(o);
    STR_SetString(o, 0, "AB");
    STR_SetString(o, 1, "\\P1\\C\\p3\\D");  // font 3 of two fonts is font 1
    // The pivot's z sets the depth, 0.06 + 0.01 x z: string 0 lies at 0.08 and string 1 at 0.06.
    const MATH_tdst_Vector_ pivot0{0.5f, 0.25f, 2}, pivot1{0, 0, 0};
    STR_SetPivot(text, 0, &pivot0);
    STR_SetPivot(text, 1, &pivot1);
    STR_Render(o);

    GEO_tdst_Object_* geo = STR_pst_DrawGeometry();
    ASSERT_NE(geo, nullptr);
    // The text names fonts 0, 1 and 3, but 3 falls on font 1, so C and D share an element.
    ASSERT_EQ(geo->l_NbElements, 2);
    EXPECT_EQ(geo->dst_Element[0].l_MaterialId, 0);
    EXPECT_EQ(geo->dst_Element[1].l_MaterialId, 1);
    // Two letters of two triangles each make 12 indices.
    EXPECT_EQ(geo->dst_Element[0].o_IndexBuffer.mul_VertexCount, 12u);  // A and B
    EXPECT_EQ(geo->dst_Element[1].o_IndexBuffer.mul_VertexCount, 12u);  // C and D
    EXPECT_EQ(m_device->Count("DrawTriangles"), 2u);

    // A: 32 x 24 pixels at x 320, y 0.25 x 448 below the top, y upward.
    const float x0 = 320, y0 = 448 - 112, x1 = 352, y1 = y0 - 24;
    // The depths here are placeholders; z is checked on its own below.
    const Corner want[4] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
    // The top corners take the larger v, 0.75, and the bottom ones 0.25, as v runs upward like y.
    const float uv[4][2] = {{0.5f, 0.75f}, {0.5f, 0.25f}, {0.55f, 0.25f}, {0.55f, 0.75f}};
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Corner c = At(0, k);
        EXPECT_NEAR(c.x, want[k].x, 1e-3f);
        EXPECT_NEAR(c.y, want[k].y, 1e-3f);
        EXPECT_NEAR(c.z, 0.06f + 0.01f * 2, 1e-6f);
        float t[2];
        geo->o_VertexBuffer.GetTexCoord0Cmpr(k, t);
        EXPECT_NEAR(t[0], uv[k][0], 1e-6f);
        EXPECT_NEAR(t[1], uv[k][1], 1e-6f);
        EXPECT_EQ(Colour(0, k), 0xFFFFFFFFu);
    }
    EXPECT_NEAR(At(2, 0).z, 0.06f, 1e-6f);
    const GEO_IndexBuffer& first = geo->dst_Element[0].o_IndexBuffer;
    // Both triangles share the diagonal from corner 0 to corner 2.
    const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(first.GetPositionIndex(i), triangles[i]);
        EXPECT_EQ(first.GetTexCoord0Index(i), triangles[i]);
        EXPECT_EQ(first.GetPositionIndex(6 + i), 4 + triangles[i]) << "B follows A in font 0's element";
    }
    // The indices count through the vertex buffer that both elements share, so D starts at vertex
    // 12 although it is only the second letter of its element.
    EXPECT_EQ(geo->dst_Element[1].o_IndexBuffer.GetPositionIndex(6), 4u * 3) << "D, sprite 3, drawn with font 1";
    // The display state comes back.
    EXPECT_EQ(m_device->ul_CurrentDrawMask, 0xFFFFFFFFu & ~0x02000000u);
    EXPECT_EQ(m_device->st_MatrixStack.uw_Depth, 0);
}

TEST_F(TextRender, AlignedLinesPagesAndSpacingsPlaceTheLetters) {
    OBJ_tdst_GameObject_* o = Shown(32);
    STR_tdst_Struct_* text = STR_pst_Get(o);
    STR_SetFlag(text, 0, STR_Cuw_SF_HCentered);
    STR_SetString(o, 0, "AB\\nC");
    const MATH_tdst_Vector_ pivot{0.5f, 0, 0};
    STR_SetPivot(text, 0, &pivot);
    // A page from letter 10 of a one-line string starts at the pivot.
    STR_SetString(o, 1, "0123456789abcd");
    STR_tdst_String_* paged = STR_pst_GetString(text, 1);
    // The page is written straight into the string, so of its fourteen letters only a and b are
    // drawn. They become sprites 3 and 4, after the three of string 0, and x becomes sprite 5.
    paged->uw_PageStart = 10;
    paged->uw_PageLength = 2;
    // 32-pixel letters with left spacing 0.02 of a 0.06 cell: 8 pixels in.
    STR_SetString(o, 2, "x");
    // The letter's 32 pixels cover the spacing and the glyph together, 0.02 + 0.06 = 0.08. The
    // spacing takes 32 x 0.02 / 0.08 = 8 of them, and the glyph fills the rest up to 32.
    STR_sgpst_Font[m_fonts[0]].ast_Letter['x' - 32] = {0.1f, 0.16f, 0.25f, 0.75f, 0.02f, 0.0f};
    STR_Render(o);
    EXPECT_NEAR(At(0, 0).x, 320 - 32, 1e-3f) << "first line, 64 wide, centred";
    EXPECT_NEAR(At(2, 0).x, 320 - 16, 1e-3f) << "second line, 32 wide, centred on its own";
    EXPECT_NEAR(At(3, 0).x, 0, 1e-3f) << "the page's first letter at the string's start";
    EXPECT_NEAR(At(4, 0).x, 32, 1e-3f);
    EXPECT_NEAR(At(5, 0).x, 8, 1e-3f);
    EXPECT_NEAR(At(5, 2).x, 32, 1e-3f);
}

TEST_F(TextRender, ASharedTextObjectIsDrawnOncePerFrame) {
    OBJ_tdst_GameObject_* a = Shown(8);
    STR_SetString(a, 0, "A");
    OBJ_tdst_GameObject_* b = OBJ_GameObject_Create(OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_BaseObject);
    ASSERT_NE(b, nullptr);
    m_objects.push_back(b);
    GRO_tdst_Struct_* shared = OBJ_GetVisu(a)->pst_Object;
    // The second visual needs a reference of its own, as both objects release the text when they
    // are deleted.
    ++shared->ul_NbReferences;
    OBJ_GetVisu(b)->pst_Object = shared;
    OBJ_GetVisu(b)->pst_Material = &m_materials->multi.st_Id;
    STR_Render(a);
    // The frame is remembered by the text object and not by the visual, so this draw adds nothing.
    STR_Render(b);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 1u);
    ++m_device->ul_FrameCounter;
    // In a new frame either owner may draw it, whichever comes first.
    STR_Render(b);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 2u);
}

TEST_F(TextRender, WithoutMaterialTheVisualsTextureIsTheOneFont) {
    OBJ_tdst_GameObject_* o = TextObject(8);
    OBJ_GetVisu(o)->w_TextureIndex = m_textures[1];
    // The visual now holds the texture, so it is given a reference to it.
    TEX_List_AddRefTexture(m_textures[1]);
    // With a single font, number 5 comes down to font 0, and the text still draws in one element.
    STR_SetString(o, 0, "\\P5\\AB");
    STR_Render(o);
    EXPECT_EQ(STR_pst_DrawGeometry()->l_NbElements, 1);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 1u);
    const auto trace = m_device->Trace();
    bool textured = false;
    // The call has to begin with this text. The comma after the index keeps texture 1 from
    // matching a call for texture 10.
    for (const std::string& call : trace) textured |= call.rfind("SetTextureBlending(" + std::to_string(m_textures[1]) + ",", 0) == 0;
    EXPECT_TRUE(textured) << "the draw binds the visual's texture";
}

TEST_F(TextRender, EffectsChangeTheQuadsAndTimedOnesEnd) {
    CTimeManager time;
    time.SetDT(0.25f);
    OBJ_tdst_GameObject_* o = Shown(16);
    STR_tdst_Struct_* text = STR_pst_Get(o);
    STR_SetString(o, 0, "AB");
    STR_SetString(o, 1, "C");
    STR_tdst_Effect_* fade = STR_pst_AddEffect(text, STR_Cul_Effect_Fade, 0, 0, -1);
    // The first parameter of the fade is its duration: two frames of 0.25 s.
    fade->ast_P[0].f = 0.5f;
    STR_tdst_Effect_* blink = STR_pst_AddEffect(text, STR_Cul_Effect_Blink, 1, 0, -1);
    // The blink changes colour every 0.5 s, so frames 0 and 1 show the colour of parameter 3 and
    // frame 2 that of parameter 2.
    blink->ast_P[0].f = 0.5f;
    blink->ast_P[2].ul = 0x11111111u;
    blink->ast_P[3].ul = 0x22222222u;
    // Adding an effect does not check that its string exists; the draw removes it.
    ASSERT_NE(STR_pst_AddEffect(text, STR_Cul_Effect_Gradient, 70, 0, -1), nullptr);

    // The first column is string 0 under the fade: full, then half (255 / 2 is 0x7F in each
    // channel), then its own colour again once the fade has gone. The second is string 1 under the
    // blink.
    const uint32_t colours[3][2] = {{0xFFFFFFFFu, 0x22222222u}, {0x7F7F7F7Fu, 0x22222222u}, {0xFFFFFFFFu, 0x11111111u}};
    for (uint32_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ++m_device->ul_FrameCounter;
        STR_Render(o);
        EXPECT_EQ(Colour(0, 0), colours[frame][0]) << "fade over 0.5 s in steps of 0.25 s";
        EXPECT_EQ(Colour(2, 3), colours[frame][1]) << "blink without smoothing";
        // The effect on the missing string 70 went at once; the fade after its second frame.
        EXPECT_EQ(text->uc_NbEffects, frame < 1 ? 2 : 1);
    }
    // Removing the fade moved the blink from slot 1 to slot 0, so a pointer from STR_pst_AddEffect
    // must not be used after a draw in which an effect may end.
    EXPECT_EQ(text->ast_Effect[0].ul_Flags & STR_Cul_EF_KindMask, STR_Cul_Effect_Blink);
}

TEST_F(TextRender, WaveAndShakeMoveTheCornersDownAndAside) {
    CTimeManager time;
    time.SetDT(0.5f);
    OBJ_tdst_GameObject_* o = Shown(8);
    STR_tdst_Struct_* text = STR_pst_Get(o);
    STR_SetString(o, 0, "A");
    STR_Render(o);
    // The corner is copied out, since the next draw rewrites the geometry.
    const Corner before = At(0, 0);
    STR_tdst_Effect_* wave = STR_pst_AddEffect(text, STR_Cul_Effect_Wave, 0, 0, -1);
    wave->ast_P[0].f = 4.0f;  // amplitude
    wave->ast_P[1].f = 1.5707964f;  // a quarter turn a second: |sin| = 1 after 1 s left
    wave->ast_P[2].f = 0.0f;
    // The draw uses the time left before taking off its step: the first frame sees 1 s and leaves
    // 0.5, and the second uses that up and removes the effect.
    wave->ast_P[3].f = 1.0f;  // one second
    ++m_device->ul_FrameCounter;
    STR_Render(o);
    EXPECT_NEAR(At(0, 0).x, before.x, 1e-3f);
    EXPECT_NEAR(At(0, 0).y, before.y - 4.0f, 1e-3f) << "4 x 1^2 x |sin(pi/2)| pixels down";
    ++m_device->ul_FrameCounter;
    STR_Render(o);
    EXPECT_EQ(text->uc_NbEffects, 0) << "the wave ended after its second";

    // A fixed seed lets the test draw the same number again below and work out the shift itself.
    STR_Random_Seed(7);
    STR_tdst_Effect_* shake = STR_pst_AddEffect(text, STR_Cul_Effect_Shake, 0, 0, -1);
    shake->ast_P[0].f = 10.0f;
    shake->ast_P[1].f = 0.0f;
    shake->ast_P[2].f = 1.0f;
    ++m_device->ul_FrameCounter;
    STR_Render(o);
    STR_Random_Seed(7);
    const float r1 = static_cast<float>(STR_ul_Random());
    // The random number, 0 to 32767, is spread over -10 to 10 pixels: 0 gives -10 and 32767 gives
    // 10.
    const float right = r1 / 32767.0f * 20.0f - 10.0f;
    // With the second parameter at 0 the height stays as it was: corners 0 and 3 at the top, the
    // others 24 pixels lower.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(At(0, k).y, k == 0 || k == 3 ? before.y : before.y - 24, 1e-3f);
    EXPECT_NEAR(At(0, 0).x, before.x + right, 1e-3f);
    // The mapping above depends on this upper limit; a larger number would push a letter past its
    // amplitude.
    EXPECT_LE(STR_ul_Random(), 32767u);
}

}  // namespace
