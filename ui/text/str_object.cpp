// The text object: creation from its 4-byte file record, reference-counted
// release, reinitialisation, the module's start and end, the global
// strings, one string's resizing inside the shared letter pool, and the
// range rules of letter positions and numbers. Main thread (creation also on
// the loader thread, which touches nothing global).
//
// Range rules (positions and numbers relative to the string's first letter;
// a letter's mark is its flag bits 16-19, set by "\m"):
//   position < -9: one past the first letter marked (-position - 10) & 15;
//   position -2: the page start; then anything outside [0, count) is count.
//   number < -9: up to (excluding) the first letter marked (-number - 10) & 15
//   when that letter lies at or after the position, else the rest;
//   number -2: to the end of the page; then <= 0 or past the end: the rest.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "platform/os/os.h"
#include "render/model/tex_list.h"
#include "ui/text/str.h"
#include "ui/text/str_local.h"

// Manages text objects whose strings lie back to back, in index order, in one letter pool, so a
// change in one string's length shifts all the strings behind it. STR_InstallHooks makes the
// module reachable, STR_Init then enters its functions in the graphic type table and creates the
// engine object, and STR_Close undoes that object and the scratch data. The engine object, the
// global strings and the font table are shared by all texts; letters and strings belong to their
// text object.
OBJ_tdst_GameObject_* STR_sgpst_GO = nullptr;
char STR_sgaac_Global[STR_Cul_NbGlobals][STR_Cul_GlobalLength];
int32_t STR_3DString_Number = 0;

namespace {

constexpr uint32_t kEngineObjectIdentity = 0x5000;
constexpr uint32_t kVisuDrawMaskCleared = 0x10000;
constexpr uint32_t kVisuDrawMaskSet = 0x800;
constexpr int32_t kNoMark = -1;

// The first letter of the string whose mark code is k, or -1.
int32_t FindMark(const STR_tdst_Struct_* text, const STR_tdst_String_* string, uint32_t mark) {
    // Counting starts at the string's own first letter, so the result is relative to it and not a
    // pool index. A letter without a mark has code 0, so a search for 0 stops at the first such
    // letter.
    const STR_tdst_Letter_* letter = text->dst_Letter + string->uw_First;
    for (int32_t i = 0; i < string->uw_Number; ++i)
        if (((letter[i].ul_Flags & STR_Cul_LF_MarkMask) >> STR_Cul_LF_MarkShift) == mark) return i;
    return kNoMark;
}

// Callers pass values below -9 only: -10 gives mark 0, -13 gives 3, -25 gives 15, and -26 wraps to
// 0 again.
uint32_t MarkOf(int32_t value) { return static_cast<uint32_t>(-value - 10) & 15u; }

}  // namespace

void STR_Init() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_Text];
    entry.CreateFromBuffer = &STR_p_CreateFromBuffer;
    entry.Release = &STR_Free;
    entry.GetTexturesUsed = &STR_GetTexturesUsed;
    entry.HasSomethingToRender = &STR_l_HasSomethingToRender;
    entry.Render = &STR_Render;
    entry.Reinit = &STR_Reinit;

    STR_sgpst_GO = OBJ_GameObject_Create(kEngineObjectIdentity);
    if (STR_sgpst_GO != nullptr) {
        if (GRO_tdst_Visu_* visu = OBJ_GetVisu(STR_sgpst_GO)) {
            visu->ul_DrawMask &= ~kVisuDrawMaskCleared;
            visu->ul_DrawMask |= kVisuDrawMaskSet;
        }
    }
    // Drops fonts and pending alternative keys left from before, so font textures have to be added
    // after the start.
    STR_FreeFonts();
    std::memset(STR_sgaac_Global, 0, sizeof(STR_sgaac_Global));
}

void STR_Close() {
    if (STR_sgpst_GO != nullptr) {
        if (GRO_tdst_Visu_* visu = OBJ_GetVisu(STR_sgpst_GO)) {
            // Borrowed from the last text drawn: not the engine object's to release.
            visu->pst_Material = nullptr;
            visu->pst_Object = nullptr;
            // A negative index names no texture; the font lookup answers null for it.
            visu->w_TextureIndex = -1;
        }
        OBJ_GameObject_Remove(STR_sgpst_GO, 0);
        STR_sgpst_GO = nullptr;
        STR_FreeFonts();
    }
    STR_FreeDrawGeometry();
}

