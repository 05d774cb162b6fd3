// The interface over a bigfile: a package with a movie "title" and a CLIP
// wrapper with a zlib texture, a French text package; clips, layers, ticks,
// variables, passes on screen and into textures, and the GX reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/modifiers/mdf_flashtex.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "platform/gx/gx.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_init.h"
#include "ui/tests/ui_test_support.h"

namespace {

using namespace uitest;
using Interface::CIString;

// Wraps the title movie together with one 8 by 8 texture, so a layer that opens the wrapper must
// find the movie behind the texture record. The 32 pixel bytes give half a byte to each of the 64
// texels.
Bytes ClipFile(uint32_t version) {
    FlashWriter::ClipTexture texture;
    texture.name = "Logo";
    texture.width = 8;
    texture.height = 8;
    for (uint32_t i = 0; i < 32; ++i) texture.pixels.push_back(static_cast<uint8_t>(i));
    return FlashWriter::BuildClip(version, {texture}, TitleMovie());
}

// Each entry is a key followed by its text in seven languages, French second. The seven texts of
// an entry all differ, so reading the wrong column shows up at once: "Score" must give "Points",
// not "Puntos". The first text equals the key, which is why only a translated result proves that
// the lookup worked.
Bytes FrenchTexts() {
    FlashWriter::TextEntry score{u"Score", {u"Score", u"Points", u"Puntos", u"Punti", u"Punkte", u"Punten", u"Sukoa"}};
    FlashWriter::TextEntry play{u"Play", {u"Play", u"Jouer", u"Jugar", u"Gioca", u"Spielen", u"Spelen", u"Pure"}};
    return FlashWriter::BuildTextPackage(7, {score, play});
}

// The fixture does not start the interface by itself. Every test calls StartFixture first, because
// the manager, the helper and the loader they use are set up there.
class UIFlash : public InterfaceTest {
protected:
    // "title" is a bare movie and "intro" is the same movie inside a CLIP wrapper, so both must
    // report the same number of frames. "TextBase" holds a single text field bound to the variable
    // "Text", which the text layers fill.
    void StartFixture() {
        Start({{"title", TitleMovie()}, {"intro", ClipFile(3)},
               {"TextBase", Movie("movie 640 448 30\ntext 1 0 0 640 40 20 ffffffff left Text\nplace 1 1 0 0\nframe\n")}},
              FrenchTexts());
    }
};

TEST_F(UIFlash, TitleLayerTicksTwoFramesForATwoFrameStep) {
    StartFixture();
    Interface::CClipLayer_Flash* layer = OpenLayer("menus/title.swf");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetLoadState(), 2);
    CFlashMovie* movie = layer->GetMovie();
    ASSERT_NE(movie->GetView(), nullptr);
    // The step of 1/30 s is chosen against this rate: 60 * 1/30 = 2 frames for each tick.
    EXPECT_EQ(movie->GetPlayback()->FrameInfo_GetFramesPerSecond(), 60.0f);
    EXPECT_EQ(movie->GetPlayback()->FrameInfo_GetNumberOfFrames(), 8);
    // The first tick only starts the movie.
    ASSERT_EQ(m_manager->Tick(1.0f / 30.0f, 1.0f / 30.0f, 1), 1);
    // Starting uses up the whole first step. If its time counted, the view would already stand at
    // frame 2 here and at frame 4 after the next tick.
    EXPECT_EQ(movie->GetView()->GetCurrentFrame(), 0u);
    EXPECT_EQ(layer->HasTickedLastFrame(), 0);
    ASSERT_EQ(m_manager->Tick(1.0f / 30.0f, 1.0f / 30.0f, 1), 1);
    EXPECT_EQ(movie->GetView()->GetCurrentFrame(), 2u);
    // The layer's own playback has to follow the movie's view, since callers read the current
    // frame from the layer.
    EXPECT_EQ(layer->GetPlayback()->FrameInfo_GetCurrentFrame().value, 2);
    EXPECT_EQ(layer->HasTickedLastFrame(), 1);
    // Paused, the movie stands.
    ASSERT_EQ(layer->GetPlayback()->Pause(), 1);
    m_manager->Tick(1.0f / 30.0f, 1.0f / 30.0f, 1);
    EXPECT_EQ(movie->GetView()->GetCurrentFrame(), 2u);
    // A second activation keeps the one open movie.
    EXPECT_EQ(layer->Activate(), 0);
    // The same pointer shows that the refused activation did not close and reopen the movie, which
    // would also have lost its position.
    EXPECT_EQ(layer->GetMovie(), movie);
}

