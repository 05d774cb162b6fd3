// The screen-covering effect kinds: the fade (kind 11), the border fade
// (14), the diaphragm (15) and the transition fade (25), with their records
// as the parameter tables address them. Drawn in screen space; each ends
// once its phases have run. Main thread.
#pragma once

#include <cstdint>

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_Fade_ {
    uint32_t ul_Color0;       // 11100: phases 0 and 4
    uint32_t ul_Color1;       // 11101: phase 2
    float af_Phase[5];        // 11000 to 11004: wait, blend in, hold, blend back, wait
    float f_Elapsed;
    float f_Reserved;         // 11005
};

constexpr uint32_t GFX_Cul_Border_Centred = 0x01;
constexpr uint32_t GFX_Cul_Border_Fractions = 0x02;
constexpr uint32_t GFX_Cul_Border_Brackets = 0x10;
constexpr uint32_t GFX_Cul_Border_FadeIn = 0x100;
constexpr uint32_t GFX_Cul_Border_FadeOut = 0x200;

struct GFX_tdst_BorderFade_ {
    uint32_t ul_Flags;          // 14100
    uint32_t ul_BorderColor;    // 14101
    uint32_t ul_BracketColor;   // 14102
    float f_Left, f_Top, f_Right, f_Bottom;  // 14000 to 14003
    float f_Delay;              // 14004
    float f_FadeIn;             // 14005
    float f_FadeOut;            // 14006
    float f_Elapsed;
    float f_InsetX, f_InsetY;   // 14007, 14008
    float f_ArmX, f_ArmY;       // 14009, 14010
    float f_Thickness;          // 14011
};

struct GFX_tdst_Diaphragm_ {
    uint32_t ul_Color;          // 15100
    float af_Phase[4];          // 15000 to 15003: open wait, closing, closed, opening
    float f_Elapsed;
};

struct GFX_tdst_TransitionFade_ {
    uint32_t ul_Color;          // 25100; its alpha byte is rewritten every frame
    float f_FadeIn;             // 25000
    float f_Hold;               // 25001
    float f_FadeOut;            // 25002
    float f_Elapsed;
};

void* GFX_Fade_Create(OBJ_tdst_GameObject_* owner);
void* GFX_BorderFade_Create(OBJ_tdst_GameObject_* owner);
void* GFX_Diaphragm_Create(OBJ_tdst_GameObject_* owner);
void* GFX_TransitionFade_Create(OBJ_tdst_GameObject_* owner);
// 1 while running, 0 once ended.
int GFX_i_Fade_Render(GFX_tdst_List_* node);
int GFX_i_BorderFade_Render(GFX_tdst_List_* node);
int GFX_i_Diaphragm_Render(GFX_tdst_List_* node);
int GFX_i_TransitionFade_Render(GFX_tdst_List_* node);
