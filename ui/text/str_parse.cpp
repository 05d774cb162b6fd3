// Texts with control codes: decoding a code, counting the letters a text
// makes, parsing it into letters, laying the letters of a string out in
// pixels, and the operations that set or insert a string's text. Codes:
//   \n line break   \m<int>\ mark of the next letter   \c<hex>\ colour
//   \x \y \w \h<float>\ position or size as fractions of the layout size
//   (\x makes the rest of the text absolute)   \p<int>\ font of the next
//   letter   \P<int>\ font from here on   \a<int>\ one letter of that code
//   \- the next letter hangs left of its line   \d<c> the global string c
//   \u<c> the letter 0xF7, skipping (c & 1) + ((c >> 1) & 1) characters
// Any other character after a backslash: only the backslash is dropped.
// Main thread.
#include <cstdio>
#include <cstring>
#include <bit>

#include "engine/world/object/obj.h"
#include "ui/text/str.h"
#include "ui/text/str_local.h"

// Turns a text into letters in separate passes: STR_l_GetStringLength counts,
// STR_ChangeStringLength makes room, STR_ParseString writes the letters and STR_RecomputePos
// places them. The first and third decode codes through STR_l_ReadFormat, which leaves code and
// value in this one shared record, so each result has to be used before the next decode. Font
// lookups go through the engine object's visual, which is why the set and insert operations call
// STR_UseMaterialOf first.
STR_tdst_Format_ STR_sgst_Format{};

// The argument's bits are stored in the integer field; read them this way only after one of the x,
// y, w or h codes.
float STR_tdst_Format_::f_Value() const { return std::bit_cast<float>(ul_Value); }

namespace {

constexpr char kBackslash = '\\';
constexpr uint8_t kUnicodeLetter = 0xF7;
// The longest number fits: a sign, 39 digits, a point and 9 decimals make 50 characters plus the
// terminator.
constexpr int32_t kNumberBuffer = 64;
constexpr uint32_t kNoGlobal = 0xFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters of an argument: up to the next backslash or the end.
int32_t ArgumentLength(const char* argument) {
    // The closing backslash is not counted: for "0.5\" the length is 3.
    int32_t n = 0;
    while (argument[n] != 0 && argument[n] != kBackslash) ++n;
    return n;
}

// Stops at the first character that is not a digit: "12a" gives 12, while an empty argument or
// "-3" gives 0.
uint32_t ReadInteger(const char* argument, int32_t length) {
    uint32_t value = 0;
    for (int32_t i = 0; i < length && IsDigit(argument[i]); ++i) value = value * 10 + static_cast<uint32_t>(argument[i] - '0');
    return value;
}

float ReadFloat(const char* argument, int32_t length) {
    // A step of 0 means the digits still belong to the whole part. "1.25" goes 1, then 1 + 2 *
    // 0.1, then + 5 * 0.01. No sign is read, so "-1" stops at once and gives 0.
    float value = 0.0f, step = 0.0f;
    for (int32_t i = 0; i < length; ++i) {
        const char c = argument[i];
        if (c == '.') {
            step = 0.1f;
        } else if (IsDigit(c)) {
            if (step == 0.0f) {
                value = value * 10.0f + static_cast<float>(c - '0');
            } else {
                value += static_cast<float>(c - '0') * step;
                step *= 0.1f;
            }
        } else {
            break;
        }
    }
    return value;
}

// Characters "\u" skips after its own, cut at the end of the text.
int32_t UnicodeSkip(const char* after, uint32_t value) {
    // Only the two lowest bits of the character count: 'A' (0x41) skips 1, '3' (0x33) skips 2 and
    // '@' (0x40) skips none.
    const int32_t wanted = static_cast<int32_t>((value & 1) + ((value >> 1) & 1));
    int32_t n = 0;
    while (n < wanted && after[n] != 0) ++n;
    return n;
}

// What codes have set so far and where the next letter goes. Position, size and colour hold until
// another code changes them; the pending flags and nextFont serve one letter.
struct ParseState {
    STR_tdst_Struct_* text;
    STR_tdst_Letter_* out;  // the next letter to write
    int32_t left;           // letters still to write
    // The last letter this parse wrote, null until there is one; a line break is recorded on it.
    STR_tdst_Letter_* last;
    // Flags gathered for the next letter, cleared once it is made.
    uint32_t pending;
    uint32_t color;
    // nextFont is used for the next letter and then falls back to font, the lasting choice.
    uint32_t nextFont, font;
    float x, y, w, h;
};

void MakeLetter(ParseState& s, uint32_t code) {
    // The limit is enforced here, so a text with more letters than its room is cut instead of
    // writing past it.
    if (s.left <= 0) return;
    STR_tdst_Letter_& letter = *s.out++;
    --s.left;
    // Character and font are masked to their bit fields, so an oversized argument cannot spill
    // into the other flags.
    letter.ul_Flags = s.pending | (code & STR_Cul_LF_CharMask) | ((s.nextFont << STR_Cul_LF_FontShift) & STR_Cul_LF_FontMask);
    // Fractions become pixels of the layout size: with a width of 640, 0.25 gives 160.
    letter.x = STR_w_Pixels(s.x * static_cast<float>(s.text->uw_Width));
    letter.y = STR_w_Pixels(s.y * static_cast<float>(s.text->uw_Height));
    letter.w = STR_w_Pixels(s.w * static_cast<float>(s.text->uw_Width));
    letter.h = STR_w_Pixels(s.h * static_cast<float>(s.text->uw_Height));
    letter.ul_Color = s.color;
    s.pending = 0;
    s.nextFont = s.font;
    s.last = &letter;
}

// A line break is a flag on the line's last letter, not a letter of its own. An empty line has no
// letter to carry it, so a space is made: "a", two breaks and "b" give three letters.
void NewLine(ParseState& s) {
    if (s.last != nullptr && (s.last->ul_Flags & STR_Cul_LF_EndOfLine) == 0) {
        s.last->ul_Flags |= STR_Cul_LF_EndOfLine;
        return;
    }
    // Tested before MakeLetter, because without room no letter would be made and s.last could
    // still be null below.
    if (s.left <= 0) return;
    MakeLetter(s, ' ');
    s.last->ul_Flags |= STR_Cul_LF_EndOfLine;
}

}  // namespace

