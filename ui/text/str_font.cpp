// Fonts of the text visuals: one growing table of font records, filled when
// the texture reader reads a font texture (STR_AddFont, with the glyphs of
// its descriptor file) or on demand for a material no font matches; the
// alternative keys that palette conversion gives font textures. Records
// keep their index for the module's life; the table moves when it grows.
//
// The descriptor file ("FONTDESC"), every u32 and f32 in the loader's byte
// order:
//   +0  "FONTDESC" (8 characters)      +8 u32 version
//   glyph records until u32 0xFFFFFFFF in place of a code, or until only the
//   last 4 bytes remain: u32 code (32..255), f32 u left, f32 v lower,
//   f32 u right, f32 v upper
//   version >= 1: spacing records until only the last 4 bytes remain:
//   u32 code (32..255), f32 left spacing, f32 right spacing
//   last 4 bytes: u32 0xFFFFFFFF
// Main thread and the loader thread, one at a time (the loader's baton).
#include <cmath>
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "ui/text/str.h"

STR_tdst_FontDesc_* STR_sgpst_Font = nullptr;
int32_t STR_sgl_NumberOfFont = 0;

namespace {

constexpr uint32_t kMaxAltKeys = 16;
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kGlyphRecordBytes = 20;
constexpr uint32_t kSpacingRecordBytes = 12;
constexpr char kMagic[8] = {'F', 'O', 'N', 'T', 'D', 'E', 'S', 'C'};

struct AltKey {
    uint32_t ul_Key;
    uint32_t ul_Alt;
};
AltKey s_altKeys[kMaxAltKeys];
uint32_t s_altKeyCount = 0;

// A new record at the table's end; null when memory runs out (the table
// stays as it was).
STR_tdst_FontDesc_* Grow() {
    const uint32_t bytes = sizeof(STR_tdst_FontDesc_) * static_cast<uint32_t>(STR_sgl_NumberOfFont + 1);
    void* table = STR_sgpst_Font == nullptr ? _MEM_p_Alloc(bytes, "text fonts") : _MEM_p_Realloc(STR_sgpst_Font, bytes);
    if (table == nullptr) {
        OSReport("text: no memory for font record %d\n", int(STR_sgl_NumberOfFont));
        return nullptr;
    }
    STR_sgpst_Font = static_cast<STR_tdst_FontDesc_*>(table);
    STR_tdst_FontDesc_* font = STR_sgpst_Font + STR_sgl_NumberOfFont++;
    std::memset(font, 0, sizeof(*font));
    font->ul_TextureKey = STR_Cul_NoKey;
    font->ul_AltTextureKey = STR_Cul_NoKey;
    return font;
}

STR_tdst_FontDesc_* FindByTextureKey(uint32_t key) {
    for (int32_t i = 0; i < STR_sgl_NumberOfFont; ++i)
        if (STR_sgpst_Font[i].ul_TextureKey == key || STR_sgpst_Font[i].ul_AltTextureKey == key) return STR_sgpst_Font + i;
    return nullptr;
}

}  // namespace

void STR_FreeFonts() {
    _MEM_Free(STR_sgpst_Font);
    STR_sgpst_Font = nullptr;
    STR_sgl_NumberOfFont = 0;
    s_altKeyCount = 0;
}

void STR_AddFont(uint32_t key, TEX_tdst_File_Desc_* desc) {
    if (desc == nullptr) return;
    STR_tdst_FontDesc_* font = nullptr;
    for (int32_t i = 0; i < STR_sgl_NumberOfFont && font == nullptr; ++i)
        if (STR_sgpst_Font[i].ul_TextureKey == key) font = STR_sgpst_Font + i;
    if (font == nullptr) {
        font = Grow();
        if (font == nullptr) return;
        font->ul_TextureKey = key;
    }
    font->uw_Width = desc->uw_Width;
    font->uw_Height = desc->uw_Height;
    std::memset(font->ast_Letter, 0, sizeof(font->ast_Letter));
    // The trailer's reserved word names the descriptor file.
    const uint32_t descriptor = desc->st_Params.ul_Reserved;
    if (descriptor != 0 && descriptor != STR_Cul_NoKey) (void)STR_b_LoadFontDescriptor(font, descriptor);
}