TEST_F(UIFlash, VariablesRoundTripThroughTheLayer) {
    StartFixture();
    Interface::CClipLayer_Flash* layer = OpenLayer("title");
    ASSERT_NE(layer, nullptr);
    CIString name;
    name.SetTo("score");
    struct Case {
        float value;
        int32_t asInt;
    };
    // Conversion to an integer cuts towards zero. 2.9 gives 2, where rounding would give 3, and
    // -2.9 gives -2, where rounding down would give -3. The float read afterwards still returns
    // the full value, so the cut happens on reading and not on storing.
    for (const Case c : {Case{2.9f, 2}, Case{-2.9f, -2}, Case{12.0f, 12}}) {
        ASSERT_EQ(layer->SetVariable(name, c.value), 1);
        EXPECT_EQ(layer->GetVariableAsInt(name), c.asInt) << c.value;
        EXPECT_FLOAT_EQ(layer->GetVariableAsFloat(name), c.value);
    }
    CIString text;
    text.SetTo("12.5");
    ASSERT_EQ(layer->SetVariable(name, text), 1);
    // A variable set as text can be read as a number: "12.5" is parsed when the float is asked
    // for, and the text itself is still there for the string read that follows.
    EXPECT_FLOAT_EQ(layer->GetVariableAsFloat(name), 12.5f);
    CIString& back = layer->GetVariableAsString(name);
    EXPECT_EQ(back.IsEqualTo("12.5", 1), 1);
    // The caller's 8-bit string stays 8-bit.
    EXPECT_FALSE(text.IsWide());
    CIString missing;
    missing.SetTo("nothing");
    // An unknown variable is not reported as an error. It reads as 0 or as an empty string, so a
    // caller cannot tell it from a variable that really holds that value.
    EXPECT_EQ(layer->GetVariableAsFloat(missing), 0.0f);
    EXPECT_TRUE(layer->GetVariableAsString(missing).IsEmpty());
}

TEST_F(UIFlash, FrenchTranslationsComeFromTheTextPackage) {
    StartFixture();
    ASSERT_NE(g_pGFxHelper, nullptr);
    g_pGFxHelper->LoadAndActivateFontConfig();
    FontConfig* config = g_pGFxHelper->GetFontConfig();
    ASSERT_NE(config, nullptr);
    char16_t out[64];
    config->GetTranslationItem(u"Score", out, 64);
    EXPECT_EQ(std::u16string(out), u"Points");
    // A key without an entry is handed back as its own translation, so text missing from the
    // package still shows something readable.
    config->GetTranslationItem(u"Unknown", out, 64);
    EXPECT_EQ(std::u16string(out), u"Unknown");
    // Too long for the output: the output stays as it was.
    std::memcpy(out, u"keep", sizeof(u"keep"));
    // "Jouer" has five characters and needs a sixth place for its terminator, so a capacity of 5
    // is one short. The text is dropped whole instead of being cut to "Joue".
    config->GetTranslationItem(u"Play", out, 5);
    EXPECT_EQ(std::u16string(out), u"keep");
    // Movies get their translations through the loader's state, so the configuration has an effect
    // only while its translator is the one installed there.
    EXPECT_EQ(g_pGFxHelper->GetLoader()->GetState(GFxState::State_Translator), config->GetTranslator());
    ASSERT_NE(config->GetFontMap(), nullptr);
    EXPECT_STREQ(config->GetFontMap()->FindFont("$SmallFont"), "SCORE");
    // The package has no font movie: the library lends no fonts.
    ASSERT_NE(config->GetFontLib(), nullptr);
    EXPECT_EQ(config->GetFontLib()->GetMovieCount(), 0u);
    // Built again, the new configuration takes the old one's place; a
    // configuration withdrawn leaves none of its states installed.
    g_pGFxHelper->LoadAndActivateFontConfig();
    FontConfig* again = g_pGFxHelper->GetFontConfig();
    GFxLoader* loader = g_pGFxHelper->GetLoader();
    EXPECT_EQ(loader->GetState(GFxState::State_Translator), again->GetTranslator());
    EXPECT_EQ(loader->GetState(GFxState::State_FontMap), again->GetFontMap());
    EXPECT_EQ(loader->GetState(GFxState::State_FontLib), again->GetFontLib());
    // Withdraw takes the loader as an argument because the states live there. It must clear the
    // configuration's three states and leave the others, such as the file opener checked below,
    // without which no further movie could be opened.
    again->Withdraw(loader);
    for (const GFxState::StateType type :
         {GFxState::State_Translator, GFxState::State_FontMap, GFxState::State_FontLib}) {
        EXPECT_EQ(loader->GetState(type), nullptr) << type;
    }
    EXPECT_NE(loader->GetState(GFxState::State_FileOpener), nullptr);
}