int32_t STR_l_ReadFormat_Float(const char* argument) {
    const int32_t length = ArgumentLength(argument);
    STR_sgst_Format.ul_Value = std::bit_cast<uint32_t>(ReadFloat(argument, length));
    return length;
}

// The value ends at the first character that is not a hex digit, but the returned length covers
// the whole argument, so the rest is skipped and not shown. Beyond eight digits the leading ones
// are shifted out.
int32_t STR_l_ReadFormat_Hexa(const char* argument) {
    const int32_t length = ArgumentLength(argument);
    uint32_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t digit = HexDigit(argument[i]);
        if (digit < 0) break;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    STR_sgst_Format.ul_Value = value;
    return length;
}

// Returns how many characters the code takes, 0 when the text does not start with a backslash.
// "\x0.5\A" gives 6: two for the code, three for the argument and one for the closing backslash,
// which leaves "A".
int32_t STR_l_ReadFormat(const char* text) {
    if (text == nullptr || text[0] != kBackslash) return 0;
    // Clears the previous result, so an unknown letter leaves STR_Format_None and callers do
    // nothing for it.
    STR_sgst_Format = {STR_Format_None, 0};
    const char letter = text[1];
    const char* argument = text + 2;
    // An argument without its closing backslash ends with the text: the
    // length stops at the terminator rather than counting one past it.
    const auto withArgument = [&](uint32_t code, int32_t argumentLength) {
        // The argument was read before this call and its value is already stored; only the code is
        // still missing.
        STR_sgst_Format.ul_Code = code;
        return 2 + argumentLength + (argument[argumentLength] == kBackslash ? 1 : 0);
    };
    switch (letter) {
        case 'n': STR_sgst_Format.ul_Code = STR_Format_NewLine; return 2;
        case '-': STR_sgst_Format.ul_Code = STR_Format_Hanging; return 2;
        case 'd':
        case 'u': {
            STR_sgst_Format.ul_Code = letter == 'd' ? STR_Format_Global : STR_Format_Unicode;
            // A code at the very end takes no character past the terminator
            // (and names no global string).
            if (argument[0] == 0) {
                STR_sgst_Format.ul_Value = letter == 'd' ? kNoGlobal : 0;
                return 2;
            }
            // "\d3" gives 3. A character below '0' wraps to a large value, of which the global
            // lookup keeps the low 8 bits.
            STR_sgst_Format.ul_Value = letter == 'd' ? static_cast<uint32_t>(argument[0] - '0')
                                                     : static_cast<uint32_t>(static_cast<uint8_t>(argument[0]));
            return 3;
        }
        case 'c': return withArgument(STR_Format_Color, STR_l_ReadFormat_Hexa(argument));
        case 'x': return withArgument(STR_Format_X, STR_l_ReadFormat_Float(argument));
        case 'y': return withArgument(STR_Format_Y, STR_l_ReadFormat_Float(argument));
        case 'w': return withArgument(STR_Format_W, STR_l_ReadFormat_Float(argument));
        case 'h': return withArgument(STR_Format_H, STR_l_ReadFormat_Float(argument));
        case 'm':
        case 'p':
        case 'P':
        case 'a': {
            const int32_t length = ArgumentLength(argument);
            STR_sgst_Format.ul_Value = ReadInteger(argument, length);
            const uint32_t code = letter == 'm'   ? STR_Format_Mark
                                  : letter == 'p' ? STR_Format_NextFont
                                  : letter == 'P' ? STR_Format_Font
                                                  : STR_Format_Ascii;
            return withArgument(code, length);
        }
        // One character is taken, so the next one is read as ordinary text: "\q" shows "q". A
        // second backslash therefore starts a code of its own, and a lone one at the end stops on
        // the terminator.
        default: return 1;
    }
}

