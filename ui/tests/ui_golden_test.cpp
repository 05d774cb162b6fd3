// One picture per feature of the SWF subset, drawn through the interface
// (clip, Flash layer, player, renderer) and the GX device on the software
// rasteriser, against a stored picture. To regenerate after an intended
// change (look at the difference first):
//   UI_GOLDEN_UPDATE=1 build/test/ui/test_ui --gtest_filter='UIGolden*'
#include <gtest/gtest.h>

#include "render/gx/gx_interface.h"
#include "render/gx/testing/gx_golden.h"
#include "ui/tests/ui_test_support.h"

namespace {

using namespace uitest;

struct Feature {
    const char* name;
    const char* source;
    int frames;  // whole frames to advance before drawing
    bool configuredFonts = false;  // the font movie and a text package beside the movie
};

// The font movie of the configuration: its fonts are the names the font map
// gives; "SCORE" is not among them.
const char* const kFontMovie =
    "movie 64 64 30\n"
    "font 1 Milford /usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf Title Scor0123456789\n"
    "font 2 LiteraDMed /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf Jouer Play\n"
    "frame\n";

const Feature kFeatures[] = {
    {"shapes",
     "movie 640 448 30\n"
     "shape 1 ff8000\n  move 320 100\n  curve 420 100 420 200\n  curve 420 300 320 300\n"
     "  curve 220 300 220 200\n  curve 220 100 320 100\nend\n"
     "shape 2 2060ffc0\n  move 100 380\n  line 300 150\n  line 500 380\n  close\n"
     "  move 260 330\n  line 340 330\n  line 300 260\n  close\nend\n"
     "place 1 1 0 0\nplace 2 2 0 0\nframe\n",
     0},
    {"moved",
     "movie 640 448 60\n"
     "shape 1 40c040\n  move 0 0\n  line 100 0\n  line 100 100\n  line 0 100\n  close\nend\n"
     "place 1 1 50 50\nplace 2 1 50 300\nframe\n"
     "move 1 200 120 scale 2 1.5 colour 256 128 256 256 0 0 100 0\n"
     "move 2 450 300 colour 256 256 256 128 0 0 0 0\nframe\n",
     1},
    {"bitmap",
     "movie 640 448 30\n"
     "bitmap 5 4 4 ff0000 00ff00 0000ff ffffff 00ffff ff00ff ffff00 000000 "
     "808080 ff8080 80ff80 8080ff 400000 004000 000040 ffffff80\n"
     "shape 1 bitmap 5 40\n  move 0 0\n  line 160 0\n  line 160 160\n  line 0 160\n  close\nend\n"
     "place 1 1 240 144\nframe\n",
     0},
    {"text",
     "movie 640 448 30\n"
     "text 1 40 100 600 160 40 ffff40ff left - Hello Flash\n"
     "text 2 40 250 600 300 32 80c0ffff centre score 0\n"
     "place 1 1 0 0\nplace 2 2 0 0\nframe\n",
     0},
    // The movie names placeholder fonts; the map and the font movie's
    // library give the first two their glyphs, the third stays in the ROM
    // font, and the unbound text is translated before it is drawn.
    {"fonts",
     "movie 640 448 30\n"
     "font 10 $TitleFont\nfont 11 $NormalFont\nfont 12 $SmallFont\n"
     "text 1 40 60 600 140 64:10 ffff40ff centre - Title\n"
     "text 2 40 200 600 260 40:11 80c0ffff left - Play\n"
     "text 3 40 300 600 350 40:10 ffffffff right score 0\n"
     "text 4 40 380 600 420 32:12 ff8080ff left - Play 42\n"
     "place 1 1 0 0\nplace 2 2 0 0\nplace 3 3 0 0\nplace 4 4 0 0\nframe\n",
     0, true},
};

class UIGolden : public InterfaceTest, public ::testing::WithParamInterface<Feature> {};

TEST_P(UIGolden, FeatureMatchesItsPicture) {
    const Feature& f = GetParam();
    if (f.configuredFonts) {
        FlashWriter::TextEntry play{u"Play", {u"Play", u"Jouer", u"Jugar", u"Gioca", u"Spielen", u"Spelen", u"Play"}};
        Start({{f.name, Movie(f.source)}, {"fonts_enext_fr", Movie(kFontMovie)}},
              FlashWriter::BuildTextPackage(7, {play}));
        g_pGFxHelper->LoadAndActivateFontConfig();
        ASSERT_EQ(g_pGFxHelper->GetFontConfig()->GetFontLib()->GetMovieCount(), 1u);
    } else {
        Start({{f.name, Movie(f.source)}});
    }
    Interface::CClipLayer_Flash* layer = OpenLayer(f.name);
    ASSERT_NE(layer, nullptr);
    Interface::CIString name;
    name.SetTo("score");
    layer->SetVariable(name, 1234);
    const float frame = 1.0f / layer->GetPlayback()->FrameInfo_GetFramesPerSecond();
    m_manager->Tick(frame, frame, 1);  // starts the movie
    for (int i = 0; i < f.frames; ++i) m_manager->Tick(frame, frame, 1);
    ASSERT_EQ(int(layer->GetMovie()->GetView()->GetCurrentFrame()), f.frames);
    m_manager->Render(m_device);
    GXTest_ExpectEfbGolden(std::string(UI_GOLDEN_DIR) + "/flash_" + f.name + ".png", "UI_GOLDEN_UPDATE");
}

INSTANTIATE_TEST_SUITE_P(Subset, UIGolden, ::testing::ValuesIn(kFeatures),
                         [](const ::testing::TestParamInfo<Feature>& info) { return std::string(info.param.name); });

}  // namespace
