// The software helpers the render modules share: the display device's matrix
// stack, the projection of camera-space points on the processor, and the
// arithmetic on packed 32-bit colours. Pure functions over the records they
// are given; the device's stack is used from the main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct CAM_tdst_Camera_;

// ---------------------------------------------------------------------------
// Matrix stack (soft_matrixstack.cpp)
// ---------------------------------------------------------------------------

constexpr uint16_t SOFT_Cuw_MatrixStackSize = 16;

// Matrix 0 is the base; each push composes the pushed matrix with the top.
struct SOFT_tdst_MatrixStack_ {
    MATH_tdst_Matrix_ dst_Matrix[SOFT_Cuw_MatrixStackSize];
    MATH_tdst_Matrix_* pst_CurrentMatrix;  // the top
    uint16_t uw_Size;                      // capacity: 16, 0 once destroyed
    uint16_t uw_Depth;                     // pushed matrices above the base
    uint16_t uw_SavedDepth;                // kept by PopAll for UnPopAll
};

// Base = identity, depth 0. Returns the capacity (16), 0 for a null stack.
int32_t SOFT_l_MatrixStack_Init(SOFT_tdst_MatrixStack_* stack);
// Capacity 0: a destroyed stack ignores resets and refuses pushes.
void SOFT_MatrixStack_Destroy(SOFT_tdst_MatrixStack_* stack);
// Base = a copy of m (the identity for null), depth 0.
void SOFT_MatrixStack_Reset(SOFT_tdst_MatrixStack_* stack, const MATH_tdst_Matrix_* m);
// Top = m x old top, w forced to 1. Returns the new depth, or 0 when the
// stack is full (at most capacity - 2 pushes) and nothing changed.
int32_t SOFT_l_MatrixStack_Push(SOFT_tdst_MatrixStack_* stack, const MATH_tdst_Matrix_* m);
// Returns the depth before the pop, 0 (nothing done) at depth 0.
int32_t SOFT_l_MatrixStack_Pop(SOFT_tdst_MatrixStack_* stack);
// World-space drawing brackets: PopAll keeps the depth and returns to the
// base; UnPopAll goes back to the kept depth.
void SOFT_MatrixStack_PopAll(SOFT_tdst_MatrixStack_* stack);
void SOFT_MatrixStack_UnPopAll(SOFT_tdst_MatrixStack_* stack);

// ---------------------------------------------------------------------------
// Projection (soft_project.cpp). Screen x grows to the right, y downwards.
// ---------------------------------------------------------------------------

// The off-screen marker written for points behind a perspective camera.
constexpr float SOFT_Cf_OffScreen = 2147483648.0f;

// 1/z from the reciprocal table (MATH_InitModule must have run).
float SOFT_f_TableInverse(float z);
// Camera-space points to screen points; out.z = 1/z. out may be in.
void SOFT_Project(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count,
                  const CAM_tdst_Camera_* camera);
// Points through the camera's transform matrix (the identity when it has
// none), then projected; a point at or behind a perspective camera gets
// x = y = SOFT_Cf_OffScreen and keeps its camera-space z.
void SOFT_TransformAndProject(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count,
                              const CAM_tdst_Camera_* camera);

// ---------------------------------------------------------------------------
// Packed colours (soft_color.cpp): red in bits 0-7 ... alpha in bits 24-31.
// ---------------------------------------------------------------------------

// Each byte a + t(b - a), truncated.
uint32_t COLOR_ul_Blend(uint32_t a, uint32_t b, float t);
// a's colour, alpha blended as above.
uint32_t COLOR_ul_BlendAlpha(uint32_t a, uint32_t b, float t);
// a's colour with the alpha that, laid over b's alpha, gives a's alpha,
// kept within 0..255. Over an opaque b nothing changes the alpha: 255 when a
// is opaque too, else 0.
uint32_t COLOR_ul_ComputeComplementAlpha(uint32_t a, uint32_t b);
// Every byte times factor, in 32nds, without carries between bytes: 0.98 and
// above keeps the colour, 0.02 and below gives 0.
uint32_t COLOR_ul_Mul(uint32_t colour, float factor);
// hue in turns, lightness and saturation as given; each channel truncated.
void COLOR_HLS_to_RGB(double hue, double lightness, double saturation, unsigned char* red,
                      unsigned char* green, unsigned char* blue);