// Counts without writing, following the parser's rule for line breaks: "ab", two breaks and "cd"
// make 5 letters, as the first break marks "b" and the second needs a space.
int32_t STR_l_GetStringLength(const char* text) {
    if (text == nullptr) return 0;
    int32_t count = 0;
    // Starts true because a break at the very beginning has no letter before it to mark.
    bool afterNewLine = true;
    while (*text != 0) {
        const char c = *text;
        if (c == kBackslash) {
            const int32_t length = STR_l_ReadFormat(text);
            text += length;
            switch (STR_sgst_Format.ul_Code) {
                case STR_Format_Ascii: ++count; break;
                case STR_Format_Unicode:
                    ++count;
                    // The skipped characters must not be counted as letters; the parser skips them
                    // in the same way.
                    text += UnicodeSkip(text, STR_sgst_Format.ul_Value);
                    break;
                case STR_Format_Global: count += STR_i_GlobalLength(static_cast<int32_t>(STR_sgst_Format.ul_Value)); break;
                case STR_Format_NewLine: count += afterNewLine ? 1 : 0; break;
                default: break;
            }
            afterNewLine = STR_sgst_Format.ul_Code == STR_Format_NewLine;
            continue;
        }
        ++text;
        // A carriage return leaves afterNewLine alone, so CR LF pairs count like single line
        // feeds.
        if (c == '\r') continue;
        if (c == '\n') {
            count += afterNewLine ? 1 : 0;
            afterNewLine = true;
        } else {
            ++count;
            afterNewLine = false;
        }
    }
    return count;
}

