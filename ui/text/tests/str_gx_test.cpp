// A text visual drawn on the GX device by the software rasteriser: a line of
// DejaVu Sans from the font writer, its texture loaded into the device, the
// letters sampled with source-alpha blending over the cleared frame, against
// a stored picture. To regenerate the golden after an intended change (look
// at the difference first):
//   TEXT_GOLDEN_UPDATE=1 build/test/ui/test_ui --gtest_filter='TextGX*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/world/object/obj.h"
#include "platform/vi/vi.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_golden.h"
#include "render/model/gdi_hooks.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "tools/font/font_writer.h"
#include "ui/text/tests/str_test_support.h"

namespace {

class TextGX : public strtest::TextTest {
protected:
    void SetUp() override {
        strtest::TextTest::SetUp();
        m_gx = GXTestRig_Start(GXHostBackEnd::Raster);
        m_gx->AttachDisplay(nullptr);
        m_gx->InitTexture(GDI_Cul_TextureSlots, GDI_Cul_PaletteSlots);
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) OBJ_GetVisu(o)->w_TextureIndex = -1;
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        strtest::TextTest::TearDown();
    }
    GXInterface* m_gx = nullptr;
};

TEST_F(TextGX, ALineOfDejaVuMatchesItsGolden) {
    FontWriter::Font font;
    std::string error;
    ASSERT_TRUE(FontWriter::RenderTrueType(FontWriter::kDejaVuSans, 22, 512, 256, 32, 255, &font, &error)) << error;
    const FontWriter::Bytes file = FontWriter::TextureFile(font, 0, TexWriter::Form::Normal);
    const int16_t index = TEX_w_List_AddTexture(0x700, false, false);
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Flags = TEX_Cuw_DF_Info | TEX_Cuw_DF_Content;
    ASSERT_EQ(TEX_l_File_ReadBuffer(0x700, reinterpret_cast<const char*>(file.data()), static_cast<uint32_t>(file.size()),
                                    false, &desc),
              1);
    ASSERT_EQ(STR_sgl_NumberOfFont, 1);
    const FontWriter::Bytes descriptor = FontWriter::WriteDescriptor(font.descriptor);
    ASSERT_EQ(STR_b_ParseFontDescriptor(&STR_sgpst_Font[0], reinterpret_cast<const char*>(descriptor.data()),
                                        static_cast<uint32_t>(descriptor.size())),
              1);
    m_gx->LoadTexture(TEX_List_GetTexture(index), &desc, static_cast<uint32_t>(index));
    TEX_File_FreeDescription(&desc);

    OBJ_tdst_GameObject_* object = TextObject(32);
    OBJ_GetVisu(object)->w_TextureIndex = index;
    STR_tdst_Struct_* text = STR_pst_Get(object);
    STR_SetFlag(text, 0, STR_Cuw_SF_HCentered | STR_Cuw_SF_VCentered);
    STR_SetString(object, 0, "Text \\c4040FFFF\\0.50");
    const MATH_tdst_Vector_ pivot{0.5f, 0.5f, 0};
    STR_SetPivot(text, 0, &pivot);
    const MATH_tdst_Vector_ size{0.04f, -1, 0};  // as wide as the glyphs' cells, in proportion
    STR_SetSize(object, 0, 0, -1, &size);
    m_gx->BeforeDisplay();
    ++m_gx->ul_FrameCounter;
    STR_Render(object);

    GXTest_ExpectEfbGolden(std::string(TEXT_GOLDEN_DIR) + "/text_line.png", "TEXT_GOLDEN_UPDATE");
}

}  // namespace
