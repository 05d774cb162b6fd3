// The Flash- and video-texture modifiers: their record by version, the
// texture and the swap into the owner's material, the display steps'
// recorded GX calls and the copied corner, and the class lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/modifiers/mdf_flashtex.h"
#include "engine/modifiers/tests/effects_rig.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_texture.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_squares.h"
#include "render/model/mat.h"
#include "tools/object/object_writer.h"

namespace fxtest {
namespace {

// Drives the Flash and video texture modifiers through their life: a record is read, Reinit makes
// the texture and picks the target material, Apply puts the texture into that material's first
// layer, Unapply puts the old id back, and destruction frees the texture. The fixture starts on
// the recording device of its base, so a test that needs textures, a GX trace or pixels must call
// StartGX before Reinit. Modifiers made through Loaded are held by the fixture and destroyed in
// TearDown, ahead of the device that made their textures.
class MovieTexTest : public EffectsRig {
protected:
    void SetUp() override {
        EffectsRig::SetUp();
        MDF_MovieTex_Register(false);
    }
    void TearDown() override {
        // The modifiers go first because destroying one frees its texture, which belongs to the GX
        // device deleted just below.
        for (MDF_Modifier* m : m_modifiers) MDF_Modifier_Destroy(m);
        m_modifiers.clear();
        // Null in a test that never called StartGX; there is then no rig to stop.
        if (m_gx != nullptr) {
            delete m_gx;
            GXTestRig_Stop();
        }
        // The base fixture's device is made current again before the base tears down, since the GX
        // device that StartGX brought in is gone by now.
        GDInterface::SetCurrent(m_device);
        MDF_MovieTex_Register(true);
        EffectsRig::TearDown();
    }
    void StartGX() {
        // This back end gives both things the step test reads: the list of calls with their
        // arguments, and a frame buffer that is really drawn.
        m_gx = GXTestRig_Start(GXHostBackEnd::TraceAndRaster);
        m_gx->AttachDisplay(nullptr);
    }
    // A modifier of the kind made by the framework and read from the record;
    // null when the record is refused.
    template <class T>
    T* Loaded(int32_t type, OBJ_tdst_GameObject_* owner, std::vector<uint8_t> record) {
        // The kind is chosen by the type number while the cast at the end is unchecked, so the
        // caller must pass a type that matches T. The record comes by value because Load wants a
        // mutable buffer.
        MDF_Modifier* m = MDF_pst_Modifier_Create(owner, type, nullptr);
        if (m == nullptr) return nullptr;
        const auto size = static_cast<uint32_t>(record.size());
        // Load answers with the number of bytes it took. Any answer but the full size counts as a
        // refusal, and the modifier is destroyed here because it has not yet entered the list that
        // TearDown clears.
        if (m->Load(reinterpret_cast<char*>(record.data()), size) != size) {
            MDF_Modifier_Destroy(m);
            return nullptr;
        }
        m_modifiers.push_back(m);
        return static_cast<T*>(m);
    }
    // A multi-texture material whose first layer names texture 7, or none.
    MAT_tdst_MultiTexture_* MultiTexture(bool withLayer) {
        MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture("movie test");
        EXPECT_NE(m, nullptr);
        // Without a layer the material stays as created, which lets a test see the modifier add
        // the first layer itself.
        if (withLayer) {
            m->pst_FirstLevel = MAT_pst_CreateLevel();
            m->pst_FirstLevel->s_TextureId = 7;
        }
        return m;
    }
    OBJ_tdst_GameObject_* Showing(GRO_tdst_Struct_* material) {
        OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_Visu);
        o->pst_Base->pst_Visu->pst_Material = material;
        // The pointer is stored by hand, so the reference that the object holds on its material
        // has to be counted by hand too.
        GRO_AddRef(material);
        return o;
    }

