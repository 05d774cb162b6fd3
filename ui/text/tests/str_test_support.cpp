/*
 * Prepares the engine for tests of the text visuals and gives them materials, text objects and
 * fonts with predictable numbers. The fixture starts engine memory first and a recording device
 * last, and its teardown ends with engine memory. Game objects made by the helper are recorded in
 * the fixture, which removes them itself.
 */
#include "ui/text/tests/str_test_support.h"

#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro_world.h"
#include "render/model/tex_file.h"

namespace strtest {

// The vectors get their full size up front because singles point into layers and subs into
// singles; resizing one later would leave those pointers dangling.
TestMaterials::TestMaterials(const std::vector<int32_t>& textures)
    : layers(textures.size()), singles(textures.size()), subs(textures.size()) {
    for (size_t i = 0; i < textures.size(); ++i) {
        layers[i] = TestLayer{};
        layers[i].s_TextureId = textures[i];
        singles[i] = TestSingle{};
        GRO_Struct_Init(&singles[i].st_Id, GRO_Cul_MaterialMultiTexture);
        singles[i].pst_FirstLevel = textures[i] >= 0 ? &layers[i] : nullptr;
        MAT_Validate_Multitexture(&singles[i]);
        subs[i] = reinterpret_cast<MAT_tdst_Material_*>(&singles[i]);
    }
    GRO_Struct_Init(&multi.st_Id, GRO_Cul_MaterialMulti);
    multi.l_NumberOfSubMaterials = static_cast<int32_t>(textures.size());
    multi.dpst_SubMaterial = subs.data();
}

void TextTest::SetUp() {
    memtest::EngineMemoryTest::SetUp();
    MATH_InitModule();
    CriticalSections::Initialize();
    // Bigfile data is little-endian.
    LOA_SetIsSwapperActive(1);
    // The tables are cleared before the connect and install calls below, so nothing from an
    // earlier test remains and nothing just installed is wiped.
    GDI_g_Hooks = GDI_tdst_Hooks_{};
    GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
    GRO_ConnectToWorld();
    STR_InstallHooks();
    GDInterface::InitModule();
    // A failure here leaves SetUp with m_device still null; TearDown runs all the same, and
    // deleting null does nothing.
    ASSERT_NE(STR_sgpst_GO, nullptr);
    m_device = new GDI_RecordingDevice();
    m_device->AttachDisplay(nullptr);
}

void TextTest::TearDown() {
    // Objects go first, while the modules and memory they were made with are still up.
    for (OBJ_tdst_GameObject_* object : m_objects) OBJ_GameObject_Remove(object, 0);
    m_objects.clear();
    GDInterface::CloseModule();
    delete m_device;
    GDInterface::SetCurrent(nullptr);
    GDI_g_Hooks = GDI_tdst_Hooks_{};
    GRO_DisconnectFromWorld();
    OBJ_g_Services = OBJ_tdst_Services_{};
    CriticalSections::Shutdown();
    memtest::EngineMemoryTest::TearDown();
}

// The object joins m_objects, so TearDown removes it and a test must not.
OBJ_tdst_GameObject_* TextTest::TextObject(uint32_t letters) {
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_BaseObject);
    if (object == nullptr) return nullptr;
    STR_tdst_Struct_* text = STR_pst_Create(letters);
    text->st_Id.ul_NbReferences = 1;
    OBJ_GetVisu(object)->pst_Object = &text->st_Id;
    m_objects.push_back(object);
    return object;
}

int32_t TextTest::AddFont(uint32_t key) {
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = 256;
    desc.uw_Height = 128;
    STR_AddFont(key, &desc);
    int32_t index = -1;
    for (int32_t i = 0; i < STR_sgl_NumberOfFont; ++i)
        if (STR_sgpst_Font[i].ul_TextureKey == key) index = i;
    if (index < 0) return -1;
    for (uint32_t c = 0; c < STR_Cul_NbGlyphs; ++c) {
        // Glyph 0 is code 32, hence the shift: 'A' (65) is glyph 33, and 65 % 10 = 5 gives u from
        // 0.5 to 0.55.
        const float u = 0.1f * static_cast<float>((c + 32) % 10);
        STR_sgpst_Font[index].ast_Letter[c] = {u, u + 0.05f, 0.25f, 0.75f, 0.0f, 0.0f};
    }
    return index;
}

std::vector<TextTest::Letter> TextTest::Letters(STR_tdst_Struct_* text, int32_t string) {
    std::vector<Letter> out;
    const STR_tdst_String_* s = STR_pst_GetString(text, string);
    if (s == nullptr) return out;
    for (int32_t i = 0; i < s->uw_Number; ++i) {
        // Strings share one letter array; uw_First is where this one starts.
        const STR_tdst_Letter_& l = text->dst_Letter[s->uw_First + i];
        out.push_back({static_cast<char>(l.ul_Flags & 0xFF), l.x, l.y, l.w, l.h});
    }
    return out;
}

}  // namespace strtest