// Writes letters from pool index first onward, at most count of them. The string's recorded length
// is not touched, so the caller has to make room beforehand.
void STR_ParseString(STR_tdst_Struct_* text, int32_t first, const char* string, int32_t count, uint32_t color,
                     float widthFactor, float heightFactor) {
    if (text == nullptr || string == nullptr || text->dst_Letter == nullptr || first < 0) return;
    // A start at or beyond the pool's end leaves no room, and the loop below does not run.
    const int32_t room = static_cast<int32_t>(text->ul_NbMaxLetters) - first;
    ParseState s{text, text->dst_Letter + first, count < room ? count : room, nullptr, 0, color, 0, 0,
                 0.0f, 0.0f, widthFactor, heightFactor};
    bool absolute = false;
    while (*string != 0 && s.left > 0) {
        // Each letter made clears the pending flags, so the lasting absolute state is put back
        // every time round.
        if (absolute) s.pending |= STR_Cul_LF_Absolute;
        const char c = *string;
        if (c == kBackslash) {
            string += STR_l_ReadFormat(string);
            const uint32_t value = STR_sgst_Format.ul_Value;
            switch (STR_sgst_Format.ul_Code) {
                case STR_Format_NewLine: NewLine(s); break;
                case STR_Format_Mark:
                    // A later mark replaces an earlier one still waiting. Only four bits fit: 19
                    // becomes mark 3.
                    s.pending = (s.pending & ~STR_Cul_LF_MarkMask) | ((value << STR_Cul_LF_MarkShift) & STR_Cul_LF_MarkMask);
                    break;
                case STR_Format_Color: s.color = value; break;
                case STR_Format_X:
                    s.x = STR_sgst_Format.f_Value();
                    s.pending |= STR_Cul_LF_Absolute;
                    absolute = true;
                    break;
                case STR_Format_Y: s.y = STR_sgst_Format.f_Value(); break;
                case STR_Format_W: s.w = STR_sgst_Format.f_Value(); break;
                case STR_Format_H: s.h = STR_sgst_Format.f_Value(); break;
                case STR_Format_NextFont: s.nextFont = value; break;
                // Both are set, so the font applies from the very next letter.
                case STR_Format_Font: s.nextFont = s.font = value; break;
                case STR_Format_Hanging: s.pending |= STR_Cul_LF_Hanging; break;
                // The way to show a character the parser would take for itself: "\a92\" gives a
                // backslash.
                case STR_Format_Ascii: MakeLetter(s, value); break;
                case STR_Format_Global: {
                    const char* global = STR_sz_GlobalGet(static_cast<int32_t>(value));
                    const int32_t length = STR_i_GlobalLength(static_cast<int32_t>(value));
                    // Every letter of the global string has the same flags.
                    const uint32_t pending = s.pending;
                    // An out-of-range string has length 0, so its null pointer is not read.
                    for (int32_t i = 0; i < length && s.left > 0; ++i) {
                        // MakeLetter cleared the flags, so they are restored for each letter. An
                        // empty global string makes no letter and leaves them waiting for the next
                        // one.
                        s.pending = pending;
                        MakeLetter(s, static_cast<uint8_t>(global[i]));
                    }
                    break;
                }
                case STR_Format_Unicode:
                    MakeLetter(s, kUnicodeLetter);
                    string += UnicodeSkip(string, value);
                    break;
                default: break;
            }
            continue;
        }
        ++string;
        if (c == '\n') NewLine(s);
        else if (c != '\r') MakeLetter(s, static_cast<uint8_t>(c));
    }
}

// Lends the object's material and texture index to the engine object, where
// STR_pst_CurrentFontDesc looks. Without a visual both are reset, so one text's material does not
// carry over to the next.
void STR_UseMaterialOf(STR_tdst_Struct_* text, OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* engine = STR_sgpst_GO != nullptr ? OBJ_GetVisu(STR_sgpst_GO) : nullptr;
    GRO_tdst_Visu_* own = object != nullptr ? OBJ_GetVisu(object) : nullptr;
    if (engine != nullptr) {
        engine->pst_Material = own != nullptr ? own->pst_Material : nullptr;
        engine->w_TextureIndex = own != nullptr ? own->w_TextureIndex : static_cast<int16_t>(-1);
    }
    if (text != nullptr) {
        // The cached font belongs to the material used before; kept, the same font number would
        // return the wrong record.
        text->w_CurFont = -1;
        text->l_CurFontDesc = -1;
    }
}

// Finds the record of a font number, remembering the last answer since neighbouring letters mostly
// share a font. An index is kept instead of a pointer because the font table moves when it grows.
STR_tdst_FontDesc_* STR_pst_CurrentFontDesc(STR_tdst_Struct_* text, int32_t font) {
    // The upper bound rejects an index that outlived its table, for example after the fonts were
    // freed.
    if (text->w_CurFont == font && text->l_CurFontDesc >= 0 && text->l_CurFontDesc < STR_sgl_NumberOfFont)
        return STR_sgpst_Font + text->l_CurFontDesc;
    GRO_tdst_Visu_* engine = STR_sgpst_GO != nullptr ? OBJ_GetVisu(STR_sgpst_GO) : nullptr;
    STR_tdst_FontDesc_* record = nullptr;
    if (engine != nullptr) {
        // Without a material the texture index decides alone, and the font number plays no part.
        record = engine->pst_Material != nullptr ? STR_pst_GetFontDesc(engine->pst_Material, font)
                                                 : STR_pst_GetFontDescOfTexture(engine->w_TextureIndex);
    }
    text->w_CurFont = static_cast<int16_t>(font);
    text->l_CurFontDesc = STR_l_FontIndexOf(record);
    return record;
}

