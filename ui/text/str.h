// Text visuals: graphic objects of type 10 that draw up to 64 strings of
// letters as screen-space sprites with bitmap fonts. The text object, its
// strings in one shared letter pool, the font table, the parser of the
// control codes and the layout, letter attributes, the draw and the letter
// effects. Started and ended by the display module (STR_Init, STR_Close
// through the render model's hooks); main thread only, like the draw.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/gro.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct TEX_tdst_File_Desc_;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

constexpr uint32_t STR_Cul_NbStrings = 64;
constexpr uint32_t STR_Cul_NbEffects = 32;
constexpr uint32_t STR_Cul_NbGlobals = 8;
constexpr uint32_t STR_Cul_GlobalLength = 32;
constexpr uint32_t STR_Cul_MaxFonts = 64;
constexpr uint32_t STR_Cul_NbGlyphs = 224;  // character codes 32 to 255
constexpr uint16_t STR_Cuw_DefaultWidth = 640;
constexpr uint16_t STR_Cuw_DefaultHeight = 480;
constexpr uint32_t STR_Cul_DefaultColor = 0xFFFFFFFFu;
constexpr float STR_Cf_DefaultLetterSize = 0.05f;

// String flags.
constexpr uint16_t STR_Cuw_SF_HAlignMask = 0x0003;
constexpr uint16_t STR_Cuw_SF_HCentered = 0x0001;
constexpr uint16_t STR_Cuw_SF_HRight = 0x0002;
constexpr uint16_t STR_Cuw_SF_VAlignMask = 0x000C;
constexpr uint16_t STR_Cuw_SF_VCentered = 0x0004;
constexpr uint16_t STR_Cuw_SF_VBottom = 0x0008;
constexpr uint16_t STR_Cuw_SF_NoGap = 0x0010;
constexpr uint16_t STR_Cuw_SF_FrameFromLetters = 0x0020;
constexpr uint16_t STR_Cuw_SF_Frame = 0x0100;
constexpr uint16_t STR_Cuw_SF_KeepPositions = 0x0200;
constexpr uint16_t STR_Cuw_SF_Hidden = 0x0400;
constexpr uint16_t STR_Cuw_SF_NoEffect = 0x0800;

// Letter flags.
constexpr uint32_t STR_Cul_LF_CharMask = 0x000000FFu;
constexpr uint32_t STR_Cul_LF_FontMask = 0x0000FF00u;
constexpr uint32_t STR_Cul_LF_FontShift = 8;
constexpr uint32_t STR_Cul_LF_MarkMask = 0x000F0000u;
constexpr uint32_t STR_Cul_LF_MarkShift = 16;
constexpr uint32_t STR_Cul_LF_EndOfLine = 0x00400000u;
constexpr uint32_t STR_Cul_LF_ShiftLeftHalf = 0x01000000u;
constexpr uint32_t STR_Cul_LF_ShiftUpHalf = 0x02000000u;
constexpr uint32_t STR_Cul_LF_ShiftLeft = 0x04000000u;
constexpr uint32_t STR_Cul_LF_ShiftUp = 0x08000000u;
constexpr uint32_t STR_Cul_LF_Hanging = 0x10000000u;
constexpr uint32_t STR_Cul_LF_Absolute = 0x20000000u;

struct STR_tdst_Letter_ {
    uint32_t ul_Flags;
    int16_t x, y;  // pixels from the string's pivot, y downward
    int16_t w, h;
    uint32_t ul_Color;
};

struct STR_tdst_String_ {
    uint16_t uw_Flags;
    uint16_t uw_First;   // first letter in the pool
    uint16_t uw_Number;  // letters
    uint16_t uw_PageStart;
    uint16_t uw_PageLength;
    float f_PivotX, f_PivotY, f_PivotZ;  // fractions of the layout size; z the depth layer
    uint32_t ul_FrameLetter;             // bits 0-7 the character, 8-15 its font
    float f_FrameLeft, f_FrameRight, f_FrameTop, f_FrameBottom;  // screen fractions from the pivot
    float f_FrameBorder;
    uint32_t ul_FrameColor;
};