// The texture side reaches the text module through these five pointers; a hook added here also
// needs its line in STR_UninstallHooks.
void STR_InstallHooks() {
    GDI_g_Hooks.pfn_TextInit = &STR_Init;
    GDI_g_Hooks.pfn_TextClose = &STR_Close;
    GDI_g_Hooks.pfn_FontAdd = &STR_AddFont;
    GDI_g_Hooks.pfn_FontAddAlternativeKey = &STR_FontAddAlternativeKey;
    GDI_g_Hooks.pfn_FontResolveAlternativeKey = &STR_FontResolveAlternativeKey;
}

void STR_UninstallHooks() {
    GDI_g_Hooks.pfn_TextInit = nullptr;
    GDI_g_Hooks.pfn_TextClose = nullptr;
    GDI_g_Hooks.pfn_FontAdd = nullptr;
    GDI_g_Hooks.pfn_FontAddAlternativeKey = nullptr;
    GDI_g_Hooks.pfn_FontResolveAlternativeKey = nullptr;
}

void STR_ReinitAll() {}

void STR_3DStringList_Clear() { STR_3DString_Number = 0; }

// Returns null only when the object or its string table cannot be allocated. If just the letter
// pool fails, the object is still returned with a capacity of 0 and no letters; STR_pst_GetString
// then answers null and the text operations stop there.
STR_tdst_Struct_* STR_pst_Create(uint32_t letters) {
    auto* text = static_cast<STR_tdst_Struct_*>(_MEM_p_Alloc(sizeof(STR_tdst_Struct_), "text object"));
    if (text == nullptr) return nullptr;
    std::memset(text, 0, sizeof(*text));
    GRO_Struct_Init(&text->st_Id, GRO_Cul_Text);
    text->uc_NbMaxStrings = STR_Cul_NbStrings;
    text->dst_String = static_cast<STR_tdst_String_*>(
        _MEM_p_Alloc(sizeof(STR_tdst_String_) * STR_Cul_NbStrings, "text strings"));
    if (text->dst_String == nullptr) {
        _MEM_Free(text);
        return nullptr;
    }
    std::memset(text->dst_String, 0, sizeof(STR_tdst_String_) * STR_Cul_NbStrings);
    text->uc_NbMaxEffects = STR_Cul_NbEffects;
    text->uw_Width = STR_Cuw_DefaultWidth;
    text->uw_Height = STR_Cuw_DefaultHeight;
    // With -1 in both fields no font is cached, so the first STR_pst_CurrentFontDesc looks one up.
    text->w_CurFont = -1;
    text->l_CurFontDesc = -1;
    // The requested number stands only until the pool exists; below it becomes the capped
    // capacity, or 0 on failure. A request for 70,000 letters ends as 65,535.
    text->ul_NbMaxLetters = letters;
    if (letters != 0) {
        // The pool's u16 letter indices cannot name more.
        const uint32_t capped = letters > 0xFFFF ? 0xFFFF : letters;
        text->dst_Letter = static_cast<STR_tdst_Letter_*>(_MEM_p_Alloc(sizeof(STR_tdst_Letter_) * capped, "text letters"));
        text->pul_SpriteIndex = static_cast<uint32_t*>(_MEM_p_Alloc(sizeof(uint32_t) * capped, "text sprites"));
        // Both arrays are sized by the one capacity, so losing either gives up both.
        if (text->dst_Letter == nullptr || text->pul_SpriteIndex == nullptr) {
            _MEM_Free(text->dst_Letter);
            _MEM_Free(text->pul_SpriteIndex);
            text->dst_Letter = nullptr;
            text->pul_SpriteIndex = nullptr;
            text->ul_NbMaxLetters = 0;
        } else {
            text->ul_NbMaxLetters = capped;
            std::memset(text->dst_Letter, 0, sizeof(STR_tdst_Letter_) * capped);
            std::memset(text->pul_SpriteIndex, 0, sizeof(uint32_t) * capped);
        }
    }
    return text;
}