// Lays out letters from index onward; a number of 0 or less, or one past the end, means up to the
// string's end. Widths and heights have to be set already, as the pen advances by them.
void STR_RecomputePos(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t index, int32_t number) {
    if (text == nullptr || string == nullptr || text->dst_Letter == nullptr) return;
    if (index < 0 || index >= string->uw_Number) return;
    STR_tdst_Letter_* letter = text->dst_Letter + string->uw_First + index;
    STR_tdst_Letter_* end = text->dst_Letter + string->uw_First + string->uw_Number;
    if (number > 0 && letter + number < end) end = letter + number;
    // The first letter's present position is the anchor: it sets the left edge of every line and
    // the top of the first.
    const int32_t startX = letter->x, startY = letter->y;
    int32_t pen = startX, lineY = startY, lineBottom = startY;

    // This mode puts lines directly under each other, centres no letters and ignores the absolute
    // flag.
    if ((string->uw_Flags & STR_Cuw_SF_NoGap) != 0) {
        for (; letter < end; ++letter) {
            const int32_t font = static_cast<int32_t>((letter->ul_Flags & STR_Cul_LF_FontMask) >> STR_Cul_LF_FontShift);
            // A letter whose font cannot be found keeps its old position and takes no space in the
            // line.
            if (STR_pst_CurrentFontDesc(text, font) == nullptr) continue;
            if (letter->ul_Flags & STR_Cul_LF_Hanging) {
                // Hangs 4 pixels clear of the left edge: with the line at 100 and a width of 12,
                // it stands at 84. The pen does not move, so the next letter still starts at the
                // edge.
                letter->x = static_cast<int16_t>(startX - letter->w - 4);
                letter->y = static_cast<int16_t>(lineY);
                continue;
            }
            letter->x = static_cast<int16_t>(pen);
            letter->y = static_cast<int16_t>(lineY);
            if (lineY + letter->h > lineBottom) lineBottom = lineY + letter->h;
            if (letter->ul_Flags & STR_Cul_LF_EndOfLine) {
                // The tallest letter sets the next line: heights of 20 and 24 from 0 put it at 24.
                lineY = lineBottom;
                pen = startX;
            } else {
                pen += letter->w;
            }
        }
        return;
    }

    // 0 means the current line has no letter to measure others against yet.
    int32_t reference = 0;
    bool absoluteSeen = false;
    for (; letter < end; ++letter) {
        const uint32_t flags = letter->ul_Flags;
        if (flags & STR_Cul_LF_Hanging) {
            letter->x = static_cast<int16_t>(startX - letter->w - 4);
            letter->y = static_cast<int16_t>(lineY);
            continue;
        }
        if (flags & STR_Cul_LF_Absolute) {
            // The first absolute letter keeps its parsed x and moves the pen there; later ones
            // follow on. From x 200 with a width of 10, the next stands at 210. Their y stays as
            // parsed and they do not affect line heights.
            if (!absoluteSeen) pen = letter->x;
            else letter->x = static_cast<int16_t>(pen);
            absoluteSeen = true;
            pen += letter->w;
            continue;
        }
        letter->x = static_cast<int16_t>(pen);
        letter->y = static_cast<int16_t>(lineY);
        if (reference == 0) {
            reference = letter->h;
        } else if (letter->h != reference && (flags & STR_Cul_LF_FontMask) != 0) {
            // Letters of other fonts are centred on the height of the line's first letter.
            letter->y = static_cast<int16_t>(lineY + (reference - letter->h + 1) / 2);
        }
        // Taken from the shifted y, so a centred letter counts with where it really ends.
        if (letter->y + letter->h > lineBottom) lineBottom = letter->y + letter->h;
        if (flags & STR_Cul_LF_EndOfLine) {
            reference = 0;
            // Two pixels separate the lines: a line from 0 to 32 is followed by one at 34.
            lineY = lineBottom + 2;
            pen = startX;
        } else {
            pen += letter->w;
        }
    }
}