// Effect kinds (bits 0-7 of an effect's flags).
constexpr uint32_t STR_Cul_Effect_Fade = 1;
constexpr uint32_t STR_Cul_Effect_Blink = 2;
constexpr uint32_t STR_Cul_Effect_Gradient = 3;
constexpr uint32_t STR_Cul_Effect_ColorChange = 4;
constexpr uint32_t STR_Cul_Effect_Wave = 5;
constexpr uint32_t STR_Cul_Effect_Shake = 6;
constexpr uint32_t STR_Cul_EF_KindMask = 0xFF;
constexpr uint32_t STR_Cul_EF_Smooth = 0x10000;
constexpr uint32_t STR_Cul_EF_Phase = 0x1000000;

// A parameter is a float (times, amplitudes) or a colour, by kind.
union STR_tdst_EffectParam_ {
    float f;
    uint32_t ul;
};

// Parameters by kind (P1 to P5):
//   fade:         duration, elapsed
//   blink:        period, elapsed in period, colour A, colour B
//   gradient:     colours at upper left, upper right, lower right, lower left
//   colour change: duration, elapsed, colour from, colour to
//   wave:         amplitude, phase speed, spatial frequency, duration, elapsed
//   shake:        x amplitude, y amplitude, duration, elapsed
struct STR_tdst_Effect_ {
    uint32_t ul_Flags;
    uint32_t ul_Unused;
    uint32_t ul_String;
    int32_t l_Position;
    int32_t l_Number;
    STR_tdst_EffectParam_ ast_P[5];
};

struct STR_tdst_FontLetterDesc_ {
    float f_UL, f_UR;        // u at the left and right corners
    float f_VLow, f_VUp;     // v at the lower and upper corners
    float f_LeftSpacing;     // u units before the glyph
    float f_RightSpacing;    // u units after it
};

// A key field that names no texture.
constexpr uint32_t STR_Cul_NoKey = 0xFFFFFFFFu;

struct STR_tdst_FontDesc_ {
    uint32_t ul_TextureKey;
    uint32_t ul_AltTextureKey;
    GRO_tdst_Struct_* pst_Material;  // set in a record made on demand for a material
    STR_tdst_FontLetterDesc_ ast_Letter[STR_Cul_NbGlyphs];
    uint16_t uw_Width, uw_Height;  // texels
};

struct STR_tdst_Struct_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_NbMaxLetters;  // the file's only field
    uint8_t uc_NbMaxStrings;
    uint8_t uc_NbMaxEffects;
    uint8_t uc_NbEffects;
    int16_t w_CurFont;  // font whose record index is cached; -1 none
    uint32_t ul_LastFrame;
    uint16_t uw_Width, uw_Height;  // layout size, pixels
    STR_tdst_Letter_* dst_Letter;
    STR_tdst_String_* dst_String;
    STR_tdst_Effect_ ast_Effect[STR_Cul_NbEffects];
    // The table moves when it grows, so the cached record is held by index
    // (-1: none).
    int32_t l_CurFontDesc;
    // Per letter of the pool, the sprite the last draw made of it.
    uint32_t* pul_SpriteIndex;
};

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

extern OBJ_tdst_GameObject_* STR_sgpst_GO;
extern STR_tdst_FontDesc_* STR_sgpst_Font;
extern int32_t STR_sgl_NumberOfFont;
extern char STR_sgaac_Global[STR_Cul_NbGlobals][STR_Cul_GlobalLength];
extern int32_t STR_3DString_Number;

// ---------------------------------------------------------------------------
// The text object (str_object.cpp)
// ---------------------------------------------------------------------------

// Registers the type's handlers, creates the engine's text object, empties
// the font table and the global strings. Its start and close also run
// through GDI_g_Hooks (STR_InstallHooks).
void STR_Init();
void STR_Close();
// Fills the render model's text hooks (module start and close, fonts);
// STR_UninstallHooks empties them.
void STR_InstallHooks();
void STR_UninstallHooks();
void STR_ReinitAll();
void STR_3DStringList_Clear();

// Reads the letter capacity (u32, the loader's byte order) and advances.
GRO_tdst_Struct_* STR_p_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                         uint32_t version);
// A new text object with the given capacity (the file's only field).
STR_tdst_Struct_* STR_pst_Create(uint32_t letters);
void STR_Free(GRO_tdst_Struct_* text);
void STR_Reinit(GRO_tdst_Struct_* text);
void STR_GetTexturesUsed(GRO_tdst_Struct_* text, char* used, GRO_tdst_Struct_* material);

int32_t STR_i_GlobalLength(int32_t index);
const char* STR_sz_GlobalGet(int32_t index);