TEST_F(UIFlash, TheRendererMovesAMovieOnScreenAndLeavesTextureViewportsAlone) {
    StartFixture();
    CFlashRenderer* renderer = g_pGFxHelper->GetRenderer();
    ASSERT_NE(g_pst_mode, nullptr);
    // The expected viewport below is worked out from a 640 by 448 frame, so these two checks stop
    // the test early if the video mode differs.
    ASSERT_EQ(g_pst_mode->fbWidth, 640);
    ASSERT_EQ(g_pst_mode->efbHeight, 448);
    struct Case {
        const char* why;
        GViewport given;
        GViewport expected;
    };
    GViewport screen;
    // The given size of 100 by 50 differs from the frame on purpose: on screen it must be replaced
    // by 640 by 448, while in a texture it must come through unchanged.
    screen.BufferWidth = screen.Width = 100;
    screen.BufferHeight = screen.Height = 50;
    GViewport texture = screen;
    texture.Flags = GViewport::View_IsRenderTexture | GViewport::View_AlphaComposite;
    const Case cases[] = {
        // The element's size does not scale the movie: full frame, moved.
        {"on screen", screen, GViewport{640, 448, 160, 224, 640, 448, 0}},
        {"into a texture", texture, texture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Only the first two values, the position, take effect on screen: 0.25 * 640 = 160 for the
        // left edge and 0.5 * 448 = 224 for the top. The size of 0.5 by 0.5 would halve the movie
        // if it were applied.
        renderer->SetMovieViewport(0.25f, 0.5f, 0.5f, 0.5f);
        renderer->BeginDisplay(GColor{}, c.given, 0, 640, 0, 448);
        // The flag marks the time between BeginDisplay and EndDisplay. Both are checked in each
        // round, so a flag left over from the first case would be caught before the second.
        EXPECT_NE(m_device->ul_RenderFlags & GDI_Cul_RF_FlashDrawing, 0u);
        renderer->EndDisplay();
        EXPECT_EQ(m_device->ul_RenderFlags & GDI_Cul_RF_FlashDrawing, 0u);
        const GViewport& v = renderer->GetLastViewport();
        EXPECT_EQ(v.BufferWidth, c.expected.BufferWidth);
        EXPECT_EQ(v.BufferHeight, c.expected.BufferHeight);
        EXPECT_EQ(v.Left, c.expected.Left);
        EXPECT_EQ(v.Top, c.expected.Top);
        EXPECT_EQ(v.Width, c.expected.Width);
        EXPECT_EQ(v.Height, c.expected.Height);
        EXPECT_EQ(v.Flags, c.expected.Flags);
    }
}

TEST_F(UIFlash, ClipWrapperOpensItsMovieAndKeepsItsTexture) {
    StartFixture();
    Interface::CClipLayer_Flash* layer = OpenLayer("intro.swf");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetMovie()->GetPlayback()->FrameInfo_GetNumberOfFrames(), 8);
    CFlashLoader* loader = CFlashLoader::sm_pInstance;
    // Texture names are compared without regard to case: the record was written as "Logo" and is
    // asked for here as "LOGO" and later as "logo".
    ASSERT_TRUE(loader->IsTexturePresent("LOGO"));
    // Streamed images are shared by name, and take the record on first use.
    GFxImageCreateInfo info;
    info.Type = GFxImageCreateInfo::Input_File;
    // The movie names an image by path and extension, but the record is plain "Logo". The match
    // therefore rests on the bare file name.
    info.FileName = "sprites/Logo.png";
    auto* creator = static_cast<GFxImageCreator*>(g_pGFxHelper->GetLoader()->GetState(GFxState::State_ImageCreator));
    auto* first = static_cast<CStreamedImageInfo*>(creator->CreateImage(info));
    auto* second = static_cast<CStreamedImageInfo*>(creator->CreateImage(info));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetRefCount(), 2);
    // The first release only drops the count from 2 to 1. The image has to stay alive for the
    // other holder.
    first->Release();
    // Destroyed before its first use: the record and its pixels go.
    second->Release();
    // No texture was ever asked of this image, so the record was still with the loader. The last
    // release has to remove it there, or its pixels would stay behind with no one to use them.
    EXPECT_FALSE(loader->IsTexturePresent("logo"));
    EXPECT_EQ(g_pGFxHelper->GetStreamedImageCount(), 0u);
}

