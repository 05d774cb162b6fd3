// The object effect (kind 17), which draws its owner once more during the
// effects pass at an offset, a screen point or a world position, and the
// text effect (kind 19), which draws one string of its owner's text visual
// as flat coloured letters for five seconds. Text visuals and animation lie
// above this module: they are reached through GFX_g_Hooks, which their
// layers fill at start. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

// One string of a text visual: alignment flags (low 2 bits 1 centre, 2
// right; next 2 bits 4 middle, 8 bottom), its first letter in the letter
// pool and its place as viewport fractions.
struct GFX_tdst_TextString_ {
    uint32_t ul_Flags;
    uint32_t ul_First;
    float f_X, f_Y;
};
// One letter: character code, font, pixel rectangle from the string's place.
struct GFX_tdst_TextLetter_ {
    uint32_t ul_Code;
    int32_t l_Font;
    float f_X, f_Y, f_W, f_H;
};

struct GFX_tdst_Hooks_ {
    // Texts: the object's text visual (null without), the length of string
    // n (-1 out of range), the string (false when missing), the pixel
    // rectangle of a whole string, the visual's pixel size, letter i of
    // the pool (false outside it), and the u left, u right, v bottom and v
    // top of a glyph of a font of the texts' shared object (false when the
    // font has no descriptor).
    void* (*pfn_TextOf)(OBJ_tdst_GameObject_* object);
    int32_t (*pfn_TextLength)(void* text, int32_t string);
    bool (*pfn_TextString)(void* text, int32_t string, GFX_tdst_TextString_* out);
    void (*pfn_TextRect)(void* text, int32_t string, MATH_tdst_Vector_* min, MATH_tdst_Vector_* max);
    void (*pfn_TextSize)(void* text, float* width, float* height);
    bool (*pfn_TextLetter)(void* text, uint32_t index, GFX_tdst_TextLetter_* out);
    bool (*pfn_TextGlyph)(int32_t font, uint32_t glyph, float uv[4]);
    // Animation: blends an animated object's bones and draws it.
    void (*pfn_AnimatedRender)(OBJ_tdst_GameObject_* object);
};
extern GFX_tdst_Hooks_ GFX_g_Hooks;

struct GFX_tdst_Gao_ {
    OBJ_tdst_GameObject_* pst_Object;
    float f_Word;                 // 17000, stored, not read
    MATH_tdst_Vector_ st_Pos;     // offset, screen point or world position, by node flags
};

struct GFX_tdst_Str_ {
    uint32_t ul_Letters;
    uint32_t ul_TopColor;     // 19101
    uint32_t ul_BottomColor;  // 19102
    float f_TimeLeft;
    OBJ_tdst_GameObject_* pst_Object;
    MATH_tdst_Vector_* dst_Corners;  // 4 a letter: x and y as viewport fractions, depth
    float (*dst_UVs)[2];
};

// Null without an object whose base part has a visual.
void* GFX_Gao_Create(OBJ_tdst_GameObject_* owner);
int GFX_Gao_Render(GFX_tdst_List_* node);
// Null without an object whose visual is a text visual.
void* GFX_Str_Create(OBJ_tdst_GameObject_* owner);
// 19100 builds the letters of the string numbered by the value.
void GFX_Str_Seti(void* record, int index, int descriptor, int value);
int GFX_i_Str_Render(GFX_tdst_List_* node);
void GFX_Str_Destroy(GFX_tdst_List_* node);
