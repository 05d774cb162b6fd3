// Letter attributes of a text visual's strings after the text is set: flags,
// pivot, colour, font, size, and the rectangles that alignment and frames
// use. Every operation finds its string as STR_pst_GetString does and does
// nothing (or gives the empty result) for a missing one. Main thread.
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "render/model/gdi.h"
#include "ui/text/str.h"
#include "ui/text/str_local.h"

namespace {

// Together with kInverse480 this turns a screen size into a factor over 640 x 480: a screen 1280
// pixels wide gives 1280 x 0.0015625 = 2.
constexpr float kInverse640 = 0.0015625f;
constexpr float kInverse480 = 0.0020833334f;
// The minima start at +10000 and the maxima at -10000, so the first letter replaces all four as
// long as its edges lie strictly between those bounds.
constexpr int32_t kRectStart = 10000;

// The pointer goes straight into the shared letter pool and already includes the position, while
// the position itself stays relative to the string's first letter.
struct Range {
    STR_tdst_Letter_* first = nullptr;
    int32_t position = 0;
    int32_t number = 0;
};

// The string's letters selected by a position and a number.
Range Resolve(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t position, int32_t number) {
    Range r;
    r.position = STR_l_GetValidIndex(text, string, position);
    // The number is checked against the resolved position, not the caller's, so the position has
    // to be resolved first.
    r.number = STR_l_GetValidNumber(text, string, r.position, number);
    r.first = text->dst_Letter + string->uw_First + r.position;
    return r;
}

// Letter flags of 0x0341 give font 3, the low byte 0x41 being the character.
uint32_t FontOf(const STR_tdst_Letter_& letter) {
    return (letter.ul_Flags & STR_Cul_LF_FontMask) >> STR_Cul_LF_FontShift;
}

// The display device of the current world, which gives the texel-exact size.
GDInterface* WorldDevice() {
    const WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    // Only the first view is consulted; without a world or a view the caller gets null and has to
    // cope with it.
    if (world == nullptr || world->pst_View == nullptr || world->ul_NbViews == 0) return nullptr;
    return world->pst_View[0].pst_DisplayDatas;
}

}  // namespace

// Only the three fractions are stored. The letters stay untouched because their positions are
// measured from the pivot.
void STR_SetPivot(STR_tdst_Struct_* text, int32_t index, const MATH_tdst_Vector_* pivot) {
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr || pivot == nullptr) return;
    string->f_PivotX = pivot->x;
    string->f_PivotY = pivot->y;
    string->f_PivotZ = pivot->z;
}

// Replaces the whole flag word, and bits above 15 are cut off. To change one flag, read the word
// with STR_ul_GetFlag, alter the bit and pass the result back.
void STR_SetFlag(STR_tdst_Struct_* text, int32_t index, uint32_t flags) {
    if (STR_tdst_String_* string = STR_pst_GetString(text, index)) string->uw_Flags = static_cast<uint16_t>(flags);
}

uint32_t STR_ul_GetFlag(STR_tdst_Struct_* text, int32_t index) {
    const STR_tdst_String_* string = STR_pst_GetString(text, index);
    // A missing string gives 0, the same as a string with no flags set.
    return string != nullptr ? string->uw_Flags : 0;
}

void STR_SetColor(STR_tdst_Struct_* text, int32_t index, int32_t position, int32_t number, uint32_t color) {
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr) return;
    const Range r = Resolve(text, string, position, number);
    for (int32_t i = 0; i < r.number; ++i) r.first[i].ul_Color = color;
}

// Gives the selected letters another font. A negative selector takes the whole range, 0 to 255
// only letters now in that font, 256 to 511 only letters not in font selector - 256, and 512 or
// more does nothing. With font 2 and selector 259, letters of font 3 stay and the others in the
// range move to font 2. Sizes and positions are not computed again here.
void STR_ChangePage(STR_tdst_Struct_* text, int32_t index, int32_t position, int32_t number, int32_t font,
                    int32_t selector) {
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr || selector >= 512) return;
    const Range r = Resolve(text, string, position, number);
    // The mask keeps the font from spilling into the mark and layout bits above it.
    const uint32_t bits = (static_cast<uint32_t>(font) << STR_Cul_LF_FontShift) & STR_Cul_LF_FontMask;
    for (int32_t i = 0; i < r.number; ++i) {
        STR_tdst_Letter_& letter = r.first[i];
        const int32_t current = static_cast<int32_t>(FontOf(letter));
        const bool change = selector < 0 || (selector < 256 ? current == selector : current != selector - 256);
        if (change) letter.ul_Flags = (letter.ul_Flags & ~STR_Cul_LF_FontMask) | bits;
    }
}