GRO_tdst_Struct_* STR_p_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*, uint32_t) {
    // A file cut before its 4-byte record is refused, not read past.
    const char* end = GEO_GetRecordEnd();
    // Without a known record end the check is skipped and the read goes ahead.
    if (end != nullptr && end - *cursor < 4) {
        OSReport("text: a text visual's record is cut short\n");
        return nullptr;
    }
    const uint32_t letters = static_cast<uint32_t>(_LOA_ReadULong(cursor, LOA_eBinFlags_Field));
    STR_tdst_Struct_* text = STR_pst_Create(letters);
    return text != nullptr ? &text->st_Id : nullptr;
}

void STR_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_Text) return;
    // A count of 0 or 1 both mean the last holder is letting go; from 2 upward only the count
    // drops and the text stays usable for the others.
    if (resource->ul_NbReferences > 1) {
        --resource->ul_NbReferences;
        return;
    }
    auto* text = reinterpret_cast<STR_tdst_Struct_*>(resource);
    // The text's pointers are still read after this call; the block itself is released last.
    GRO_Struct_Free(resource);
    _MEM_Free(text->dst_Letter);
    _MEM_Free(text->pul_SpriteIndex);
    _MEM_Free(text->dst_String);
    // The file manager forgets the address while it still belongs to this object, before the
    // allocator can hand it out again.
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(text));
    _MEM_Free(text);
}

void STR_Reinit(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_Text) return;
    auto* text = reinterpret_cast<STR_tdst_Struct_*>(resource);
    // Zeroing also clears each string's flags, page and start. The letters stay in the pool, but
    // with lengths of 0 no string covers them, and the next length change rebuilds the starts.
    std::memset(text->dst_String, 0, sizeof(STR_tdst_String_) * text->uc_NbMaxStrings);
    text->uc_NbEffects = 0;
}

void STR_GetTexturesUsed(GRO_tdst_Struct_*, char* used, GRO_tdst_Struct_* material) {
    if (used == nullptr) return;
    const int32_t fonts = STR_l_MaterialFontCount(material);
    for (int32_t f = 0; f < fonts; ++f) {
        const int32_t texture = STR_l_MaterialTexture(STR_pst_MaterialOfFont(material, f));
        // The array needs an entry for each of the TEX_Cul_MaxTextures indices. A material without
        // a texture layer comes back as -1 and is passed over.
        if (texture >= 0 && static_cast<uint32_t>(texture) < TEX_Cul_MaxTextures) used[texture] = 1;
    }
}

int32_t STR_i_GlobalLength(int32_t index) {
    // Only the low 8 bits count, so 258 names string 2.
    const uint32_t i = static_cast<uint32_t>(index) & 0xFF;
    if (i >= STR_Cul_NbGlobals) return 0;
    // A global string that fills its buffer has no terminator; the bound then makes its length
    // STR_Cul_GlobalLength.
    return static_cast<int32_t>(strnlen(STR_sgaac_Global[i], STR_Cul_GlobalLength));
}

// Use the result with STR_i_GlobalLength: the characters may lack a terminator, and an index that
// gives null here gives length 0 there.
const char* STR_sz_GlobalGet(int32_t index) {
    const uint32_t i = static_cast<uint32_t>(index) & 0xFF;
    return i < STR_Cul_NbGlobals ? STR_sgaac_Global[i] : nullptr;
}