void STR_ChangeStringLength(STR_tdst_Struct_* text, int32_t string, int32_t count);
STR_tdst_Struct_* STR_pst_Get(OBJ_tdst_GameObject_* object);
STR_tdst_String_* STR_pst_GetString(STR_tdst_Struct_* text, int32_t string);
int32_t STR_l_GetLength(STR_tdst_Struct_* text, uint32_t string);
// Positions and numbers relative to the string's first letter; below -9 a
// mark search, -2 the page; see the range rules in str_object.cpp.
int32_t STR_l_GetValidIndex(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t position);
int32_t STR_l_GetValidNumber(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t position, int32_t number);

// ---------------------------------------------------------------------------
// Fonts (str_font.cpp)
// ---------------------------------------------------------------------------

// Registers a font texture: its size from the description and its glyphs
// from the descriptor file whose key the description's reserved trailer
// word holds (0 or STR_Cul_NoKey: none).
void STR_AddFont(uint32_t key, TEX_tdst_File_Desc_* desc);
// 1 when the descriptor file was read whole, 0 when it was refused (the
// glyphs read before the fault stay).
int32_t STR_b_LoadFontDescriptor(STR_tdst_FontDesc_* font, uint32_t key);
// The same over bytes in memory (the loader's byte order).
int32_t STR_b_ParseFontDescriptor(STR_tdst_FontDesc_* font, const char* data, uint32_t size);
STR_tdst_FontDesc_* STR_pst_GetFontDesc(GRO_tdst_Struct_* material, int32_t font);
// The registered font of a texture-list entry (through a bound entry to the
// one it names); null when none. A text visual without a material draws with
// its visual's own texture as its one font.
STR_tdst_FontDesc_* STR_pst_GetFontDescOfTexture(int32_t texture);
void STR_FontAddAlternativeKey(uint32_t key, uint32_t alternative);
void STR_FontResolveAlternativeKey();
// Frees the table (count 0) and the pending alternative keys.
void STR_FreeFonts();

// The index in the table of a record (-1 for null).
inline int32_t STR_l_FontIndexOf(const STR_tdst_FontDesc_* font) {
    return font != nullptr ? static_cast<int32_t>(font - STR_sgpst_Font) : -1;
}
// The glyph of a character code (codes below 32 use the first).
inline const STR_tdst_FontLetterDesc_& STR_Glyph(const STR_tdst_FontDesc_* font, uint32_t character) {
    return font->ast_Letter[character < 32 ? 0 : character - 32];
}

// ---------------------------------------------------------------------------
// Materials as fonts (str_material.cpp)
// ---------------------------------------------------------------------------

// Fonts of a material: the sub-material count of a multi-material (at most
// 64), else 1; 0 for none.
int32_t STR_l_MaterialFontCount(GRO_tdst_Struct_* material);
// The sub-material a font selects (sub-material 0 past the count).
GRO_tdst_Struct_* STR_pst_MaterialOfFont(GRO_tdst_Struct_* material, int32_t font);
// The texture-list index of a single material's first layer; -1 for none.
int32_t STR_l_MaterialTexture(GRO_tdst_Struct_* material);

// ---------------------------------------------------------------------------
// Parsing and layout (str_parse.cpp)
// ---------------------------------------------------------------------------

// Codes of STR_sgst_Format.
enum STR_eFormat : uint32_t {
    STR_Format_None = 0,
    STR_Format_NewLine = 1,
    STR_Format_Mark = 2,
    STR_Format_Color = 3,
    STR_Format_X = 4,
    STR_Format_Y = 5,
    STR_Format_W = 6,
    STR_Format_H = 7,
    STR_Format_NextFont = 8,
    STR_Format_Font = 9,
    STR_Format_Ascii = 10,
    STR_Format_Hanging = 11,
    STR_Format_Global = 12,
    STR_Format_Unicode = 13,
};
struct STR_tdst_Format_ {
    uint32_t ul_Code;
    uint32_t ul_Value;  // an integer, or a float's bits for the float codes
    float f_Value() const;
};
extern STR_tdst_Format_ STR_sgst_Format;

int32_t STR_l_ReadFormat(const char* text);
int32_t STR_l_ReadFormat_Float(const char* argument);
int32_t STR_l_ReadFormat_Hexa(const char* argument);
int32_t STR_l_GetStringLength(const char* text);
void STR_ParseString(STR_tdst_Struct_* text, int32_t first, const char* string, int32_t count, uint32_t color,
                     float widthFactor, float heightFactor);