    GXInterface* m_gx = nullptr;
    std::vector<MDF_Modifier*> m_modifiers;
};

TEST_F(MovieTexTest, TheRecordReadsItsSizeAndRenderOptionByVersion) {
    OBJ_tdst_GameObject_* owner = Make();
    ObjWriter::MovieTex first;
    first.version = 1;
    first.width = 64;
    first.height = 32;
    first.third = 3;
    first.loadedWord = 9;
    ObjWriter::MovieTex second = first, topBit = first;
    second.version = 2;
    second.renderOption = 0;
    // Only the top bit differs from version 2, so this record must read with version 2's layout:
    // option 5 is taken from the file, in 24 bytes.
    topBit.version = 0x80000002u;
    topBit.renderOption = 5;
    const struct {
        const char* why;
        ObjWriter::MovieTex record;
        // The sizes follow from the layout: version, loaded word, width, height and third are five
        // words, 20 bytes. Version 2 adds the option for 24; version 1 adds three skipped words
        // for 32, and its option stays at the modifier's own 1.
        uint32_t option, bytes;
    } cases[] = {{"version 1 skips three words and keeps the option", first, 1, 32},
                 {"version 2 reads the option", second, 0, 24},
                 {"the version's top bit is ignored", topBit, 5, 24}};
    for (int32_t type : {MDF_C_Modifier_FlashTex, MDF_C_Modifier_BinkTex}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            std::vector<uint8_t> bytes = ObjWriter::WriteMovieTex(c.record);
            ASSERT_EQ(bytes.size(), c.bytes);
            auto* m = Loaded<MDF_MovieTex>(type, owner, bytes);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->i_Type, type);
            EXPECT_EQ(m->ul_LoadedWord, 9u);
            EXPECT_FLOAT_EQ(m->f_Width, 64.0f);
            EXPECT_FLOAT_EQ(m->f_Height, 32.0f);
            EXPECT_FLOAT_EQ(m->f_Third, 3.0f);
            EXPECT_EQ(m->ul_RenderOption, c.option);
            EXPECT_EQ(m->ul_Flags & 0x0F000000u, 0u) << "a geometry modifier";
        }
        // One byte less, 23 of 24, is enough: the last word is then incomplete and the whole
        // record must be refused.
        std::vector<uint8_t> cut = ObjWriter::WriteMovieTex(second);
        cut.pop_back();
        EXPECT_EQ(Loaded<MDF_MovieTex>(type, owner, cut), nullptr) << "a record cut short is refused";
    }
}

TEST_F(MovieTexTest, TheTextureStandsInTheFirstLayerOnlyWhileTheOwnerIsDrawn) {
    StartGX();
    MAT_tdst_MultiTexture_* plain = MultiTexture(true);
    MAT_tdst_MultiTexture_* bare = MultiTexture(false);
    MAT_tdst_MultiTexture_* sub = MultiTexture(true);
    MAT_tdst_Multi_* multi = MAT_pst_CreateMulti("movie test multi");
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(multi), 1);
    multi->dpst_SubMaterial[0] = reinterpret_cast<MAT_tdst_Material_*>(sub);
    // The sub-material was written straight into the slot, so the multi-material's reference to it
    // is added here.
    GRO_AddRef(&sub->st_Id);
    const struct {
        const char* why;
        int32_t type;
        GRO_tdst_Struct_* material;
        MAT_tdst_MultiTexture_* target;
        // The texture id that Unapply must bring back. The value -1 also marks the material that
        // had no layer, whose new layer starts without a texture; the 0 of the last case is never
        // compared.
        int32_t saved;
    } cases[] = {
        {"a multi-texture material", MDF_C_Modifier_FlashTex, &plain->st_Id, plain, 7},
        {"one without layers gains one", MDF_C_Modifier_BinkTex, &bare->st_Id, bare, -1},
        {"a Flash texture takes a multi-material's first sub-material", MDF_C_Modifier_FlashTex, &multi->st_Id, sub, 7},
        {"a video texture does not", MDF_C_Modifier_BinkTex, &multi->st_Id, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own owner and modifier, and the three targets are different
        // materials, so no case sees a layer changed by another.
        auto* m = Loaded<MDF_MovieTex>(c.type, Showing(c.material), ObjWriter::WriteMovieTex({}));
        ASSERT_NE(m, nullptr);
        m->Reinit();
        ASSERT_NE(m->p_Texture, nullptr) << "the texture is made whatever the material";
        void* texture = m->p_Texture;
        // Reinit can run again on a live modifier. It must keep the texture it has, or the first
        // one would be lost and its handle would change.
        m->Reinit();
        EXPECT_EQ(m->p_Texture, texture) << "once";
        EXPECT_EQ(m->pst_TargetMaterial, c.target);
        // With no target there is no layer to look at, yet the texture was still made, as checked
        // above.
        if (c.target == nullptr) continue;
        MAT_tdst_MTLevel_* level = c.target->pst_FirstLevel;
        ASSERT_FALSE(MAT_b_LayerEnd(level));
        // The added layer must be usable as it stands, so its colour source and blend mode are
        // checked before Apply touches it.
        if (c.saved < 0) {
            EXPECT_EQ(MAT_ul_ColorSource(level->ul_LayerFlags), 7u);
            EXPECT_EQ(MAT_ul_BlendMode(level->ul_LayerFlags), 0u);
        }
        // Apply writes the texture's handle into the layer's id and raises the render-target flag.
        // Looking the id up must lead back to the same texture, which is how a plain id can name a
        // render target.
        m->Apply(nullptr);
        const auto handle = static_cast<GXITexture*>(m->p_Texture)->Handle();
        EXPECT_EQ(GXI_pst_RenderTargetOf(static_cast<uint32_t>(level->s_TextureId)), m->p_Texture);
        EXPECT_EQ(static_cast<uint32_t>(level->s_TextureId), handle);
        EXPECT_EQ(level->ul_Flags & MAT_Cul_XFlag_RenderTarget, MAT_Cul_XFlag_RenderTarget);
        // Both halves of the swap have to be undone: the id returns to 7 or -1, and the flag
        // falls, so that the id is again read as an ordinary texture.
        m->Unapply(nullptr);
        EXPECT_EQ(level->s_TextureId, c.saved);
        EXPECT_EQ(level->ul_Flags & MAT_Cul_XFlag_RenderTarget, 0u);
    }
    for (MDF_Modifier* m : m_modifiers) MDF_Modifier_Destroy(m);
    // Emptied at once, or TearDown would destroy the same modifiers a second time.
    m_modifiers.clear();
}

