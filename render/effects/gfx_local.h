// Shared only by the effects manager's files: the kind table every kind
// registers in, the drawing helpers the kinds share, and each kind's entry
// points. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/effects/gfx.h"

class GDInterface;
struct CAM_tdst_Camera_;

// ---------------------------------------------------------------------------
// The kind table (gfx_kinds.cpp): the one place a kind registers.
// ---------------------------------------------------------------------------

constexpr int GFX_Ci_MaxParamf = 21;
constexpr int GFX_Ci_MaxParami = 20;
constexpr int GFX_Ci_MaxParamv = 12;
// Parameter descriptors: the kind's own setter takes the parameter, else the
// low 12 bits are a byte offset into the record; an integer parameter is an
// 8-bit or a 16-bit field by its bit, else 32-bit.
constexpr int16_t GFX_Cw_Own = 0x4000;
constexpr int16_t GFX_Cw_Int8 = 0x1000;
constexpr int16_t GFX_Cw_Int16 = 0x2000;
constexpr int16_t GFX_Cw_OffsetMask = 0x0FFF;

struct GFX_tdst_Kind_ {
    // The record, or null when the kind refuses (no suitable owner, no memory).
    void* (*pfn_Create)(OBJ_tdst_GameObject_* owner);
    // 1 while the effect runs, 0 once it has ended; reads its node for the
    // record, owner and flags.
    int (*pfn_Render)(GFX_tdst_List_* node);
    // What the record owns besides itself (the manager frees the record).
    void (*pfn_Destroy)(GFX_tdst_List_* node);
    // Parameters whose descriptor says Own, with the descriptor.
    void (*pfn_Seti)(void* record, int index, int descriptor, int value);
    void (*pfn_Setf)(void* record, int index, int descriptor, float value);
    void (*pfn_Setv)(void* record, int index, int descriptor, const MATH_tdst_Vector_& value);
    uint16_t uw_InitialFlags;
    bool b_ResultUsed;      // a render result of 0 marks the node finished
    bool b_SetfTakesAll;    // every float index goes to the own setter
    bool b_AddOnlyUnsorted; // made only by GFX_i_Add
    int32_t l_ParamfFirst;
    int32_t l_ParamfNumber;
    int16_t aw_ParamfOffset[GFX_Ci_MaxParamf];
    int32_t l_ParamiFirst;
    int32_t l_ParamiNumber;
    int16_t aw_ParamiOffset[GFX_Ci_MaxParami];
    // Vector parameters (three floats), numbered from kind x 1000 + 200.
    int32_t l_ParamvFirst;
    int32_t l_ParamvNumber;
    int16_t aw_ParamvOffset[GFX_Ci_MaxParamv];
};

// Indexed by kind 0 to 27; every kind from 1 has a Create, and kind 0 (no
// effect) has none, so it can never be made.
extern const GFX_tdst_Kind_ GFX_gast_Kinds[GFX_KindEnd];
inline const GFX_tdst_Kind_* GFX_pst_Kind(int kind) {
    return kind > 0 && kind < GFX_KindEnd && GFX_gast_Kinds[kind].pfn_Create != nullptr ? &GFX_gast_Kinds[kind]
                                                                                      : nullptr;
}

// ---------------------------------------------------------------------------
// Drawing helpers (gfx_geom.cpp)
// ---------------------------------------------------------------------------

// Draw-mask bits cleared around an effect's draw, and the one set.
constexpr uint32_t GFX_Cul_MaskDepthTest = 0x01000000;
constexpr uint32_t GFX_Cul_MaskFog = 0x4000;
constexpr uint32_t GFX_Cul_MaskAmbient = 0x100;
constexpr uint32_t GFX_Cul_MaskLighting = 0x20;
constexpr uint32_t GFX_Cul_MaskTwoSided = 0x800;

// The current device, null when none.
GDInterface* GFX_pst_Device();
// The scratch mesh's points, UVs, colours and element triangles.
MATH_tdst_Vector_* GFX_pst_Points();
struct GEO_tdst_UV_;
GEO_tdst_UV_* GFX_pst_UVs();
uint32_t* GFX_pul_Colours();
struct GEO_tdst_IndexedTriangle_;
GEO_tdst_IndexedTriangle_* GFX_pst_Triangles(uint32_t element);
void GFX_SetTriangle(uint32_t element, uint32_t index, uint16_t a, uint16_t b, uint16_t c, uint16_t ua, uint16_t ub,
                     uint16_t uc);