// Replaces a string's text. The length is changed first, since that fixes where the letters start
// and how many fit; parsing then uses the length actually granted.
void STR_SetString(OBJ_tdst_GameObject_* object, int32_t index, const char* value) {
    STR_tdst_Struct_* text = STR_pst_Get(object);
    if (text == nullptr || value == nullptr || index < 0 || index >= static_cast<int32_t>(STR_Cul_NbStrings)) return;
    STR_UseMaterialOf(text, object);
    STR_ChangeStringLength(text, index, STR_l_GetStringLength(value));
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (string == nullptr) return;
    STR_ParseString(text, string->uw_First, value, string->uw_Number, STR_Cul_DefaultColor, STR_Cf_DefaultLetterSize,
                    STR_Cf_DefaultLetterSize);
    // Strings that keep their positions retain what the parser wrote; the zeros ask for the whole
    // string.
    if ((string->uw_Flags & STR_Cuw_SF_KeepPositions) == 0) STR_RecomputePos(text, string, 0, 0);
    // The page returns to the start, as an old page start could lie beyond the new text.
    string->uw_PageStart = 0;
    string->uw_PageLength = string->uw_Number;
}

// Opens a gap at the position and parses the new text into it. Inserting 2 letters at position 1
// of a 5-letter string moves letters 1 to 4 to places 3 to 6.
void STR_InsertString(OBJ_tdst_GameObject_* object, int32_t index, int32_t position, const char* value) {
    STR_tdst_Struct_* text = STR_pst_Get(object);
    if (text == nullptr || value == nullptr || index < 0 || index >= static_cast<int32_t>(STR_Cul_NbStrings)) return;
    STR_UseMaterialOf(text, object);
    const int32_t n = STR_l_GetStringLength(value);
    STR_tdst_String_* string = STR_pst_GetString(text, index);
    if (n == 0 || string == nullptr) return;
    // Resolved before the string grows: afterwards "the end" would include the new letters.
    position = STR_l_GetValidIndex(text, string, position);
    const int32_t old = string->uw_Number;
    STR_ChangeStringLength(text, index, old + n);
    const int32_t count = string->uw_Number;
    STR_tdst_Letter_* letters = text->dst_Letter + string->uw_First;
    uint32_t color = STR_Cul_DefaultColor;
    float factor = 0.0f;
    if (position == old || count <= n) {
        // An empty string has no neighbour to take a colour from, so the defaults for colour and
        // size apply; appended text continues the colour of the letter before it.
        if (position == 0) factor = STR_Cf_DefaultLetterSize;
        else color = letters[position - 1].ul_Color;
    } else {
        // Read before the move. The new text takes the colour of the letter it pushes back.
        color = letters[position].ul_Color;
        // Computed from the granted length, so in a full pool the tail's last letters are dropped
        // instead of moved past the string's end.
        const int32_t moved = count - position - n;
        if (moved > 0) std::memmove(letters + position + n, letters + position, sizeof(STR_tdst_Letter_) * moved);
    }
    // A pool that could not grow by n leaves fewer letters to write; the
    // text never spills into the next string.
    const int32_t room = count - position;
    if (room > 0) STR_ParseString(text, string->uw_First + position, value, n < room ? n : room, color, factor, factor);
    // The whole string is laid out again, because letters after the gap shift and may belong to
    // other lines.
    if ((string->uw_Flags & STR_Cuw_SF_KeepPositions) == 0) STR_RecomputePos(text, string, 0, 0);
}

void STR_InsertFloat(OBJ_tdst_GameObject_* object, int32_t index, int32_t position, float value, int32_t decimals) {
    if (decimals < 0) decimals = 0;
    // One digit is the limit, as the next step replaces exactly one character of the format.
    if (decimals > 9) decimals = 9;
    char format[] = "%.0f";
    // Index 2 is the '0' of "%.0f"; 3 decimals make it "%.3f".
    format[2] = static_cast<char>('0' + decimals);
    char buffer[kNumberBuffer];
    std::snprintf(buffer, sizeof(buffer), format, static_cast<double>(value));
    STR_InsertString(object, index, position, buffer);
}

// The digits go through the same parser as other text; they contain no backslash, so each
// character becomes one letter.
void STR_InsertInt(OBJ_tdst_GameObject_* object, int32_t index, int32_t position, int32_t value) {
    char buffer[kNumberBuffer];
    std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(value));
    STR_InsertString(object, index, position, buffer);
}