TEST_F(UIFlash, AStreamedImageGivesTheRendererATextureOverItsDisplayTexture) {
    StartFixture();
    ASSERT_NE(OpenLayer("intro.swf"), nullptr);
    GFxImageCreateInfo info;
    info.Type = GFxImageCreateInfo::Input_File;
    info.FileName = "sprites/Logo.png";
    auto* creator = static_cast<GFxImageCreator*>(g_pGFxHelper->GetLoader()->GetState(GFxState::State_ImageCreator));
    GImageInfoBase* image = creator->CreateImage(info);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 0) << "no texture before the first use";
    CFlashRenderer* renderer = g_pGFxHelper->GetRenderer();
    // Opening the layer may already have listed textures, so later counts are compared with this
    // number and not with zero.
    const size_t listed = renderer->GetTextureCount();
    // The first call does all the work: it takes the record from the loader, builds the display
    // texture from it and lays the renderer's texture over that. Later calls return the same
    // object.
    auto* kit = static_cast<GTextureWiiImpl*>(image->GetTexture(renderer));
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(image->GetTexture(renderer), kit) << "made once";
    EXPECT_EQ(renderer->GetTextureCount(), listed + 1);
    EXPECT_FALSE(CFlashLoader::sm_pInstance->IsTexturePresent("Logo")) << "the record was taken";
    CFlashTexture* display = static_cast<CStreamedImageInfo*>(image)->GetFlashTexture();
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->IsDataValid());
    EXPECT_EQ(image->GetWidth(), 8);
    ASSERT_TRUE(kit->IsDataValid());
    EXPECT_EQ(kit->GetWidth(), 8);
    EXPECT_EQ(kit->GetHeight(), 8);
    // Both texture objects point at the same texels, so the renderer's texture holds no copy and
    // depends on the display texture staying alive.
    EXPECT_EQ(GXGetTexObjData(kit->GetTexObj()), GXGetTexObjData(display->GetTexObj()));
    // Lost data are made again from the display texture.
    kit->InitTexture(nullptr, 0, 0, false);
    ASSERT_FALSE(kit->IsDataValid());
    // The event reaches the handler tied to the image, which sets the texture up again from the
    // display texture. The pointer stays the same, so whoever holds it need not fetch it again.
    kit->CallHandlers(GTexture::Event_DataLost);
    EXPECT_TRUE(kit->IsDataValid());
    EXPECT_EQ(kit->GetWidth(), 8);
    // The display texture tells its own handlers when it goes with the image.
    class Recorder final : public GTexture::ChangeHandler {
    public:
        void OnChange(GRenderer*, int32_t event) override { events.push_back(event); }
        std::vector<int32_t> events;
    } recorder;
    display->AddChangeHandler(&recorder);
    // This is the only reference, so the release destroys the image and its display texture.
    // Neither pointer may be used after it. The recorder is a local that outlives both, so the
    // event still finds it.
    static_cast<CStreamedImageInfo*>(image)->Release();
    EXPECT_EQ(recorder.events, std::vector<int32_t>{GTexture::Event_Destroyed});
    EXPECT_EQ(renderer->GetTextureCount(), listed);
    // A record already taken: an empty display texture, and a kit texture
    // without data made from it all the same.
    auto* late = new CStreamedImageInfo("Logo");
    // The first image took the "Logo" record and it went with that image, so nothing is left to
    // build from. The caller still gets an object and has to ask IsDataValid before drawing with
    // it.
    GTexture* empty = late->GetTexture(renderer);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->IsDataValid());
    EXPECT_FALSE(late->GetFlashTexture()->IsDataValid());
    late->Release();
    EXPECT_EQ(g_pGFxHelper->GetStreamedImageCount(), 0u);
}