// Corners that take colours by number instead of their points' colours
// (after GFX_SetTriangle, which gives every corner its point's colour).
void GFX_SetTriangleColours(uint32_t element, uint32_t index, uint16_t a, uint16_t b, uint16_t c);
void GFX_SetMaterialId(uint32_t element, int16_t id);
// Draws the scratch mesh as it stands with the device's active draw mask
// losing `cleared` and gaining 0x800; the mask is restored after.
void GFX_DrawScratch(uint32_t cleared);
// A screen point (pixels from the viewport's corner of the device, depth as
// z) to a 3-D point in front of the device camera.
void GFX_ScreenTo3D(MATH_tdst_Vector_* out, float x, float y, float depth);
// The device camera's viewport: left, top, width, height in pixels.
struct GFX_tdst_Viewport_ {
    float x, y, w, h;
};
GFX_tdst_Viewport_ GFX_st_Viewport();
// True when a screen point lies inside the visible part of the viewport
// and the depth buffer there (the device's pixel read) is not nearer than
// depth.
bool GFX_b_SampleVisible(const MATH_tdst_Vector_& screen, float depth);
// The scaled and the real frame time of the clock (0 without one).
float GFX_f_DT();
float GFX_f_RealDT();
// The clock's present time in seconds (its fixed time when frozen).
float GFX_f_Time();
// Effects shape themselves only while the engine runs; a paused game keeps
// drawing the frozen shape.
bool GFX_b_EngineRunning();
// An owner drawn this frame (its level-of-detail byte); no owner counts as
// drawn.
bool GFX_b_OwnerVisible(const OBJ_tdst_GameObject_* owner);
// a + (rand / 32767)(b - a) with the console C library's generator, whose
// sequence the effects' shapes follow.
float GFX_f_Rand(float a, float b);
// The eight directions 45 degrees apart from the camera's right and up
// axes: right, (right + up)/sqrt 2, up, ... The camera-facing squares take
// direction k and k + 2 as their two half-diagonals.
void GFX_EightDirections(const MATH_tdst_Vector_& right, const MATH_tdst_Vector_& up, MATH_tdst_Vector_ out[8]);
// The corners of a camera-facing square of half-size s at p turned by
// direction k of GFX_EightDirections: p + s(Ck + Dk), p + s(Ck - Dk),
// p - s(Ck + Dk), p + s(Dk - Ck), with Dk = C(k + 2).
void GFX_TurnedSquare(MATH_tdst_Vector_* q, const MATH_tdst_Vector_& p, float s, const MATH_tdst_Vector_ (&C)[8], int k);
// Element 0's triangles for n squares of four points each, 4j to 4j + 3,
// with the UVs numbered as the corners: fanned (0, 1, 2), (0, 2, 3) or
// closed back (0, 1, 2), (2, 3, 0).
void GFX_SetSquares(uint32_t n, bool fanned);
// The camera's right and up axes and its position, in world space.
MATH_tdst_Vector_ GFX_st_CameraRight();
MATH_tdst_Vector_ GFX_st_CameraUp();
MATH_tdst_Vector_ GFX_st_CameraPosition();
// The engine's 1,024-entry table sine and its cosine, angle in radians.
float GFX_f_TableSin(float angle);
float GFX_f_TableCos(float angle);
// Runs step(dt) over t in pieces of `piece`: while more than a piece is
// left a whole one, then the rest (0.05 in pieces of 0.02: 0.02, 0.02, 0.01).
template <typename Step>
void GFX_InPieces(float t, float piece, Step&& step) {
    while (t > piece) {
        step(piece);
        t -= piece;
    }
    step(t);
}
// Writes n UVs from pairs of floats.
void GFX_SetUVs(const float (*uv)[2], uint32_t n);
// The UVs of a square, corner by corner: (0, 0), (1, 0), (1, 1), (0, 1).
extern const float GFX_gaf_SquareUVs[4][2];

// ---------------------------------------------------------------------------
// Vector arithmetic by value, for the kinds' geometry.
// ---------------------------------------------------------------------------

inline MATH_tdst_Vector_ GFX_Add(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline MATH_tdst_Vector_ GFX_Sub(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline MATH_tdst_Vector_ GFX_Scale(const MATH_tdst_Vector_& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float GFX_Dot(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline MATH_tdst_Vector_ GFX_Cross(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector at length 1; a zero vector stays zero.
MATH_tdst_Vector_ GFX_Unit(const MATH_tdst_Vector_& a);