TEST_F(MovieTexTest, WithoutADeviceTextureTheLayerKeepsItsOwn) {
    // The recording device makes no textures.
    MAT_tdst_MultiTexture_* material = MultiTexture(true);
    auto* m = Loaded<MDF_MovieTex>(MDF_C_Modifier_FlashTex, Showing(&material->st_Id), ObjWriter::WriteMovieTex({}));
    ASSERT_NE(m, nullptr);
    m->Reinit();
    EXPECT_EQ(m->p_Texture, nullptr);
    m->Apply(nullptr);
    EXPECT_EQ(material->pst_FirstLevel->s_TextureId, 7);
    EXPECT_EQ(material->pst_FirstLevel->ul_Flags & MAT_Cul_XFlag_RenderTarget, 0u);
    // Copying has to tolerate the null texture as well. Nothing is compared right after it; the
    // layer's id is checked once more after Unapply.
    m->CopyTexture();
    m->Unapply(nullptr);
    EXPECT_EQ(material->pst_FirstLevel->s_TextureId, 7);
}

// The Flash target's three steps as the movie runs them, checked against
// the calls and arguments the display steps are made of, and the corner
// the quad clears.
TEST_F(MovieTexTest, TheFlashStepsRecordTheirGXSequence) {
    StartGX();
    ObjWriter::MovieTex record;
    record.width = 64;
    record.height = 32;
    auto* m = Loaded<MDF_FlashTex>(MDF_C_Modifier_FlashTex, Showing(&MultiTexture(true)->st_Id), ObjWriter::WriteMovieTex(record));
    ASSERT_NE(m, nullptr);
    m->Reinit();
    auto* texture = static_cast<GXITexture*>(m->p_Texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->m_uwWidth, 64);
    EXPECT_EQ(texture->m_uwHeight, 32);
    // Fills the frame buffer with one colour, red FF and green 80, so that the copy has something
    // to take and the cleared corner stands out from its surroundings.
    GXTest_DrawSquares([](int, int, int, int) { return 0xFF8040FFu; }, [](int, int) { return 0.0f; });

    // Drops the calls made by Reinit and the drawing above, so that entry 0 of the trace is the
    // first call of BeforeDisplay.
    GXHostClearTrace();
    // The order matters: CopyTexture has to read the corner before AfterDisplay draws the quad
    // that clears it.
    m->BeforeDisplay();
    m->CopyTexture();
    m->AfterDisplay();
    // These calls are compared by position, with nothing allowed between them. The viewport,
    // scissor and copy source all carry the record's 64 by 32.
    const std::vector<std::string> before = {
        "GXSetPixelFmt(1, 0)", "GXSetAlphaUpdate(1)", "GXSetDstAlpha(0, 0)", "GXSetZMode(0, 7, 0)",
        "GXSetCopyFilter(0, 0)", "GXSetViewport(0, 0, 64, 32, 0, 1)", "GXSetScissor(0, 0, 64, 32)",
        "GXDrawDone()", "GXSetTexCopySrc(0, 0, 64, 32)", "GXSetTexCopyDst(64, 32, 6, 0)", "GXCopyTex(ptr, 0)",
        "GXPixModeSync()", "GXSetProjection(1)", "GXSetCurrentMtx(60)", "GXSetBlendMode(0, 1, 0, 3)",
    };
    const std::vector<std::string>& trace = GXHostTrace();
    // Stops the test when the trace is too short, since the loop indexes it without a check.
    ASSERT_GE(trace.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(trace[i], before[i]) << "call " << i;
    // These must come in this order, but other calls may stand between them, so they are searched
    // for and not compared by position.
    const std::vector<std::string> quad = {
        "GXSetChanMatColor(4, {0,0,0,0})", "GXClearVtxDesc()", "GXSetVtxDesc(9, 1)",
        "GXSetVtxAttrFmt(7, 9, 0, 4, 0)", "GXSetNumTevStages(1)", "GXSetNumTexGens(0)", "GXSetNumChans(1)",
        "GXSetTevOp(0, 4)", "GXSetTevOrder(0, 255, 255, 4)", "GXBegin(128, 7, 4)",
    };
    // The search starts after the fixed part and never goes back, which is what enforces the
    // order.
    size_t at = before.size();
    for (const std::string& call : quad) {
        while (at < trace.size() && trace[at].rfind(call.substr(0, call.find('(') + 1), 0) != 0) ++at;
        ASSERT_LT(at, trace.size()) << call << " missing";
        EXPECT_EQ(trace[at], call);
    }
    // The first float is the projection type and the scales follow. For an orthographic range from
    // -1 to 1 the scale is 2 / (1 - (-1)) = 1, in x at index 1 and in y at index 3.
    float projection[7];
    GXGetProjectionv(projection);
    EXPECT_FLOAT_EQ(projection[0], 1.0f) << "orthographic";
    EXPECT_FLOAT_EQ(projection[1], 1.0f) << "x from -1 to 1";
    EXPECT_FLOAT_EQ(projection[3], 1.0f) << "y from -1 to 1";

    // The copy took the orange corner; the quad then cleared the corner and
    // only it.
    const uint8_t* texels = m->GetTexels();
    ASSERT_NE(texels, nullptr);
    EXPECT_NEAR(texels[1], 0xFF, 4);   // red of the first texel (AR tile, then GB)
    EXPECT_NEAR(texels[32], 0x80, 4);  // green
    const uint8_t* efb = GXHostEfbColour();
    // The frame buffer is stored row by row with four bytes a pixel.
    const auto pixel = [efb](int x, int y) { return efb + (static_cast<size_t>(y) * GXHostEfbWidth + x) * 4; };
    // The corner is 64 wide and 32 high: (10, 10) lies inside, (100, 10) beyond its right edge and
    // (10, 40) below it. Alpha is cleared along with the colours.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel(10, 10)[i], 0) << "inside the corner, channel " << i;
    EXPECT_NEAR(pixel(100, 10)[0], 0xFF, 4) << "right of the corner";
    EXPECT_NEAR(pixel(10, 40)[0], 0xFF, 4) << "below it";
}

TEST_F(MovieTexTest, DestroyingFreesTheTextureAndLeavesTheListEvenUnrendered) {
    StartGX();
    OBJ_tdst_GameObject_* owner = Make();
    // Made with new and deleted by the test itself, so these stay out of the fixture's list.
    auto* flash = new MDF_FlashTex(owner, nullptr);
    auto* video = new MDF_BinkTex(owner, nullptr);
    auto* second = new MDF_FlashTex(owner, flash);
    EXPECT_EQ(MDF_pst_FirstFlashTex(), second) << "newest first";
    EXPECT_EQ(second->pst_NextFlashTex, flash);
    EXPECT_EQ(MDF_pst_FirstBinkTex(), video);
    // Only this one gets a texture. The other two are deleted without ever having had one and must
    // still leave their lists.
    flash->Reinit();
    // The handle is read now because the texture that knows it is gone after the delete.
    const uint32_t handle = static_cast<GXITexture*>(flash->p_Texture)->Handle();
    ASSERT_NE(GXI_pst_RenderTargetOf(handle), nullptr);
    // This one stands behind the newest, so its removal has to mend the link in the one before it,
    // not the head of the list.
    delete flash;
    EXPECT_EQ(GXI_pst_RenderTargetOf(handle), nullptr) << "the texture went with it";
    EXPECT_EQ(MDF_pst_FirstFlashTex(), second);
    EXPECT_EQ(second->pst_NextFlashTex, nullptr);
    delete second;
    delete video;
    EXPECT_EQ(MDF_pst_FirstFlashTex(), nullptr);
    EXPECT_EQ(MDF_pst_FirstBinkTex(), nullptr);
}

}  // namespace
}  // namespace fxtest