TEST_F(UIFlash, MissingFilesLeaveTheLayerInactive) {
    StartFixture();
    Interface::CClip* clip = m_manager->CreateClip();
    auto* layer = clip->AddLayer(Interface::CClip::Flash);
    CIString name;
    EXPECT_EQ(layer->SetFileByName(name), 0);  // empty
    name.SetTo("menus/absent.swf");
    // Setting the name succeeds for a file that does not exist, because only activation looks it
    // up. An empty name is the exception and is refused at once.
    ASSERT_EQ(layer->SetFileByName(name), 1);
    EXPECT_EQ(layer->Activate(), 0);
    EXPECT_FALSE(layer->IsActive());
    EXPECT_EQ(layer->Deactivate(), 0);
    // The names Title and title are different entries.
    name.SetTo("Title");
    // A failed activation leaves the layer ready for another name. File names, unlike texture
    // names, must match in case, so "Title" does not find "title".
    layer->SetFileByName(name);
    EXPECT_EQ(layer->Activate(), 0);
}

TEST_F(UIFlash, TextLayersShareOneMovie) {
    StartFixture();
    Interface::CClip* clip = m_manager->CreateClip();
    Interface::CClipLayer* layers[3];
    for (auto*& layer : layers) {
        // A text layer needs no file name: it uses the shared movie and is already active when
        // AddLayer returns.
        layer = clip->AddLayer(Interface::CClip::Text);
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(layer->IsActive());
    }
    EXPECT_EQ(Interface::g_clText_Share.GetInstanceCount(), 3);
    GFxMovieDef* shared = Interface::g_clText_Share.GetDefinition();
    ASSERT_NE(shared, nullptr);
    // The element's text reaches the instance's "Text" when drawn.
    layers[0]->GetText()->SetTo("Hello");
    // Setting the element's text does not touch the movie. Rendering carries it over, so the
    // variable can be read only after this call.
    m_manager->Render(m_device);
    GFxValue value;
    auto* text = static_cast<Interface::CClipLayer_Text*>(layers[0]);
    ASSERT_TRUE(text->GetInstance()->GetVariable(&value, "Text", GFxValue::VT_ConvertString));
    EXPECT_STREQ(value.GetString(), "Hello");
    // Each layer gives back its share, and the third one frees the movie definition. The pointer
    // in shared is stale from then on.
    for (auto* layer : layers) EXPECT_EQ(layer->Deactivate(), 1);
    EXPECT_EQ(Interface::g_clText_Share.GetInstanceCount(), 0);
    EXPECT_EQ(Interface::g_clText_Share.GetDefinition(), nullptr);
    // After the count has fallen to zero, a new activation has to load the definition again
    // instead of relying on the freed one.
    ASSERT_EQ(layers[1]->Activate(), 1);
    EXPECT_NE(Interface::g_clText_Share.GetDefinition(), nullptr);
    EXPECT_EQ(layers[1]->Deactivate(), 1);
}