int32_t STR_b_ParseFontDescriptor(STR_tdst_FontDesc_* font, const char* data, uint32_t size) {
    if (font == nullptr || data == nullptr || size < kHeaderBytes) return 0;
    if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return 0;
    char* last = const_cast<char*>(data) + size - 4;
    char* probe = last;
    if (_LOA_ReadULong(&probe, LOA_eBinFlags_Field) != kEndMarker) return 0;
    char* cursor = const_cast<char*>(data) + sizeof(kMagic);
    const uint32_t version = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    const auto codeOk = [](uint32_t code) { return code >= 32 && code <= 255; };

    // Glyphs: a record is read only when all its bytes lie before the end marker.
    while (cursor < last) {
        probe = cursor;
        if (_LOA_ReadULong(&probe, LOA_eBinFlags_Field) == kEndMarker) break;
        if (last - cursor < static_cast<ptrdiff_t>(kGlyphRecordBytes)) return 0;
        const uint32_t code = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
        if (!codeOk(code)) return 0;
        STR_tdst_FontLetterDesc_& glyph = font->ast_Letter[code - 32];
        glyph.f_UL = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
        glyph.f_VLow = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
        glyph.f_UR = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
        glyph.f_VUp = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
    }
    if (version >= 1 && cursor < last) {
        // Past the glyphs' end marker.
        cursor += 4;
        while (cursor < last) {
            if (last - cursor < static_cast<ptrdiff_t>(kSpacingRecordBytes)) return 0;
            const uint32_t code = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
            if (!codeOk(code)) return 0;
            STR_tdst_FontLetterDesc_& glyph = font->ast_Letter[code - 32];
            glyph.f_LeftSpacing = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
            float right = _LOA_ReadFloat(&cursor, LOA_eBinFlags_Field);
            if (code == 'A' || code == 'a') right = -std::fabs(right) / 2.0f;
            glyph.f_RightSpacing = right;
        }
    }
    probe = cursor;
    if (cursor > last || _LOA_ReadULong(&probe, LOA_eBinFlags_Field) != kEndMarker) return 0;
    return 1;
}

int32_t STR_b_LoadFontDescriptor(STR_tdst_FontDesc_* font, uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    if (font == nullptr || manager == nullptr || manager->IsFileValid(key) == 0) return 0;
    BFArchive* archive = manager->GetDefaultBF();
    if (archive == nullptr) return 0;
    LOA_OverrideCurrentKey(key);
    uint32_t length = 0;
    const char* data = archive->ReadFileTmp(key, &length, 1, 0);
    const int32_t ok = STR_b_ParseFontDescriptor(font, data, length);
    LOA_OverrideCurrentKey(0xFFFFFFFFu);
    if (ok == 0) OSReport("text: the font descriptor %08x is refused\n", unsigned(key));
    return ok;
}

STR_tdst_FontDesc_* STR_pst_GetFontDesc(GRO_tdst_Struct_* material, int32_t index) {
    if (material == nullptr) return nullptr;
    GRO_tdst_Struct_* single = STR_pst_MaterialOfFont(material, index);
    if (STR_tdst_FontDesc_* font = STR_pst_GetFontDescOfTexture(STR_l_MaterialTexture(single))) return font;
    for (int32_t i = 0; i < STR_sgl_NumberOfFont; ++i)
        if (STR_sgpst_Font[i].pst_Material == single) return STR_sgpst_Font + i;
    STR_tdst_FontDesc_* font = Grow();
    if (font == nullptr) return nullptr;
    font->pst_Material = single;
    for (STR_tdst_FontLetterDesc_& glyph : font->ast_Letter) glyph.f_VUp = 1.0f;
    return font;
}

STR_tdst_FontDesc_* STR_pst_GetFontDescOfTexture(int32_t texture) {
    if (texture < 0 || texture > INT16_MAX) return nullptr;
    TEX_tdst_Data_* entry = TEX_List_GetTexture(static_cast<int16_t>(texture));
    // A bound texture stands for the entry it names.
    if (entry != nullptr && (entry->uw_Flags & TEX_Cuw_Flag_PaletteBound) != 0) entry = TEX_List_GetTexture(entry->w_Index2);
    return entry != nullptr ? FindByTextureKey(entry->ul_Key) : nullptr;
}

void STR_FontAddAlternativeKey(uint32_t key, uint32_t alternative) {
    if (s_altKeyCount >= kMaxAltKeys) return;
    s_altKeys[s_altKeyCount++] = {key, alternative};
}

void STR_FontResolveAlternativeKey() {
    for (uint32_t p = 0; p < s_altKeyCount; ++p) {
        for (int32_t i = 0; i < STR_sgl_NumberOfFont; ++i) {
            if (STR_sgpst_Font[i].ul_TextureKey == s_altKeys[p].ul_Key) {
                STR_sgpst_Font[i].ul_AltTextureKey = s_altKeys[p].ul_Alt;
                break;
            }
        }
    }
    s_altKeyCount = 0;
}