// Sets one string's length and keeps the pool packed. With starts 0, 5 and 15, growing string 0
// from 5 to 8 letters moves the letters from 5 onward to 8, clears 5 to 7 and turns the later
// starts into 8 and 18. The result may be shorter than asked for, so callers read uw_Number back.
void STR_ChangeStringLength(STR_tdst_Struct_* text, int32_t index, int32_t count) {
    if (text == nullptr || index < 0 || index >= text->uc_NbMaxStrings || count < 0) return;
    STR_tdst_String_* strings = text->dst_String;
    STR_tdst_String_& string = strings[index];
    const int32_t capacity = static_cast<int32_t>(text->ul_NbMaxLetters);
    if (count == string.uw_Number) return;
    if (string.uw_First + count > capacity) {
        // Growth is cut at the pool's end: a string starting at 90 in a pool of 100 that asks for
        // 20 letters gets 10.
        count = capacity - string.uw_First;
        if (count == string.uw_Number) return;
    }
    const int32_t last = text->uc_NbMaxStrings - 1;
    // The last string has no followers to move, and letters it gains are not cleared here.
    if (index < last) {
        const int32_t from = strings[index + 1].uw_First;
        const int32_t end = strings[last].uw_First + strings[last].uw_Number;
        const int32_t to = string.uw_First + count;
        int32_t moved = end - from;
        // Letters pushed beyond the capacity are dropped from the tail of the last strings.
        if (to + moved > capacity) moved = capacity - to;
        // Source and target usually overlap, hence memmove.
        if (moved > 0) std::memmove(text->dst_Letter + to, text->dst_Letter + from, sizeof(STR_tdst_Letter_) * moved);
        // Must follow the move, because the gap being cleared still held the next string's
        // letters. When shrinking there is no gap.
        if (to > from) std::memset(text->dst_Letter + from, 0, sizeof(STR_tdst_Letter_) * (to - from));
    }
    string.uw_Number = static_cast<uint16_t>(count);
    // The page is widened to the whole string, while its start is left to the caller.
    string.uw_PageLength = static_cast<uint16_t>(count);
    bool full = false;
    // Each start follows from the string before it, so the order is ascending. With a capacity of
    // 20, a string pushed to 15 with 8 letters keeps 5, and those after it become empty at 20.
    for (int32_t i = index + 1; i <= last; ++i) {
        STR_tdst_String_& s = strings[i];
        if (full) {
            s.uw_First = static_cast<uint16_t>(capacity);
            s.uw_Number = 0;
            continue;
        }
        s.uw_First = static_cast<uint16_t>(strings[i - 1].uw_First + strings[i - 1].uw_Number);
        if (s.uw_First + s.uw_Number > capacity) {
            s.uw_Number = static_cast<uint16_t>(capacity - s.uw_First);
            full = true;
        }
    }
}

// The type check guards the cast: an object showing something other than a text gives null.
STR_tdst_Struct_* STR_pst_Get(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0) return nullptr;
    GRO_tdst_Visu_* visu = OBJ_GetVisu(object);
    if (visu == nullptr || visu->pst_Object == nullptr) return nullptr;
    if (GRO_ul_Struct_GetType(visu->pst_Object) != GRO_Cul_Text) return nullptr;
    return reinterpret_cast<STR_tdst_Struct_*>(visu->pst_Object);
}

STR_tdst_String_* STR_pst_GetString(STR_tdst_Struct_* text, int32_t index) {
    // Refuses a text without a letter pool, so callers holding a string can index its letters.
    if (text == nullptr || text->dst_Letter == nullptr) return nullptr;
    if (index < 0 || index >= text->uc_NbMaxStrings) return nullptr;
    return text->dst_String + index;
}

int32_t STR_l_GetLength(STR_tdst_Struct_* text, uint32_t index) {
    // -1 sets a bad index apart from an empty string's 0; a negative index arrives as a huge
    // unsigned value and is refused too.
    if (text == nullptr || index >= text->uc_NbMaxStrings) return -1;
    return text->dst_String[index].uw_Number;
}

// The result lies between 0 and the count, where the count means "append". With mark 3 on letter
// 4, position -13 gives 5.
int32_t STR_l_GetValidIndex(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t position) {
    const int32_t count = string->uw_Number;
    if (position < -9) {
        const int32_t marked = FindMark(text, string, MarkOf(position));
        position = marked == kNoMark ? count : marked + 1;
    } else if (position == -2) {
        position = string->uw_PageStart;
    }
    if (position < 0 || position >= count) position = count;
    return position;
}

// Expects a position already resolved by STR_l_GetValidIndex. With a page starting at 5 and 10
// letters long, position 8 and number -2 give 7.
int32_t STR_l_GetValidNumber(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t position, int32_t number) {
    const int32_t count = string->uw_Number;
    if (number < -9) {
        const int32_t marked = FindMark(text, string, MarkOf(number));
        number = marked != kNoMark && marked >= position ? marked - position : count - position;
    } else if (number == -2) {
        number = string->uw_PageStart + string->uw_PageLength - position;
    }
    // A mark on the letter at the position itself leaves 0 here and so selects the rest. At the
    // string's end the rest is 0 letters.
    if (number <= 0 || position + number > count) number = count - position;
    return number;
}
