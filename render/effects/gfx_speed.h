// The speed (kind 8), table (kind 7) and water (kind 10) effects: a streak
// left by a world point as the camera moves, a grid of coloured screen
// cells, and wedge-shaped trails on the ground that widen and fade. Each
// fills the scratch mesh and draws it once a render. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_Speed_ {
    float af_Pos[3];                // 8000 to 8002, the world point
    float f_Lifetime;               // 8003, seconds left
    float f_Width;                  // 8004
    uint32_t ul_Color;              // 8100
    MATH_tdst_Vector_ st_PrevView;  // camera space at the last render; x all ones: none yet
};

constexpr int GFX_Ci_TableMax = 8;

struct GFX_tdst_Table_ {
    uint16_t uw_Word;                 // 7100, stored, not read
    int8_t c_Rows;                    // 7101, 0 to 8
    int8_t c_Columns;                 // 7102, 0 to 8
    uint32_t aul_Palette[8];          // 7103 to 7110
    MATH_tdst_Vector_ st_Origin;      // 7200: left and top as viewport fractions, depth
    float af_RowHeight[GFX_Ci_TableMax];   // viewport fractions
    float af_ColumnWidth[GFX_Ci_TableMax];
    int8_t ac_Cell[GFX_Ci_TableMax][GFX_Ci_TableMax];  // palette index, row by row
};

struct GFX_tdst_WaterTrail_ {
    MATH_tdst_Vector_ st_Pos;  // 10200, moves in x and y
    MATH_tdst_Vector_ st_Vel;  // 10201
    float f_Lifetime;          // 10000
    float f_StartWidth;        // 10001
    float f_EndWidth;          // 10002
    float f_SideFactor;        // 10003
    float f_Age;
    uint32_t ul_Color;         // 10103
};

struct GFX_tdst_Water2_ {
    uint32_t ul_Capacity;  // 10100
    uint32_t ul_Word;      // 10101, stored, not read
    uint32_t ul_Count;     // packed at the front, never above the array
    GFX_tdst_WaterTrail_* dst_Trails;  // owned, made at the first add
    uint32_t ul_Allocated;
};

void* GFX_Speed_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Speed_Render(GFX_tdst_List_* node);

void* GFX_Table_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Table_Render(GFX_tdst_List_* node);

void* GFX_Water2_Create(OBJ_tdst_GameObject_* owner);
void GFX_Water2_Destroy(GFX_tdst_List_* node);
// 10102 adds a trail (or restarts the last when full); the others write
// the last trail's member at `offset`.
void GFX_Water2_Seti(void* record, int index, int offset, int value);
void GFX_Water2_Setf(void* record, int index, int offset, float value);
void GFX_Water2_Setv(void* record, int index, int offset, const MATH_tdst_Vector_& value);
int GFX_i_Water2_Render(GFX_tdst_List_* node);