TEST_F(UIFlash, AnObjectsLayersGoWithIt) {
    StartFixture();
    Interface::CClip* clip = m_manager->CreateClip();
    OBJ_tdst_GameObject_* a = OBJ_GameObject_Create(0);
    OBJ_tdst_GameObject_* b = OBJ_GameObject_Create(0);
    // a holds the first and the last slot.
    for (OBJ_tdst_GameObject_* owner : {a, b, a, b, a}) {
        // The layers of a sit in slots 0, 2 and 4. If the last entry fills a freed slot, removing
        // slot 0 brings another layer of a into it, and a walk that simply moved on to slot 1
        // would miss that one.
        ASSERT_EQ(clip->AddLayer(Interface::CClip::Quad)->AttachToObject(owner), 1);
    }
    EXPECT_NE(a->uw_RuntimeFlags & OBJ_C_Runtime_Layers, 0);
    ASSERT_EQ(m_manager->RemoveAllLayersOnObject(a), 1);
    ASSERT_EQ(clip->GetLayers().GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<Interface::CClipLayer*>(clip->GetLayers().GetElement(i))->GetAttachedObject(), b);
    }
    EXPECT_EQ(m_manager->RemoveAllLayersOnObject(nullptr), 0);
    // Two layers still point at b, so the clips are cleared before the objects are deleted.
    m_manager->ClearClips(0);
    OBJ_GameObject_Delete(a, 0);
    OBJ_GameObject_Delete(b, 0);
}

TEST_F(UIFlash, AnEmptyClipIsCollectedAtTheNextTick) {
    StartFixture();
    Interface::CClip* empty = m_manager->CreateClip();
    // The identifier is taken while the clip exists. The tick destroys the clip, and afterwards
    // only the number can be used to ask for it.
    const uint32_t emptyId = empty->GetUniqueIdentifier();
    Interface::CClipLayer_Flash* layer = OpenLayer("title");
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(m_manager->GetClips().GetCount(), 2u);
    m_manager->Tick(0.01f, 0.01f, 1);
    EXPECT_EQ(m_manager->FindClipByUniqueIdentifier(emptyId), nullptr);
    ASSERT_EQ(m_manager->GetClips().GetCount(), 1u);
    // A clip with a layer stays; a tick of no real time does nothing.
    EXPECT_EQ(m_manager->Tick(0.01f, 0.0f, 1), 0);
    EXPECT_NE(m_manager->FindLayerByUniqueIdentifier(layer->GetUniqueIdentifier()), nullptr);
    // Identifier 0 stands for no element, so looking it up must find nothing even while layers
    // exist.
    EXPECT_EQ(m_manager->FindLayerByUniqueIdentifier(0), nullptr);
}

// The reset that hands GX back to the engine follows each pass.
std::vector<std::string> ResetTail() {
    std::vector<std::string> tail;
    // All 16 stages are set back, not only those the movie used, since the engine may go on to use
    // any of them.
    for (int s = 0; s < 16; ++s) tail.push_back("GXSetTevDirect(" + std::to_string(s) + ")");
    tail.insert(tail.end(), {"GXSetNumChans(0)", "GXSetNumTexGens(0)", "GXSetNumTevStages(1)", "GXSetNumIndStages(0)",
                             "GXSetTevSwapModeTable(0, 0, 1, 2, 3)", "GXClearVtxDesc()",
                             "GXSetVtxAttrFmt(0, 9, 1, 4, 0)", "GXSetVtxAttrFmt(0, 10, 0, 4, 0)",
                             "GXSetVtxAttrFmt(0, 11, 1, 5, 0)", "GXSetVtxAttrFmt(0, 13, 1, 4, 0)"});
    return tail;
}

// True when the trace, from its last GXEnd on, holds the calls in order.
bool TraceEndsWithReset() {
    const std::vector<std::string>& trace = GXHostTrace();
    // Starting at the last GXEnd keeps out resets made between two draws: only one that follows
    // the final draw counts.
    size_t from = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == "GXEnd()") from = i;
    }
    size_t at = from;
    for (const std::string& call : ResetTail()) {
        while (at < trace.size() && trace[at] != call) ++at;
        // The calls need not be adjacent, as others are skipped while searching, but their order
        // counts. Running out of trace before a call is found means the reset is incomplete or out
        // of order.
        if (at == trace.size()) return false;
        ++at;
    }
    // A trace without a GXEnd leaves from at 0. That is a failure, since a reset without any
    // drawing before it would prove nothing about the pass.
    return from != 0;
}