void STR_RecomputePos(STR_tdst_Struct_* text, STR_tdst_String_* string, int32_t index, int32_t number);
void STR_SetString(OBJ_tdst_GameObject_* object, int32_t string, const char* value);
void STR_InsertString(OBJ_tdst_GameObject_* object, int32_t string, int32_t position, const char* value);
// Decimals are clamped to 0 to 9, so that any value gives a valid format.
void STR_InsertFloat(OBJ_tdst_GameObject_* object, int32_t string, int32_t position, float value, int32_t decimals);
void STR_InsertInt(OBJ_tdst_GameObject_* object, int32_t string, int32_t position, int32_t value);

// The engine text object takes the object's material and its font cache
// starts again (every text operation that looks fonts up begins so).
void STR_UseMaterialOf(STR_tdst_Struct_* text, OBJ_tdst_GameObject_* object);
// The font record of a font for the engine text object's material, cached
// on the text object while the font stays the same; null when none.
STR_tdst_FontDesc_* STR_pst_CurrentFontDesc(STR_tdst_Struct_* text, int32_t font);

// ---------------------------------------------------------------------------
// Letter attributes (str_attrib.cpp)
// ---------------------------------------------------------------------------

void STR_SetPivot(STR_tdst_Struct_* text, int32_t string, const MATH_tdst_Vector_* pivot);
void STR_SetFlag(STR_tdst_Struct_* text, int32_t string, uint32_t flags);
uint32_t STR_ul_GetFlag(STR_tdst_Struct_* text, int32_t string);
void STR_SetColor(STR_tdst_Struct_* text, int32_t string, int32_t position, int32_t number, uint32_t color);
void STR_ChangePage(STR_tdst_Struct_* text, int32_t string, int32_t position, int32_t number, int32_t font,
                    int32_t selector);
void STR_SetSize(OBJ_tdst_GameObject_* object, int32_t string, int32_t position, int32_t number,
                 const MATH_tdst_Vector_* size);
void STR_GetRectShort(STR_tdst_Struct_* text, int32_t string, int32_t position, int32_t number,
                      MATH_tdst_Vector_* min, MATH_tdst_Vector_* max);
void STR_GetMinMaxOfLine(STR_tdst_Struct_* text, int32_t string, int32_t position, int32_t number, int16_t* min,
                         int16_t* max, int32_t start);

// ---------------------------------------------------------------------------
// Drawing and effects (str_render.cpp, str_effect.cpp)
// ---------------------------------------------------------------------------

extern float STR_f_XFramePivot, STR_f_YFramePivot, STR_f_ZFramePivot;
extern int16_t STR_w_XPivot, STR_w_YPivot, STR_w_LetterDX, STR_w_LetterDY;
extern uint32_t sul_SaveDrawMask, sul_SaveDisplayInfo;

int32_t STR_l_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void STR_Render(OBJ_tdst_GameObject_* object);
// The frame rectangle (flag 0x20) and the vertical alignment of a string.
void STR_ComputeFrame(STR_tdst_Struct_* text, int32_t string, STR_tdst_String_* value);
// One quad: corners in pixels (y upward) at depth 0.06 + 0.01 x depth, as
// vertices 4 x sprite to 4 x sprite + 3 of the scratch geometry; two
// triangles in the batch's element.
void STR_AddSprite(uint32_t sprite, uint32_t color, const STR_tdst_FontLetterDesc_* glyph, uint32_t batch, float x0,
                   float y0, float x1, float y1, float depth);
// The same with corners as fractions of the camera's viewport.
void STR_AddSpriteFloat(uint32_t sprite, uint32_t color, const STR_tdst_FontLetterDesc_* glyph, uint32_t batch,
                        float x0, float y0, float x1, float y1, float depth);
// The scratch geometry the draw builds its quads in (null before the first
// draw): 4 positions, 4 colours (one per corner) and 4 UVs per sprite, one
// element per font batch.
GEO_tdst_Object_* STR_pst_DrawGeometry();
// Adds an effect record (kind and parameters set by the caller); null when
// the table is full or the object missing.
STR_tdst_Effect_* STR_pst_AddEffect(STR_tdst_Struct_* text, uint32_t kind, uint32_t string, int32_t position,
                                    int32_t number);
void STR_Effect_TreatAll(STR_tdst_Struct_* text);
bool STR_l_Effect_Treat(STR_tdst_Struct_* text, STR_tdst_Effect_* effect);
// The effects' own generator: 0 to 32,767, seeded with STR_Random_Seed.
uint32_t STR_ul_Random();
void STR_Random_Seed(uint32_t seed);
