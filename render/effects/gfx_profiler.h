// The profiler trail (kind 12): a ring of cross-sections, each a set of
// points launched from sources placed in the effect's frame that then move
// on their own; consecutive sections are joined by a quad per profile edge
// and the oldest lose alpha. All its parameters go through its own setters.
// Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_ProfilerSource_ {
    MATH_tdst_Vector_ st_StartPos;     // 12205, frame coordinates
    MATH_tdst_Vector_ st_StartVel;     // 12206, frame coordinates
    MATH_tdst_Vector_ st_PosSpread;    // 12207
    MATH_tdst_Vector_ st_VelSpread;    // 12208
    MATH_tdst_Vector_ st_Accel;        // 12209, world space
    float f_Floor;                     // 12003
    uint32_t ul_Color;                 // 12109
    uint32_t ul_Reserved;              // 12110, stored, not read
};

struct GFX_tdst_ProfilerEdge_ {
    uint16_t uw_First;     // 12106, source index
    uint16_t uw_Second;    // 12107
    uint16_t uw_Reserved;  // 12108, stored, not read
    float f_V1;            // 12001, texture v of the first point
    float f_V2;            // 12002
};

struct GFX_tdst_ProfilerPoint_ {
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Vel;
    MATH_tdst_Vector_ st_Normal;
    uint32_t ul_Color;  // its top 3 bits the fading alpha
    float f_Floor;
};

struct GFX_tdst_Profiler_ {
    float f_Gravity;                  // 12000
    MATH_tdst_Vector_ st_Damping;     // 12204
    uint32_t ul_Valid;
    float f_MinSpacing;               // 12004
    uint32_t ul_UVRows;               // 12111
    uint32_t ul_K;                    // 12100, sources
    GFX_tdst_ProfilerSource_* dst_Sources;
    uint32_t ul_V;                    // 12101, profile edges
    GFX_tdst_ProfilerEdge_* dst_Edges;
    uint32_t ul_M;                    // 12102, sections in the ring
    uint32_t ul_Current;
    uint32_t* dul_SectionFlags;       // 0 empty; after a render 2 x first point + 1
    GFX_tdst_ProfilerPoint_* dst_Points;  // M x K
    uint32_t ul_Triangles, ul_Points, ul_UVs;
    MATH_tdst_Vector_ st_X, st_Y, st_T;  // 12200 to 12202, the effect's frame
    MATH_tdst_Vector_ st_Origin;      // 12203
    uint32_t ul_CurrentSource;        // 12104
    uint32_t ul_CurrentEdge;          // 12105
    uint32_t ul_Hold;
};

void* GFX_Profiler_Create(OBJ_tdst_GameObject_* owner);
void GFX_Profiler_Destroy(GFX_tdst_List_* node);
// The sizes (12100 to 12102) take effect once, when all three are set; the
// source and edge selections and the edges' source indices are kept within
// the arrays.
void GFX_Profiler_Seti(void* record, int index, int descriptor, int value);
void GFX_Profiler_Setf(void* record, int index, int descriptor, float value);
void GFX_Profiler_Setv(void* record, int index, int descriptor, const MATH_tdst_Vector_& value);
void GFX_Profiler_Validate(GFX_tdst_Profiler_* r);
void GFX_i_Profiler_UpdateMecanic(GFX_tdst_Profiler_* r, float t);
void GFX_i_Profiler_Update_With_XYT(GFX_tdst_Profiler_* r);
void GFX_i_Profiler_ComputeMeshState(GFX_tdst_Profiler_* r);
int GFX_i_Profiler_Render(GFX_tdst_List_* node);