TEST_F(UIFlash, EachPassEndsWithTheGraphicsReset) {
    StartFixture();
    Interface::CClipLayer_Flash* layer = OpenLayer("title");
    ASSERT_NE(layer, nullptr);
    GXHostClearTrace();
    m_manager->Render(m_device);
    EXPECT_TRUE(TraceEndsWithReset());
    EXPECT_EQ(m_device->ul_RenderFlags & GDI_Cul_RF_FlashDrawing, 0u);

    // Modifiers hang on the extended part of an object, so it must be created with this flag for
    // pst_Extended to be usable below.
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject);
    ASSERT_NE(object, nullptr);
    MDF_FlashTex target(object, nullptr);
    target.Reinit();
    object->pst_Extended->pst_Modifiers = &target;
    ASSERT_EQ(layer->SetRenderTarget(object), 1);
    GXHostClearTrace();
    EXPECT_TRUE(m_manager->Render2Texture(m_device));
    EXPECT_TRUE(TraceEndsWithReset());
    // The modifier is a local of this test, so it is unhooked before the object is deleted and the
    // deletion cannot reach it.
    object->pst_Extended->pst_Modifiers = nullptr;
    OBJ_GameObject_Delete(object, 0);
}

TEST_F(UIFlash, RenderToTextureFillsEveryTarget) {
    StartFixture();
    Interface::CClipLayer_Flash* layer = OpenLayer("title");
    ASSERT_NE(layer, nullptr);
    OBJ_tdst_GameObject_* objects[3];
    MDF_FlashTex* targets[2];
    // Three objects are made but only the first two get a modifier. The third serves to show that
    // an object without one is refused.
    for (int i = 0; i < 3; ++i) {
        objects[i] = OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject);
        ASSERT_NE(objects[i], nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        targets[i] = new MDF_FlashTex(objects[i], nullptr);
        targets[i]->f_Width = 64;
        targets[i]->f_Height = 32;
        targets[i]->Reinit();
        objects[i]->pst_Extended->pst_Modifiers = targets[i];
    }
    // No target is found without the modifier, nor without an object, and
    // the layer says so.
    EXPECT_EQ(layer->SetRenderTarget(objects[2]), 0);
    EXPECT_EQ(layer->SetRenderTarget(nullptr), 0);
    ASSERT_EQ(layer->SetRenderTarget(objects[0]), 1);
    ASSERT_EQ(layer->SetRenderTarget(objects[1]), 1);
    // The second call adds a target and does not replace the first, and the two refused calls left
    // nothing in the list.
    EXPECT_EQ(layer->GetMovie()->GetRenderTargetCount(), 2u);
    GXHostClearTrace();
    // Given targets, the layer no longer draws on screen.
    m_manager->Render(m_device);
    EXPECT_EQ(GXHostCountCalls("GXBegin"), 0u);
    ASSERT_TRUE(m_manager->Render2Texture(m_device));
    // The movie is copied out of the frame buffer once for each target.
    EXPECT_EQ(GXHostCountCalls("GXCopyTex"), 2u);
    for (MDF_FlashTex* target : targets) {
        // A tile covers 4 by 4 texels in 64 bytes: first 32 bytes of alpha and red in pairs, then
        // 32 bytes of green and blue. The first texel therefore has alpha at 0, red at 1 and green
        // at 32.
        const uint8_t* texels = target->GetTexels();
        ASSERT_NE(texels, nullptr);
        // The first texel of the first tile: the movie's red stage.
        EXPECT_GE(texels[0], 252) << int(texels[1]) << " " << int(texels[32]);  // alpha (6 bits in the frame buffer)
        // With six bits for a channel, values move in steps of four, so the colours may be off by
        // one step. For the same reason full alpha may come back as 252 instead of 255.
        EXPECT_NEAR(texels[1], 0xC0, 4);   // red
        EXPECT_NEAR(texels[32], 0x20, 4);  // green
    }
    for (int i = 0; i < 3; ++i) {
        objects[i]->pst_Extended->pst_Modifiers = nullptr;
        OBJ_GameObject_Delete(objects[i], 0);
    }
    // The test made these modifiers with new and deletes them itself, after the objects have let
    // go of them.
    delete targets[0];
    delete targets[1];
}

}  // namespace