// The signs of x and y choose the mode. With x at least 0 and y positive, both are fractions of
// the layout size; with x at least 0 and y zero or negative, y is ignored and the height follows
// the glyph's proportions; a negative x asks for the texel size scaled by -x.
void STR_SetSize(OBJ_tdst_GameObject_* object, int32_t index, int32_t position, int32_t number,
                 const MATH_tdst_Vector_* size) {
    STR_tdst_Struct_* text = STR_pst_Get(object);
    if (text == nullptr || size == nullptr) return;
    // Has to come before the font lookups below, which read the engine text object's material and
    // would otherwise use the one set by an earlier operation.
    STR_UseMaterialOf(text, object);
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr) return;
    const Range r = Resolve(text, string, position, number);
    const float width = text->uw_Width, height = text->uw_Height;
    const float sx = size->x, sy = size->y;
    if (sx >= 0.0f && sy > 0.0f) {
        for (int32_t i = 0; i < r.number; ++i) {
            // A size of 0.05 on a layout 640 pixels wide comes to 32 pixels.
            r.first[i].w = STR_w_Pixels(sx * width);
            r.first[i].h = STR_w_Pixels(sy * height);
        }
    } else {
        GDInterface* device = sx < 0.0f ? WorldDevice() : nullptr;
        for (int32_t i = 0; i < r.number; ++i) {
            STR_tdst_Letter_& letter = r.first[i];
            const STR_tdst_FontDesc_* font = STR_pst_CurrentFontDesc(text, static_cast<int32_t>(FontOf(letter)));
            // Without a font record there are no glyph proportions to follow, so the height copies
            // the width.
            if (font == nullptr) {
                letter.w = STR_w_Pixels(sx * width);
                letter.h = letter.w;
                continue;
            }
            const STR_tdst_FontLetterDesc_& glyph = STR_Glyph(font, letter.ul_Flags & STR_Cul_LF_CharMask);
            // The letter's width covers the blank space on both sides of the glyph as well as the
            // glyph, all in u units.
            const float cell = (glyph.f_UR - glyph.f_UL) + glyph.f_LeftSpacing + glyph.f_RightSpacing;
            const float tall = glyph.f_VUp - glyph.f_VLow;
            if (sx < 0.0f) {
                // Texel-exact, scaled by -sx; without a device the letter keeps its size.
                if (device == nullptr) continue;
                // A cell of 0.0625 in a texture 256 texels wide is 16 texels; on a screen 1280
                // pixels wide with x = -1 that makes 16 x 2 = 32 pixels, before the half pixel is
                // added.
                letter.w = STR_w_Pixels(cell * font->uw_Width * static_cast<float>(device->l_ScreenWidth) *
                                            kInverse640 * -sx + 0.5f);
                letter.h = STR_w_Pixels(tall * font->uw_Height * static_cast<float>(device->l_ScreenHeight) *
                                            kInverse480 * -sx + 0.5f);
            } else {
                letter.w = STR_w_Pixels(sx * width);
                // With x = 0.05, a cell of 0.05, a glyph height of 0.1 and a layout 480 pixels
                // high, the height is 0.05 x 2 x 480 = 48. An empty cell would divide by zero, so
                // the width is used instead.
                letter.h = cell != 0.0f ? STR_w_Pixels(sx * (tall / cell) * height) : letter.w;
            }
        }
    }
    // New sizes shift the letters that follow, so the layout is computed again from the resolved
    // position unless the string keeps its positions.
    if ((string->uw_Flags & STR_Cuw_SF_KeepPositions) == 0) STR_RecomputePos(text, string, r.position, 0);
}

// Both results are cleared first, so a missing string or an empty range gives a zero rectangle.
// Either pointer may be null. As y runs downward, min is the upper-left corner.
void STR_GetRectShort(STR_tdst_Struct_* text, int32_t index, int32_t position, int32_t number,
                      MATH_tdst_Vector_* min, MATH_tdst_Vector_* max) {
    if (min != nullptr) *min = {0, 0, 0};
    if (max != nullptr) *max = {0, 0, 0};
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr) return;
    const Range r = Resolve(text, string, position, number);
    if (r.number <= 0) return;
    int32_t x0 = kRectStart, y0 = kRectStart, x1 = -kRectStart, y1 = -kRectStart;
    for (int32_t i = 0; i < r.number; ++i) {
        const STR_tdst_Letter_& l = r.first[i];
        if (l.x < x0) x0 = l.x;
        if (l.y < y0) y0 = l.y;
        if (l.x + l.w > x1) x1 = l.x + l.w;
        if (l.y + l.h > y1) y1 = l.y + l.h;
    }
    if (min != nullptr) *min = {static_cast<float>(x0), static_cast<float>(y0), 0};
    if (max != nullptr) *max = {static_cast<float>(x1), static_cast<float>(y1), 0};
}

// Measures the horizontal extent of one line. The start index counts from the string's first
// letter, not from the position; position and number serve only to fix where the scan must end.
void STR_GetMinMaxOfLine(STR_tdst_Struct_* text, int32_t index, int32_t position, int32_t number, int16_t* min,
                         int16_t* max, int32_t start) {
    if (min != nullptr) *min = 0;
    if (max != nullptr) *max = 0;
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr) return;
    const Range r = Resolve(text, string, position, number);
    const int32_t end = r.position + r.number;
    if (start < 0 || start >= end) return;
    const STR_tdst_Letter_* letters = text->dst_Letter + string->uw_First;
    int32_t x0 = letters[start].x, x1 = letters[start].x + letters[start].w;
    // A letter at x = 0 is taken as the start of the next line. The start letter is exempt from
    // this test, since it often sits at 0 itself. For letters 10 wide at x = 0, 10, 20, 0, 10 and
    // start 0, the scan stops at the fourth and gives 0 to 30.
    for (int32_t i = start + 1; i < end && letters[i].x != 0; ++i) {
        if (letters[i].x < x0) x0 = letters[i].x;
        if (letters[i].x + letters[i].w > x1) x1 = letters[i].x + letters[i].w;
    }
    if (min != nullptr) *min = static_cast<int16_t>(x0);
    if (max != nullptr) *max = static_cast<int16_t>(x1);
}
